/*
 * Runs one library identification at a time through a bridge object and collects the album results
 * it delivers through the callback methods. StartMusicID creates the bridge on first use,
 * initialises it, polls out any run that finished but was never polled, adds every file, then
 * starts the run. A StopMusicID that arrives while starting_ is set only clears running_, and the
 * starting thread cancels the run itself. PostprocessingComplete clears running_, but only a later
 * poll through WaitForCompletion reports the run done. Results are owned in results_ under
 * resultsLock_, and resultCount_ mirrors their number so it can be read without that lock.
 */
#include "engine/musicid/music_id_result_mgr.h"

#include <chrono>
#include <new>
#include <thread>

#include "engine/musicid/music_id_impl.h"
#include "engine/results/music_id_album_result.h"
#include "utl/log/syslog.h"

// Tags map to SDK language indexes, and several tags share one index: "zh", "zh-ch", "zh-cn" and
// "zh-sg" all give 7, while "zh-tw" and "zh-hk" give 8. The map orders juce::String keys with a
// case-sensitive comparison, so "EN" is not found and falls back to 0.
CMusicIDResultMgr::CMusicIDResultMgr()
    : languages_{{"en", 0},    {"fr", 1}, {"es", 2},    {"de", 3},    {"it", 4},    {"ko", 5},
                 {"ja", 6},    {"zh", 7}, {"zh-ch", 7}, {"zh-cn", 7}, {"zh-sg", 7}, {"zh-tw", 8},
                 {"zh-hk", 8}, {"th", 9}, {"ru", 10},   {"pt", 11},   {"nl", 12}} {}

// The bridge is reset under startLock_, so no stop or poll can be inside it at that moment. The
// results are freed only after that, when, by the comment below, no run is left that could still
// call ResultSet.
CMusicIDResultMgr::~CMusicIDResultMgr() {
    {
        const std::lock_guard<std::mutex> hold(startLock_);
        bridge_.reset();  // shuts the SDK down; a run still going is cancelled and joined
    }
    clearResults();
}

// Any tag missing from languages_ gives 0; for example, "pt-br" is not a key, so it gives 0 rather
// than 11.
int CMusicIDResultMgr::languageIndex(const juce::String& language) const {
    const auto found = languages_.find(language);
    return found == languages_.end() ? 0 : found->second;
}

// Called only while starting_ is still true, so StopMusicID keeps away from the bridge and this
// thread can release the query without startLock_. It answers true and leaves runFailed_ false, so
// a start the user stopped does not count as a failed run.
bool CMusicIDResultMgr::stoppedWhileStarting(const char* name) {
    utl::syslog(utl::kLogDebug, "%s: musicid stopped by another thread.", name);
    bridge_->StopIdentification();
    const std::lock_guard<std::mutex> hold(startLock_);
    starting_ = false;
    return true;
}

bool CMusicIDResultMgr::StartMusicID(CMusicIDList& files, std::uint32_t flags,
                                     const juce::String& clientId, const juce::String& clientTag,
                                     const juce::String& language) {
    static const char* const kName = "CMusicIDResultMgr::StartMusicID";
    // Cleared first, so lastRunFailed describes only this start and the run it begins.
    runFailed_.store(false);
    {
        const std::lock_guard<std::mutex> hold(startLock_);
        // The bridge is created once and is kept across runs until the destructor.
        if (!bridge_) {
            try {
                // Both the allocation and CMusicIDImpl's constructor may throw, and any exception
                // is caught and treated as an allocation failure.
                bridge_ = std::make_unique<CMusicIDImpl>();
            } catch (...) {
                utl::syslog(utl::kLogErr, "%s: memory allocation error", kName);
                runFailed_.store(true);
                return false;
            }
        }
        // Setting both flags under the lock means a StopMusicID from this point on sees starting_
        // and only clears running_.
        starting_ = true;
        running_.store(true);
    }
    // releaseQuery drops files already handed to the bridge. Both flags are cleared under
    // startLock_, so IsMusicIDRunning never sees running_ false while starting_ is still true for
    // a start that has given up.
    auto fail = [this](bool releaseQuery) {
        if (releaseQuery) bridge_->StopIdentification();
        utl::syslog(utl::kLogErr, "%s: failed to start musicid", kName);
        runFailed_.store(true);
        const std::lock_guard<std::mutex> hold(startLock_);
        running_.store(false);
        starting_ = false;
        return false;
    };

    // Between here and the end of the start, only this thread uses the
    // bridge: a stop clears running_ and leaves the cancelling to us.
    if (!bridge_->Initialize(this, clientId, clientTag, languageIndex(language))) {
        utl::syslog(utl::kLogErr, "%s: musicid initialization error", kName);
        // No file has been added yet, so there is no query of this start to release.
        return fail(false);
    }
    // A run that has delivered everything but was not yet polled still holds
    // its query: collect it first, or the new files would join the old run.
    if (!collectFinishedRun()) {
        utl::syslog(utl::kLogErr, "%s: the previous musicid run is still going", kName);
        // This start has added nothing, so the other run's query is left as it is.
        return fail(false);
    }

    // Because files is read one index at a time, paths added to it by another thread during this
    // loop are included. An empty list adds nothing and still goes on to StartIdentification.
    bool added = true;
    juce::String path;
    for (int i = 0; files.get(i, path); ++i) {
        // A stop is checked for before every file, so at most one more file is added after it.
        if (!running_.load()) return stoppedWhileStarting(kName);
        // The first file the bridge rejects ends the adding; the files after it are never tried.
        if (bridge_->SetIdentifyFile(path) <= 0) {
            utl::syslog(utl::kLogErr, "%s: musicid SetIdentifyFile error for %s", kName,
                        path.toRawUTF8());
            added = false;
            break;
        }
    }
    // This catches a stop that arrived after the last file was added.
    if (!running_.load()) return stoppedWhileStarting(kName);
    // The files added so far must not stay in the query for the next run.
    if (!added) return fail(true);

    // Holding startLock_ while the run starts makes a concurrent StopMusicID wait, so it sees
    // either starting_ set or a started run.
    std::unique_lock<std::mutex> hold(startLock_);
    if (!running_.load()) {
        // stoppedWhileStarting takes startLock_ itself, and std::mutex is not re-entrant, so the
        // lock must be released first.
        hold.unlock();
        return stoppedWhileStarting(kName);
    }
    const bool started = bridge_->StartIdentification(flags);
    starting_ = false;
    // running_ stays true until PostprocessingComplete or a stop clears it.
    if (started) return true;
    // fail takes startLock_, so it is released before the call.
    hold.unlock();
    utl::syslog(utl::kLogErr, "%s: musicid StartIdentification error", kName);
    return fail(false);
}

// Polls about every 10 ms for up to 5 s and succeeds as soon as one poll reports nothing running.
// WaitForCompletion's own return value is ignored. IsMusicIDRunning does not poll while running_
// or starting_ is set, so during a start this thread is the only one polling.
bool CMusicIDResultMgr::collectFinishedRun() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool stillRunning = false;
        bool succeeded = false;
        bridge_->WaitForCompletion(stillRunning, succeeded);
        if (!stillRunning) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CMusicIDResultMgr::StopMusicID() {
    const std::lock_guard<std::mutex> hold(startLock_);
    // Returning true here means only that the stop was noted; the starting thread performs the
    // actual cancel.
    if (starting_) {
        // The starting thread notices and cancels before its next step.
        running_.store(false);
        return true;
    }
    // If StopIdentification fails, running_ stays true and the call answers false. With no bridge,
    // or in the idle or finishing state, nothing is done and the answer is true.
    if (bridge_ && running_.load()) {
        if (!bridge_->StopIdentification()) {
            utl::syslog(utl::kLogErr, "%s: musicid StopMusicID error",
                        "CMusicIDResultMgr::StopMusicID");
            return false;
        }
        running_.store(false);
    }
    return true;
}

bool CMusicIDResultMgr::IsMusicIDRunning() {
    // This is the fast path: while running_ is set, the bridge is never polled.
    if (running_.load()) return true;
    {
        const std::lock_guard<std::mutex> hold(startLock_);
        if (!bridge_) return false;
        if (starting_) return true;  // a stopped start still winding down
    }
    bool stillRunning = false;
    bool succeeded = false;
    // The poll is what moves a finishing run back to idle, and a poll error is reported as not
    // running.
    if (!_waitForCompletion(stillRunning, succeeded)) {
        utl::syslog(utl::kLogErr, "%s: _waitForCompletion() error.",
                    "CMusicIDResultMgr::IsMusicIDRunning");
        return false;
    }
    return stillRunning;
}

// With no bridge, it reports a finished, successful run but answers false, which IsMusicIDRunning
// logs as an error.
bool CMusicIDResultMgr::_waitForCompletion(bool& stillRunning, bool& succeeded) {
    const std::lock_guard<std::mutex> hold(startLock_);
    if (!bridge_) {
        running_.store(false);
        stillRunning = false;
        succeeded = true;
        return false;
    }
    return bridge_->WaitForCompletion(stillRunning, succeeded);
}

int CMusicIDResultMgr::getResultCount() const {
    // This is read without resultsLock_, so it may briefly lag behind results_.
    return resultCount_.load();
}

// The atomic count gives a cheap first bound check. The size is checked again under the lock
// because clearResults empties the vector before it resets the count. The pointer returned stays
// valid until clearResults or the destructor.
CMusicIDAlbumResult* CMusicIDResultMgr::getResult(int index) const {
    if (index < 0 || index >= getResultCount()) return nullptr;
    const juce::ScopedLock hold(resultsLock_);
    if (index >= static_cast<int>(results_.size())) return nullptr;
    return results_[static_cast<size_t>(index)].get();
}

void CMusicIDResultMgr::clearResults() {
    const juce::ScopedLock hold(resultsLock_);
    while (!results_.empty()) results_.pop_back();  // last to first
    // The count is set to zero only after the vector is empty; getResult's size check covers the
    // gap between the two.
    resultCount_.store(0);
}

// abort is never set, so every run goes ahead.
void CMusicIDResultMgr::Start(bool&) {
    utl::syslog(utl::kLogDebug, "%s: entry point", "CMusicIDResultMgr::Start");
}

// Status only logs, and it never sets stop.
void CMusicIDResultMgr::Status(const juce::String& file, int, int status, int number, int count,
                               bool&) {
    static const char* const kName = "CMusicIDResultMgr::Status";
    utl::syslog(utl::kLogDebug, "%s: processing %s", kName, file.toRawUTF8());
    if (status == kProcessingComplete)
        utl::syslog(utl::kLogDebug, "%s: MUSICID_PROCESSED_SUCCESS %s (%d of %d)", kName,
                    file.toRawUTF8(), number, count);
}

void CMusicIDResultMgr::ResultSet(CMusicIDAlbumResult* album, bool&) {
    // Ownership is taken before the lock or the push_back, so the album is freed even if push_back
    // throws.
    std::unique_ptr<CMusicIDAlbumResult> owned(album);
    const juce::ScopedLock hold(resultsLock_);
    results_.push_back(std::move(owned));
    // The count is updated while the lock is held, so it never exceeds the vector's size.
    resultCount_.store(static_cast<int>(results_.size()));
}

void CMusicIDResultMgr::NoMatch(const juce::String& file, int) {
    utl::syslog(utl::kLogNotice, "%s: no match for \"%s\"", "CMusicIDResultMgr::NoMatch",
                file.toRawUTF8());
}

// A cancelled run does not count as a failure; only a run that was neither successful nor aborted
// sets runFailed_.
void CMusicIDResultMgr::Completed(bool succeeded, bool aborted) {
    if (succeeded || aborted) return;
    utl::syslog(utl::kLogErr, "%s: the identification library ended the run with an error",
                "CMusicIDResultMgr::Completed");
    runFailed_.store(true);
}

void CMusicIDResultMgr::PostprocessingComplete(bool, bool) {
    // This moves the run to the finishing state, and the query is still held until the next poll.
    running_.store(false);
}
