#pragma once
// GracenoteControls: the identification SDK's handles and the calls on them,
// in their order: initialise, log, client, service URL, MusicID-File, user,
// genre list; per run: query, files, library identification, poll, cancel
// or release; last, shut down.
//
//   init worker                 main thread               SDK thread
//   LibraryIDAdd (query made)
//   LibraryIDStart -> libraryid ---------------------------> callbacks ...
//                               WaitForCompletion (poll)     ... complete
//                               finished: release query
//   StopAndClear (any thread): cancel, wait until the SDK thread has left
//   its callbacks, release query
//
// Threads and locks: lock_ (re-entrant) guards running_, lastResult_ and the
// query handle; it is never taken by the SDK thread, so holding it while a
// release joins that thread is safe. The other handles are made by
// Initialize and freed by Shutdown, before and after any run; the genre list
// and the run state are read by the SDK thread and not changed during a run.
//
// Ownership: owns every SDK handle it holds and the per-run post-processor;
// borrows the SDK's function table, the readers and the result callbacks.
//
// Failure: every failed SDK call is logged with its code and fails the
// operation. A run that failed to start, was cancelled, or whose poll failed
// leaves no query and no running mark behind.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/musicid/gnsdk_functions.h"
#include "engine/musicid/music_id_callbacks.h"

class KivoroAudioData;
class KivoroMetaData;
class CMusicIDResultCallbacks;

// The SDK's three-letter language code for a language index ("eng" for an
// unknown one, logged), and the one region used.
const char* get_gnsdk_language(int languageIndex);
const char* get_gnsdk_region();

class GracenoteControls {
public:
    explicit GracenoteControls(const GnsdkFunctions& sdk);
    virtual ~GracenoteControls();
    GracenoteControls(const GracenoteControls&) = delete;
    GracenoteControls& operator=(const GracenoteControls&) = delete;

    bool Initialize(const juce::String& cacheFolder, const juce::String& clientId,
                    const juce::String& clientTag, int languageIndex,
                    const juce::String& serviceUrl);
    bool UserRegistration(const juce::String& cacheFolder);
    bool PopulateGenreList(int languageIndex);
    bool InitMusicIDHandle();
    bool LibraryIDAdd(const juce::String& path);
    bool LibraryIDStart(std::uint32_t flags, CMusicIDResultCallbacks* callbacks,
                        KivoroAudioData* audioReader, KivoroMetaData* metaDataReader);
    bool LibraryIDStopAndClear();
    bool ReleaseMusicIDHandle();
    bool WaitForCompletion(bool& stillRunning, bool& succeeded);
    void Shutdown();

    gnsdk_list_handle_t getGenreList() const { return genreList_; }
    const GnsdkFunctions& sdk() const { return sdk_; }
    // What the SDK thread's callbacks read: readers, flags and the
    // post-processor that forwards to the run's receiver.
    MusicIDRunState& runState() { return runState_; }

private:
    // Releases the query; the caller holds lock_.
    bool releaseQueryLocked();

    const GnsdkFunctions& sdk_;
    juce::CriticalSection lock_;
    int running_ = 0;     // guarded by lock_
    int lastResult_ = 0;  // guarded by lock_
    gnsdk_manager_handle_t manager_ = nullptr;
    gnsdk_client_handle_t client_ = nullptr;
    gnsdk_user_handle_t user_ = nullptr;
    gnsdk_musicidfile_query_handle_t query_ = nullptr;  // guarded by lock_
    gnsdk_list_handle_t genreList_ = nullptr;
    // Queries whose release the SDK refused; tried again at shutdown, so that
    // a refused release neither leaks the query nor lets the next run reuse it.
    std::vector<gnsdk_musicidfile_query_handle_t> unreleased_;  // guarded by lock_
    bool musicIdFileInitialized_ = false;
    MusicIDRunState runState_;
};
