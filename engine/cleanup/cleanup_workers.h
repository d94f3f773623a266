#pragma once
// The clean-up controller's two short-lived threads.
//
// MusicIDInitWorker starts an identification run off the main thread: the
// controller hands it a copy of the processing bin's paths (taken on the
// main thread, so that an "onClear" meanwhile cannot free what it reads)
// and it calls the run manager's start, which can take long. It touches no
// controller member; the run manager is shared with it, so a worker that
// outlives its bounded wait at shutdown still has a live manager.
//
// RestoreWorker brings the clean-up page's bins back from the database
// after a login: the matched albums with their match ids, the pending
// tracks, then the tracks an earlier run left in the processing bin, which
// it hands to the controller's drop thread as a re-drop (547). At its end
// it gives the page back that the controller parked.
//
// Threads: each runs its own thread; start and setup are called on the main
// thread. RestoreWorker's controller pointer is set by start and cleared at
// the end of run (atomic), and marks the worker busy. Failures are logged;
// nothing is removed from the database that was not read back.
// Stopping: RestoreWorker looks at its stop request between albums, between
// pending tracks and before each step, and begins no re-drop once asked; its
// destructor asks and waits, 5000 ms and then on, never killing it
// (utl/juce/thread_stop.h). MusicIDInitWorker cannot stop inside the run
// manager's start: the controller stops the run, which makes the start
// return, and leaves a worker that still does not end alive.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

class SQLiteDB;

class KivoroControllerMusicID;
class RunManager;

class MusicIDInitWorker final : public juce::Thread {
public:
    explicit MusicIDInitWorker(std::shared_ptr<RunManager> runManager);
    ~MusicIDInitWorker() override;
    void setup(const juce::StringArray& files, std::uint32_t flags, const juce::String& clientId,
               const juce::String& clientTag, const juce::String& language);
    void run() override;

private:
    std::shared_ptr<RunManager> runManager_;
    juce::StringArray files_;
    std::uint32_t flags_ = 0;
    juce::String clientId_, clientTag_, language_;
};

class RestoreWorker final : public juce::Thread {
public:
    static constexpr int kMaxRedrop = 20000;

    RestoreWorker();
    ~RestoreWorker() override;
    // False (logged) while a restore is under way.
    bool start(KivoroControllerMusicID& controller);
    bool isBusy() const { return controller_.load() != nullptr; }
    void run() override;

private:
    SQLiteDB* stepDatabase(KivoroControllerMusicID& c, const char* step);
    void _restoreMatchedAlbums(KivoroControllerMusicID& c);
    void _restorePendingTracks(KivoroControllerMusicID& c);
    void _restoreProcessingTracks(KivoroControllerMusicID& c);

    std::atomic<KivoroControllerMusicID*> controller_{nullptr};
};
