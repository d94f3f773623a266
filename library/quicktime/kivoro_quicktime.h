#pragma once
// The one worker thread on which every QuickTime call of the program runs.
//
// CKivoroQuickTime owns, process-wide, a JUCE thread pool of exactly one
// thread. The first read creates the pool and initialises QuickTime on it
// with a job; every read then runs as a further job on that thread while the
// asking thread blocks in CompleteJob. Reader callbacks therefore run on the
// pool thread while their caller waits.
//
//   asking thread                      pool thread
//   Start...()  -- Initialize() -----> CQuickTimeJob_Initialize (once)
//               -- addJob(job) ------> job->runJob(): QuickTime calls,
//   CompleteJob(job): waits, 2 ms        callbacks
//   polls, takes result, deletes job <-- job leaves the pool
//
// Threads and locks: the initialisation lock serialises Initialize and
// guards the pool pointer and the initialised flag; the user count is atomic.
// Jobs run one at a time in the order they were added.
//
// Ownership: the pool is owned process-wide and lives from the first
// successful Initialize until the last CKivoroQuickTime goes (its destructor
// terminates QuickTime on the pool thread, then deletes the pool). A job is
// owned by whoever started it until CompleteJob deletes it.
//
// Failure: a failed initialisation deletes the pool and is tried again by
// the next read; Initialize then answers false and no job is started.
#include <juce_core/juce_core.h>

#include <atomic>

// A job on the QuickTime thread, with the caller's context value and the two
// flags the asker reads after CompleteJob.
class KivoroThreadPoolJob : public juce::ThreadPoolJob {
public:
    KivoroThreadPoolJob(const juce::String& name, void* context);
    ~KivoroThreadPoolJob() override = default;

    bool result() const { return result_.load(); }
    bool aborted() const { return aborted_.load(); }

protected:
    void SetResult(bool value);
    void SetAborted(bool value);
    void* context() const { return context_; }

private:
    void* const context_;
    std::atomic<bool> result_{false};
    std::atomic<bool> aborted_{false};
};

class CQuickTimeJob_Initialize : public KivoroThreadPoolJob {
public:
    CQuickTimeJob_Initialize() : KivoroThreadPoolJob("CQuickTimeJob_Initialize", nullptr) {}
    JobStatus runJob() override;
};

class CKivoroQuickTime {
public:
    CKivoroQuickTime();
    virtual ~CKivoroQuickTime();
    CKivoroQuickTime(const CKivoroQuickTime&) = delete;
    CKivoroQuickTime& operator=(const CKivoroQuickTime&) = delete;

    // Creates the pool and initialises QuickTime on it once; true when ready.
    static bool Initialize();
    // Adds a started job to the pool; false (job untouched) when there is none.
    static bool AddJob(KivoroThreadPoolJob* job);
    // Waits without limit until the job has left the pool, copies its aborted
    // flag to *aborted when given, deletes it and answers its result.
    static bool CompleteJob(KivoroThreadPoolJob* job, bool* aborted);

    static int userCount();
};
