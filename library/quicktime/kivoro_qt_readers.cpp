/*
 * Starts QuickTime audio and metadata jobs and waits for them. Every Start call goes through
 * startJob, which initialises QuickTime, builds the job and hands it to the pool. The blocking
 * calls pass the started job to finish, which completes it. installReaders passes one static audio
 * reader and one static metadata reader to kv::media::installQuickTimeReaders.
 */
#include "library/quicktime/kivoro_qt_readers.h"

#include <new>

#include "library/media/media_readers.h"
#include "library/quicktime/qt_jobs.h"
#include "utl/log/syslog.h"

namespace {

// Initialises QuickTime, creates the job with make() and adds it to the pool.
template <typename Job, typename Make>
KivoroThreadPoolJob* startJob(const char* name, const char* what, const char* jobClass,
                              const juce::String& path, Make make) {
    // If initialisation fails, null is returned before any job is built.
    if (!CKivoroQuickTime::Initialize()) return nullptr;
    Job* job = nullptr;
    try {
        // Any exception from building the job is caught and logged, so the Start calls answer null
        // instead of throwing.
        job = make();
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for %s object", name, jobClass);
        return nullptr;
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing %s object", name, jobClass);
        return nullptr;
    }
    utl::syslog(utl::kLogDebug, "%s: %s job(%s) created", name, what, path.toRawUTF8());
    // A job the pool does not take is deleted here, and the caller gets null.
    if (!CKivoroQuickTime::AddJob(job)) {
        delete job;
        return nullptr;
    }
    return job;
}

bool finish(KivoroThreadPoolJob* job, bool* aborted) {
    // A null job, from a failed start, answers false without touching aborted.
    return job != nullptr && CKivoroQuickTime::CompleteJob(job, aborted);
}

}  // namespace

KivoroThreadPoolJob* CKivoroQTAudio::StartReadAudioData(const juce::String& path,
                                                        Callback_ReadAudioData& callback,
                                                        void* context) {
    // The lambda captures by reference, which holds only because startJob calls it before
    // returning.
    return startJob<CQuickTimeJob_ReadAudioData>(
        "CKivoroQTAudio::StartReadAudioData", "ReadAudioData", "CQuickTimeJob_ReadAudioData", path,
        [&] { return new CQuickTimeJob_ReadAudioData(path, callback, context); });
}

bool CKivoroQTAudio::ReadAudioData(const juce::String& path, Callback_ReadAudioData& callback,
                                   void* context, bool* aborted) {
    return finish(StartReadAudioData(path, callback, context), aborted);
}

KivoroThreadPoolJob* CKivoroQTMeta::StartReadMetaData(const juce::String& path,
                                                      Callback_ReadMetaData& callback,
                                                      void* context) {
    return startJob<CQuickTimeJob_ReadMetaData>(
        "CKivoroQTMeta::StartReadMetaData", "ReadMetaData", "CQuickTimeJob_ReadMetaData", path,
        [&] { return new CQuickTimeJob_ReadMetaData(path, callback, context); });
}

KivoroThreadPoolJob* CKivoroQTMeta::StartWriteMetaData(const juce::String& path,
                                                       const juce::StringPairArray& values) {
    return startJob<CQuickTimeJob_WriteMetaData>(
        "CKivoroQTMeta::StartWriteMetaData", "WriteMetaData", "CQuickTimeJob_WriteMetaData", path,
        [&] { return new CQuickTimeJob_WriteMetaData(path, values); });
}

bool CKivoroQTMeta::ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback,
                                 void* context, bool* aborted) {
    return finish(StartReadMetaData(path, callback, context), aborted);
}

bool CKivoroQTMeta::WriteMetaData(const juce::String& path, const juce::StringPairArray& values) {
    // A write asks for no abort flag, so only success or failure comes back.
    return finish(StartWriteMetaData(path, values), nullptr);
}

namespace kv::quicktime {

void installReaders() {
    // These function-local statics are built on the first call, so the same two objects are passed
    // on every later call.
    static CKivoroQTAudio audio;
    static CKivoroQTMeta meta;
    kv::media::installQuickTimeReaders(&audio, &meta);
}

}  // namespace kv::quicktime
