// CKivoroApp: the services the rest of the program calls while it runs.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "app/shell/itunes_xml_uploader.h"
#include "app/shell/kivoro_app.h"
#include "app/utils/system_access.h"
#include "platform/win/desktop/process.h"
#include "platform/win/desktop/url_opener.h"
#include "platform/win/last_error.h"
#include "utl/juce/properties_file.h"
#include "utl/log/syslog.h"

namespace {

// Accepts two or three lowercase ASCII letters, such as "en" or "deu", and rejects "EN" and
// "en-US". The unsigned char loop variable makes bytes above 127 compare as large values, so they
// are refused.
bool isLanguageCode(const std::string& s) {
    if (s.size() < 2 || s.size() > 3) return false;
    for (unsigned char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// A missing key gives an empty string. find is used, so the const record is never changed.
std::string valueOf(const kvapp::TrackRecord& r, const char* key) {
    auto it = r.find(key);
    return it == r.end() ? std::string() : it->second;
}

}  // namespace

std::int64_t CKivoroApp::nowMs() const {
    // A wired clock replaces the wall clock, so the update-check intervals follow it.
    if (collab_.clockMs) return collab_.clockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

desktop::DesktopWindows& CKivoroApp::desktopWindows() {
    // Each of these accessors falls back to the system implementation when its collaborator
    // pointer is null.
    return collab_.desktop ? *collab_.desktop : desktop::systemDesktop();
}

desktop::ProcessRunner& CKivoroApp::processRunner() {
    return collab_.processes ? *collab_.processes : desktop::systemProcessRunner();
}

desktop::UrlOpener& CKivoroApp::urlOpener() {
    return collab_.urlOpener ? *collab_.urlOpener : desktop::systemUrlOpener();
}

// --- settings and preferences --------------------------------------------

std::string CKivoroApp::getUserSetting(const std::string& key) {
    // Without a user settings object, the getter returns empty and the setters do nothing.
    return userSettings_ ? userSettings_->getValue(juce::String(key)).toStdString() : "";
}

void CKivoroApp::setUserSetting(const std::string& key, const std::string& value) {
    if (userSettings_) userSettings_->setValue(juce::String(key), juce::String(value));
}

void CKivoroApp::removeUserSetting(const std::string& key) {
    if (userSettings_) userSettings_->removeValue(juce::String(key));
}

void CKivoroApp::_initUserPrefs() {
    static const char* kFn = "CKivoroApp::_initUserPrefs";
    juce::PropertiesFile::Options options;
    // A negative delay turns off JUCE's timed saving, so the file is written only by the explicit
    // saveIfNeeded calls.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Settings kept in memory only (their file was refused) have no file.
    const juce::File file = userSettings_ && userSettings_->getFile() != juce::File()
                                ? userSettings_->getFile().getSiblingFile("KivoroPreferences.xml")
                                : juce::File(juce::String(kvapp::userAppDataFolder() +
                                                          "/KivoroWorks/KivoroPreferences.xml"));
    std::unique_ptr<juce::PropertiesFile> prefs;
    try {
        // The preferences are built in a local object and published under prefsMutex_ only at the
        // end, so readers never see defaults half-filled.
        prefs = utl::openPropertiesFileOrKeepInMemory(file, options, kFn);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: unable to allocate PropertiesFile.", kFn);
        throw std::runtime_error("out of memory");
    }
    // Missing boolean keys get defaults: createKivoroPlaylists starts at "1" and every other key
    // at "0". Stored values are never overwritten.
    for (const auto& key : boolPrefKeys_)
        if (!prefs->containsKey(juce::String(key)))
            prefs->setValue(juce::String(key), key == "createKivoroPlaylists" ? "1" : "0");
    if (!prefs->containsKey("defaultTab")) prefs->setValue("defaultTab", "PipeHomeTab");
    // The default joins language_ and region_, so "en" and "US" give "en-US", which
    // getPreferredLang cuts back to "en".
    if (!prefs->containsKey("languagePreference"))
        prefs->setValue("languagePreference", juce::String(language_ + "-" + region_));
    prefs->saveIfNeeded();
    std::lock_guard<std::mutex> guard(prefsMutex_);
    preferences_ = std::move(prefs);
}

bool CKivoroApp::getBoolPreference(const std::string& key) {
    std::lock_guard<std::mutex> guard(prefsMutex_);
    // Before _initUserPrefs has run, or for a missing key, the result is false.
    return preferences_ && preferences_->getBoolValue(juce::String(key), false);
}

std::string CKivoroApp::getStringPreference(const std::string& key) {
    std::lock_guard<std::mutex> guard(prefsMutex_);
    return preferences_ ? preferences_->getValue(juce::String(key)).toStdString() : "";
}

void CKivoroApp::setPreference(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(prefsMutex_);
    if (!preferences_) return;
    preferences_->setValue(juce::String(key), juce::String(value));
    // Each change is saved at once, while the lock is still held.
    preferences_->saveIfNeeded();
}

void CKivoroApp::setPreferencesFromPage(
    const std::vector<std::pair<std::string, std::string>>& members) {
    for (const auto& [name, text] : members) {
        std::string key = name;
        std::string value = text;
        // The page's "true" and "false" become "1" and "0", so getBoolPreference reads them. Other
        // values pass unchanged.
        if (value == "false")
            value = "0";
        else if (value == "true")
            value = "1";
        // The page's "language" member is stored under the key that getPreferredLang reads.
        if (key == "language") key = "languagePreference";
        // Any casing of PipeCleanUpTab is stored as PipeCleanupTab.
        if (juce::String(value).equalsIgnoreCase("PipeCleanUpTab")) value = "PipeCleanupTab";
        setPreference(key, value);
    }
}

std::string CKivoroApp::getPreferredLang() {
    static const char* kFn = "CKivoroApp::getPreferredLang";
    std::string value;
    {
        // The lock covers only the read; the value is parsed after the lock is released.
        std::lock_guard<std::mutex> guard(prefsMutex_);
        if (!preferences_) {
            utl::syslog(utl::kLogErr, "%s: user prefs not initialized yet.", kFn);
            return "en";
        }
        value = preferences_->getValue("languagePreference").toStdString();
    }
    if (value.empty()) {
        utl::syslog(utl::kLogErr, "%s: preferred language not found. using default", kFn);
        return "en";
    }
    std::string lang;
    const auto dash = value.find('-');
    // A dash at index 2 or later splits off the language, so "en-US" gives "en". Without such a
    // dash, a value longer than three characters is refused; for example, "e-US" is refused here
    // and "-US" fails isLanguageCode.
    if (dash != std::string::npos && dash >= 2)
        lang = value.substr(0, dash);
    else if (value.size() > 3) {
        utl::syslog(utl::kLogErr, "%s: unknown user language preference: %s.", kFn, value.c_str());
        return "en";
    } else
        lang = value;
    // The page can set this preference, and the code goes into file
    // addresses and the updater's command line.
    if (!isLanguageCode(lang)) {
        utl::syslog(utl::kLogErr, "%s: unknown user language preference: %s.", kFn, value.c_str());
        return "en";
    }
    return lang;
}

// --- database and player ---------------------------------------------------

std::string CKivoroApp::_getDatabasePath() {
    // The path is built once, on the first call, and reused after that.
    static const std::string path = kvapp::userAppDataFolder() + "/KivoroWorks/CleanupDB";
    return path;
}

SQLiteDB* CKivoroApp::getDatabase() {
    std::lock_guard<std::mutex> guard(databaseMutex_);
    // The database opens lazily, only after the look and feel is ready and never during shutdown.
    // Until it opens, and whenever open returns null, the call returns null and the next call
    // tries again.
    if (!database_ && lookAndFeelReady_ && !shuttingDown_) {
        if (!collab_.database) {
            // The unavailable message is logged only once, however often callers ask.
            if (!databaseUnavailableLogged_)
                utl::syslog(utl::kLogErr, "%s: the track database is not available in this build",
                            "CKivoroApp::getDatabase");
            databaseUnavailableLogged_ = true;
            return nullptr;
        }
        const std::string path = _getDatabasePath();
        std::error_code ec;
        // The error_code overload keeps directory creation from throwing, and open is attempted
        // regardless.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        database_ = collab_.database->open(path);
    }
    return database_;
}

CKivoroClientPlayer* CKivoroApp::GetConnectedPlayer() {
    // No player is created until the plug-in's hello has set playerConnected_.
    if (!playerConnected_) return nullptr;
    if (!collab_.player) {
        utl::syslog(utl::kLogErr, "%s: the player connection is not available in this build",
                    "CKivoroApp::GetConnectedPlayer");
        return nullptr;
    }
    // There are up to three attempts. A player that cannot iterate its library is released and
    // another is created, and the retry line is logged after each failed attempt, including the
    // last. The caller must hand a returned player back through releasePlayer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CKivoroClientPlayer* player = collab_.player->create()) {
            if (collab_.player->canIterateLibrary(player)) return player;
            collab_.player->release(player);
        }
        utl::syslog(utl::kLogErr, "%s: retrying iTunes' COM connection",
                    "CKivoroApp::GetConnectedPlayer");
    }
    return nullptr;
}

void CKivoroApp::releasePlayer(CKivoroClientPlayer* player) {
    if (player && collab_.player) collab_.player->release(player);
}

// --- service client and threads --------------------------------------------

std::shared_ptr<kvapp::ServiceClient> CKivoroApp::getServiceClient() {
    std::lock_guard<std::mutex> guard(serviceMutex_);
    // The caller's shared_ptr copy keeps the client alive even if deleteServiceClient runs
    // meanwhile.
    return serviceClient_;
}

std::shared_ptr<kvapp::ServiceClient> CKivoroApp::getOrCreateServiceClient() {
    std::lock_guard<std::mutex> guard(serviceMutex_);
    // With no factory, or during shutdown, no client is created and null is returned.
    if (!serviceClient_ && collab_.createServiceClient && !shuttingDown_)
        serviceClient_ = collab_.createServiceClient();
    return serviceClient_;
}

void CKivoroApp::deleteServiceClient() {
    std::shared_ptr<kvapp::ServiceClient> gone;
    {
        std::lock_guard<std::mutex> guard(serviceMutex_);
        gone.swap(serviceClient_);
    }
    // The last user to let go deletes it, outside the lock.
}

bool CKivoroApp::isLoggedInToService() {
    auto client = getServiceClient();
    return client && client->isLoggedIn();
}

std::string CKivoroApp::configureServiceClient(kvapp::ServiceClient& client) {
    const std::string key = getUserSetting("Serial");
    // getIntValue turns a missing or non-numeric ServerPort into port 0.
    const int port = juce::String(getUserSetting("ServerPort")).getIntValue();
    client.configure(key, getUserSetting("ServerHost"), port, getUserSetting("ServerUri"));
    return key;
}

bool CKivoroApp::addThread(std::unique_ptr<kvapp::AppThread> thread) {
    std::unique_lock<std::mutex> lock(threadsMutex_);
    if (threadsClosed_) {
        // The lock is dropped before stopping, so destroying the thread, which waits for it, does
        // not block other users of threadsMutex_.
        lock.unlock();
        thread->signalStop();
        return false;  // deleted here: its destructor waits for it
    }
    threads_.push_back(std::move(thread));
    return true;
}

size_t CKivoroApp::getThreadCount() {
    std::lock_guard<std::mutex> guard(threadsMutex_);
    return threads_.size();
}

void CKivoroApp::startLibraryImport() {
    kvapp::LibraryImporter* importer = nullptr;
    {
        std::lock_guard<std::mutex> guard(importerMutex_);
        // The importer is created once, and importer_ is set only if addThread accepts it. The
        // thread list owns the importer, and importer_ only points into it. When the list is
        // closed, importer_ stays null and nothing starts.
        if (!importer_ && !shuttingDown_) {
            if (!collab_.createImporter) {
                utl::syslog(utl::kLogErr, "%s: the library importer is not available in this build",
                            "CKivoroApp::startLibraryImport");
                return;
            }
            auto created = collab_.createImporter(*this);
            if (!created) return;
            kvapp::LibraryImporter* raw = created.get();
            if (addThread(std::move(created))) importer_ = raw;
        }
        importer = importer_;
    }
    // startImport runs outside importerMutex_, so a repeated call re-announces an existing
    // importer without holding the lock.
    if (importer) importer->startImport();
}

bool CKivoroApp::hasImporter() {
    std::lock_guard<std::mutex> guard(importerMutex_);
    return importer_ != nullptr;
}

// --- notifications ----------------------------------------------------------

void CKivoroApp::notifyApplication(int code) {
    // Code 403 with a client triggers the one-time collection and artist uploads.
    // compare_exchange_strong lets only one caller through when two threads both read false.
    // Without a client, the decision waits for a later 403.
    if (code == 403 && !uploadDecided_) {
        if (auto client = getServiceClient()) {
            bool expected = false;
            if (uploadDecided_.compare_exchange_strong(expected, true)) {
                if (client->isReadyForCollectionUpload())
                    addThread(std::make_unique<ITunesXmlUploader>(*this));
                uploadNewArtists();
            }
        }
    }
    withMainWindow([code](kvapp::MainWindow& window) { window.dispatchNotification(code); });
    // Every code also goes to the main window, and every code except 337 runs the update check.
    if (code != 337) periodicUpdateCheck();
}

bool CKivoroApp::withMainWindow(const std::function<void(kvapp::MainWindow&)>& use) {
    const kvapp::UseGate::Use entry(windowGate_);
    // The pointer is set before any other thread starts and reset only after
    // the gate has closed and every use has left.
    kvapp::MainWindow* window = entry.entered ? mainWindow_.get() : nullptr;
    if (window == nullptr) return false;
    use(*window);
    return true;
}

void CKivoroApp::_announceUpdate() {
    withMainWindow([](kvapp::MainWindow& window) { window.dispatchNotification(608); });
}

void CKivoroApp::periodicUpdateCheck() {
    const std::int64_t now = nowMs();
    // With updateStatus_ 1, the update is re-announced at most every 30 minutes; otherwise
    // checkForUpdates runs at most once a day. For example, with now 2000000 and the last
    // announcement at 100000, the gap of 1900000 ms exceeds 1800000, so the update is announced. A
    // negative gap, from a clock that went back, skips the step.
    if (updateStatus_ == 1) {
        const std::int64_t since = now - lastUpdateAnnouncement_;
        if (since < 0 || since <= 1800000) return;
        lastUpdateAnnouncement_ = now;
        _announceUpdate();
        return;
    }
    const std::int64_t since = now - lastUpdateCheck_;
    if (since < 0 || since <= 86400000) return;
    if (checkForUpdates() == 1) _announceUpdate();
}

bool CKivoroApp::uploadNewArtists() {
    static const char* kFn = "CKivoroApp::uploadNewArtists";
    auto client = getServiceClient();
    if (!client) {
        utl::syslog(utl::kLogErr, "%s: not uploading new artists until we have network", kFn);
        return false;
    }
    SQLiteDB* db = getDatabase();
    if (!db || !collab_.database) {
        utl::syslog(utl::kLogErr, "%s: unable to retrieve the database to upload artists.", kFn);
        return false;
    }
    std::vector<std::string> artists;
    // Any result other than SQLite's 101 means the artist list is incomplete, so nothing is sent.
    if (collab_.database->getAllArtists(db, &artists) != 101) return false;
    // During shutdown, the upload is skipped but the call still reports success.
    if (shuttingDown_) return true;
    return client->batchNewUserArtists(artists);
}

void CKivoroApp::timerCallback() {
    // A call that arrives while an earlier one is still inside returns at once.
    if (timerBusy_) return;
    timerBusy_ = true;
    // State 1 shows the no-connection page on every tick. State 2 shows the start page, stops the
    // timer and starts the services when a serial is saved and the client is logged in. Other
    // states do nothing.
    switch (serviceState_.load()) {
        case 1:
            if (mainWindow_) mainWindow_->showPage(noConnectionUrl_);
            break;
        case 2: {
            if (mainWindow_) mainWindow_->showStartPage();
            stopTimer();
            auto client = getServiceClient();
            if (!getUserSetting("Serial").empty() && client && client->isLoggedIn())
                initServices();
            break;
        }
        default:
            break;
    }
    timerBusy_ = false;
}

void CKivoroApp::initServices() {
    static const char* kFn = "CKivoroApp::initServices";
    const std::string serial = getUserSetting("Serial");
    if (serial.empty()) return;
    auto client = getOrCreateServiceClient();
    if (!client) {
        utl::syslog(utl::kLogErr, "%s: the web-service client is not available in this build",
                    kFn);
        return;
    }
    if (!client->isLoggedIn()) {
        configureServiceClient(*client);
        const int result = client->logInUser(getApplicationVersion());
        // A result of 2 shows the no-connection page and keeps the serial. A result of 1 removes
        // the serial and drops the client, so the next attempt builds a new one.
        if (result == 2) {
            if (mainWindow_) {
                mainWindow_->setConnectedToService(false);
                mainWindow_->showPage(noConnectionUrl_);
            }
            return;
        }
        if (result == 1) {
            utl::syslog(utl::kLogErr, "%s: login failed. kivoro id: %s is not valid", kFn,
                        serial.c_str());
            removeUserSetting("Serial");
            deleteServiceClient();
            return;
        }
    }
    // A client that is already logged in comes straight here. The import starts only when none
    // exists and noUndoDb_ is unset.
    if (!noUndoDb_ && !hasImporter()) startLibraryImport();
}

// --- player events ----------------------------------------------------------

void CKivoroApp::handlePlayerHello(const std::string& player) {
    utl::syslog(utl::kLogDebug, "%s: player %s connected", "CKivoroApp::handlePlayerHello",
                player.c_str());
    // playerConnected_ gates both GetConnectedPlayer and sendIPCMessage.
    playerConnected_ = true;
    if (mainWindow_) mainWindow_->dispatchNotification(256);
}

void CKivoroApp::handlePlayerGoodbye(const std::string& player) {
    utl::syslog(utl::kLogDebug, "%s: player %s disconnected", "CKivoroApp::handlePlayerGoodbye",
                player.c_str());
    playerConnected_ = false;
    if (mainWindow_) mainWindow_->dispatchNotification(265);
}

void CKivoroApp::handlePlayStopped() {
    if (mainWindow_) mainWindow_->dispatchNotification(274);
}

void CKivoroApp::handlePlayerMoved(int x, int y, int width, int height, bool maximized) {
    static const char* kFn = "CKivoroApp::handlePlayerMoved";
    if (!mainWindow_) return;
    auto& desk = desktopWindows();
    const desktop::WindowId first = desk.topWindow();
    // When the window just below the top window is not the main window, the main window is placed
    // behind the player window. A failure is only logged, with the last Windows error. A first
    // window of 0 skips this step.
    if (first != 0 && desk.windowBelow(first) != mainWindow_->desktopId()) {
        if (!mainWindow_->zOrderBehindWindow("iTunes", "iTunes"))
            utl::syslog(utl::kLogDebug, "%s: setting z-order failed (error: %ld)", kFn,
                        static_cast<long>(win::GetLastError()));
    }
    // A zero or negative size stops here, after the z-order step.
    if (width <= 0 || height <= 0) return;
    const desktop::WindowRect bounds = mainWindow_->getWindowBounds();
    if (maximized) {
        utl::syslog(utl::kLogDebug, "%s: iTunes coordinates: %d, %d, %d, %d", kFn, x, y,
                    x + width, y + height);
        const desktop::WindowId player = desk.findWindow("iTunes", "iTunes");
        if (!player) {
            utl::syslog(utl::kLogErr, "%s: unable to get iTunes' window.", kFn);
        } else {
            desk.restore(player);
            // The restored player goes to the origin, narrowed by the main window's width. For
            // example, a width of 1920 and a 300-wide main window give the player 1620.
            if (!desk.setPlacement(player, {0, 0, width - bounds.width, height}))
                utl::syslog(utl::kLogErr, "%s: SetWindowPlacement() failed", kFn);
        }
    }
    // When the reported rectangle equals the main window's bounds, nothing moves and the
    // mini-player check is skipped.
    if (desktop::WindowRect{x, y, width, height} == bounds) return;
    // The main window docks at the player's right edge, 5 pixels lower and 10 pixels shorter, and
    // keeps its own width. For example, a player at 100,50 sized 800 by 600 puts it at 900,55 with
    // a height of 590.
    mainWindow_->setWindowBounds({x + width, y + 5, bounds.width, height - 10});

    const int h = height - 10;
    // Mini-player mode starts when the docked height drops below 150 and the player confirms it,
    // and ends when the height rises above 150. A height of exactly 150 changes nothing.
    if (!miniPlayerMode_ && h < 150) {
        CKivoroClientPlayer* player = GetConnectedPlayer();
        // Without a connected player, the mode stays as it is.
        if (!player) return;
        if (collab_.player->isMiniPlayer(player)) {
            miniPlayerMode_ = true;
            mainWindow_->dispatchNotification(593);
        }
        releasePlayer(player);
    } else if (miniPlayerMode_ && h > 150) {
        miniPlayerMode_ = false;
        mainWindow_->dispatchNotification(594);
    }
}

void CKivoroApp::handlePlayStarted(const kvapp::TrackRecord& track) {
    static const char* kFn = "CKivoroApp::handlePlayStarted";
    if (!mainWindow_) return;
    bool playing = false;
    // With a connected player, the player's own media info replaces the plug-in's record, and that
    // info is empty when nothing plays. Without a player, the plug-in's record is shown and no
    // play is logged.
    if (CKivoroClientPlayer* player = GetConnectedPlayer()) {
        kvapp::TrackRecord current;
        if (collab_.player->isPlaying(player)) {
            collab_.player->getCurrentMediaInfo(player, &current);
            playing = true;
        }
        releasePlayer(player);
        mainWindow_->setCurrentTrack(current);
        if (playing) mainWindow_->dispatchNotification(273);
    } else {
        mainWindow_->setCurrentTrack(track);
    }
    if (!playing) return;
    // The play is logged from the plug-in's record, not from the one read from the player.
    const std::string title = valueOf(track, "TrackTitle"), artist = valueOf(track, "TrackArtist"),
                      album = valueOf(track, "AlbumTitle"), genre = valueOf(track, "Genre_2");
    // A record without any value (the page's load announces one) is no play.
    if (title.empty() && artist.empty() && album.empty() && genre.empty()) return;
    auto client = getServiceClient();
    if (!client) {
        utl::syslog(utl::kLogDebug, "%s: unable to log play. not logged in to server", kFn);
        return;
    }
    client->logTrackPlay(title, artist, album, genre);
}

void CKivoroApp::sendIPCMessage(const std::string& text) {
    static const char* kFn = "CKivoroApp::sendIPCMessage";
    // Sending needs the endpoint, a hello from the player and a connected pipe. Otherwise the text
    // is dropped with a debug line.
    if (!pipe_ || !playerConnected_ || !pipe_->isConnected()) {
        utl::syslog(utl::kLogDebug, "%s: not connected to iTunes.", kFn);
        return;
    }
    if (!pipe_->sendMessage(text))
        utl::syslog(utl::kLogErr, "%s: failed to send IPC message to iTunes (%s)", kFn,
                    text.c_str());
}
