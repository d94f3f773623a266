#pragma once
// CKivoroApp: the application object of KivoroApp. One instance, reached
// through CKivoroApp::getInstance(); the framework's application class
// (app/main) owns it and forwards initialise and shutdown to it.
//
// It runs start-up and shutdown in order (command line, one instance,
// updater check, browser engine, settings, main window, tray, process lock,
// pipe, service login, timer, player launch) and offers the rest of the
// program its services: the database (created on first use), a connected
// player, preferences, the preferred language, notifications, the player
// events of the plug-in, the service login and the uploads.
//
// Threads:
// - main thread: construction, initialise, shutdown, the 2000 ms timer, the
//   player events and the page's notifications;
// - ServerConnecter (own thread): writes the service state and the window's
//   connected flag, creates the service client;
// - the importer's thread: notification 385 and what follows (403, the
//   upload decision, the artist upload, maybe an update check);
// - ITunesXmlUploader (own thread): the collection upload.
// Locks:
// - windowGate_ lets other threads use the main window (notifications, the
//   page's method answers, the login's connected flag) through
//   withMainWindow; shutdown closes it and waits for the uses under way
//   before it deletes the window (use_gate.h);
// - databaseMutex_ guards the creation of the database;
// - serviceMutex_ guards the service-client pointer; users take a shared
//   reference, so a client is never deleted while a request runs;
// - threadsMutex_ guards the thread list; once shutdown has taken the list,
//   no thread is added any more;
// - updateMutex_ lets one update check run at a time;
// - prefsMutex_ guards the preferences-file pointer and its reads and writes;
// - importerMutex_ guards the creation of the importer (once per run);
// - the albums-missing-artwork list has its own lock.
// Flags read across threads are atomics: shutting down, initialisation
// finished, player connected, mini-player mode, service state, update status.
// Ownership: the main window, the tray icon, the pipe endpoint, the thread
// list, the database, the settings and preferences files, the process lock
// and the service client (shared with its users while they run).
//
// Shutdown and the threads (no thread is ever killed, utl/juce/thread_stop.h):
//   main thread (shutdown)                    other threads
//   shutting down := true ------------------> loops that read it end
//   ask every thread to stop at its next      importer, login, upload; the
//   safe point, without waiting ------------> window's workers (drop thread
//   (and end network requests under way)      and its re-import, apply,
//                                             analyzer, album art, restore)
//   delete the application's threads: each waits for its thread, its
//   bound and then on with a log line
//   close windowGate_, wait for the uses <--- a notification or answer
//   under way                                 under way ends; later ones
//                                             find no window
//   delete the window: each controller waits for its workers as above
//   preferences, service client, database, settings, pipe, lock, log
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/collaborators.h"
#include "app/shell/use_gate.h"
#include "library/importer/importer_host.h"

namespace win {
class KernelObject;
}

class CKivoroApp : public juce::Timer, public ImporterHost {
public:
    explicit CKivoroApp(kvapp::Collaborators collaborators);
    ~CKivoroApp() override;
    CKivoroApp(const CKivoroApp&) = delete;
    CKivoroApp& operator=(const CKivoroApp&) = delete;

    static CKivoroApp* getInstance();

    // --- start-up and shutdown -------------------------------------------
    // argv: the process's arguments, argv[0] the program.
    void initialise(const std::vector<std::string>& argv);
    void shutdown();
    static const char* getApplicationName() { return "KivoroApp"; }
    std::string getApplicationVersion() const;

    // Returns 1 to go on, 0 to stop start-up with *returnValue.
    int parseCmdLine(const std::vector<std::string>& argv, int* returnValue);
    // Update status: 0 none, 1 waiting, 2 the check timed out, 3 answer 3.
    int checkForUpdates();
    void buildLocalPageUrls(const std::string& language);
    void writeDefaultServerSettings();

    // --- services (any thread unless noted) -------------------------------
    int getCurrentPage() const { return currentPage_; }
    int setCurrentPage(int code) { return currentPage_.exchange(code); }
    SQLiteDB* getDatabase() override;
    bool getBoolPreference(const std::string& key);
    std::string getStringPreference(const std::string& key);
    void setPreference(const std::string& key, const std::string& value);
    // The page's preferences, as (key, value text) in the object's order.
    void setPreferencesFromPage(const std::vector<std::pair<std::string, std::string>>& members);
    std::string getPreferredLang();
    bool isPlayerConnected() const { return playerConnected_; }
    bool isMiniPlayerMode() const { return miniPlayerMode_; }
    CKivoroClientPlayer* GetConnectedPlayer() override;
    void releasePlayer(CKivoroClientPlayer* player);
    void notifyApplication(int code) override;
    std::int64_t getLastImportTime() override { return lastImportTime_; }
    void setLastImportTime(std::int64_t ms) override { lastImportTime_ = ms; }
    // The albums missing artwork: filled by the importer, read by the
    // album-art repair when an import has ended (notification 385).
    AlbumArtRequestList& albumArtRequests() override { return albumArtRequests_; }
    void startLibraryImport();
    bool hasImporter();
    void initServices();
    bool uploadNewArtists();
    void periodicUpdateCheck();
    void sendIPCMessage(const std::string& text);

    // Player events (main thread, from the pipe endpoint).
    void handlePlayerHello(const std::string& player);
    void handlePlayerGoodbye(const std::string& player);
    void handlePlayerMoved(int x, int y, int width, int height, bool maximized);
    void handlePlayStarted(const kvapp::TrackRecord& track);
    void handlePlayStopped();

    // --- state read by other parts ----------------------------------------
    bool isShuttingDown() const { return shuttingDown_; }
    bool isInitialising() const { return !initFinished_; }
    int getServiceState() const { return serviceState_; }
    void setServiceState(int state) { serviceState_ = state; }
    int getUpdateStatus() const { return updateStatus_; }
    bool isLoggedInToService();
    const std::string& getInstallDirectory() const { return installDir_; }
    const std::string& getClientVersion() const { return clientVersion_; }
    const std::string& getUpdaterPath() const { return updaterPath_; }
    const std::string& getUpdaterDirectory() const { return updaterDir_; }
    const std::string& getCaBundlePath() const { return caBundlePath_; }
    const std::string& getConnectingPageUrl() const { return connectingUrl_; }
    const std::string& getNoConnectionPageUrl() const { return noConnectionUrl_; }
    int getLogMask() const { return logMask_; }
    bool isVerifyHost() const { return verifyHost_; }
    bool isNoUpdate() const { return noUpdate_; }
    bool isNoPlayerLaunch() const { return noPlayerLaunch_; }
    bool isNoUndoDb() const { return noUndoDb_; }

    // The settings files (exist from start-up step 5) and the preferences.
    juce::PropertiesFile* getUserSettings() { return userSettings_.get(); }
    juce::PropertiesFile* getCommonSettings() { return commonSettings_.get(); }
    juce::PropertiesFile* getPreferences() { return preferences_.get(); }
    std::string getUserSetting(const std::string& key);
    void setUserSetting(const std::string& key, const std::string& value);
    void removeUserSetting(const std::string& key);

    // The service client, shared while the caller uses it; null when none.
    std::shared_ptr<kvapp::ServiceClient> getServiceClient();
    // Creates it when missing; null when this build has no service client.
    std::shared_ptr<kvapp::ServiceClient> getOrCreateServiceClient();
    void deleteServiceClient();
    // Hands the client the account key and the service address of the user
    // settings; returns the key.
    std::string configureServiceClient(kvapp::ServiceClient& client);

    // The main window; main thread only (other threads use withMainWindow).
    kvapp::MainWindow* getMainWindow() { return mainWindow_.get(); }
    // Runs use with the main window while shutdown cannot delete it; false
    // (use not run) when there is no window or shutdown has closed it to
    // other threads. Any thread; uses may nest.
    bool withMainWindow(const std::function<void(kvapp::MainWindow&)>& use);
    const kvapp::Collaborators& collaborators() const { return collab_; }
    desktop::DesktopWindows& desktopWindows();
    desktop::ProcessRunner& processRunner();
    desktop::UrlOpener& urlOpener();
    std::int64_t nowMs() const;

    // Appends a thread to the thread list; refused (and the thread stopped
    // and deleted) once shutdown has begun. Returns whether it was kept.
    bool addThread(std::unique_ptr<kvapp::AppThread> thread);
    size_t getThreadCount();

    // Launches the updater for the user's language (the tray's "Check for
    // Update"); nothing waits for it.
    void launchUpdaterForLanguage();
    // Asks the framework to quit.
    void quit();

    // The 2000 ms application timer (main thread).
    void timerCallback() override;

private:
    void runStartup(const std::vector<std::string>& argv);
    bool _getClientVersion(const std::string& path, std::string* version);
    void _getUpdaterPath();
    void _logAdminStatus();
    bool _launchUpdater();
    void _launchITunes();
    void _initSettings();
    void _initUserPrefs();
    std::string _getDatabasePath();
    void _announceUpdate();
    void _finishInit(int returnValue, bool quit);

    kvapp::Collaborators collab_;

    // Fields of start-up and shutdown.
    std::string installDir_;
    std::string clientVersion_ = "0.0";
    std::string updaterDir_, updaterPath_;
    std::string language_, region_;
    std::vector<std::string> boolPrefKeys_;
    bool verifyHost_ = false, noUpdate_ = false, noPlayerLaunch_ = false, noUndoDb_ = false;
    int logMask_ = 63;
    std::atomic<int> updateStatus_{0};
    std::atomic<std::int64_t> lastUpdateCheck_{0};
    std::atomic<std::int64_t> lastUpdateAnnouncement_{0};
    std::mutex updateMutex_;
    std::atomic<bool> initFinished_{false};
    // initialise has returned (the framework no longer reports start-up).
    std::atomic<bool> initialiseReturned_{false};
    std::atomic<bool> shuttingDown_{false};
    std::string caBundlePath_;
    std::string connectingUrl_, noConnectionUrl_;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel_;
    kvapp::UseGate windowGate_;  // other threads' uses of mainWindow_; outlives it
    std::unique_ptr<kvapp::MainWindow> mainWindow_;
    std::unique_ptr<kvapp::TrayIcon> trayIcon_;
    win::KernelObject* processLock_ = nullptr;
    std::unique_ptr<kvapp::PipeEndpoint> pipe_;

    // Fields of the services.
    std::atomic<int> currentPage_{-1};
    std::atomic<bool> playerConnected_{false};
    std::atomic<bool> miniPlayerMode_{false};
    std::atomic<std::int64_t> lastImportTime_{0};
    std::atomic<bool> uploadDecided_{false};
    std::atomic<int> serviceState_{0};
    bool timerBusy_ = false;
    kvapp::LibraryImporter* importer_ = nullptr;  // in the thread list
    AlbumArtRequestList albumArtRequests_;
    std::mutex importerMutex_;

    std::mutex threadsMutex_;
    std::vector<std::unique_ptr<kvapp::AppThread>> threads_;
    bool threadsClosed_ = false;

    std::mutex databaseMutex_;
    SQLiteDB* database_ = nullptr;
    bool databaseUnavailableLogged_ = false;
    std::atomic<bool> lookAndFeelReady_{false};  // start-up reached its look-and-feel

    std::mutex serviceMutex_;
    std::shared_ptr<kvapp::ServiceClient> serviceClient_;

    std::mutex prefsMutex_;
    std::unique_ptr<juce::PropertiesFile> userSettings_, commonSettings_, preferences_;
};
