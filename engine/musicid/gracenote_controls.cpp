/*
 * Drives one identification session over the SDK table it is given. Initialize brings up the
 * manager, the client, MusicID-File, the user registration kept in the cache folder and the genre
 * list; Shutdown, which the destructor also calls, releases them roughly in reverse. A run is
 * LibraryIDAdd for each file, then LibraryIDStart, then WaitForCompletion polled until it reports
 * the end, or LibraryIDStopAndClear to abort it. query_, running_ and lastResult_ are shared
 * between threads and change only under lock_. Each run ends by releasing its query, so the next
 * LibraryIDAdd creates a fresh one.
 */
#include "engine/musicid/gracenote_controls.h"

#include <new>

#include "utl/log/syslog.h"
#include "utl/sys/version.h"

namespace {

// Keeps a null version or build-date string from reaching a %s in the log.
const char* orNull(const char* text) {
    return text != nullptr ? text : "NULL";
}

// How long a stop waits for the SDK's thread to leave the callback it is in
// before the query is released.
constexpr gnsdk_uint32_t kStopWaitMs = 5000;

}  // namespace

const char* get_gnsdk_language(int languageIndex) {
    static const char* const codes[] = {"eng", "fre", "spa", "ger", "ita", "kor", "jpn",
                                        "qtb", "qtd", "tha", "rus", "por", "dut"};
    // Any index outside the table is logged and answered with the first entry. For example, index
    // 12 gives the last code and index 13 gives "eng".
    if (languageIndex < 0 || languageIndex >= static_cast<int>(sizeof codes / sizeof codes[0])) {
        utl::syslog(utl::kLogErr, "%s: unknown language %d", "get_gnsdk_language", languageIndex);
        return "eng";
    }
    return codes[languageIndex];
}

const char* get_gnsdk_region() {
    return GNSDK_LIST_REGION_US;
}

GracenoteControls::GracenoteControls(const GnsdkFunctions& sdk) : sdk_(sdk) {}

GracenoteControls::~GracenoteControls() {
    utl::syslog(utl::kLogDebug, "%s: entry point", "GracenoteControls::~GracenoteControls");
    Shutdown();
    utl::syslog(utl::kLogDebug, "%s: exit point", "GracenoteControls::~GracenoteControls");
}

bool GracenoteControls::Initialize(const juce::String& cacheFolder, const juce::String& clientId,
                                   const juce::String& clientTag, int languageIndex,
                                   const juce::String& serviceUrl) {
    static const char* const kName = "GracenoteControls::Initialize";
    // Each step below returns false at the first failure and leaves what it already made in place.
    // Shutdown releases those pieces by checking each handle and flag separately.
    gnsdk_error_t error = sdk_.sdkmanager_initialize(&manager_);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_initialize failed (0x%08X)", kName, error);
        return false;
    }
    utl::syslog(utl::kLogNotice, "%s: gnsdk sdkmanager version: %s, build date: %s", kName,
                orNull(sdk_.sdkmanager_get_version()), orNull(sdk_.sdkmanager_get_build_date()));

    const juce::String logPath = cacheFolder + "/midf.log";
    error = sdk_.sdkmanager_logging_enable(logPath.toRawUTF8(), 255, 15, 0, 0, 1);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_logging_enable(%s) failed (0x%08X)", kName,
                    logPath.toRawUTF8(), error);
        return false;
    }

    char* version = nullptr;
    utl::get_program_version(&version);
    // The version string is copied before std::free releases the buffer, and a missing version
    // becomes "unknown".
    const std::string programVersion = version != nullptr ? version : "unknown";
    std::free(version);
    error = sdk_.sdkmanager_client_create(clientId.toRawUTF8(), clientTag.toRawUTF8(),
                                          programVersion.c_str(), &client_);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_client_create failed (0x%08X)", kName,
                    error);
        return false;
    }
    // A success code with a null handle is still a failure, because every later call needs the
    // client.
    if (client_ == nullptr) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_client_create returned a NULL handle",
                    kName);
        return false;
    }

    error = sdk_.sdkmanager_client_option_set(client_, GNSDK_CONFIG_SERVICE_URL,
                                              serviceUrl.toRawUTF8());
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_client_option_set(%s, %s) failed (0x%08X)",
                    kName, GNSDK_CONFIG_SERVICE_URL, serviceUrl.toRawUTF8(), error);
        return false;
    }

    error = sdk_.musicidfile_initialize(manager_);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_initialize failed (0x%08X)", kName, error);
        return false;
    }
    // Set only after MusicID-File initialized, so Shutdown calls musicidfile_shutdown only when
    // initialization succeeded.
    musicIdFileInitialized_ = true;
    utl::syslog(utl::kLogNotice, "%s: gnsdk midf version: %s, build date: %s", kName,
                orNull(sdk_.musicidfile_get_version()), orNull(sdk_.musicidfile_get_build_date()));

    // The user registration must exist before the genre list, because list_retrieve takes the user
    // handle.
    if (!UserRegistration(cacheFolder)) return false;
    return PopulateGenreList(languageIndex);
}

bool GracenoteControls::UserRegistration(const juce::String& cacheFolder) {
    static const char* const kName = "GracenoteControls::UserRegistration";
    // A second Initialize on the same object reuses the user already in memory instead of reading
    // the file again.
    if (user_ != nullptr) {
        utl::syslog(utl::kLogDebug, "%s: already have user registration information in memory",
                    kName);
        return true;
    }
    const juce::File file(cacheFolder + "/userreg.txt");
    juce::String serialized;
    try {
        // A missing file leaves serialized empty, which leads to a new registration. Any exception
        // while reading makes the whole registration fail.
        if (file.existsAsFile()) serialized = file.loadFileAsString();
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: error loading serialized user registration from %s", kName,
                    file.getFullPathName().toRawUTF8());
        return false;
    }
    if (serialized.isNotEmpty()) {
        const gnsdk_error_t error =
            sdk_.sdkmanager_user_deserialize(serialized.toRawUTF8(), &user_);
        // A stored registration that cannot be deserialized fails the call instead of falling back
        // to a new one.
        if (error != GNSDK_SUCCESS) {
            user_ = nullptr;
            utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_userreg_deserialize failed (0x%08X)",
                        kName, error);
            return false;
        }
    }
    if (user_ != nullptr) {
        utl::syslog(utl::kLogDebug, "%s: registered user based on persistent info", kName);
        return true;
    }

    gnsdk_error_t error = sdk_.sdkmanager_user_register_new(client_, &user_);
    if (error != GNSDK_SUCCESS) {
        user_ = nullptr;
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_userreg_newuser failed (0x%08X)", kName,
                    error);
        return false;
    }
    gnsdk_cstr_t text = nullptr;
    error = sdk_.sdkmanager_user_serialize(user_, &text);
    // Failing to serialize or save a new registration only logs a warning. The user is already
    // valid in memory, but the next start registers again.
    if (error != GNSDK_SUCCESS || text == nullptr) {
        utl::syslog(utl::kLogWarning, "%s: gnsdk_sdkmanager_userreg_serialize failed (0x%08X)",
                    kName, error);
        return true;
    }
    try {
        if (!file.replaceWithText(juce::String::fromUTF8(text), false, false, nullptr))
            utl::syslog(utl::kLogWarning, "%s: error writing serialized user registration to %s",
                        kName, file.getFullPathName().toRawUTF8());
        else
            utl::syslog(utl::kLogDebug, "%s: successfully wrote user registration info to %s",
                        kName, file.getFullPathName().toRawUTF8());
    } catch (...) {
        utl::syslog(utl::kLogWarning, "%s: replaceWithText(%s) threw an exception", kName,
                    file.getFullPathName().toRawUTF8());
    }
    return true;
}

bool GracenoteControls::PopulateGenreList(int languageIndex) {
    static const char* const kName = "GracenoteControls::PopulateGenreList";
    const char* language = get_gnsdk_language(languageIndex);
    utl::syslog(utl::kLogDebug, "%s: retrieving genre list (%s,%s)", kName, language,
                get_gnsdk_region());
    // A list from an earlier call is released first, so calling this again with another language
    // does not leak the old list.
    if (genreList_ != nullptr) {
        sdk_.sdkmanager_list_release(genreList_);
        genreList_ = nullptr;
    }
    const gnsdk_error_t error = sdk_.sdkmanager_list_retrieve(
        GNSDK_LIST_TYPE_GENRES, language, get_gnsdk_region(), GNSDK_LIST_DESCRIPTOR_DETAILED,
        client_, user_, nullptr, nullptr, &genreList_);
    if (error != GNSDK_SUCCESS) {
        genreList_ = nullptr;
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_list_retrieve failed (0x%08X)", kName,
                    error);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: gnsdk_sdkmanager_list_retrieve succeeded", kName);
    return true;
}

bool GracenoteControls::InitMusicIDHandle() {
    static const char* const kName = "GracenoteControls::InitMusicIDHandle";
    // Holding lock_ makes the check and the creation one step, so two threads cannot both create a
    // query.
    const juce::ScopedLock hold(lock_);
    if (query_ != nullptr) {
        utl::syslog(utl::kLogDebug, "%s: already initialized", kName);
        return true;
    }
    utl::syslog(utl::kLogDebug, "%s: creating musicid file query handle", kName);
    gnsdk_error_t error =
        sdk_.musicidfile_handle_create(client_, user_, &musicid_callback_table(), this, &query_);
    if (error != GNSDK_SUCCESS) {
        query_ = nullptr;
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_handle_create failed (0x%08X)", kName,
                    error);
        return false;
    }
    error = sdk_.musicidfile_query_option_set(query_, GNSDK_MIDF_OPTION_THREAD_PRIORITY, "1");
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_put_thread_priority failed (0x%08X)",
                    kName, error);
        // A query whose thread priority could not be set is released, so the next call tries again
        // with a fresh handle.
        releaseQueryLocked();
        return false;
    }
    return true;
}

void MusicIDFileInfo::setUserData(int value) {
    userValue_ = value;
    utl::syslog(utl::kLogDebug, "%s: user data set to %p", "MusicIDFileInfo::setUserData",
                static_cast<void*>(this));
}

// The deleter given to the SDK with each file's user data, so the SDK frees each MusicIDFileInfo
// when it drops the entry.
extern "C" void delete_fileinfo(void* fileInfo) {
    utl::syslog(utl::kLogDebug, "%s: deleting MusicIDFileInfo at %p", "delete_fileinfo", fileInfo);
    delete static_cast<MusicIDFileInfo*>(fileInfo);
}

bool GracenoteControls::LibraryIDAdd(const juce::String& path) {
    static const char* const kName = "GracenoteControls::LibraryIDAdd";
    if (!InitMusicIDHandle()) return false;
    const char* utf8 = path.toRawUTF8();
    utl::syslog(utl::kLogDebug, "%s: adding \"%s\"", kName, utf8);

    // The info object is allocated before lock_ is taken, so a failed allocation never happens
    // while the query is held.
    std::unique_ptr<MusicIDFileInfo> info;
    try {
        info = std::make_unique<MusicIDFileInfo>();
        info->setUserData(0);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating MusicIDFileInfo(%s)", kName, utf8);
        return false;
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing MusicIDFileInfo(%s)", kName,
                    utf8);
        return false;
    }

    const juce::ScopedLock hold(lock_);
    // Checked again because lock_ was free after InitMusicIDHandle returned, and a stop on another
    // thread may have released the query in that gap.
    if (query_ == nullptr) return false;
    gnsdk_musicidfile_fileinfo_handle_t entry = nullptr;
    gnsdk_error_t error =
        sdk_.musicidfile_fileinfo_create(query_, utf8, nullptr, nullptr, nullptr, &entry);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_fileinfo_create(\"%s\") failed (0x%08X)",
                    kName, utf8, error);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: gnsdk_musicidfile_fileinfo_create(\"%s\") succeeded", kName,
                utf8);
    MusicIDFileInfo* raw = info.get();
    error = sdk_.musicidfile_fileinfo_userdata_set(entry, raw, delete_fileinfo);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr,
                    "%s: gnsdk_musicidfile_fileinfo_userdata_set(\"%s\") failed (0x%08X)", kName,
                    utf8, error);
        // The entry is removed from the query, and the unique_ptr still owns info and deletes it
        // on return.
        sdk_.musicidfile_query_fileinfo_remove(query_, entry);
        return false;
    }
    info.release();  // the SDK owns it now
    utl::syslog(utl::kLogDebug, "%s: associated MusicIDFileInfo %p with \"%s\"", kName,
                static_cast<void*>(raw), utf8);
    return true;
}

bool GracenoteControls::LibraryIDStart(std::uint32_t flags, CMusicIDResultCallbacks* callbacks,
                                       KivoroAudioData* audioReader,
                                       KivoroMetaData* metaDataReader) {
    static const char* const kName = "GracenoteControls::LibraryIDStart";
    if (!InitMusicIDHandle()) return false;
    utl::syslog(utl::kLogDebug, "%s: entry point (flags: 0x%08lX)", kName,
                static_cast<unsigned long>(flags));

    const juce::ScopedLock hold(lock_);
    // A second start while a run is going reports success but leaves the first run's flags, target
    // and readers in place.
    if (running_) {
        utl::syslog(utl::kLogInfo, "%s: library ID already running", kName);
        return true;
    }
    // The run state is filled before the SDK call so that callbacks of the new run see this run's
    // flags, target and readers.
    running_ = 1;
    runState_.postprocessor.setFlags(flags);
    runState_.postprocessor.setTarget(callbacks);
    runState_.audioReader.store(audioReader);
    runState_.metaDataReader.store(metaDataReader);
    // Cleared so that WaitForCompletion, called after this run ends, does not report the previous
    // run's result.
    lastResult_ = 0;
    utl::syslog(utl::kLogDebug, "%s: calling Gracenote do_library_id", kName);
    const gnsdk_error_t error = sdk_.musicidfile_libraryid(
        query_, GNSDK_MIDF_LIBRARYID_RESPONSE_BEST | GNSDK_MIDF_LIBRARYID_RETURN_ALL_TRACKS);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_libraryid failed (0x%08X)", kName, error);
        running_ = 0;
        // The files of a run that never started must not be identified with
        // the next run's.
        releaseQueryLocked();
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: gnsdk_musicidfile_libraryid succeeded", kName);
    return true;
}

bool GracenoteControls::LibraryIDStopAndClear() {
    static const char* const kName = "GracenoteControls::LibraryIDStopAndClear";
    utl::syslog(utl::kLogInfo, "%s: aborting library id", kName);
    const juce::ScopedLock hold(lock_);
    // Without a query there is nothing to cancel, so only the flag is reset.
    if (query_ == nullptr) {
        running_ = 0;
        return true;
    }
    if (running_) {
        const gnsdk_error_t error = sdk_.musicidfile_query_cancel(query_);
        gnsdk_error_t runError = 0;
        if (error != GNSDK_SUCCESS) {
            // A run that has already ended cannot be cancelled; that is a stop too.
            if (sdk_.musicidfile_query_wait_for_complete(query_, 0, &runError) != GNSDK_SUCCESS) {
                utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_query_cancel failed (0x%08X)",
                            kName, error);
                return false;
            }
        } else {
            // Let the SDK's thread leave the callback it is in before the
            // query goes: its callbacks still use the query and our state.
            const gnsdk_error_t waited =
                sdk_.musicidfile_query_wait_for_complete(query_, kStopWaitMs, &runError);
            // A run that outlasts kStopWaitMs is only logged; its query is released regardless.
            if (waited != GNSDK_SUCCESS)
                utl::syslog(utl::kLogWarning,
                            "%s: library id did not end within %u ms after cancel (0x%08X)", kName,
                            kStopWaitMs, waited);
        }
    }
    running_ = 0;
    releaseQueryLocked();
    return true;
}

// The caller must hold lock_. A query the SDK refuses to release is moved to unreleased_ for
// Shutdown to try again, and query_ is cleared either way so the next add starts a new query.
bool GracenoteControls::releaseQueryLocked() {
    static const char* const kName = "GracenoteControls::ReleaseMusicIDHandle";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    if (query_ == nullptr) {
        utl::syslog(utl::kLogDebug, "%s: no musicid file query handle to release", kName);
        return true;
    }
    utl::syslog(utl::kLogDebug, "%s: releasing musicid file query handle", kName);
    const gnsdk_error_t error = sdk_.musicidfile_query_release(query_);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_query_release failed (0x%08X)", kName,
                    error);
        unreleased_.push_back(query_);
        query_ = nullptr;
        return false;
    }
    query_ = nullptr;
    return true;
}

bool GracenoteControls::ReleaseMusicIDHandle() {
    const juce::ScopedLock hold(lock_);
    return releaseQueryLocked();
}

bool GracenoteControls::WaitForCompletion(bool& stillRunning, bool& succeeded) {
    static const char* const kName = "GracenoteControls::WaitForCompletion";
    const juce::ScopedLock hold(lock_);
    // With no run in progress, the result of the last finished run is reported from lastResult_,
    // and stays there until the next start.
    if (!running_) {
        utl::syslog(utl::kLogDebug, "%s: no library ID thread to wait for", kName);
        stillRunning = false;
        succeeded = lastResult_ != 0;
        return true;
    }
    utl::syslog(utl::kLogDebug, "%s: waiting for library ID thread to complete (%d second(s))",
                kName, 0);
    gnsdk_error_t runError = 0;
    // A zero timeout makes this a poll that never blocks while lock_ is held. A Busy error means
    // the run is still going.
    const gnsdk_error_t error = sdk_.musicidfile_query_wait_for_complete(query_, 0, &runError);
    if (error != GNSDK_SUCCESS && GNSDKERR_ERROR_CODE(error) != GNSDKERR_Busy) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_query_wait_for_complete failed (0x%08X)",
                    kName, error);
        // A run we can no longer follow is over for us: without this the
        // next start would find it "already running" for good.
        stillRunning = false;
        succeeded = false;
        lastResult_ = 0;
        running_ = 0;
        releaseQueryLocked();
        return false;
    }
    // Only Busy reaches here. succeeded is left untouched, so callers read it only once
    // stillRunning is false.
    if (error != GNSDK_SUCCESS) {
        stillRunning = true;
        utl::syslog(utl::kLogDebug,
                    "%s: gnsdk_musicidfile_query_wait_for_complete succeeded (library id still "
                    "running)",
                    kName);
        return true;
    }
    stillRunning = false;
    // The run's own error decides the result. For example, runError 0 gives succeeded true and
    // lastResult_ 1. The return value is then the outcome of releasing the query.
    succeeded = runError == 0;
    lastResult_ = succeeded ? 1 : 0;
    utl::syslog(utl::kLogDebug,
                "%s: gnsdk_musicidfile_query_wait_for_complete succeeded (library id %s)", kName,
                succeeded ? "succeeded" : "failed");
    running_ = 0;
    return releaseQueryLocked();
}

void GracenoteControls::Shutdown() {
    static const char* const kName = "GracenoteControls::Shutdown";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    // Each step runs whatever the one before did; a failure is only logged.
    auto step = [](gnsdk_error_t error, const char* call) {
        if (error != GNSDK_SUCCESS)
            utl::syslog(utl::kLogErr, "%s: %s failed (0x%08X)", kName, call, error);
    };
    // The genre list is released outside lock_, like the user, client and manager below, because
    // they change only here and in Initialize.
    if (genreList_ != nullptr) {
        step(sdk_.sdkmanager_list_release(genreList_), "gnsdk_sdkmanager_list_release");
        genreList_ = nullptr;
    }
    {
        const juce::ScopedLock hold(lock_);
        // The cancel is not waited for; the query is released right after.
        if (running_ && query_ != nullptr) sdk_.musicidfile_query_cancel(query_);
        running_ = 0;
        releaseQueryLocked();
        // Queries whose release failed earlier get one more release attempt here, then the list is
        // emptied whatever the outcome.
        for (gnsdk_musicidfile_query_handle_t query : unreleased_)
            step(sdk_.musicidfile_query_release(query), "gnsdk_musicidfile_query_release");
        unreleased_.clear();
    }
    if (user_ != nullptr) {
        step(sdk_.sdkmanager_user_release(user_), "gnsdk_sdkmanager_user_release");
        user_ = nullptr;
    }
    // MusicID-File is shut down before the client and the manager it was initialized with.
    if (musicIdFileInitialized_) {
        step(sdk_.musicidfile_shutdown(), "gnsdk_musicidfile_shutdown");
        musicIdFileInitialized_ = false;
    }
    if (client_ != nullptr) {
        step(sdk_.sdkmanager_client_release(client_), "gnsdk_sdkmanager_client_release");
        client_ = nullptr;
    }
    if (manager_ != nullptr) {
        step(sdk_.sdkmanager_shutdown(), "gnsdk_sdkmanager_shutdown");
        manager_ = nullptr;
    }
    utl::syslog(utl::kLogDebug, "%s: exit point", kName);
}
