/*
 * Runs on the identification SDK's thread during a MusicID-File run: six C callbacks serve its
 * requests and turn its album answers into album and track result objects. Every callback takes
 * its user data as the GracenoteControls and reads file entries and answers through that object's
 * SDK function table. Status, answers, misses and completion go to the run state's post-processor,
 * which sorts and normalizes albums by the run's flags and forwards everything to the receiver.
 * Fingerprint and tag requests are served by the run's audio and metadata readers through two
 * receiver classes. A failure a callback cannot get past, or a receiver's stop request, sets the
 * SDK's abort flag.
 */
#include "engine/musicid/music_id_callbacks.h"

#include <new>

#include "engine/musicid/gracenote_controls.h"
#include "engine/results/music_id_album_result.h"
#include "library/media/checked_picture.h"
#include "library/media/kivoro_audio_data.h"
#include "library/media/kivoro_meta_data.h"
#include "library/player/music_id_track_result.h"
#include "utl/log/syslog.h"

namespace {

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}
// For log arguments only: an empty text prints as NULL, and the pointer is valid only while the
// String it came from lives unchanged.
const char* orNull(const juce::String& text) {
    return text.isEmpty() ? "NULL" : text.toRawUTF8();
}

// Every callback casts its user data this way, so the run must have been started with the
// GracenoteControls instance as that user data.
GracenoteControls* controlsOf(void* userData) {
    return static_cast<GracenoteControls*>(userData);
}

// Maps the SDK status to its log name and to the small number handed on to the receiver:
// processing begin 1, query 2, processing complete 3, error 4. Any other status is logged and
// passes on 0 with the name "unknown".
const char* status_str(gnsdk_uint32_t status, int& passedOn) {
    switch (status) {
        case GNSDK_MIDF_STATUS_PROCESSING_BEGIN:
            passedOn = 1;
            return "processing_begin";
        case GNSDK_MIDF_STATUS_QUERY:
            passedOn = 2;
            return "query";
        case GNSDK_MIDF_STATUS_PROCESSING_COMPLETE:
            passedOn = 3;
            return "processing_complete";
        case GNSDK_MIDF_STATUS_ERROR:
            passedOn = 4;
            return "error";
        default:
            utl::syslog(utl::kLogErr, "%s: unknown status %d", "status_str",
                        static_cast<int>(status));
            passedOn = 0;
            return "unknown";
    }
}

// The file entry's path as the SDK holds it (UTF-8); false (logged with
// the caller's messages) when it cannot be read.
bool entryPath(const GnsdkFunctions& sdk, gnsdk_musicidfile_fileinfo_handle_t entry,
               const char* name, const char* failedFormat, const char* nullFormat,
               juce::String& path) {
    gnsdk_cstr_t value = nullptr;
    const gnsdk_error_t error = sdk.musicidfile_fileinfo_metadata_get(
        entry, GNSDK_MIDF_FILEINFO_VALUE_FILENAME, &value, nullptr);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, failedFormat, name, error);
        return false;
    }
    // A successful call that still yields no text also fails, with the caller's own message, so
    // callers never see an empty path from a good call.
    if (value == nullptr) {
        utl::syslog(utl::kLogErr, nullFormat, name);
        return false;
    }
    path = juce::String::fromUTF8(value);
    return true;
}

bool entryUserValue(const GnsdkFunctions& sdk, gnsdk_musicidfile_fileinfo_handle_t entry,
                    const char* name, const juce::String& path, int& userValue) {
    void* data = nullptr;
    const gnsdk_error_t error = sdk.musicidfile_fileinfo_userdata_get(entry, &data);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_fileinfo_userdata_get(%s) failed (0x%08X)",
                    name, path.toRawUTF8(), error);
        return false;
    }
    // An entry with no user data attached reads as 0 and still succeeds; otherwise the value comes
    // from the MusicIDFileInfo stored there.
    userValue = data != nullptr ? static_cast<MusicIDFileInfo*>(data)->getUserData() : 0;
    return true;
}

// Numbers come byte for byte, every other text as UTF-8.
juce::String byteText(const char* text) {
    // Each byte becomes the character with the same code (0 to 255), with no UTF-8 decoding, so
    // "12" stays "12". A null pointer gives an empty String.
    juce::String result;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
        result += static_cast<juce::juce_wchar>(static_cast<unsigned char>(*p));
    return result;
}

// One value of a data object. present is false when the object has none;
// false (logged, naming the value) for any other failure.
bool readValue(const GnsdkFunctions& sdk, gnsdk_gdo_handle_t gdo, const char* key,
               gnsdk_uint32_t flags, const char* name, const juce::String& what,
               juce::String& value, bool& present, bool isNumber = false) {
    gnsdk_cstr_t text = nullptr;
    const gnsdk_error_t error = sdk.sdkmanager_gdo_value_get(gdo, key, 1, flags, &text);
    // A value the object lacks is not an error: it returns true with present false and an empty
    // value, so optional fields never fail the album.
    if (error != GNSDK_SUCCESS && GNSDKERR_ERROR_CODE(error) == GNSDKERR_NotFound) {
        present = false;
        value = juce::String();
        return true;
    }
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_gdo_value_get(%s) failed (0x%08X)", name,
                    what.toRawUTF8(), error);
        return false;
    }
    // A successful call with a null text also counts as absent, with an empty value.
    present = text != nullptr;
    value = text == nullptr ? juce::String()
                            : (isNumber ? byteText(text) : juce::String::fromUTF8(text));
    return true;
}

bool readNumberValue(const GnsdkFunctions& sdk, gnsdk_gdo_handle_t gdo, const char* key,
                     const char* name, const juce::String& what, juce::String& value,
                     bool& present) {
    // Same as readValue with flags 1, but the text is taken byte for byte through byteText rather
    // than decoded as UTF-8.
    return readValue(sdk, gdo, key, 1, name, what, value, present, true);
}

bool readGenre(const GnsdkFunctions& sdk, gnsdk_list_handle_t list, gnsdk_gdo_handle_t gdo,
               int level, const char* name, const juce::String& what, juce::String& value,
               bool& present) {
    // present and value are cleared first, so every early return leaves an absent genre. Without a
    // genre list the function returns true at once, so no genre list means no genres and no
    // failure.
    present = false;
    value = juce::String();
    if (list == nullptr) return true;
    gnsdk_cstr_t text = nullptr;
    const gnsdk_error_t error = sdk.sdkmanager_list_get_display_string_by_gdo(
        list, gdo, 1, static_cast<gnsdk_uint32_t>(level), &text);
    if (error != GNSDK_SUCCESS && GNSDKERR_ERROR_CODE(error) == GNSDKERR_NotFound) return true;
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_gdo_value_get(%s) failed (0x%08X)", name,
                    what.toRawUTF8(), error);
        return false;
    }
    present = text != nullptr;
    value = text != nullptr ? juce::String::fromUTF8(text) : juce::String();
    return true;
}

const char* matchTypeName(const juce::String& text, const char* name) {
    // The position in this array is the match type's number, so the entries must stay in this
    // order and the bound below must equal the count, 11.
    static const char* const names[] = {"MIDF_MATCH_TYPE_INVALID",
                                        "MIDF_MATCH_TYPE_NONE",
                                        "MIDF_MATCH_TYPE_TXT_ALBUM_LEVEL",
                                        "MIDF_MATCH_TYPE_ALBUM_AND_TITLE",
                                        "MIDF_MATCH_TYPE_TXT",
                                        "MIDF_MATCH_TYPE_TXT_ON_WF",
                                        "MIDF_MATCH_TYPE_ASSOCIATED_TEXT",
                                        "MIDF_MATCH_TYPE_WF",
                                        "MIDF_MATCH_TYPE_ASSOCIATED_TUI",
                                        "MIDF_MATCH_TYPE_CDDB_IDS",
                                        "MIDF_MATCH_TYPE_TAGID"};
    // Only unsigned decimal digits are accepted; a sign, a space or an empty text gives the error
    // string, not a name.
    if (!text.containsOnly("0123456789") || text.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: unable to convert match type \"%s\" to a number", name,
                    text.toRawUTF8());
        return "error determining match type string";
    }
    // Texts longer than six digits are clamped to 1000000 so getIntValue cannot overflow; they
    // then fail the bound below. For example "0000003" has seven characters and is rejected
    // although its value is 3.
    const int number = text.length() > 6 ? 1000000 : text.getIntValue();
    if (number >= 11) {
        utl::syslog(utl::kLogErr, "%s: invalid match type: %s(%d)", name, text.toRawUTF8(), number);
        return "error determining match type string";
    }
    // For example "7" gives names[7], "MIDF_MATCH_TYPE_WF"; "11" or "12" fails the bound above.
    return names[number];
}

// A whole decimal integer, optionally signed; false for anything else.
bool parseInteger(const juce::String& text, int& number) {
    // Surrounding spaces are trimmed and one leading sign is removed. At most nine digits are
    // allowed, so the number always fits in an int: " +7 " gives 7, "-12" gives -12, while "1e3",
    // "+" and "1234567890" give false.
    juce::String digits = text.trim();
    const bool negative = digits.startsWithChar('-');
    if (negative || digits.startsWithChar('+')) digits = digits.substring(1);
    if (digits.isEmpty() || !digits.containsOnly("0123456789") || digits.length() > 9) return false;
    number = negative ? -digits.getIntValue() : digits.getIntValue();
    return true;
}

// A plain decimal fraction such as "0.031" or "1"; false for anything else.
bool parseDecimal(const juce::String& text, double& number) {
    // The whole part must be one to nine digits and, when a point is there, at least one digit
    // must follow it: "0.031" gives 0.031 and "1" gives 1, while ".5", "1." and "-0.1" give false.
    // number is written only on success.
    const juce::String digits = text.trim();
    const int point = digits.indexOfChar('.');
    const juce::String whole = point < 0 ? digits : digits.substring(0, point);
    const juce::String fraction = point < 0 ? juce::String() : digits.substring(point + 1);
    if (whole.isEmpty() || !whole.containsOnly("0123456789") || whole.length() > 9 ||
        (point >= 0 && (fraction.isEmpty() || !fraction.containsOnly("0123456789"))))
        return false;
    number = digits.getDoubleValue();
    return true;
}

}  // namespace

const gnsdk_musicidfile_callbacks_t& musicid_callback_table() {
    // The entries are in the field order of the SDK's callback struct: status, fingerprint, input
    // metadata, result available, not found, complete. The table has static storage, so it stays
    // valid for as long as the SDK holds it.
    static const gnsdk_musicidfile_callbacks_t table = {
        gn_status_callback,           gn_get_fingerprint_callback,  gn_get_input_metadata_callback,
        gn_result_available_callback, gn_result_not_found_callback, gn_musicid_complete_callback};
    return table;
}

// Gives the bytes to hand the SDK for a tag text. When every character is at most 0xFF and those
// characters, taken as bytes, already form valid UTF-8, they go through as they are; otherwise the
// text is encoded as UTF-8.
std::string tagTextForSdk(const juce::String& value) {
    std::string bytes;
    bool oneBytePerCharacter = true;
    for (auto p = value.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (c > 0xFF) {
            oneBytePerCharacter = false;
            break;
        }
        bytes.push_back(static_cast<char>(c));
    }
    // For example the two characters 0xC3 0xA9 form valid UTF-8 and go through unchanged, and
    // plain ASCII is the same either way. A lone 0xE9 is not valid UTF-8, so it falls through and
    // is encoded as 0xC3 0xA9.
    if (oneBytePerCharacter &&
        juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size())))
        return bytes;
    return value.toStdString();
}

// ------------------------------------------------------------ callbacks

extern "C" void gn_status_callback(void* userData, gnsdk_musicidfile_query_handle_t,
                                   gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                   gnsdk_uint32_t status, gnsdk_uint32_t number,
                                   gnsdk_uint32_t count, gnsdk_bool_t* abort) {
    // Reports a file's progress to the receiver. The run is aborted when the file's path or its
    // user data cannot be read, or when the receiver sets stop.
    static const char* const kName = "gn_status_callback";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    GracenoteControls* controls = controlsOf(userData);
    const GnsdkFunctions& sdk = controls->sdk();
    juce::String path;
    if (!entryPath(sdk, fileInfo, kName, "%s: gnsdk_musicidfile_metadata_get failed (0x%08X)",
                   "%s: NULL filepath, can't log status", path)) {
        *abort = GNSDK_TRUE;
        return;
    }
    int passedOn = 0;
    // passedOn is 0 for a status status_str does not know; that 0 still reaches the receiver.
    const char* text = status_str(status, passedOn);
    utl::syslog(utl::kLogDebug, "%s: file(%s) (%d of %d), status(%s) ", kName, path.toRawUTF8(),
                static_cast<int>(number), static_cast<int>(count), text);
    int userValue = 0;
    if (!entryUserValue(sdk, fileInfo, kName, path, userValue)) {
        *abort = GNSDK_TRUE;
        return;
    }
    bool stop = false;
    // The receiver gets the path, the entry's user value, the mapped status number and the SDK's
    // file position and count.
    controls->runState().postprocessor.Status(path, userValue, passedOn, static_cast<int>(number),
                                              static_cast<int>(count), stop);
    if (stop) *abort = GNSDK_TRUE;
}

extern "C" void gn_get_fingerprint_callback(void* userData, gnsdk_musicidfile_query_handle_t,
                                            gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                            gnsdk_uint32_t number, gnsdk_uint32_t count,
                                            gnsdk_bool_t* abort) {
    // Feeds the file's audio to the SDK's fingerprint calls through the run's audio reader. A
    // failed read is only logged; this function never sets the abort flag after the path has been
    // read.
    static const char* const kName = "gn_get_fingerprint_callback";
    utl::syslog(utl::kLogDebug, "%s: entry point (%d of %d)", kName, static_cast<int>(number),
                static_cast<int>(count));
    GracenoteControls* controls = controlsOf(userData);
    const GnsdkFunctions& sdk = controls->sdk();
    juce::String path;
    if (!entryPath(sdk, fileInfo, kName,
                   "%s: gnsdk_musicidfile_fileinfo_metadata_get failed (0x%08X)",
                   "%s: NULL filepath, can't generate fingerprint", path)) {
        *abort = GNSDK_TRUE;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: calculating fingerprint for (%s)", kName, path.toRawUTF8());
    // The reader is loaded from the run state and may be null, which counts as a failed read.
    KivoroAudioData* reader = controls->runState().audioReader.load();
    // A new receiver for each file, so its ended_ mark starts clear for every fingerprint. The
    // file entry is passed as the context that the receiver's calls cast back to a file entry
    // handle.
    CMusicID_ReadAudioData receiver(sdk);
    bool aborted = false;
    const bool read =
        reader != nullptr && reader->ReadAudioData(path, receiver, fileInfo, &aborted);
    if (!read)
        utl::syslog(utl::kLogErr, "%s: error calculating fingerprint for (%s)", kName,
                    path.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: successfully calculated fingerprint for (%s)", kName,
                    path.toRawUTF8());
}

extern "C" void gn_get_input_metadata_callback(void* userData, gnsdk_musicidfile_query_handle_t,
                                               gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                               gnsdk_uint32_t number, gnsdk_uint32_t count,
                                               gnsdk_bool_t* abort) {
    // Reads the file's tags through the run's metadata reader and copies the known ones into the
    // SDK's file entry.
    static const char* const kName = "gn_get_input_metadata_callback";
    utl::syslog(utl::kLogDebug, "%s: entry point (%d of %d)", kName, static_cast<int>(number),
                static_cast<int>(count));
    GracenoteControls* controls = controlsOf(userData);
    const GnsdkFunctions& sdk = controls->sdk();
    juce::String path;
    if (!entryPath(sdk, fileInfo, kName, "%s: gnsdk_musicidfile_get_input_value failed (0x%08X)",
                   "%s: NULL filepath, can't retrieve metadata", path)) {
        *abort = GNSDK_TRUE;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: reading metadata for (%s)", kName, path.toRawUTF8());
    KivoroMetaData* reader = controls->runState().metaDataReader.load();
    CMusicID_ReadMetaData receiver;
    bool aborted = false;
    // A null reader or a failed read is logged and the callback returns without setting any tag
    // and without aborting, so the file goes on with whatever the SDK already holds.
    if (reader == nullptr || !reader->ReadMetaData(path, receiver, fileInfo, &aborted)) {
        utl::syslog(utl::kLogErr, "%s: error reading metadata for (%s)", kName, path.toRawUTF8());
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: successfully read metadata for (%s)", kName, path.toRawUTF8());

    // Each row pairs the key under which the metadata receiver stores a tag, the SDK entry field
    // it is copied to and the name used in logs.
    static const struct {
        const char* recordKey;
        const char* sdkKey;
        const char* name;
    } rows[] = {
        {"AlbumArtist", GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST, "albumartist"},
        {"TUID", GNSDK_MIDF_FILEINFO_VALUE_TAGID, "tagid"},
        {"AlbumTitle", GNSDK_MIDF_FILEINFO_VALUE_ALBUMTITLE, "albumtitle"},
        {"TrackTitle", GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "tracktitle"},
        {"TrackArtist", GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST, "trackartist"},
        {"TrackNumber", GNSDK_MIDF_FILEINFO_VALUE_TRACKNUMBER, "tracknumber"},
    };
    for (const auto& row : rows) {
        const juce::String value = receiver.getValue(row.recordKey);
        // A tag the reader did not supply, or supplied empty, is skipped, since getValue returns
        // an empty String for a missing key.
        if (value.isEmpty()) continue;
        // The text the SDK gets goes through tagTextForSdk, so tags already holding UTF-8 bytes
        // are not encoded a second time.
        const std::string text = tagTextForSdk(value);
        if (juce::String(row.recordKey) == "TUID")
            utl::syslog(utl::kLogInfo, "%s: using TUID %s in %s", kName, text.c_str(),
                        path.toRawUTF8());
        const gnsdk_error_t error =
            sdk.musicidfile_fileinfo_metadata_set(fileInfo, row.sdkKey, text.c_str());
        // A failed set is logged and the loop goes on with the remaining rows; it does not abort
        // the run.
        if (error != GNSDK_SUCCESS)
            utl::syslog(utl::kLogErr,
                        "%s: gnsdk_musicidfile_fileinfo_metadata_set(%s,%s) failed (0x%08X)", kName,
                        row.name, text.c_str(), error);
    }
}

extern "C" void gn_result_available_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                             gnsdk_gdo_handle_t response, gnsdk_uint32_t number,
                                             gnsdk_uint32_t count, gnsdk_bool_t* abort) {
    // Converts every album in the SDK's answer and hands each, in order, to the post-processor.
    // Any failure aborts the run and stops at that album, so albums already handed on stay
    // delivered.
    static const char* const kName = "gn_result_available_callback";
    utl::syslog(utl::kLogDebug, "%s: entry point (file %d of %d)", kName, static_cast<int>(number),
                static_cast<int>(count));
    GracenoteControls* controls = controlsOf(userData);
    const GnsdkFunctions& sdk = controls->sdk();

    gnsdk_cstr_t context = nullptr;
    gnsdk_error_t error = sdk.sdkmanager_gdo_get_context(response, &context);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_gdo_get_context failed (0x%08X)", kName,
                    error);
        *abort = GNSDK_TRUE;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: context: %s", kName, context != nullptr ? context : "NULL");
    // Only an album response is converted; any other context, or none, aborts.
    if (context == nullptr || std::strcmp(context, GNSDK_GDO_CONTEXT_RESPONSE_ALBUM) != 0) {
        utl::syslog(utl::kLogErr, "%s: unexpected context: %s", kName,
                    context != nullptr ? context : "NULL");
        *abort = GNSDK_TRUE;
        return;
    }
    gnsdk_uint32_t albums = 0;
    error = sdk.sdkmanager_gdo_child_count(response, GNSDK_GDO_CONTEXT_ALBUM, 1, &albums);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_gdo_child_count failed (0x%08X)", kName,
                    error);
        *abort = GNSDK_TRUE;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: %d album(s)", kName, static_cast<int>(albums));

    // Albums are fetched by position from 1 up to the count, so an answer with zero albums hands
    // nothing on and does not abort.
    for (gnsdk_uint32_t n = 1; n <= albums; ++n) {
        gnsdk_gdo_handle_t child = nullptr;
        error = sdk.sdkmanager_gdo_child_get(response, GNSDK_GDO_CONTEXT_ALBUM, n, 1, &child);
        if (error != GNSDK_SUCCESS) {
            utl::syslog(utl::kLogErr, "%s: gnsdk_sdkmanager_gdo_child_get(%d) failed (0x%08X)",
                        kName, static_cast<int>(n), error);
            *abort = GNSDK_TRUE;
            return;
        }
        std::unique_ptr<CMusicIDAlbumResult> album =
            handle_album(sdk, query, child, static_cast<int>(n), controls->getGenreList());
        // The child object is released as soon as conversion is done, whether or not it succeeded.
        sdk.sdkmanager_gdo_release(child);
        if (!album) {
            utl::syslog(utl::kLogErr, "%s: error handling album result %d of %d", kName,
                        static_cast<int>(n), static_cast<int>(albums));
            *abort = GNSDK_TRUE;
            return;
        }
        // Confidence is calculated before the album leaves this callback, so the post-processor
        // and the receiver see it.
        album->CalculateConfidence();
        bool stop = false;
        // Ownership of the album passes to the post-processor, which frees it or forwards it.
        controls->runState().postprocessor.ResultSet(album.release(), stop);
        if (stop) {
            *abort = GNSDK_TRUE;
            return;
        }
    }
}

extern "C" void gn_result_not_found_callback(void* userData, gnsdk_musicidfile_query_handle_t,
                                             gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                             gnsdk_uint32_t, gnsdk_uint32_t, gnsdk_bool_t* abort) {
    // Tells the receiver that a file had no match; a path or user data that cannot be read aborts
    // the run instead.
    static const char* const kName = "gn_result_not_found_callback";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    GracenoteControls* controls = controlsOf(userData);
    const GnsdkFunctions& sdk = controls->sdk();
    juce::String path;
    int userValue = 0;
    if (!entryPath(sdk, fileInfo, kName, "%s: gnsdk_musicidfile_metadata_get failed (0x%08X)",
                   "%s: NULL filepath, something's wrong", path) ||
        !entryUserValue(sdk, fileInfo, kName, path, userValue)) {
        *abort = GNSDK_TRUE;
        return;
    }
    controls->runState().postprocessor.NoMatch(path, userValue);
}

extern "C" void gn_musicid_complete_callback(void* userData, gnsdk_musicidfile_query_handle_t,
                                             gnsdk_error_t completeError) {
    utl::syslog(utl::kLogDebug, "%s: entry point: musicid_complete_error: 0x%08X",
                "gn_musicid_complete_callback", completeError);
    // Only an error code of exactly 0 is success. An error whose code is Aborted counts as aborted
    // and is not logged as a failure; any other nonzero code is logged, and both flags are then
    // false.
    const bool succeeded = completeError == 0;
    const bool aborted = GNSDKERR_ERROR_CODE(completeError) == GNSDKERR_Aborted;
    if (!succeeded && !aborted)
        utl::syslog(utl::kLogErr, "%s: the run failed (0x%08X)", "gn_musicid_complete_callback",
                    completeError);
    controlsOf(userData)->runState().postprocessor.Completed(succeeded, aborted);
}

// ------------------------------------------------------ result conversion

namespace {

// A new empty result; null (logged) when it cannot be made.
template <typename Result>
std::unique_ptr<Result> allocate(const char* name, const char* what) {
    // Every exception from construction is caught and logged, so none leaves toward the SDK's C
    // callbacks; callers only see a null result.
    try {
        return std::make_unique<Result>();
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for %s", name, what);
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing %s", name, what);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<CMusicIDAlbumResult> alloc_album_result() {
    return allocate<CMusicIDAlbumResult>("alloc_album_result", "album result");
}

std::unique_ptr<CMusicIDTrackResult> alloc_track_result() {
    return allocate<CMusicIDTrackResult>("alloc_track_result", "track result");
}

// Builds one track result from the values read for it, preferring the track's own values and
// falling back to the album's. It returns null when allocation fails or the confidence is missing
// its number or outside 0 and 1.
std::unique_ptr<CMusicIDTrackResult> build_track_result(const TrackValues& v) {
    static const char* const kName = "build_track_result";
    std::unique_ptr<CMusicIDTrackResult> track = alloc_track_result();
    if (!track) return nullptr;
    const char* number = orNull(v.trackNumber);

    // A track the SDK tied to no file of the query is marked extra instead of getting a file name.
    if (v.hasFile) {
        track->setValue("Filename", v.file);
    } else {
        track->setExtra(true);
    }
    // A user value of 0 means none and is not set.
    if (v.fileUserValue != 0) track->setUserValue(v.fileUserValue);

    // Without a confidence value no match type is set. With one, 0 means fuzzy and 1 means exact;
    // "2" or any text parseInteger rejects fails the whole track, and through it the album.
    if (v.hasConfidence) {
        int confidence = 0;
        if (!parseInteger(v.confidence, confidence)) {
            utl::syslog(utl::kLogErr, "%s: unable to convert confidence \"%s\" to a number", kName,
                        v.confidence.toRawUTF8());
            return nullptr;
        }
        if (confidence == 0) {
            utl::syslog(utl::kLogDebug, "%s: track %s: low confidence --> fuzzy", kName, number);
            track->setMatchType(KIVORO_MATCH_FUZZY);
        } else if (confidence == 1) {
            utl::syslog(utl::kLogDebug, "%s: track %s: high confidence --> exact", kName, number);
            track->setMatchType(KIVORO_MATCH_EXACT);
        } else {
            utl::syslog(utl::kLogDebug, "%s: track %s: unknown gracenote confidence value: %d",
                        kName, number, confidence);
            return nullptr;
        }
    }

    track->setValue("TrackNumber", v.trackNumber);
    track->setValue("TrackCount", v.trackCount);
    track->setValue("TrackTitle", v.title);
    // The track artist falls back to the album artist; when both are empty the key is not set at
    // all.
    const juce::String artist = v.artist.isNotEmpty() ? v.artist : v.albumArtist;
    if (artist.isNotEmpty()) track->setValue("TrackArtist", artist);
    utl::syslog(utl::kLogDebug, "%s: trackResult(KEY_TRACK_ARTIST): \"%s\"", kName,
                track->getValue("TrackArtist").toRawUTF8());
    track->setValue("AlbumArtist", v.albumArtist);
    track->setValue("AlbumTitle", v.albumTitle);
    // Sets key from the track's own value when it has one, else from the album's; when both are
    // empty the key is left unset.
    auto either = [&track](const char* key, const juce::String& own, const juce::String& album) {
        if (own.isNotEmpty())
            track->setValue(key, own);
        else if (album.isNotEmpty())
            track->setValue(key, album);
    };
    either("Year", v.date, v.albumDate);
    either("RelYear", v.releaseDate, v.albumReleaseDate);
    either("Composer", v.composer, v.albumComposer);
    // Genres are matched level by level: Genre_1 to Genre_3 each take the track's genre at that
    // level if present, else the album's at that level.
    for (int g = 0; g < 3; ++g) {
        const juce::String key = "Genre_" + juce::String(g + 1);
        if (v.hasGenre[g])
            track->setValue(key, v.genres[g]);
        else if (v.hasAlbumGenre[g])
            track->setValue(key, v.albumGenres[g]);
    }
    track->setValue("DiskNumber", v.discInSet);
    track->setValue("DisksInSet", v.totalInSet);
    return track;
}

namespace {

// Reads one track of an album answer into values (the album's part already
// filled in); false (logged) on a failure that fails the album.
bool readTrack(const GnsdkFunctions& sdk, gnsdk_musicidfile_query_handle_t query,
               gnsdk_gdo_handle_t track, int n, const juce::String& albumName,
               gnsdk_list_handle_t genreList, TrackValues& v) {
    // Logs under the album handler's name. The required fields, tag id, title and track number,
    // fail the track and so the album when absent; every other field is optional.
    static const char* const kName = "handle_album";
    const juce::String label = "track " + juce::String(n) + ": ";
    const char* album = albumName.toRawUTF8();
    bool present = false;

    if (!readValue(sdk, track, GNSDK_MIDF_GDO_VALUE_FILENAME, 1, kName, label + "filepath", v.file,
                   present))
        return false;
    // A file path that is present but empty counts as no file, so the track is later marked extra.
    v.hasFile = present && v.file.isNotEmpty();
    if (v.hasFile)
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: filename: \"%s\"", kName, album, n,
                    v.file.toRawUTF8());

    juce::String matchType;
    // The match type is read with flags 0 and only logged; it never reaches the result.
    if (!readValue(sdk, track, GNSDK_MIDF_GDO_VALUE_MATCH_TYPE, 0, kName, label + "match type",
                   matchType, present))
        return false;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: match type: %s(%s)", kName, album, n,
                    matchTypeName(matchType, kName), matchType.toRawUTF8());

    if (!readValue(sdk, track, GNSDK_MIDF_GDO_VALUE_MATCH_CONFIDENCE, 1, kName,
                   label + "confidence", v.confidence, v.hasConfidence))
        return false;
    if (v.hasConfidence)
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: confidence: \"%s\"", kName, album, n,
                    v.confidence.toRawUTF8());

    juce::String bitErrorRate;
    if (!readValue(sdk, track, GNSDK_MIDF_GDO_VALUE_MATCH_BIT_ERROR_RATE, 1, kName,
                   label + "bit error rate", bitErrorRate, present))
        return false;
    if (present) {
        double rate = -1;
        // The rate is kept only when it parses as a plain decimal between 0 and 1 inclusive;
        // otherwise it is logged and v.bitErrorRate is left as it was.
        if (parseDecimal(bitErrorRate, rate) && rate >= 0 && rate <= 1)
            v.bitErrorRate = rate;
        else
            utl::syslog(utl::kLogErr, "%s: album %s: track %d: bit error rate \"%s\" is no share",
                        kName, album, n, bitErrorRate.toRawUTF8());
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: bit error rate: \"%s\"", kName, album,
                    n, bitErrorRate.toRawUTF8());
    }

    juce::String tagId;
    if (!readValue(sdk, track, GNSDK_GDO_VALUE_PRODUCT_ID, 1, kName, label + "tag id", tagId,
                   present))
        return false;
    // The tag id must be present, though its value is only logged.
    if (!present) {
        utl::syslog(utl::kLogErr, "%s: album %s: track %d: no tag id", kName, album, n);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: album %s: track %d: tag id: \"%s\"", kName, album, n,
                tagId.toRawUTF8());

    if (!readValue(sdk, track, GNSDK_GDO_VALUE_ARTIST, 1, kName, label + "track artist", v.artist,
                   present))
        return false;
    utl::syslog(utl::kLogDebug, "%s: album %s: track %d: track artist: \"%s\"", kName, album, n,
                v.artist.toRawUTF8());

    if (!readValue(sdk, track, GNSDK_GDO_VALUE_TITLE, 1, kName, label + "title", v.title, present))
        return false;
    if (!present) {
        utl::syslog(utl::kLogErr, "%s: album %s: track %d: no title", kName, album, n);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: album %s: track %d: track title: \"%s\"", kName, album, n,
                v.title.toRawUTF8());

    // The track number is read byte for byte; handle_album later uses its integer value as the
    // track's slot in the album.
    if (!readNumberValue(sdk, track, GNSDK_GDO_VALUE_TRACK_NUMBER, kName, label + "track number",
                         v.trackNumber, present))
        return false;
    if (!present) {
        utl::syslog(utl::kLogErr, "%s: album %s: track %d: no track number", kName, album, n);
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: album %s: track %d: track number: \"%s\"", kName, album, n,
                v.trackNumber.toRawUTF8());

    if (!readValue(sdk, track, GNSDK_GDO_VALUE_TRACK_DATE, 1, kName, label + "track date", v.date,
                   present))
        return false;
    // An absent track date leaves v.date empty, so build_track_result falls back to the album
    // date.
    if (!present)
        utl::syslog(utl::kLogDebug,
                    "%s: no track-specific date...using album date %s for track date", kName,
                    v.albumDate.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: track date: \"%s\"", kName, album, n,
                    v.date.toRawUTF8());

    if (!readValue(sdk, track, GNSDK_GDO_VALUE_TRACK_DATE_RELEASED, 1, kName,
                   label + "track release date", v.releaseDate, present))
        return false;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: track release date: \"%s\"", kName,
                    album, n, v.releaseDate.toRawUTF8());

    for (int g = 0; g < 3; ++g) {
        if (!readGenre(sdk, genreList, track, g + 1, kName, label + "genre " + juce::String(g + 1),
                       v.genres[g], v.hasGenre[g]))
            return false;
        if (v.hasGenre[g])
            utl::syslog(utl::kLogDebug, "%s: album %s: track %d: genre %d: \"%s\"", kName, album, n,
                        g + 1, v.genres[g].toRawUTF8());
    }

    if (!readValue(sdk, track, GNSDK_GDO_VALUE_COMPOSER, 1, kName, label + "composer", v.composer,
                   present))
        return false;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album %s: track %d: composer: \"%s\"", kName, album, n,
                    v.composer.toRawUTF8());

    // For a track tied to a file, the query's own entry for that path gives the user value the
    // caller attached; a failed lookup fails the album.
    if (v.hasFile) {
        const std::string path = v.file.toStdString();
        gnsdk_musicidfile_fileinfo_handle_t entry = nullptr;
        gnsdk_error_t error =
            sdk.musicidfile_query_fileinfo_get_by_filepath(query, path.c_str(), &entry);
        if (error != GNSDK_SUCCESS) {
            utl::syslog(utl::kLogErr,
                        "%s: gnsdk_musicidfile_query_fileinfo_get_by_filepath(track %d: %s) failed "
                        "(0x%08X)",
                        kName, n, path.c_str(), error);
            return false;
        }
        void* data = nullptr;
        error = sdk.musicidfile_fileinfo_userdata_get(entry, &data);
        if (error != GNSDK_SUCCESS) {
            utl::syslog(utl::kLogErr,
                        "%s: gnsdk_musicidfile_fileinfo_userdata_get(track %d: %s) failed "
                        "(0x%08X)",
                        kName, n, path.c_str(), error);
            return false;
        }
        v.fileUserValue = data != nullptr ? static_cast<MusicIDFileInfo*>(data)->getUserData() : 0;
    }
    return true;
}

}  // namespace

std::unique_ptr<CMusicIDAlbumResult> handle_album(const GnsdkFunctions& sdk,
                                                  gnsdk_musicidfile_query_handle_t query,
                                                  gnsdk_gdo_handle_t albumObject, int albumNumber,
                                                  gnsdk_list_handle_t genreList) {
    // Reads the album's fields and then each of its tracks, building one album result that holds
    // every track. Album artist and album title must be present, and any failed read or track
    // build returns null, discarding the whole album.
    static const char* const kName = "handle_album";
    utl::syslog(utl::kLogDebug, "%s: entry point (album %d)", kName, albumNumber);

    TrackValues albumValues;
    bool present = false;
    if (!readValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_ARTIST, 1, kName, "album artist",
                   albumValues.albumArtist, present))
        return nullptr;
    if (!present) {
        utl::syslog(utl::kLogErr, "%s: album %d has no album artist", kName, albumNumber);
        return nullptr;
    }
    utl::syslog(utl::kLogDebug, "%s: album artist: %s", kName, albumValues.albumArtist.toRawUTF8());
    if (!readValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_TITLE, 1, kName, "album title",
                   albumValues.albumTitle, present))
        return nullptr;
    if (!present) {
        utl::syslog(utl::kLogErr, "%s: album %d has no album title", kName, albumNumber);
        return nullptr;
    }
    utl::syslog(utl::kLogDebug, "%s: album title: %s", kName, albumValues.albumTitle.toRawUTF8());

    bool hasTotal = false, hasDisc = false;
    // Both set numbers are read byte for byte; an absent one stays an empty text and is skipped
    // when the result is filled.
    if (!readNumberValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_TOTAL_IN_SET, kName,
                         "total in set", albumValues.totalInSet, hasTotal) ||
        !readNumberValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_DISC_IN_SET, kName, "disc in set",
                         albumValues.discInSet, hasDisc))
        return nullptr;
    if (hasTotal && hasDisc)
        utl::syslog(utl::kLogDebug, "%s: disc %s of %s", kName, albumValues.discInSet.toRawUTF8(),
                    albumValues.totalInSet.toRawUTF8());

    if (!readValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_DATE, 1, kName, "album date",
                   albumValues.albumDate, present))
        return nullptr;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album date: \"%s\"", kName,
                    albumValues.albumDate.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: no album date", kName);
    if (!readValue(sdk, albumObject, GNSDK_GDO_VALUE_ALBUM_DATE_RELEASED, 1, kName,
                   "album release date", albumValues.albumReleaseDate, present))
        return nullptr;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album release date: \"%s\"", kName,
                    albumValues.albumReleaseDate.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: no album release date", kName);
    // title points into albumValues.albumTitle, which is not changed below, so it stays usable for
    // the logs of this call.
    const char* title = albumValues.albumTitle.toRawUTF8();
    if (!readValue(sdk, albumObject, GNSDK_GDO_VALUE_COMPOSER, 1, kName, "album composer",
                   albumValues.albumComposer, present))
        return nullptr;
    if (present)
        utl::syslog(utl::kLogDebug, "%s: album: %s: album composer: \"%s\"", kName, title,
                    albumValues.albumComposer.toRawUTF8());
    for (int g = 0; g < 3; ++g) {
        if (!readGenre(sdk, genreList, albumObject, g + 1, kName,
                       "album genre " + juce::String(g + 1), albumValues.albumGenres[g],
                       albumValues.hasAlbumGenre[g]))
            return nullptr;
        if (albumValues.hasAlbumGenre[g])
            utl::syslog(utl::kLogDebug, "%s: album %s: genre %d: \"%s\"", kName, title, g + 1,
                        albumValues.albumGenres[g].toRawUTF8());
    }

    gnsdk_uint32_t trackCount = 0;
    const gnsdk_error_t countError =
        sdk.sdkmanager_gdo_child_count(albumObject, GNSDK_GDO_CONTEXT_TRACK, 1, &trackCount);
    if (countError != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr,
                    "%s: gnsdk_sdkmanager_gdo_child_count(num tracks) failed (0x%08X)", kName,
                    countError);
        return nullptr;
    }
    utl::syslog(utl::kLogDebug, "%s: album %s: %d track(s)", kName, title,
                static_cast<int>(trackCount));
    // The track count stored on the album and on every track is the number of track children, not
    // a value the SDK reports as a field.
    albumValues.trackCount = juce::String(static_cast<int>(trackCount));

    std::unique_ptr<CMusicIDAlbumResult> result = alloc_album_result();
    if (!result) return nullptr;
    result->setValue("AlbumTitle", albumValues.albumTitle);
    result->setValue("AlbumArtist", albumValues.albumArtist);
    // Year is set even when empty, unlike the keys set through setIfAny below.
    result->setValue("Year", albumValues.albumDate);
    result->setValue("TrackCount", albumValues.trackCount);
    auto setIfAny = [&result](const char* key, const juce::String& value) {
        if (value.isNotEmpty()) result->setValue(key, value);
    };
    setIfAny("DiskNumber", albumValues.discInSet);
    setIfAny("DisksInSet", albumValues.totalInSet);
    setIfAny("RelYear", albumValues.albumReleaseDate);
    setIfAny("Composer", albumValues.albumComposer);
    for (int g = 0; g < 3; ++g)
        setIfAny(("Genre_" + juce::String(g + 1)).toRawUTF8(), albumValues.albumGenres[g]);

    // Tracks are fetched by position from 1; an album with zero tracks is still returned with its
    // album fields.
    for (gnsdk_uint32_t n = 1; n <= trackCount; ++n) {
        const int number = static_cast<int>(n);
        utl::syslog(utl::kLogDebug, "%s: processing track %d of %d on album %s", kName, number,
                    static_cast<int>(trackCount), title);
        gnsdk_gdo_handle_t child = nullptr;
        const gnsdk_error_t error =
            sdk.sdkmanager_gdo_child_get(albumObject, GNSDK_GDO_CONTEXT_TRACK, n, 1, &child);
        if (error != GNSDK_SUCCESS) {
            utl::syslog(utl::kLogErr,
                        "%s: gnsdk_sdkmanager_gdo_child_get(track %d) failed (0x%08X)", kName,
                        number, error);
            return nullptr;
        }
        // Each track starts from a copy of the album values, so readTrack only adds track fields
        // and build_track_result can fall back to the album's.
        TrackValues values = albumValues;
        const bool read =
            readTrack(sdk, query, child, number, albumValues.albumTitle, genreList, values);
        // The child is released before the read result is checked, so neither path leaks it.
        sdk.sdkmanager_gdo_release(child);
        if (!read) return nullptr;
        std::unique_ptr<CMusicIDTrackResult> track = build_track_result(values);
        if (!track) return nullptr;

        // A track whose album title or artist differs from the album's is only logged; it is still
        // added.
        if (track->getValue("AlbumTitle") != result->getValue("AlbumTitle"))
            utl::syslog(utl::kLogErr,
                        "%s: tracks on the same album have different values for album title: "
                        "\"%s\" on track \"%s\" vs. \"%s\"",
                        kName, track->getValue("AlbumTitle").toRawUTF8(),
                        track->getValue("TrackTitle").toRawUTF8(), title);
        if (track->getValue("AlbumArtist") != result->getValue("AlbumArtist"))
            utl::syslog(utl::kLogErr,
                        "%s: tracks on the same album have different values for album artist: "
                        "\"%s\" on track \"%s\" vs. \"%s\"",
                        kName, track->getValue("AlbumArtist").toRawUTF8(),
                        track->getValue("TrackTitle").toRawUTF8(),
                        result->getValue("AlbumArtist").toRawUTF8());
        // The slot is the integer value of the track number: "3" gives slot 3, and a text without
        // a leading number gives 0.
        const int slot = track->getValue("TrackNumber").getIntValue();
        result->setTrack(slot, std::move(track), values.bitErrorRate);
    }
    return result;
}

// -------------------------------------------------------- post-processor

void Postprocessor::setFlags(std::uint32_t flags) {
    // Stored atomically, since ResultSet reads the flags on the SDK thread.
    flags_.store(flags);
    utl::syslog(utl::kLogDebug, "%s: flags set to 0x%08lX", "Postprocessor::setFlags",
                static_cast<unsigned long>(flags));
}

void Postprocessor::Start(bool& abort) {
    utl::syslog(utl::kLogDebug, "%s: starting new music ID operation", "Postprocessor::Start");
    // With no receiver set, Start does nothing and leaves abort untouched; every forwarder below
    // does the same.
    if (CMusicIDResultCallbacks* target = target_.load()) target->Start(abort);
}

void Postprocessor::Status(const juce::String& file, int userValue, int status, int number,
                           int count, bool& stop) {
    utl::syslog(utl::kLogDebug, "%s: entry point: filename: \"%s\" (%d of %d), status: %d",
                "Postprocessor::Status", file.toRawUTF8(), number, count, status);
    if (CMusicIDResultCallbacks* target = target_.load())
        target->Status(file, userValue, status, number, count, stop);
}

void Postprocessor::ResultSet(CMusicIDAlbumResult* album, bool& stop) {
    // Takes ownership at once, so every return path frees the album unless it is handed to the
    // receiver.
    std::unique_ptr<CMusicIDAlbumResult> owned(album);
    const std::uint32_t flags = flags_.load();
    utl::syslog(utl::kLogDebug, "%s: entry point (%d track(s), m_flags = 0x%08lX)",
                "Postprocessor::ResultSet", owned->getTrackCount(),
                static_cast<unsigned long>(flags));
    // Tracks are sorted before normalization, which uses options built from the flags read above.
    owned->sortTracks();
    // A failed normalization asks the SDK to stop and frees the album; the receiver never sees it.
    if (!owned->Normalize(NormalizeOptions::fromFlags(flags))) {
        stop = true;
        return;
    }
    CMusicIDResultCallbacks* target = target_.load();
    // The receiver takes ownership; with no receiver, the album is freed when owned goes out of
    // scope.
    if (target != nullptr) target->ResultSet(owned.release(), stop);
}

void Postprocessor::NoMatch(const juce::String& file, int userValue) {
    if (CMusicIDResultCallbacks* target = target_.load()) target->NoMatch(file, userValue);
}

void Postprocessor::Completed(bool succeeded, bool aborted) {
    utl::syslog(utl::kLogDebug, "%s: entry point: succeeded: %s, aborted: %s",
                "Postprocessor::Completed", yesNo(succeeded), yesNo(aborted));
    // The receiver's Completed is followed by its PostprocessingComplete with the same flags; this
    // class's own PostprocessingComplete is not called here.
    if (CMusicIDResultCallbacks* target = target_.load()) {
        target->Completed(succeeded, aborted);
        target->PostprocessingComplete(succeeded, aborted);
    }
}

// Only logs; the receiver's own end of post-processing is called from Completed.
void Postprocessor::PostprocessingComplete(bool succeeded, bool aborted) {
    utl::syslog(utl::kLogDebug, "%s: entry point: succeeded: %s, aborted: %s",
                "Postprocessor::PostprocessingComplete", yesNo(succeeded), yesNo(aborted));
}

// ------------------------------------------------------ reader callbacks

void CMusicID_ReadAudioData::ReceivePCMFormat(void* context, int sampleRate, int bitsPerSample,
                                              int channels, bool& abort, bool& success) {
    static const char* const kName = "CMusicID_ReadAudioData::ReceivePCMFormat";
    utl::syslog(utl::kLogDebug, "%s: entry point", kName);
    // The context is the SDK file entry the reader was given; the fingerprint for that entry
    // begins with the reader's PCM format.
    const gnsdk_error_t error = sdk_.musicidfile_fileinfo_fingerprint_begin(
        static_cast<gnsdk_musicidfile_fileinfo_handle_t>(context),
        static_cast<gnsdk_uint32_t>(sampleRate), static_cast<gnsdk_uint32_t>(bitsPerSample),
        static_cast<gnsdk_uint32_t>(channels));
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr,
                    "%s: gnsdk_musicidfile_fileinfo_fingerprint_begin failed (0x%08X)", kName,
                    error);
        abort = true;
        success = false;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: gnsdk_musicidfile_fileinfo_fingerprint_begin succeeded",
                kName);
}

void CMusicID_ReadAudioData::ReceivePCMAudio(void* context, const void* data, int lengthBytes,
                                             bool& abort, bool& success) {
    gnsdk_bool_t complete = GNSDK_FALSE;
    const gnsdk_error_t error = sdk_.musicidfile_fileinfo_fingerprint_write(
        static_cast<gnsdk_musicidfile_fileinfo_handle_t>(context), data,
        static_cast<gnsdk_uint32_t>(lengthBytes < 0 ? 0 : lengthBytes), &complete);
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr,
                    "%s: gnsdk_musicidfile_fileinfo_fingerprint_write failed (0x%08X)",
                    "CMusicID_ReadAudioData::ReceivePCMAudio", error);
        abort = true;
        success = false;
        return;
    }
    if (complete == GNSDK_TRUE) {
        // Enough audio: finish the fingerprint here, since a reader told to
        // stop does not report the end of its audio, then stop decoding.
        finish(context, abort, success);
        // abort is set only when the fingerprint ended well; on a failed end finish has already
        // set it.
        if (success) abort = true;
    }
}

void CMusicID_ReadAudioData::ReceivePCMEnded(void* context, bool& abort, bool& success) {
    utl::syslog(utl::kLogDebug, "%s: entry point", "CMusicID_ReadAudioData::ReceivePCMEnded");
    // Skipped when the fingerprint was already ended because the SDK had enough audio, so the end
    // is never called twice for one file.
    if (!ended_) finish(context, abort, success);
}

void CMusicID_ReadAudioData::finish(void* context, bool& abort, bool& success) {
    static const char* const kName = "CMusicID_ReadAudioData::ReceivePCMEnded";
    // ended_ is set before the end call, so a failed end is not tried again by ReceivePCMEnded.
    // success starts true and is cleared only when the end call fails.
    ended_ = true;
    success = true;
    const gnsdk_error_t error = sdk_.musicidfile_fileinfo_fingerprint_end(
        static_cast<gnsdk_musicidfile_fileinfo_handle_t>(context));
    if (error != GNSDK_SUCCESS) {
        utl::syslog(utl::kLogErr, "%s: gnsdk_musicidfile_fileinfo_fingerprint_end failed (0x%08X)",
                    kName, error);
        abort = true;
        success = false;
    }
}

CMusicID_ReadMetaData::CMusicID_ReadMetaData() = default;
CMusicID_ReadMetaData::~CMusicID_ReadMetaData() = default;

void CMusicID_ReadMetaData::ReceiveStringData(void*, const juce::String& key,
                                              const juce::String& value, bool&, bool&) {
    // A later value for the same key replaces the earlier one.
    values_.set(key, value);
}

void CMusicID_ReadMetaData::ReceiveImageData(void*, const juce::String&, const void* data,
                                             int lengthBytes, const juce::String&, bool&, bool&) {
    static const char* const kName = "CMusicID_ReadMetaData::ReceiveImageData";
    // Nothing uses the picture: it is only judged, by the checked decoders,
    // since the bytes are whatever the user's file holds.
    if (lengthBytes <= 0 || !kv::media::isWholePicture(data, static_cast<size_t>(lengthBytes))) {
        utl::syslog(utl::kLogErr, "%s: unable to create juce image", kName);
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: created juce image", kName);
}

juce::String CMusicID_ReadMetaData::getValue(const juce::String& key) const {
    // A key never received gives an empty String, which the metadata callback treats as no tag.
    return values_.getValue(key, juce::String());
}
