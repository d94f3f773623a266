/*
 * Implements CKivoroApp's collaborator interfaces with fakes that record calls into journals or
 * counters and return results the test scripts, so start-up and shutdown run without a real
 * browser, window, service or player. FakeWindow and FakePipe write into one Journal, which gives
 * a single ordered trace across both. FakeServiceClient writes into a Script that the test owns,
 * which outlives every client the app creates and deletes. FakeHost turns exitProcess into a
 * thrown ProcessExit. Several fakes take locks or use atomics because the app calls them from its
 * own threads while the test reads them.
 */
#pragma once
// Recording fakes of the application's collaborators, for the shell's and
// the window's tests.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/collaborators.h"
#include "app/shell/kivoro_app.h"

namespace kvtest {

// exitProcess ends the test's call instead of the process.
struct ProcessExit {
    // The code passed to exitProcess, which AppFixture::start returns.
    int code;
};

class FakeHost : public kvapp::AppHost {
public:
    void setReturnValue(int v) override { returnValue = v; }
    void quit() override { ++quits; }
    // Throwing satisfies [[noreturn]] and unwinds back to the test's catch instead of ending the
    // test process.
    [[noreturn]] void exitProcess(int code) override { throw ProcessExit{code}; }
    int returnValue = -1;
    // Atomic, so the test can read the count while another thread raises it.
    std::atomic<int> quits{0};
};

class FakeBrowser : public kvapp::BrowserEngine {
public:
    // Counts every call and answers initResult, so a test can make browser start-up fail.
    bool init() override {
        ++inits;
        return initResult;
    }
    void addTrustedDomains(const std::string& d) override { domains.push_back(d); }
    void term() override { ++terms; }
    bool initResult = true;
    int inits = 0, terms = 0;
    std::vector<std::string> domains;
};

// What a fake window or page saw, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(e);
    }
    // Returns what has been recorded so far and empties the journal, so the next take sees only
    // later events.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(mutex);
        auto out = events;
        events.clear();
        return out;
    }
    // Matches whole strings only, unlike the substring search in AppHome::logHas.
    bool has(const std::string& e) {
        std::lock_guard<std::mutex> g(mutex);
        for (auto& x : events)
            if (x == e) return true;
        return false;
    }
};

// Chooses how createPages ends: it returns normally, or throws a BrowserHostFailure, a
// std::exception, or a value that is not an exception type.
enum class PagesOutcome { kOk, kHostFailure, kStdException, kOtherException };

class FakeWindow : public kvapp::MainWindow {
public:
    // Holds the app by reference so that the destructor and setConnectedToService can query it.
    FakeWindow(Journal& j, CKivoroApp& app) : journal(j), app_(app) {}
    ~FakeWindow() override {
        // What the window's controllers would still find while they stop.
        journal.add(std::string("window deleted; prefs ") +
                    (app_.getPreferences() ? "alive" : "gone") + "; client " +
                    (app_.getServiceClient() ? "alive" : "gone"));
    }
    // Journals the call before throwing, so the trace shows the attempt even when it fails.
    bool createPages() override {
        journal.add("createPages");
        switch (outcome) {
            case PagesOutcome::kHostFailure: throw kvapp::BrowserHostFailure("AxHost creation failure");
            case PagesOutcome::kStdException: throw std::runtime_error("out of memory");
            case PagesOutcome::kOtherException: throw 42;
            default: return true;
        }
    }
    // The hook runs before the lock is taken, so it can block the raising thread or call takeCodes
    // without deadlocking on this mutex.
    void dispatchNotification(int code) override {
        if (onDispatch) onDispatch(code);
        std::lock_guard<std::mutex> g(mutex);
        codes.push_back(code);
    }
    void showPage(const std::string& a) override { journal.add("showPage " + a); }
    void showStartPage() override { journal.add("showStartPage"); }
    void setConnectedToService(bool c) override {
        // What a reader of the flag would find at the moment it turns true.
        if (c)
            journal.add("connected; serial '" + app_.getUserSetting("Serial") + "'; client " +
                        (app_.getServiceClient() ? "alive" : "gone"));
        // Stored after the journal entry, so only a change to true is journaled, and
        // isConnectedToService still reads the old value while the entry is written.
        connected = c;
    }
    bool isConnectedToService() const override { return connected; }
    // Shares the mutex that guards codes, so the track is never read while it is half written.
    void setCurrentTrack(const kvapp::TrackRecord& t) override {
        std::lock_guard<std::mutex> g(mutex);
        track = t;
    }
    kvapp::TrackRecord getCurrentTrack() const override {
        std::lock_guard<std::mutex> g(mutex);
        return track;
    }
    void hide() override { journal.add("hide"); }
    desktop::WindowRect getWindowBounds() const override { return bounds; }
    // Journals the new bounds as "setBounds x,y,width,height", e.g. setBounds 10,20,300,400.
    void setWindowBounds(const desktop::WindowRect& b) override {
        bounds = b;
        journal.add("setBounds " + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
                    std::to_string(b.width) + "," + std::to_string(b.height));
    }
    bool zOrderBehindWindow(const std::string&, const std::string&) override {
        journal.add("zOrderBehindWindow");
        return true;
    }
    desktop::WindowId desktopId() const override { return id; }
    // Returns and clears the dispatched codes, as Journal::take does for events.
    std::vector<int> takeCodes() {
        std::lock_guard<std::mutex> g(mutex);
        auto out = codes;
        codes.clear();
        return out;
    }

    Journal& journal;
    // Runs first in every dispatch, on the thread that raised the code.
    std::function<void(int)> onDispatch;
    PagesOutcome outcome = PagesOutcome::kOk;
    std::atomic<bool> connected{false};
    desktop::WindowRect bounds{-1000, -1000, 310, 600};
    desktop::WindowId id = 0;

private:
    CKivoroApp& app_;
    mutable std::mutex mutex;
    std::vector<int> codes;
    kvapp::TrackRecord track;
};

// All instances report into one Script, so state that must outlive the app's clients lives there:
// the call log, the login answers, and the counts of clients created and deleted.
class FakeServiceClient : public kvapp::ServiceClient {
public:
    struct Script {
        std::mutex mutex;
        std::vector<int> loginResults;  // consumed in order; the last repeats
        bool readyForUpload = true;
        bool batchResult = true;
        std::vector<std::string> calls;
        std::atomic<int> created{0}, deleted{0};
        void add(const std::string& c) {
            std::lock_guard<std::mutex> g(mutex);
            calls.push_back(c);
        }
        // Counts calls that start with prefix; rfind at position 0 works as a starts-with test, so
        // count("logInUser") matches every login answer.
        int count(const std::string& prefix) {
            std::lock_guard<std::mutex> g(mutex);
            int n = 0;
            for (auto& c : calls)
                if (c.rfind(prefix, 0) == 0) ++n;
            return n;
        }
    };
    explicit FakeServiceClient(Script& s) : s_(s) { ++s_.created; }
    ~FakeServiceClient() override { ++s_.deleted; }
    // Reconfiguring logs the client out, and the key is kept to decide later logins.
    void configure(const std::string& key, const std::string& host, int port,
                   const std::string& path) override {
        key_ = key;
        loggedIn_ = false;
        s_.add("configure " + key + " " + host + " " + std::to_string(port) + " " + path);
    }
    bool isLoggedIn() override { return loggedIn_; }
    // With loginResults {3, 0}, the first call returns 3 and every later call returns 0; an empty
    // list returns 0.
    int logInUser(const std::string&) override {
        int r;
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            r = s_.loginResults.empty() ? 0 : s_.loginResults.front();
            if (s_.loginResults.size() > 1) s_.loginResults.erase(s_.loginResults.begin());
        }
        s_.add("logInUser " + std::to_string(r));
        // A zero answer counts as logged in only once configure has given a non-empty key.
        loggedIn_ = r == 0 && !key_.empty();
        return r;
    }
    bool logoutUser() override {
        s_.add("logoutUser");
        loggedIn_ = false;
        return true;
    }
    bool logTrackPlay(const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d) override {
        s_.add("logTrackPlay " + a + "|" + b + "|" + c + "|" + d);
        return true;
    }
    bool isReadyForCollectionUpload() override {
        s_.add("isReadyForCollectionUpload");
        return s_.readyForUpload;
    }
    bool uploadCollection(const std::string& text) override {
        s_.add("uploadCollection " + text);
        return true;
    }
    // Each artist is followed by a semicolon, so A1 and A2 are logged as "batchNewUserArtists
    // A1;A2;".
    bool batchNewUserArtists(const std::vector<std::string>& artists) override {
        std::string joined;
        for (auto& a : artists) joined += a + ";";
        s_.add("batchNewUserArtists " + joined);
        return s_.batchResult;
    }

private:
    Script& s_;
    std::atomic<bool> loggedIn_{false};
    std::string key_;
};

// Opaque tokens stand for the real objects, which these fakes never touch.
class FakeDatabase : public kvapp::DatabaseAccess {
public:
    // Returns the address of its own token as the handle, so open always yields a non-null handle,
    // which these fakes ignore.
    SQLiteDB* open(const std::string& p) override {
        ++opens;
        path = p;
        return reinterpret_cast<SQLiteDB*>(&token);
    }
    void close(SQLiteDB*) override { ++closes; }
    // Copies the preset artists into out and returns artistsResult whatever its value; the handle
    // is ignored.
    int getAllArtists(SQLiteDB*, std::vector<std::string>* out) override {
        *out = artists;
        return artistsResult;
    }
    std::atomic<int> opens{0}, closes{0};
    std::string path;
    std::vector<std::string> artists{"A1", "A2"};
    int artistsResult = 101;

private:
    long token = 0;
};

class FakePlayer : public kvapp::PlayerAccess {
public:
    CKivoroClientPlayer* create() override {
        ++creates;
        return reinterpret_cast<CKivoroClientPlayer*>(&token);
    }
    // Post-decrement: with failuresBeforeAnswer 2, the first two calls return false and the third
    // returns true, and every later call stays true because the counter keeps falling.
    bool canIterateLibrary(CKivoroClientPlayer*) override { return failuresBeforeAnswer-- <= 0; }
    bool isMiniPlayer(CKivoroClientPlayer*) override { return miniPlayer; }
    bool isPlaying(CKivoroClientPlayer*) override { return playing; }
    void getCurrentMediaInfo(CKivoroClientPlayer*, kvapp::TrackRecord* t) override {
        *t = current;
    }
    void release(CKivoroClientPlayer*) override { ++releases; }
    int creates = 0, releases = 0;
    int failuresBeforeAnswer = 0;
    bool miniPlayer = false, playing = false;
    kvapp::TrackRecord current;

private:
    long token = 0;
};

class FakeImporter : public kvapp::LibraryImporter {
public:
    // The count lives in the fixture, so it survives each importer the app destroys.
    explicit FakeImporter(std::atomic<int>& starts) : starts_(starts) {}
    void startImport() override { ++starts_; }
    void signalStop() override {}

private:
    std::atomic<int>& starts_;
};

// Journals pipe creation, sends and disconnects into the window's Journal so tests see their
// relative order; the test sets connected and sendResult.
class FakePipe : public kvapp::PipeEndpoint {
public:
    explicit FakePipe(Journal& j) : journal(j) {}
    bool createPipe(const std::string& name) override {
        journal.add("createPipe " + name);
        return true;
    }
    bool isConnected() const override { return connected; }
    bool sendMessage(const std::string& bytes) override {
        journal.add("pipe " + bytes);
        return sendResult;
    }
    void disconnect() override { journal.add("pipe disconnect"); }
    Journal& journal;
    bool connected = true;
    bool sendResult = true;
};

}  // namespace kvtest
