/*
 * Runs every QuickTime call on one worker thread. A lazily built process-wide state holds an
 * atomic user count, a lock, a one-thread JUCE pool and an initialised flag. Initialize builds the
 * pool under the lock and runs CQuickTimeJob_Initialize on it, keeping the pool only when that job
 * reports success. Readers queue jobs with AddJob and collect them with CompleteJob, which waits,
 * copies the aborted flag and deletes the job. The destructor that brings the user count to zero
 * runs a terminate job on the pool thread and drops the pool, so a later Initialize starts afresh.
 */
#include "library/quicktime/kivoro_quicktime.h"

#include <memory>
#include <new>

#include "platform/quicktime/quicktime_api.h"
#include "utl/log/syslog.h"

namespace {

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// Process-wide state; built on first use, which is before any reader exists.
struct QuickTimeState {
    std::atomic<int> users{0};
    juce::CriticalSection lock;  // guards pool and initialised
    std::unique_ptr<juce::ThreadPool> pool;
    bool initialised = false;
};

// A function-local static is built on first call, thread-safely since C++11, so no caller depends
// on the order in which files' statics are initialised.
QuickTimeState& state() {
    static QuickTimeState shared;
    return shared;
}

// Shuts QuickTime down on its own thread.
class CQuickTimeJob_Terminate : public KivoroThreadPoolJob {
public:
    CQuickTimeJob_Terminate() : KivoroThreadPoolJob("CQuickTimeJob_Terminate", nullptr) {}
    // Runs as a pool job so TerminateQTML is called on the same single pool thread that ran every
    // other QuickTime call.
    JobStatus runJob() override {
        qt::quickTime().TerminateQTML();
        return jobHasFinished;
    }
};

// Runs one job on the pool and waits for it. Caller holds the lock.
void runAndWait(juce::ThreadPool& pool, KivoroThreadPoolJob& job) {
    // deleteJobWhenFinished is false, so the pool never deletes the job; that is why a stack
    // object or a unique_ptr-owned job can be passed. A timeout of -1 waits without limit.
    pool.addJob(&job, false);
    pool.waitForJobToFinish(&job, -1);
}

}  // namespace

KivoroThreadPoolJob::KivoroThreadPoolJob(const juce::String& name, void* context)
    : juce::ThreadPoolJob(name), context_(context) {}

// Atomic because the pool thread writes the result while the asking thread reads it after
// CompleteJob.
void KivoroThreadPoolJob::SetResult(bool value) {
    utl::syslog(utl::kLogDebug, "%s: setting result to %s for %p", "KivoroThreadPoolJob::SetResult",
                yesNo(value), static_cast<void*>(this));
    result_.store(value);
}

void KivoroThreadPoolJob::SetAborted(bool value) {
    utl::syslog(utl::kLogDebug, "%s: setting aborted to %s for %p",
                "KivoroThreadPoolJob::SetAborted", yesNo(value), static_cast<void*>(this));
    aborted_.store(value);
}

juce::ThreadPoolJob::JobStatus CQuickTimeJob_Initialize::runJob() {
    static const char* const kName = "CQuickTimeJob_Initialize::runJob";
    // Starting at false makes every early return below report failure.
    SetResult(false);
    qt::QuickTime& quickTime = qt::quickTime();
    if (quickTime.InitializeQTML(0) != qt::noErr) {
        utl::syslog(utl::kLogErr, "%s: InitializeQTML failed", kName);
        return jobHasFinished;
    }
    utl::syslog(utl::kLogDebug, "%s: InitializeQTML succeeded", kName);
    int32_t version = 0;
    // A failing Gestalt only loses the version log line; initialisation still goes on to
    // EnterMovies.
    if (const qt::OSErr err = quickTime.Gestalt(qt::gestaltQuickTimeVersion, &version)) {
        utl::syslog(utl::kLogErr, "%s: Gestalt(gestaltQuickTimeVersion) failed (%d)", kName,
                    int(err));
    } else {
        utl::syslog(utl::kLogNotice, "%s: quicktime version 0x%08X", kName, unsigned(version));
    }
    if (quickTime.EnterMovies() != qt::noErr) {
        utl::syslog(utl::kLogErr, "%s: EnterMovies failed", kName);
        return jobHasFinished;
    }
    utl::syslog(utl::kLogDebug, "%s: EnterMovies succeeded", kName);
    SetResult(true);
    return jobHasFinished;
}

CKivoroQuickTime::CKivoroQuickTime() {
    utl::syslog(utl::kLogDebug, "%s: entry point", "CKivoroQuickTime::CKivoroQuickTime");
    // Only counts; the pool and QuickTime itself appear on the first Initialize, not here.
    ++state().users;
}

CKivoroQuickTime::~CKivoroQuickTime() {
    static const char* const kName = "CKivoroQuickTime::~CKivoroQuickTime";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    QuickTimeState& shared = state();
    // Only the destructor that takes the count from 1 to 0 goes on. With two readers, the first to
    // go leaves the count at 1 and returns.
    if (--shared.users != 0) return;
    const juce::ScopedLock hold(shared.lock);
    // A null pool means no Initialize has succeeded, so there is no QuickTime to terminate.
    if (shared.pool == nullptr) return;
    utl::syslog(utl::kLogDebug, "%s: shutting down Quicktime", kName);
    // Even the last call runs on the QuickTime thread, after every queued job.
    CQuickTimeJob_Terminate terminate;
    runAndWait(*shared.pool, terminate);
    utl::syslog(utl::kLogDebug, "%s: cleaning up thread pool", kName);
    // Clears any jobs still queued without interrupting a running one, before the pool itself is
    // destroyed.
    shared.pool->removeAllJobs(false, -1);
    shared.pool.reset();
    // Clearing the flag lets a later Initialize rebuild the pool and initialise QuickTime again.
    shared.initialised = false;
}

int CKivoroQuickTime::userCount() {
    return state().users.load();
}

bool CKivoroQuickTime::Initialize() {
    static const char* const kName = "CKivoroQuickTime::Initialize";
    QuickTimeState& shared = state();
    const juce::ScopedLock hold(shared.lock);
    // The lock is held for the whole body, so concurrent first calls build only one pool. Later
    // calls return here.
    if (shared.initialised) return true;

    utl::syslog(utl::kLogDebug, "%s: creating ThreadPool for Quicktime calls", kName);
    try {
        // Exactly one thread, so jobs run one at a time in the order they were added.
        shared.pool = std::make_unique<juce::ThreadPool>(1);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for ThreadPool object", kName);
        return false;
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing ThreadPool object", kName);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: ThreadPool for Quicktime calls created", kName);

    std::unique_ptr<CQuickTimeJob_Initialize> job;
    try {
        job = std::make_unique<CQuickTimeJob_Initialize>();
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for CQuickTimeJob_Initialize object",
                    kName);
        // The pool is dropped so initialised stays false and the next Initialize retries from
        // scratch.
        shared.pool.reset();
        return false;
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing CQuickTimeJob_Initialize object",
                    kName);
        shared.pool.reset();
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: Quicktime initializer created", kName);

    // The job stays owned by the unique_ptr, not by the pool, and is freed right after its result
    // is read.
    runAndWait(*shared.pool, *job);
    const bool result = job->result();
    job.reset();
    if (result)
        shared.initialised = true;
    else
        shared.pool.reset();
    return result;
}

bool CKivoroQuickTime::AddJob(KivoroThreadPoolJob* job) {
    QuickTimeState& shared = state();
    const juce::ScopedLock hold(shared.lock);
    // With no pool the job is not queued and stays with the caller.
    if (shared.pool == nullptr || job == nullptr) return false;
    shared.pool->addJob(job, false);
    return true;
}

bool CKivoroQuickTime::CompleteJob(KivoroThreadPoolJob* job, bool* aborted) {
    static const char* const kName = "CKivoroQuickTime::CompleteJob";
    utl::syslog(utl::kLogDebug, "%s: entry point (job: %p)", kName, static_cast<void*>(job));
    // A null job answers false and leaves *aborted untouched.
    if (job == nullptr) return false;
    QuickTimeState& shared = state();
    juce::ThreadPool* pool = nullptr;
    {
        const juce::ScopedLock hold(shared.lock);
        pool = shared.pool.get();
    }
    // With no pool there is nothing to wait for, and the job's flags are read as they stand.
    if (pool != nullptr) pool->waitForJobToFinish(job, -1);
    const bool result = job->result();
    utl::syslog(utl::kLogDebug, "%s: job %p %s (aborted: %s)", kName, static_cast<void*>(job),
                result ? "succeeded" : "failed", yesNo(job->aborted()));
    if (aborted != nullptr) *aborted = job->aborted();
    // The job is gone after this; callers must not touch it again.
    delete job;
    return result;
}
