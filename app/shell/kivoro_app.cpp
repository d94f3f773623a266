// CKivoroApp: construction, start-up, command line, updater and shutdown.
#include "app/shell/kivoro_app.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/shell/program_info.h"
#include "app/shell/server_connecter.h"
#include "app/shell/service_defaults.h"
#include "app/utils/kivoro_utils.h"
#include "app/utils/system_access.h"
#include "platform/win/desktop/message_box.h"
#include "platform/win/desktop/process.h"
#include "platform/win/desktop/url_opener.h"
#include "platform/win/handle.h"
#include "platform/win/last_error.h"
#include "platform/win/named_mutex.h"
#include "utl/juce/properties_file.h"
#include "utl/log/syslog.h"

namespace {

// The constructor sets it and the destructor of the same object clears it; getInstance returns it,
// so it is null before any CKivoroApp exists and after that object is gone.
CKivoroApp* gApp = nullptr;

constexpr const char* kSettingsKey = "Software\\KivoroWorks\\Settings";
constexpr const char* kProcessLockName = "KivoroApp_Process";
constexpr const char* kPipeName = "KivoroApp_IPCPipe";
// How long shutdown waits for other threads' uses of the main window before
// it logs that one is late (and goes on waiting).
constexpr int kWindowUseWaitMs = 5000;

// Strips the characters of ws from both ends: a string made only of them gives an empty string,
// and "  2.5\r" gives "2.5".
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads the link /proc/self/exe to find the running program's path and returns its directory
// without the trailing slash, so "/opt/app/bin/prog" gives "/opt/app/bin"; each failure is logged
// and gives an empty string.
std::string ownProgramDirectory() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) {
        utl::syslog(utl::kLogErr, "%s: unable to get path to updater.",
                    "CKivoroApp::_getUpdaterPath");
        return "";
    }
    // readlink adds no terminator and cuts a longer path to fit, so a result that fills the whole
    // buffer is treated as too long rather than used.
    if (static_cast<size_t>(n) >= sizeof buf) {
        utl::syslog(utl::kLogErr, "%s: program path exceeded MAX_PATH",
                    "CKivoroApp::_getUpdaterPath");
        return "";
    }
    const std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        utl::syslog(utl::kLogErr, "%s: found invalid path to KivoroApp.",
                    "CKivoroApp::_getUpdaterPath");
        return "";
    }
    return path.substr(0, slash);
}

// Prints the option summary to stdout, preceded by a usage-error line when reason is non-null, and
// flushes so the text appears before the process ends.
void usage(const char* reason) {
    if (reason) std::printf("%s: usage error: %s\n", "KivoroApp", reason);
    std::printf("usage: %s [options]\n", "KivoroApp");
    std::printf("   -d --debug [level]               control verbosity -- bigger level = more verbose\n");
    std::printf("   -h --help                        print this usage and exit\n");
    std::printf("   --no-update                   don't launch updater on startup\n");
    std::printf("   --no-itunes                   don't launch iTunes\n");
    std::printf("   --no-undo-db                  don't initialize undo db\n");
    std::printf("   --verify-axhost               verify that AxHost is available\n");
    std::printf("   -v --version                     display version information\n");
    std::fflush(stdout);
}

}  // namespace

CKivoroApp* CKivoroApp::getInstance() { return gApp; }

// Everything here runs before initialise opens the log. gApp is set first so getInstance works at
// once, and the install folder read from the machine settings key decides where client.txt and the
// updater are looked for.
CKivoroApp::CKivoroApp(kvapp::Collaborators collaborators) : collab_(std::move(collaborators)) {
    gApp = this;
    KivoroUtils::setDesktop(collab_.desktop);
    installDir_ = kvapp::readMachineRegString(kSettingsKey, "Path");
    // Without an install directory the name is relative, and refused.
    _getClientVersion(installDir_.empty() ? "client.txt" : installDir_ + "/client.txt",
                      &clientVersion_);
    // Needs installDir_ to be set already, because the install folder is preferred over the
    // program's own directory.
    _getUpdaterPath();
    KivoroUtils::getISO639Code(language_);
    KivoroUtils::getISO3166Code(region_);
    // The language line is logged by initialise, once the log is open.
    boolPrefKeys_ = {"normalizeAlbumTitle", "normalizeAnd", "normalizeFeaturing",
                     "tagSinglesWithOriginalAlbumYear", "tagComments", "createKivoroPlaylists"};
}

// The timer is stopped first so no timer callback runs during teardown. After a full shutdown
// mainWindow_ and processLock_ are already null, so the steps below act only after a start-up that
// ended early.
CKivoroApp::~CKivoroApp() {
    stopTimer();
    // Without a shutdown (a start-up that ended early) the window still goes
    // only once no other thread is inside it.
    if (mainWindow_) {
        windowGate_.close(kWindowUseWaitMs, "CKivoroApp::~CKivoroApp", "main window");
        mainWindow_.reset();
    }
    if (processLock_) {
        win::ReleaseMutex(processLock_);
        win::CloseHandle(processLock_);
    }
    KivoroUtils::setDesktop(nullptr);
    // Cleared only while it still points here, so a registration made by another instance is kept.
    if (gApp == this) gApp = nullptr;
}

std::string CKivoroApp::getApplicationVersion() const { return kvapp::programVersion(); }

// *version is always set, to "0.0" unless a matching line is found. Only the first line containing
// client_version counts, and it returns true: "client_version 2.5\r" gives "2.5". A relative path,
// a missing file or a file without the key gives false.
bool CKivoroApp::_getClientVersion(const std::string& path, std::string* version) {
    static const char* kFn = "CKivoroApp::_getClientVersion";
    *version = "0.0";
    if (path.empty() || path[0] != '/') {
        utl::syslog(utl::kLogErr, "%s: unable to accept client txt file path (%s)", kFn,
                    path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        utl::syslog(utl::kLogErr, "%s: client.txt file (%s) not found", kFn, path.c_str());
        return false;
    }
    static const std::string kKey = "client_version";
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(kKey);
        if (at == std::string::npos) continue;
        // The value follows the key wherever the key stands in the line.
        *version = trim(line.substr(at + kKey.size()));
        return true;
    }
    return false;
}

// The install folder is preferred and the program's directory is the fallback: with base
// "/opt/app" the updater is "/opt/app/updater/updater", run from "/opt/app/updater". An empty base
// leaves both fields empty, and each updater launch below checks that before starting a process.
void CKivoroApp::_getUpdaterPath() {
    std::string base = installDir_;
    if (base.empty()) base = ownProgramDirectory();
    if (base.empty()) {
        updaterDir_.clear();
        updaterPath_.clear();
        return;
    }
    updaterDir_ = base + "/updater";
    updaterPath_ = updaterDir_ + "/updater";
}

void CKivoroApp::_logAdminStatus() {
    int isAdmin = 0;
    if (kvapp::runningAsAdmin(&isAdmin))
        utl::syslog(utl::kLogNotice, "%s: %s running in admin group", "CKivoroApp::_logAdminStatus",
                    isAdmin ? "" : "not");
    else
        utl::syslog(utl::kLogErr, "%s: unable to determine whether running in admin group or not",
                    "CKivoroApp::_logAdminStatus");
}

// Returns 0 when the program should end now, with *returnValue set: 0 after help or version, 6
// after an unexpected getopt result. Returns 1 to go on with start-up and then leaves *returnValue
// untouched. Unknown options and bad debug levels are only logged.
int CKivoroApp::parseCmdLine(const std::vector<std::string>& argv, int* returnValue) {
    static const char* kFn = "CKivoroApp::parseCmdLine";
    // Long-only options take values from 1000 up, so they cannot clash with a short option
    // character that getopt_long returns.
    enum { kNoUpdate = 1000, kNoITunes, kNoUndoDb, kVerifyAxHost };
    static const option kLong[] = {
        {"debug", optional_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"no-update", no_argument, nullptr, kNoUpdate},
        {"no-itunes", no_argument, nullptr, kNoITunes},
        {"no-undo-db", no_argument, nullptr, kNoUndoDb},
        {"verify-axhost", no_argument, nullptr, kVerifyAxHost},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long needs mutable char* and may reorder them, so it works on a private copy; av
    // points into args, which must outlive the loop. An empty argv gets a program name because
    // parsing starts after the first element.
    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back("KivoroApp");
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    const int ac = static_cast<int>(args.size());

    optind = 0;  // a full re-initialisation of the parser
    opterr = 0;  // unknown options are reported here, not by getopt
    int c;
    // In "d::hv" the level of -d is optional, and getopt supplies it only when attached (-d3 or
    // --debug=3).
    while ((c = getopt_long(ac, av.data(), "d::hv", kLong, nullptr)) != -1) {
        switch (c) {
            case 'd': {
                const char* level = optarg;
                // "-d 3": the level may also follow as the next word.
                if (!level && optind < ac && av[optind][0] != '-') level = av[optind++];
                if (!level) {
                    // A bare -d turns on all eight low bits: 255.
                    logMask_ = 255;
                } else {
                    int n = 0;
                    // A level must start like a number ("x" is no level).
                    const char* digits = level[0] == '-' || level[0] == '+' ? level + 1 : level;
                    if (!std::isdigit(static_cast<unsigned char>(digits[0])) ||
                        !kvapp::parseInt(level, &n)) {
                        // The break skips setlogmask, so a level that is no number leaves the
                        // previous mask in force.
                        utl::syslog(utl::kLogErr, "%s: str_to_int(\"%s\") failed", kFn, level);
                        break;
                    }
                    // Out-of-range levels are clamped, not refused: 9 becomes 7 and -2 becomes 0.
                    if (n < 0 || n > 7) {
                        utl::syslog(utl::kLogWarning, "%s: debug level %d outside 0..7", kFn, n);
                        n = n < 0 ? 0 : 7;
                    }
                    // Keeps the low n+1 bits: level 3 gives (1 << 4) - 1 = 15, level 7 gives 255
                    // (the same as a bare -d) and level 0 gives 1.
                    logMask_ = (1 << (n + 1)) - 1;
                }
                utl::setlogmask(logMask_);
                break;
            }
            // Help and version close the log themselves and report success, so the caller quits
            // without further start-up.
            case 'h':
                usage(nullptr);
                utl::closelog();
                *returnValue = 0;
                return 0;
            case 'v':
                kvapp::printProgramVersion("KivoroApp");
                utl::closelog();
                *returnValue = 0;
                return 0;
            case kNoUpdate:
                utl::syslog(utl::kLogDebug, "%s: not launching updater", kFn);
                noUpdate_ = true;
                break;
            case kNoITunes:
                utl::syslog(utl::kLogDebug, "%s: not launching iTunes", kFn);
                noPlayerLaunch_ = true;
                break;
            case kNoUndoDb:
                utl::syslog(utl::kLogDebug, "%s: not updating undo db", kFn);
                noUndoDb_ = true;
                break;
            case kVerifyAxHost:
                utl::syslog(utl::kLogDebug, "%s: verifying that we can open AxHost.dll", kFn);
                // Verification mode also sets the two switches that skip the player launch and the
                // undo database.
                verifyHost_ = noPlayerLaunch_ = noUndoDb_ = true;
                break;
            case '?':
            case ':':
                // With opterr cleared, getopt_long reports problems here. optopt holds the short
                // option character, or 0 for a long option, whose text is then the word just
                // consumed. Parsing goes on after the warning.
                if (optopt)
                    utl::syslog(utl::kLogWarning,
                                "unknown option or missing argument %c(%d) -- ignoring", optopt,
                                optopt);
                else
                    utl::syslog(utl::kLogWarning,
                                "unknown long option or missing argument \"%s\"",
                                av[optind - 1] ? av[optind - 1] : "");
                break;
            default:
                utl::syslog(utl::kLogErr, "unknown return value from getopt %c(%d)", c, c);
                usage("internal error");
                utl::closelog();
                *returnValue = 6;
                return 0;
        }
    }
    return 1;
}

// Runs the updater with -checkforupdates and maps the result to a status: exit code 1 gives 1,
// exit code 3 gives 3, and a wait past updaterWaitMs gives 2. Any other exit, an unreadable code
// or a process that could not start gives 0.
int CKivoroApp::checkForUpdates() {
    static const char* kFn = "CKivoroApp::checkForUpdates";
    // Once a check has returned 1, no further updater process is run and the stored 1 comes back
    // at once.
    if (updateStatus_ == 1) return 1;
    // One check at a time: a second caller gets the status as it stands.
    std::unique_lock<std::mutex> lock(updateMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        utl::syslog(utl::kLogDebug, "%s: an update check is already running", kFn);
        return updateStatus_;
    }
    desktop::ProcessStart start{updaterPath_, {"-checkforupdates"}, updaterDir_};
    int error = 0;
    auto process = updaterPath_.empty() ? nullptr : processRunner().start(start, &error);
    int status = 0;
    if (process) {
        const auto waited = process->waitFor(collab_.timing.updaterWaitMs);
        if (waited == desktop::WaitResult::kTimedOut) {
            status = 2;
        } else if (waited == desktop::WaitResult::kExited) {
            int code = 0;
            if (process->exitCode(&code)) status = code == 1 ? 1 : code == 3 ? 3 : 0;
        }
    } else {
        utl::syslog(utl::kLogDebug, "%s: unable to start %s (%d)", kFn, updaterPath_.c_str(),
                    error);
    }
    // Stamped even when the updater could not start.
    lastUpdateCheck_ = nowMs();
    updateStatus_ = status;
    return status;
}

// Starts the updater in silent mode and waits up to updaterWaitMs for it. The result is true
// whenever the process started, whatever the wait returned, and runStartup then quits.
bool CKivoroApp::_launchUpdater() {
    static const char* kFn = "CKivoroApp::_launchUpdater";
    desktop::ProcessStart start{updaterPath_, {"-mode", "silent"}, updaterDir_};
    // ENOENT stays as the error when updaterPath_ is empty and no start is tried. The errno is
    // turned into a last-error value so that the log line reads it through GetLastError.
    int error = ENOENT;
    auto process = updaterPath_.empty() ? nullptr : processRunner().start(start, &error);
    if (!process) {
        win::set_last_error_from_errno(error);
        utl::syslog(utl::kLogErr, "%s: error (%ld) launching the updater.", kFn,
                    static_cast<long>(win::GetLastError()));
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: launched updater.", kFn);
    process->waitFor(collab_.timing.updaterWaitMs);
    return true;
}

void CKivoroApp::launchUpdaterForLanguage() {
    // The language comes from a preference the page can set: only two
    // lower-case letters go to the updater, as one argument.
    std::string lang = getPreferredLang();
    if (lang.size() != 2 || !std::islower(static_cast<unsigned char>(lang[0])) ||
        !std::islower(static_cast<unsigned char>(lang[1])))
        lang = "en";
    desktop::ProcessStart start{updaterPath_, {"-language", lang}, updaterDir_};
    // The updater is started without waiting, its process object is dropped, and nothing happens
    // when no updater path is known.
    if (!updaterPath_.empty()) processRunner().start(start, nullptr);
}

// A window with the player's class and title counts as a running player. Otherwise the program
// path comes from the machine settings and is started, and start-up then sleeps playerLaunchWaitMs
// whether or not the start worked.
void CKivoroApp::_launchITunes() {
    static const char* kFn = "CKivoroApp::_launchITunes";
    if (desktopWindows().findWindow("iTunes", "iTunes") != 0) {
        utl::syslog(utl::kLogDebug, "%s: iTunes already running", kFn);
        return;
    }
    const std::string program = kvapp::readMachineRegString(kPlayerAppPathKey, "");
    if (program.empty()) {
        utl::syslog(utl::kLogErr, "%s: unable to find iTunes' location in registry", kFn);
        return;
    }
    auto process = processRunner().start({program, {}, {}}, nullptr);
    utl::syslog(utl::kLogDebug, process ? "%s: launched iTunes" : "%s: failed to launch iTunes",
                kFn);
    std::this_thread::sleep_for(std::chrono::milliseconds(collab_.timing.playerLaunchWaitMs));
}

void CKivoroApp::buildLocalPageUrls(const std::string& language) {
    std::string base = installDir_;
    for (char& ch : base)
        if (ch == '\\') ch = '/';
    // The install directory is absolute ("/..."), so "file://" + base gives
    // the three slashes of a local address.
    const std::string prefix = base.rfind('/', 0) == 0 ? "file://" : "file:///";
    noConnectionUrl_ = prefix + base + "/html/noconnection_" + language + ".html";
    connectingUrl_ = prefix + base + "/html/connecting_" + language + ".html";
}

// Writes the service's default host, path, port and URI into the user settings; runStartup calls
// it when UrlHost or PathMain is empty.
void CKivoroApp::writeDefaultServerSettings() {
    setUserSetting("UrlHost", kvapp::kServiceHost);
    setUserSetting("ServerHost", kvapp::kServiceHost);
    setUserSetting("PathMain", kvapp::kDefaultPathMain);
    setUserSetting("ServerPort", kvapp::kDefaultServerPort);
    setUserSetting("ServerUri", kvapp::kDefaultServerUri);
}

// Opens the per-user and the all-users settings files once, so a second call returns at once. Both
// files use the same options apart from commonToAllUsers and are stored as XML, saved a second
// after a change.
void CKivoroApp::_initSettings() {
    if (userSettings_) return;
    juce::PropertiesFile::Options options;
    options.applicationName = "KivoroAppSettings";
    options.filenameSuffix = "xml";
    options.folderName = "KivoroWorks";
    options.millisecondsBeforeSaving = 1000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    auto fileIn = [](const std::string& root) {
        return juce::File(juce::String(root + "/KivoroWorks/KivoroAppSettings.xml"));
    };
    const juce::File userFile = fileIn(kvapp::userAppDataFolder());
    userFile.getParentDirectory().createDirectory();
    // A settings file JUCE's reader cannot take safely is refused and kept
    // as it is; the program goes on with its defaults.
    userSettings_ =
        utl::openPropertiesFileOrKeepInMemory(userFile, options, "CKivoroApp::_initSettings");
    options.commonToAllUsers = true;
    commonSettings_ = utl::openPropertiesFileOrKeepInMemory(fileIn(kvapp::commonAppDataFolder()),
                                                            options, "CKivoroApp::_initSettings");
}

// Hands the exit code to the host, marks start-up as finished so that shutdown stops waiting, and
// asks the host to quit only when quitNow is true.
void CKivoroApp::_finishInit(int returnValue, bool quitNow) {
    collab_.host->setReturnValue(returnValue);
    initFinished_ = true;
    if (quitNow) collab_.host->quit();
}

void CKivoroApp::quit() { collab_.host->quit(); }

// Wraps runStartup so that no exception escapes. A browser-host failure ends the process with 4 in
// verification mode and otherwise lets the program run on; any std::exception ends it with 5, and
// anything else with 6.
void CKivoroApp::initialise(const std::vector<std::string>& argv) {
    static const char* kFn = "CKivoroApp::initialise";
    try {
        runStartup(argv);
    } catch (const kvapp::BrowserHostFailure& e) {
        utl::syslog(utl::kLogErr, "%s: CAxHostWinException: %s", kFn, e.what());
        if (verifyHost_) {
            utl::closelog();
            collab_.host->exitProcess(4);
        }
        // Without the browser host the window and the tray stay; the steps
        // after the page's creation do not happen.
        utl::syslog(utl::kLogErr, "%s: going on without the browser host", kFn);
        utl::syslog(utl::kLogDebug, "%s: initialization complete", kFn);
        initFinished_ = true;
    } catch (const std::exception& e) {
        utl::syslog(utl::kLogErr, "%s: std::exception: %s", kFn, e.what());
        utl::closelog();
        collab_.host->exitProcess(5);
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: Exception thrown by OS", kFn);
        collab_.host->exitProcess(6);
    }
    // Reached on each path that does not end the process; shutdown stops waiting once this or
    // initFinished_ is set.
    initialiseReturned_ = true;
}

// The steps run in order, and a failure ends them early. The log comes before anything that logs,
// and the command line before its switches are read. The player and updater checks come before the
// browser engine, settings before the trusted domains built from them, and the window before the
// tray icon, pages and pipe that use it.
void CKivoroApp::runStartup(const std::vector<std::string>& argv) {
    static const char* kFn = "CKivoroApp::initialise";
    // 1. The log.
    utl::openlog("KivoroApp", utl::kLogPid, 0);
    utl::setlogmask(logMask_);
    kvapp::logProgramVersion(utl::kLogNotice);
    _logAdminStatus();

    // 2. The command line.
    int returnValue = 0;
    // A zero return means help, version or an unexpected parse result, and the program quits with
    // the code parseCmdLine chose.
    if (parseCmdLine(argv, &returnValue) == 0) {
        _finishInit(returnValue, true);
        return;
    }
    // Found by the constructor, logged once the log is open and its mask set.
    utl::syslog(utl::kLogDebug, "%s: using language/region: %s-%s", "CKivoroApp::CKivoroApp",
                language_.c_str(), region_.c_str());

    // Only our installer writes the install folder; without it there are
    // no local pages and no updater, which the user should be able to read.
    if (installDir_.empty())
        utl::syslog(utl::kLogErr,
                    "%s: no install folder (registry value HKLM\\%s\\Path): no local pages and "
                    "no updater",
                    kFn, kSettingsKey);

    // 3. The player's installation and the updater.
    if (!verifyHost_) {
        // Without the player the user is told, and the program quits with 0 before any window
        // exists.
        if (!KivoroUtils::isITunesInstalled()) {
            utl::syslog(utl::kLogErr, "%s: iTunes not installed. aborting.", kFn);
            desktop::showMessageBox("Kivoro",
                                    "iTunes not installed. Please install iTunes and restart "
                                    "Kivorina.");
            collab_.host->setReturnValue(0);
            collab_.host->quit();
            return;
        }
        // A status of 1 launches the silent updater and quits, unless --no-update was given; a
        // failed launch lets start-up go on.
        if (checkForUpdates() == 1) {
            if (noUpdate_) {
                utl::syslog(utl::kLogDebug, "%s: not launching updater by user option.", kFn);
            } else if (_launchUpdater()) {
                collab_.host->setReturnValue(0);
                collab_.host->quit();
                return;
            }
        }
    }

    // 4. The browser engine.
    if (!collab_.browser) {
        // A missing engine and a failed init both end the program with 2.
        utl::syslog(utl::kLogErr, "%s: the browser engine is not available in this build", kFn);
        _finishInit(2, true);
        return;
    }
    if (!collab_.browser->init()) {
        _finishInit(2, true);
        return;
    }

    // 5.-7. Settings and trusted domains.
    _initSettings();
    // When either key is empty, all five server keys are written, not only the empty one.
    if (getUserSetting("UrlHost").empty() || getUserSetting("PathMain").empty())
        writeDefaultServerSettings();
    // UrlHost is appended to the stored AllowedDomains list, or to the service host when that list
    // is empty: a stored "a,b" with UrlHost "c" becomes "a,b,c".
    std::string domains = commonSettings_->getValue("AllowedDomains").toStdString();
    if (domains.empty()) domains = kvapp::kServiceHost;
    const std::string urlHost = getUserSetting("UrlHost");
    if (!urlHost.empty()) domains += "," + urlHost;
    collab_.browser->addTrustedDomains(domains);

    // 8.-9. CA bundle and preferences.
    caBundlePath_ = kvapp::commonAppDataFolder() + "/KivoroWorks/cacerts.crt";
    KivoroUtils::setCaBundlePath(caBundlePath_);
    _initUserPrefs();

    // 10.-11. Look-and-feel and main window.
    lookAndFeel_ = std::make_unique<juce::LookAndFeel_V4>();
    // lookAndFeel_ must outlive its use as the default, so shutdown clears the default before
    // destroying it.
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel_.get());
    lookAndFeelReady_ = true;
    if (collab_.createMainWindow) mainWindow_ = collab_.createMainWindow(*this);
    // A missing factory and a factory that returns null both end the program with 3.
    if (!mainWindow_) {
        utl::syslog(utl::kLogErr, "%s: unable to create the main window", kFn);
        _finishInit(3, true);
        return;
    }

    // 12. Tray icon.
    if (collab_.createTrayIcon)
        trayIcon_ = collab_.createTrayIcon(*this, *mainWindow_);
    else
        utl::syslog(utl::kLogNotice, "%s: the tray icon is not available in this build", kFn);

    // 13. The process lock that tells the plug-in we run.
    processLock_ = win::CreateMutexA(true, kProcessLockName);
    if (!processLock_)
        utl::syslog(utl::kLogErr, "%s: unable to create %s (%d) -- %M", kFn, kProcessLockName,
                    static_cast<int>(win::GetLastError()));

    // 14.-16. Pages.
    buildLocalPageUrls(getPreferredLang());
    // The pages are built for the preferred language, and the connecting page stays up while the
    // window is marked as not connected.
    mainWindow_->createPages();
    mainWindow_->showPage(connectingUrl_);
    mainWindow_->setConnectedToService(false);

    // 17. Pipe, service login and timer.
    if (!verifyHost_) {
        if (collab_.createPipeEndpoint) pipe_ = collab_.createPipeEndpoint(*this);
        if (pipe_)
            pipe_->createPipe(kPipeName);
        else
            utl::syslog(utl::kLogErr, "%s: the plug-in pipe is not available in this build", kFn);
        // The connecter thread and the timer start only outside verification mode; the thread
        // joins the list that shutdown stops.
        addThread(std::make_unique<ServerConnecter>(*this));
        startTimer(collab_.timing.appTimerMs);
    }

    // 18. The player.
    if (!noPlayerLaunch_) _launchITunes();

    // 19.
    utl::syslog(utl::kLogDebug, "%s: initialization complete", kFn);
    // In verification mode a successful start-up quits with 0; otherwise it returns 0 and the
    // program keeps running.
    _finishInit(0, verifyHost_);
}

// Order matters: threads and window workers are signalled first, then the browser engine, tray
// icon and importer go, then the threads are joined and the window is destroyed. Only then go the
// preferences, service client, database, settings, pipe, lock and log that those users read.
void CKivoroApp::shutdown() {
    static const char* kFn = "CKivoroApp::shutdown";
    // Set first so that threads checking isShuttingDown, such as the collection upload, skip their
    // work from now on.
    shuttingDown_ = true;
    // Only a start-up that is still running is waited for: one that asked
    // to quit (no player, an update launched) has returned already.
    for (int round = 0; round < 10 && !initialiseReturned_ && !initFinished_; ++round) {
        utl::syslog(utl::kLogDebug, "%s: still initializing!!!", kFn);
        // At most ten rounds of 100 ms, so shutdown waits no more than about one second for
        // start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopTimer();
    if (mainWindow_) mainWindow_->hide();

    // Stop the application's threads and the browser engine.
    std::vector<std::unique_ptr<kvapp::AppThread>> threads;
    {
        // The list is closed and emptied under threadsMutex_, so the joins below run without
        // holding that lock.
        std::lock_guard<std::mutex> guard(threadsMutex_);
        threadsClosed_ = true;
        threads.swap(threads_);
    }
    // Every thread is asked at once, the window's workers too, so that they
    // make their ways to their next safe points side by side.
    for (auto& t : threads) t->signalStop();
    if (mainWindow_) mainWindow_->askWorkersToStop();
    // A thread stuck in a request would hold shutdown for the request's
    // whole time-out: end those requests now.
    if (collab_.cancelNetworkRequests) collab_.cancelNetworkRequests();
    if (collab_.browser) collab_.browser->term();
    trayIcon_.reset();
    {
        // Cleared under importerMutex_ before the threads are joined.
        std::lock_guard<std::mutex> guard(importerMutex_);
        importer_ = nullptr;
    }
    while (!threads.empty()) threads.pop_back();  // last added first, each waits

    // No other thread reaches the window from now on; those on their way
    // through it (a notification, a page answer) finish first. Then the
    // window's controllers stop their workers, before the preferences and
    // the service client that those workers read go away.
    windowGate_.close(kWindowUseWaitMs, kFn, "main window");
    mainWindow_.reset();

    // Saved outside prefsMutex_ and then reset under it, after the window's workers that read it
    // have stopped.
    if (preferences_) {
        preferences_->saveIfNeeded();
        std::lock_guard<std::mutex> guard(prefsMutex_);
        preferences_.reset();
    }
    // The client is logged out and deleted only after the threads and the window that use it are
    // gone.
    if (auto client = getServiceClient()) {
        client->logoutUser();
        deleteServiceClient();
    }
    // The default is cleared before the object it points to is destroyed, so no dangling default
    // remains.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
    {
        // Closed only when both a handle and the collaborator exist; the handle is nulled either
        // way.
        std::lock_guard<std::mutex> guard(databaseMutex_);
        if (database_ && collab_.database) collab_.database->close(database_);
        database_ = nullptr;
    }
    if (userSettings_) userSettings_->saveIfNeeded();
    if (commonSettings_) commonSettings_->saveIfNeeded();
    userSettings_.reset();
    commonSettings_.reset();
    if (pipe_) {
        pipe_->disconnect();
        pipe_.reset();
    }
    // Nulled after release so that the destructor does not release it a second time.
    if (processLock_) {
        win::ReleaseMutex(processLock_);
        win::CloseHandle(processLock_);
        processLock_ = nullptr;
    }
    // Closed last so that each step above can still log.
    utl::closelog();
}
