#pragma once
// What the application object reaches beyond itself, each behind one small
// interface: the framework around it, the browser engine, the main window,
// the tray icon, the plug-in pipe, the web-service client, the database, the
// media player, the library importer, processes and the desktop.
//
// The program's entry wires the real implementations (app/main); tests wire
// recording fakes. A factory left empty means the feature is not available
// in this build: the application logs that and goes on without it, it never
// pretends the feature worked.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win/desktop/desktop_windows.h"

class CKivoroApp;
class SQLiteDB;
class CKivoroClientPlayer;

namespace desktop {
class ProcessRunner;
class UrlOpener;
}  // namespace desktop

namespace kvapp {

// A track record: text values by field name ("TrackTitle", "Filename", ...).
using TrackRecord = std::map<std::string, std::string>;

// The framework that runs the application object.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual void setReturnValue(int value) = 0;
    // Asks the message loop to end; shutdown follows.
    virtual void quit() = 0;
    // Ends the process at once with the code, without shutdown.
    [[noreturn]] virtual void exitProcess(int code) = 0;
};

// The browser host could not be created. Carries the host's text.
class BrowserHostFailure : public std::runtime_error {
public:
    explicit BrowserHostFailure(const std::string& what) : std::runtime_error(what) {}
};

// The browser engine's runtime (start-up and shutdown of its embedding).
class BrowserEngine {
public:
    virtual ~BrowserEngine() = default;
    // Starts the engine and registers the back-end bridge; false on failure.
    virtual bool init() = 0;
    // Comma-separated domains whose pages may call into the program.
    virtual void addTrustedDomains(const std::string& domains) = 0;
    virtual void term() = 0;
};

// What the application asks of the main window.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Creates the page, its browser host and the controllers. Throws
    // BrowserHostFailure when the browser host cannot be created.
    virtual bool createPages() = 0;
    virtual void dispatchNotification(int code) = 0;
    // Whether a page event of this code is taken off the page's queue by
    // whoever the code reaches.
    virtual bool takesPageEvent(int code) const {
        (void)code;
        return true;
    }
    virtual void showPage(const std::string& address) = 0;
    virtual void showStartPage() = 0;
    virtual void setConnectedToService(bool connected) = 0;
    virtual bool isConnectedToService() const = 0;
    virtual void setCurrentTrack(const TrackRecord& track) = 0;
    virtual TrackRecord getCurrentTrack() const = 0;
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual desktop::WindowRect getWindowBounds() const = 0;
    virtual void setWindowBounds(const desktop::WindowRect& bounds) = 0;
    virtual bool zOrderBehindWindow(const std::string& className, const std::string& title) = 0;
    // The window's id on the desktop, 0 before it is on the desktop.
    virtual desktop::WindowId desktopId() const = 0;
    // The program is closing: asks the controllers' worker threads to stop at
    // their next safe point, without waiting (main thread).
    virtual void askWorkersToStop() {}
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;  // takes the icon off the desktop
};

// The application's end of the plug-in's pipe.
class PipeEndpoint {
public:
    virtual ~PipeEndpoint() = default;
    virtual bool createPipe(const std::string& name) = 0;
    virtual bool isConnected() const = 0;
    virtual bool sendMessage(const std::string& bytes) = 0;
    virtual void disconnect() = 0;
};

// The web-service client. Every call is one synchronous request on the
// caller's thread.
class ServiceClient {
public:
    virtual ~ServiceClient() = default;
    virtual void configure(const std::string& accountKey, const std::string& host, int port,
                           const std::string& path) = 0;
    virtual bool isLoggedIn() = 0;
    // 0 logged in, 1 the key was rejected, 2 any other failure.
    virtual int logInUser(const std::string& appVersion) = 0;
    virtual bool logoutUser() = 0;
    virtual bool logTrackPlay(const std::string& song, const std::string& artist,
                              const std::string& album, const std::string& genre) = 0;
    virtual bool isReadyForCollectionUpload() = 0;
    virtual bool uploadCollection(const std::string& collection) = 0;
    virtual bool batchNewUserArtists(const std::vector<std::string>& artists) = 0;
};

// The track database.
class DatabaseAccess {
public:
    virtual ~DatabaseAccess() = default;
    virtual SQLiteDB* open(const std::string& path) = 0;  // null on failure
    virtual void close(SQLiteDB* db) = 0;
    // SQLite's code: 101 when every artist was read.
    virtual int getAllArtists(SQLiteDB* db, std::vector<std::string>* artists) = 0;
};

// The media player. Players are reference-counted and created per use.
class PlayerAccess {
public:
    virtual ~PlayerAccess() = default;
    virtual CKivoroClientPlayer* create() = 0;  // count 1, or null
    // Asks for a library iterator and releases it again: the player answers.
    virtual bool canIterateLibrary(CKivoroClientPlayer* player) = 0;
    virtual bool isMiniPlayer(CKivoroClientPlayer* player) = 0;
    virtual bool isPlaying(CKivoroClientPlayer* player) = 0;
    virtual void getCurrentMediaInfo(CKivoroClientPlayer* player, TrackRecord* track) = 0;
    virtual void release(CKivoroClientPlayer* player) = 0;
    // What the player's opening of its library found and did (its store
    // kept aside and built again, a log set aside, changes taken in, files
    // read again), one line each; none when it found its library as it was
    // left.
    virtual std::vector<std::string> libraryOpeningNotes() { return {}; }
};

// A thread the application owns in its thread list.
class AppThread {
public:
    virtual ~AppThread() = default;  // signals and waits for the thread
    virtual void signalStop() = 0;
};

class LibraryImporter : public AppThread {
public:
    // Starts the import, or announces an ended one again (notification 385).
    virtual void startImport() = 0;
};

struct Timing {
    int serverConnecterDelayMs = 500;
    int loginRetryWaitMs = 10000;  // waited in steps of 100 ms
    int uploaderDelayMs = 5000;
    int updaterWaitMs = 10000;
    int playerLaunchWaitMs = 3000;
    int appTimerMs = 2000;
    int lostPlayerCheckMs = 2000;  // after the plug-in's connection ended unannounced
    int threadStopWaitMs = 30000;
};

struct Collaborators {
    AppHost* host = nullptr;        // required
    BrowserEngine* browser = nullptr;
    std::function<std::unique_ptr<MainWindow>(CKivoroApp&)> createMainWindow;
    std::function<std::unique_ptr<TrayIcon>(CKivoroApp&, MainWindow&)> createTrayIcon;
    std::function<std::unique_ptr<PipeEndpoint>(CKivoroApp&)> createPipeEndpoint;
    std::function<std::unique_ptr<ServiceClient>()> createServiceClient;
    DatabaseAccess* database = nullptr;
    PlayerAccess* player = nullptr;
    std::function<std::unique_ptr<LibraryImporter>(CKivoroApp&)> createImporter;
    // The player's library file ("iTunes Music Library.xml"), empty when unknown.
    std::function<std::string()> findLibraryFile;
    desktop::ProcessRunner* processes = nullptr;  // null: the system's
    desktop::DesktopWindows* desktop = nullptr;   // null: the system's
    desktop::UrlOpener* urlOpener = nullptr;      // null: the system's
    std::function<std::int64_t()> clockMs;        // null: wall clock, ms since 1970
    // Ends the network requests running now (shutdown, before it waits for
    // the threads that make them); null: none to end.
    std::function<void()> cancelNetworkRequests;
    Timing timing;
};

}  // namespace kvapp
