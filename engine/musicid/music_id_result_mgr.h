#pragma once
// CMusicIDResultMgr: the clean-up controller's handle on identification. It
// starts a library identification for a list of files, stops it, answers
// whether it still runs, and collects the album results the run delivers
// until the controller takes them.
//
//   state      running  query           entered by                  left by
//   idle       false    none            construction, finished poll StartMusicID
//   starting   true     files added     StartMusicID                started, failure, stop
//   running    true     running         StartIdentification ok      PostprocessingComplete,
//                                                                    StopMusicID
//   finishing  false    still held      PostprocessingComplete      the poll that finds the
//                                                                    run done (idle)
//
// Threads: StartMusicID runs on the init worker; IsMusicIDRunning,
// StopMusicID and the result accessors on the main thread; the callbacks on
// the identification library's thread (Start on the starting thread).
// Locks: running_ and runFailed_ are atomic (all three threads write them). startLock_ keeps a
// stop from touching the SDK while the starting thread adds files or starts
// the run: a stop during the adding only clears running_, and the starting
// thread, which notices it before the next file, cancels on its own thread.
// The SDK thread never takes startLock_, so a stop that waits for it to end
// cannot deadlock. resultsLock_ guards the results.
//
// Ownership: owns the bridge (created by the first start, kept until the
// manager goes, which shuts the SDK down) and every collected album result
// until clearResults; getResult hands out a borrowed pointer.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_callbacks.h"

class CMusicIDAlbumResult;
class CMusicIDImpl;

class CMusicIDResultMgr : public CMusicIDResultCallbacks {
public:
    CMusicIDResultMgr();
    ~CMusicIDResultMgr() override;
    CMusicIDResultMgr(const CMusicIDResultMgr&) = delete;
    CMusicIDResultMgr& operator=(const CMusicIDResultMgr&) = delete;

    bool StartMusicID(CMusicIDList& files, std::uint32_t flags, const juce::String& clientId,
                      const juce::String& clientTag, const juce::String& language);
    bool StopMusicID();
    bool IsMusicIDRunning();

    int getResultCount() const;
    // Borrowed (still the manager's); null outside the list.
    CMusicIDAlbumResult* getResult(int index) const;
    void clearResults();

    // The last run could not identify its files: it did not start, or the
    // library ended it with an error other than a cancel.
    bool lastRunFailed() const { return runFailed_.load(); }

    // The language index the SDK is asked for (0, English, for an unknown text).
    int languageIndex(const juce::String& language) const;

    // Callbacks of the run.
    void Start(bool& abort) override;
    void Status(const juce::String& file, int userValue, int status, int number, int count,
                bool& stop) override;
    void ResultSet(CMusicIDAlbumResult* album, bool& stop) override;
    void NoMatch(const juce::String& file, int userValue) override;
    void Completed(bool succeeded, bool aborted) override;
    void PostprocessingComplete(bool succeeded, bool aborted) override;

private:
    bool _waitForCompletion(bool& stillRunning, bool& succeeded);
    // Polls out a previous run that has ended but still holds its query;
    // false when it is still going after a few seconds.
    bool collectFinishedRun();
    // The stop noticed by the starting thread; true.
    bool stoppedWhileStarting(const char* name);

    std::unique_ptr<CMusicIDImpl> bridge_;
    std::atomic<bool> running_{false};
    std::atomic<bool> runFailed_{false};
    std::mutex startLock_;
    bool starting_ = false;  // guarded by startLock_
    std::map<juce::String, int> languages_;

    juce::CriticalSection resultsLock_;
    std::vector<std::unique_ptr<CMusicIDAlbumResult>> results_;  // guarded by resultsLock_
    std::atomic<int> resultCount_{0};
};
