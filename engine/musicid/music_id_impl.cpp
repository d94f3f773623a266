/*
 * Implements CMusicIDImpl by checking that controls exist and then delegating to
 * GracenoteControls, which is built on the SDK functions from gnsdk_binding. The constructor only
 * settles the cache folder. The first successful Initialize creates and sets up the controls, and
 * any later Initialize only rebinds the callbacks and readers. StartIdentification first lets the
 * result callbacks veto the run, then hands the flags, callbacks and both reader managers to the
 * controls.
 */
#include "engine/musicid/music_id_impl.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/musicid/gracenote_controls.h"
#include "engine/musicid/music_id_result_callbacks.h"
#include "library/media/media_readers.h"
#include "platform/win/known_folders.h"
#include "utl/log/syslog.h"

namespace {

// Process-wide and shared by every instance, so a URL set here reaches every later Initialize of
// any object.
std::mutex serviceUrlLock;
juce::String serviceUrlOverride;  // guarded by serviceUrlLock

constexpr const char* kDefaultServiceUrl = "http://gcsp.kivoro.net:80/gcsp/1.0";

// The known-folder path arrives as UTF-8 bytes and is converted before the fixed subfolder is
// appended with forward slashes.
juce::String defaultCacheFolder() {
    const std::string folder = win::known_folder(win::KnownFolder::UserAppData);
    return juce::String::fromUTF8(folder.c_str()) + "/KivoroWorks/GNCache";
}

}  // namespace

void CMusicIDImpl::setServiceUrl(const juce::String& url) {
    const std::lock_guard<std::mutex> hold(serviceUrlLock);
    serviceUrlOverride = url;
}

// Lookup order is a non-empty override, then a non-empty environment variable, then the default.
// An empty override or an empty variable counts as unset. The lock is dropped before getenv, so it
// guards only the override.
juce::String CMusicIDImpl::getServiceUrl() {
    {
        const std::lock_guard<std::mutex> hold(serviceUrlLock);
        if (serviceUrlOverride.isNotEmpty()) return serviceUrlOverride;
    }
    const char* fromEnvironment = std::getenv("KIVORO_GNSDK_SERVICE_URL");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return juce::String::fromUTF8(fromEnvironment);
    return kDefaultServiceUrl;
}

// A missing folder is created once here. A failure is only logged, and Initialize still passes
// this path to the controls.
CMusicIDImpl::CMusicIDImpl() : cacheFolder_(defaultCacheFolder()) {
    utl::syslog(utl::kLogDebug, "%s: entry point", "CMusicIDImpl::CMusicIDImpl");
    const juce::File folder(cacheFolder_);
    if (!folder.isDirectory() && !folder.createDirectory())
        utl::syslog(utl::kLogErr, "%s: unable to create %s", "CMusicIDImpl::CMusicIDImpl",
                    cacheFolder_.toRawUTF8());
}

CMusicIDImpl::~CMusicIDImpl() {
    utl::syslog(utl::kLogDebug, "%s: entry point", "CMusicIDImpl::~CMusicIDImpl");
    Shutdown();
}

bool CMusicIDImpl::Initialize(CMusicIDResultCallbacks* callbacks, const juce::String& clientId,
                              const juce::String& clientTag, int languageIndex) {
    static const char* const kName = "CMusicIDImpl::Initialize";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    // A repeated Initialize keeps the existing controls and ignores the new client id, tag and
    // language. It still falls through to rebind callbacks and readers, and it returns true.
    if (controls_) {
        utl::syslog(utl::kLogErr, "%s: already initialized", kName);
    } else {
        const GnsdkFunctions* sdk = gnsdk_binding::current();
        if (sdk == nullptr) {
            utl::syslog(utl::kLogErr, "%s: the identification SDK could not be loaded", kName);
            return false;
        }
        std::unique_ptr<GracenoteControls> controls;
        try {
            controls = std::make_unique<GracenoteControls>(*sdk);
        } catch (const std::bad_alloc&) {
            utl::syslog(utl::kLogErr, "%s: error allocating GracenoteControls", kName);
            return false;
        } catch (...) {
            utl::syslog(utl::kLogErr, "%s: unknown error constructing GracenoteControls", kName);
            return false;
        }
        // controls_ is assigned only after this succeeds, so a failed Initialize leaves the object
        // uninitialized and a later call may retry.
        if (!controls->Initialize(cacheFolder_, clientId, clientTag, languageIndex,
                                  getServiceUrl()))
            return false;  // the controls shut down what they had set up
        controls_ = std::move(controls);
    }
    callbacks_ = callbacks;
    audioReader_ = &kv::media::audioDataManager();
    metaDataReader_ = &kv::media::metaDataManager();
    return true;
}

// With controls_ reset, every other call takes its not-initialized path. The reader pointers stay
// set but go unused until the next Initialize.
void CMusicIDImpl::Shutdown() {
    controls_.reset();
    callbacks_ = nullptr;
}

int CMusicIDImpl::SetIdentifyFile(const juce::String& path) {
    if (!controls_) {
        utl::syslog(utl::kLogErr, "%s: object not initialized", "CMusicIDImpl::SetIdentifyFile");
        return 0;
    }
    return controls_->LibraryIDAdd(path) ? 1 : 0;
}

bool CMusicIDImpl::StartIdentification(std::uint32_t flags) {
    static const char* const kName = "CMusicIDImpl::StartIdentification";
    if (!controls_) {
        utl::syslog(utl::kLogErr, "%s: object not initialized", kName);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: entry point (flags: 0x%08lX)", kName,
                static_cast<unsigned long>(flags));
    bool abort = false;
    // With null callbacks nobody is asked, abort stays false, and the run starts.
    if (callbacks_ != nullptr) callbacks_->Start(abort);
    if (abort) {
        utl::syslog(utl::kLogNotice, "%s: request to abort music ID operation", kName);
        // On a veto the query handle is released and LibraryIDStart is never reached.
        controls_->ReleaseMusicIDHandle();
        return false;
    }
    const bool started =
        controls_->LibraryIDStart(flags, callbacks_, audioReader_, metaDataReader_);
    utl::syslog(utl::kLogDebug, "%s: exit point (retval = %s)", kName, started ? "true" : "false");
    return started;
}

bool CMusicIDImpl::StopIdentification() {
    if (!controls_) {
        utl::syslog(utl::kLogErr, "%s: object not initialized", "CMusicIDImpl::StopIdentification");
        return true;  // nothing can be running
    }
    return controls_->LibraryIDStopAndClear();
}

bool CMusicIDImpl::WaitForCompletion(bool& stillRunning, bool& succeeded) {
    if (!controls_) {
        utl::syslog(utl::kLogErr, "%s: object not initialized", "CMusicIDImpl::WaitForCompletion");
        stillRunning = false;
        succeeded = false;
        return true;
    }
    return controls_->WaitForCompletion(stillRunning, succeeded);
}
