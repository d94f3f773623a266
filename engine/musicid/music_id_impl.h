#pragma once
// CMusicIDImpl: the run manager's handle on the identification SDK. Owns the
// SDK's controls (made by the first successful Initialize, kept until
// Shutdown) and the SDK's working folder "GNCache"; borrows the program's two
// reader managers and the run's result callbacks.
//
// Threads: Initialize, SetIdentifyFile and StartIdentification run on the
// thread that starts a run; WaitForCompletion on the thread that polls;
// StopIdentification on whichever thread stops. GracenoteControls keeps them
// apart. Initialize and Shutdown are not called while another call runs.
//
// Failure: without controls (Initialize failed or not called) every call
// logs "object not initialized" and reports failure or, for a stop or a
// poll, that nothing runs; no call ever reaches the SDK with null handles.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

class CMusicIDResultCallbacks;
class GracenoteControls;
class KivoroAudioData;
class KivoroMetaData;
struct GnsdkFunctions;

class CMusicIDImpl {
public:
    CMusicIDImpl();
    virtual ~CMusicIDImpl();
    CMusicIDImpl(const CMusicIDImpl&) = delete;
    CMusicIDImpl& operator=(const CMusicIDImpl&) = delete;

    bool Initialize(CMusicIDResultCallbacks* callbacks, const juce::String& clientId,
                    const juce::String& clientTag, int languageIndex);
    void Shutdown();
    // 1 when the file was added to the run's query, 0 otherwise.
    int SetIdentifyFile(const juce::String& path);
    bool StartIdentification(std::uint32_t flags);
    bool StopIdentification();
    bool WaitForCompletion(bool& stillRunning, bool& succeeded);

    const juce::String& getCacheFolder() const { return cacheFolder_; }

    // Where the SDK finds its service: $KIVORO_GNSDK_SERVICE_URL unless a
    // caller (the demo, a test) set one; else the default service address.
    static void setServiceUrl(const juce::String& url);
    static juce::String getServiceUrl();

private:
    juce::String cacheFolder_;
    KivoroAudioData* audioReader_ = nullptr;
    KivoroMetaData* metaDataReader_ = nullptr;
    CMusicIDResultCallbacks* callbacks_ = nullptr;
    std::unique_ptr<GracenoteControls> controls_;
};
