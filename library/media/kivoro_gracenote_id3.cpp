/*
 * Reads and writes a file's ID3 tag through the tag library, with zlib supplied for compressed
 * frames. ReadMetaData opens the file, reads the tag and pushes values to the callback in a fixed
 * row order, ending at the first call that asks to stop; Delivery keeps that contract and the
 * success to return. WriteMetaData reads the existing tag or creates and attaches a new one,
 * applies each record entry through the setter tables in setFromRecord, and writes the tag only
 * after every entry succeeded. FileHandle and TagHandle close the file and free the tag on every
 * return path. Texts cross into juce strings one character per byte, so the tag's UTF-8 bytes stay
 * raw.
 */
#include "library/media/kivoro_gracenote_id3.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "library/id3/id3.h"
#include "library/media/byte_text.h"
#include "utl/log/syslog.h"

namespace {

// Function names for log lines; helpers shared by both paths take the name as an argument.
const char* const kReadName = "CKivoroGracenoteID3::ReadMetaData";
const char* const kWriteName = "CKivoroGracenoteID3::WriteMetaData";

// zlib's signatures, spelled as the tag library's function types expect.
int zlibCompress(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                 unsigned long sourceLength) {
    return compress(dest, destLength, source, sourceLength);
}

int zlibUncompress(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                   unsigned long sourceLength) {
    return uncompress(dest, destLength, source, sourceLength);
}

unsigned long zlibBound(unsigned long sourceLength) { return compressBound(sourceLength); }

// The library's defaults, with zlib for compressed frames both ways.
bool initConfig(id3_config& config) {
    // A nonzero code means the defaults could not be set up; both callers log and fail before
    // opening any tag.
    if (id3_config_init(&config) != 0) return false;
    config.decompress = zlibUncompress;
    config.compress = zlibCompress;
    config.compress_bound = zlibBound;
    return true;
}

class FileHandle {
public:
    explicit FileHandle(int file) : file_(file) {}
    ~FileHandle() {
        // -1 is the failed-open value both callers test for, so a handle from a failed open closes
        // nothing.
        if (file_ != -1) epal_file_close(file_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return file_; }

private:
    int file_;
};

class TagHandle {
public:
    TagHandle() = default;
    ~TagHandle() {
        // The pointer stays null when neither id3_tag_read nor id3_tag_new produced a tag, so
        // nothing is freed then.
        if (tag_ != nullptr) id3_tag_free(&tag_);
    }
    TagHandle(const TagHandle&) = delete;
    TagHandle& operator=(const TagHandle&) = delete;
    // Given to id3_tag_read or id3_tag_new, which store the new tag here; the handle owns it from
    // then on.
    id3_tag** out() { return &tag_; }
    id3_tag* get() const { return tag_; }

private:
    id3_tag* tag_ = nullptr;
};

// Takes a text the library handed out and frees it.
juce::String takeText(char* text) {
    // The bytes are copied into the juce string before the library's buffer is freed, so the
    // returned value never points into it.
    juce::String value = kv::media::bytesToCharText(text, std::strlen(text));
    epal_free(text);
    return value;
}

bool copyText(const char* text, std::optional<std::string>& copy) noexcept {
    try {
        // emplace replaces any earlier value, which is why the last frame with a matching
        // description wins; only an allocation failure is caught.
        copy.emplace(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A tag that was not read whole is said so: its values may be incomplete,
// and what was not understood is written back unchanged.
void noteUnread(const id3_tag* tag, const char* name, const char* file) {
    uint32_t rawFrames = 0;
    uint32_t unreadBytes = 0;
    // A failing query is treated as nothing to report, not as a read error.
    if (id3_tag_get_unread(tag, &rawFrames, &unreadBytes) != 0) return;
    if (rawFrames == 0 && unreadBytes == 0) return;
    utl::syslog(utl::kLogNotice,
                "%s: \"%s\": %u frames and %u bytes of the tag could not be read; they are kept "
                "as stored",
                name, file, (unsigned)rawFrames, (unsigned)unreadBytes);
}

// Pushes values to the callback under the stop contract: abort and success
// are cleared before each call; the caller's aborted flag is the abort flag.
class Delivery {
public:
    Delivery(Callback_ReadMetaData& callback, void* context, bool& aborted)
        : callback_(callback), context_(context), aborted_(aborted) {}

    // True when the callback asked to stop; result() is then the read's result.
    bool send(const char* key, const juce::String& value) {
        // Both flags are reset before every call, so a callback that leaves them alone means go
        // on, and a stop carries only this call's success.
        aborted_ = false;
        success_ = false;
        callback_.ReceiveStringData(context_, key, value, aborted_, success_);
        return aborted_;
    }
    bool result() const { return success_; }

private:
    Callback_ReadMetaData& callback_;
    void* context_;
    bool& aborted_;
    bool success_ = false;
};

}  // namespace

bool CKivoroGracenoteID3::ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback,
                                       void* context, bool* abortedOut) {
    // A caller may not care whether the read was stopped.
    bool localAborted = false;
    // aborted refers either to the caller's flag or to a local one, so Delivery can always write
    // through a reference.
    bool& aborted = abortedOut != nullptr ? *abortedOut : localAborted;
    aborted = false;

    // The UTF-8 pointer belongs to path, which is not changed during the call, so it stays valid
    // for every log line.
    const char* const file = path.toRawUTF8();
    FileHandle handle(epal_file_open(EPAL_OPEN_READ, file));
    if (handle.get() == -1) {
        utl::syslog(utl::kLogErr, "%s: error opening \"%s\"", kReadName, file);
        return false;
    }
    id3_config config;
    if (!initConfig(config)) {
        utl::syslog(utl::kLogErr, "%s: error initializing id3 config structure", kReadName);
        return false;
    }
    TagHandle tag;
    epal_error_t error = id3_tag_read(tag.out(), handle.get(), &config);
    // A file without a tag is a successful read that never calls the callback.
    if (error == ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogDebug, "%s: \"%s\" has no metadata", kReadName, file);
        return true;
    }
    if (error != 0) {
        utl::syslog(utl::kLogErr, "error (%x) reading tag from file \"%s\": %s", error, file,
                    epal_error_text(error));
        return false;
    }
    // Unread parts only produce a notice; the read goes on with the values the tag does hold.
    noteUnread(tag.get(), kReadName, file);
    Delivery delivery(callback, context, aborted);

    // Rows 1-3: plain texts.
    struct TextRow {
        epal_error_t (*get)(id3_tag*, char**);
        const char* key;
        const char* message;
    };
    // Each row pairs a getter with its record key and error format, whose arguments are the
    // function name, code, file and error text.
    const TextRow leadingRows[] = {
        {id3_get_title, "TrackTitle", "%s: error (%x) reading track title frame: \"%s\": %s"},
        {id3_get_lead_artist, "TrackArtist",
         "%s: error (%x) reading lead performer frame: \"%s\": %s"},
        {id3_get_album, "AlbumTitle", "%s: error (%x) reading album title frame: \"%s\" %s"},
    };
    for (const auto& row : leadingRows) {
        char* text = nullptr;
        error = row.get(tag.get(), &text);
        // A missing frame only skips its key; any other error ends the read with false, even after
        // earlier rows were delivered.
        if (error == ID3_ERR_NOT_FOUND) continue;
        if (error != 0) {
            utl::syslog(utl::kLogErr, row.message, kReadName, error, file, epal_error_text(error));
            return false;
        }
        // A stop returns the success the callback set for this row, and no later rows are read.
        if (delivery.send(row.key, takeText(text))) return delivery.result();
    }

    // Row 4: the album artist, from TXXX "ALBUMARTIST", TXXX "ALBUM ARTIST"
    // or TPE2, in that precedence; the last of equal descriptions counts.
    std::optional<std::string> gracenoteArtist;
    std::optional<std::string> foobarArtist;
    // Walks the user text frames by index until the library reports none left; an index past the
    // last one gives ID3_ERR_NOT_FOUND.
    for (uint32_t index = 0;; ++index) {
        char* description = nullptr;
        char* value = nullptr;
        error = id3_get_user_text(tag.get(), &description, &value, index);
        if (error == ID3_ERR_NOT_FOUND) break;
        // A damaged frame is skipped by its index, so one bad TXXX does not hide an album artist
        // in another.
        if (error == ID3_ERR_BAD_FRAME) {
            utl::syslog(utl::kLogNotice, "%s: skipping invalid frame %d", kReadName, (int)index);
            continue;
        }
        if (error != 0) {
            utl::syslog(utl::kLogErr, "%s: error (%x) reading custom text frame %d: %s", kReadName,
                        error, (int)index, epal_error_text(error));
            return false;
        }
        bool copied = true;
        const char* failure = nullptr;
        // Descriptions are compared exactly, with case; any other TXXX frame is read and freed
        // without use.
        if (std::strcmp(description, "ALBUMARTIST") == 0) {
            copied = copyText(value, gracenoteArtist);
            failure = "%s: error copying gracenote album artist";
        } else if (std::strcmp(description, "ALBUM ARTIST") == 0) {
            copied = copyText(value, foobarArtist);
            failure = "%s: error copying foobar2000 album artist";
        }
        // Both texts are freed before a copy failure is reported, so that path leaks neither.
        epal_free(description);
        epal_free(value);
        if (!copied) {
            utl::syslog(utl::kLogErr, failure, kReadName);
            return false;
        }
    }
    std::optional<juce::String> albumArtist;
    char* band = nullptr;
    // TPE2 is read first as the fallback and a TXXX value found above then replaces it: TPE2
    // "Various" with TXXX "ALBUM ARTIST" = "X" delivers "X".
    error = id3_get_band(tag.get(), &band);
    if (error == 0) {
        utl::syslog(utl::kLogDebug, "key: \"BandOrchestra\", value: \"%s\"", band);
        // Logged before takeText, which frees the library's buffer.
        albumArtist = takeText(band);
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr,
                    "%s: error (%x) reading band/orchestra (aka album artist) frame: %s\n",
                    kReadName, error, epal_error_text(error));
        return false;
    }
    if (gracenoteArtist) {
        albumArtist = kv::media::bytesToCharText(gracenoteArtist->data(), gracenoteArtist->size());
    } else if (foobarArtist) {
        albumArtist = kv::media::bytesToCharText(foobarArtist->data(), foobarArtist->size());
    }
    // When none of the three sources has a value, no AlbumArtist key is sent at all, rather than
    // an empty one.
    if (albumArtist && delivery.send("AlbumArtist", *albumArtist)) return delivery.result();

    // Rows 5-6: years.
    struct YearRow {
        epal_error_t (*get)(id3_tag*, int*);
        const char* key;
        const char* message;
    };
    const YearRow yearRows[] = {
        {id3_get_year, "Year", "%s: error (%x) reading year frame: \"%s\" %s"},
        {id3_get_original_year, "RelYear", "%s: error (%x) reading original year frame: \"%s\" %s"},
    };
    for (const auto& row : yearRows) {
        int year = 0;
        error = row.get(tag.get(), &year);
        if (error == ID3_ERR_NOT_FOUND) continue;
        if (error != 0) {
            utl::syslog(utl::kLogErr, row.message, kReadName, error, file, epal_error_text(error));
            return false;
        }
        // The year goes out as the decimal text of the int the getter filled.
        if (delivery.send(row.key, juce::String(year))) return delivery.result();
    }

    // Row 7: track number and count.
    int number = 0;
    int count = 0;
    // number and count are reused by the part-of-set row, where they are read only when that
    // getter succeeds.
    error = id3_get_track(tag.get(), &number, &count);
    if (error == 0) {
        if (delivery.send("TrackNumber", juce::String(number))) return delivery.result();
        // A count of 0 is taken as no total stored, so TrackNumber goes out alone.
        if (count != 0 && delivery.send("TrackCount", juce::String(count))) {
            return delivery.result();
        }
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr, "%s: error (%x) reading track number frame: \"%s\" %s",
                    kReadName, error, file, epal_error_text(error));
        return false;
    }

    // Row 8: the genre text unchanged.
    char* genre = nullptr;
    error = id3_get_genre(tag.get(), &genre);
    if (error == 0) {
        if (delivery.send("Genre", takeText(genre))) return delivery.result();
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr, "%s: error (%x) reading genre frame: \"%s\" %s", kReadName,
                    error, file, epal_error_text(error));
        return false;
    }

    // Row 9: the identification service's UFID, as text up to its first 0.
    unsigned char* identifier = nullptr;
    size_t length = 0;
    error = id3_get_unique_file_id(tag.get(), &identifier, &length);
    if (error == 0) {
        // The identifier is made 0-terminated so that strlen below stops inside the buffer; an
        // empty identifier gets one byte, giving an empty text.
        if (length == 0 || identifier[length - 1] != 0) {
            // When the reallocation fails the old buffer is still owned here, so it is freed
            // before returning.
            auto* terminated = static_cast<unsigned char*>(epal_realloc(identifier, length + 1));
            if (terminated == nullptr) {
                epal_free(identifier);
                utl::syslog(utl::kLogErr, "%s: error allocating memory to NULL-terminate TUI",
                            kReadName);
                return false;
            }
            identifier = terminated;
            identifier[length] = 0;
        }
        const char* text = reinterpret_cast<const char*>(identifier);
        // strlen stops at the first 0, so the trailing 0 the writer stores is dropped again, as is
        // anything after an embedded 0.
        const juce::String tuid = kv::media::bytesToCharText(text, std::strlen(text));
        epal_free(identifier);
        if (delivery.send("TUID", tuid)) return delivery.result();
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr, "%s: error (%x) reading UFID frame: \"%s\" %s", kReadName, error,
                    file, epal_error_text(error));
        return false;
    }

    // Row 10: part of set.
    error = id3_get_part_of_set(tag.get(), &number, &count);
    if (error == 0) {
        if (delivery.send("DiskNumber", juce::String(number))) return delivery.result();
        // DisksInSet follows the same count-of-0 rule as TrackCount.
        if (count != 0 && delivery.send("DisksInSet", juce::String(count))) {
            return delivery.result();
        }
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr, "%s: error (%x) reading part of set frame: %s", kReadName, error,
                    epal_error_text(error));
        return false;
    }

    // Row 11: composer.
    char* composer = nullptr;
    error = id3_get_composer(tag.get(), &composer);
    if (error == 0) {
        if (delivery.send("Composer", takeText(composer))) return delivery.result();
    } else if (error != ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogErr, "%s: error (%x) reading composer frame: \"%s\" %s", kReadName,
                    error, file, epal_error_text(error));
        return false;
    }
    // Reaching the end means no callback stopped the read, so the result is true whatever success
    // flags were set.
    return true;
}

namespace {

// The record's value for a key compared exactly, with case.
juce::String exactValue(const juce::StringPairArray& values, const char* key) {
    // The record's own lookup ignores case by default, so keys are matched here by hand; among
    // spellings differing only in case, the first exact match wins.
    const auto& keys = values.getAllKeys();
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return values.getAllValues()[i];
    }
    // A missing key gives an empty string, whose getIntValue is 0.
    return {};
}

// Record keys whose value is written as text, and as a year.
struct TextSetter {
    const char* key;
    epal_error_t (*set)(id3_tag*, const char*);
    const char* message;  // code, value, error text
};
// setFromRecord matches these keys with juce String comparison, which is case-sensitive: "genre"
// is an unknown key.
const TextSetter kTextSetters[] = {
    {"AlbumArtist", id3_set_band,
     "error (%x) setting band/orchestra (aka album artist) frame to \"%s\": %s"},
    {"AlbumTitle", id3_set_album, "error (%x) setting album title frame to \"%s\": %s"},
    {"TrackTitle", id3_set_title, "error (%x) setting track title frame to \"%s\": %s"},
    {"TrackArtist", id3_set_lead_artist,
     "error (%x) setting track lead performer (aka track artist) to \"%s\": %s"},
    {"Genre", id3_set_genre, "error (%x) setting genre to \"%s\": %s"},
    {"Composer", id3_set_composer, "error (%x) setting composer to \"%s\": %s"},
};

struct YearSetter {
    const char* key;
    epal_error_t (*set)(id3_tag*, int);
    const char* message;  // code, value, error text
};
const YearSetter kYearSetters[] = {
    {"Year", id3_set_year, "error (%x) setting release year frame to \"%s\": %s"},
    {"RelYear", id3_set_original_year,
     "error (%x) setting original release year frame to \"%s\": %s"},
};

// Number-and-count frames, set from both of their keys at once.
struct PairSetter {
    const char* numberKey;
    const char* countKey;
    epal_error_t (*set)(id3_tag*, int, int);
    const char* message;  // code, number, count, error text
    const char* before;   // logged (debug) before setting, or null: name, number, count
};
// Only part of set logs a debug line before setting; the track number is set without one.
const PairSetter kPairSetters[] = {
    {"TrackNumber", "TrackCount", id3_set_track,
     "error (%x) setting track number/count to \"%s\" of \"%s\": %s", nullptr},
    {"DiskNumber", "DisksInSet", id3_set_part_of_set,
     "error (%x) setting part of set frame to \"%s\" of \"%s\": %s",
     "%s: setting part of set to %d of %d"},
};

// Sets the frame for one record entry; logs and returns the setter's code.
// An unknown key is logged and skipped.
epal_error_t setFromRecord(id3_tag* tag, const juce::StringPairArray& values,
                           const juce::String& key, const juce::String& value) {
    // The UTF-8 form is what the text setters store and what every error message shows, years and
    // TUID included.
    const char* const utf8 = value.toRawUTF8();
    for (const auto& row : kTextSetters) {
        if (key != row.key) continue;
        const epal_error_t error = row.set(tag, utf8);
        if (error != 0) utl::syslog(utl::kLogErr, row.message, error, utf8, epal_error_text(error));
        return error;
    }
    for (const auto& row : kYearSetters) {
        if (key != row.key) continue;
        // getIntValue reads the leading digits; a value with none becomes 0 and is still passed to
        // the setter.
        const epal_error_t error = row.set(tag, value.getIntValue());
        if (error != 0) utl::syslog(utl::kLogErr, row.message, error, utf8, epal_error_text(error));
        return error;
    }
    for (const auto& row : kPairSetters) {
        // Either key of a pair calls the setter with both values, so TrackNumber "7" and
        // TrackCount "12" call id3_set_track(tag, 7, 12) once per key; a missing partner counts as
        // 0.
        if (key != row.numberKey && key != row.countKey) continue;
        const juce::String number = exactValue(values, row.numberKey);
        const juce::String count = exactValue(values, row.countKey);
        if (row.before != nullptr) {
            utl::syslog(utl::kLogDebug, row.before, kWriteName, number.getIntValue(),
                        count.getIntValue());
        }
        const epal_error_t error = row.set(tag, number.getIntValue(), count.getIntValue());
        if (error != 0) {
            utl::syslog(utl::kLogErr, row.message, error, number.toRawUTF8(), count.toRawUTF8(),
                        epal_error_text(error));
        }
        return error;
    }
    if (key == "TUID") {
        // One byte per character, with the 0 byte stored as part of the identifier.
        const std::string bytes = kv::media::charTextToBytes(value);
        // The size counts the terminating 0, so "TUI-fuzz" (8 characters) is stored as 9 bytes;
        // the reader's strlen strips it again.
        const epal_error_t error = id3_set_unique_file_id(
            tag, reinterpret_cast<const unsigned char*>(bytes.c_str()), bytes.size() + 1);
        if (error != 0) {
            utl::syslog(utl::kLogErr, "error (%x) setting tui frame to \"%s\": %s", error, utf8,
                        epal_error_text(error));
        }
        return error;
    }
    // Returning 0 lets the remaining entries and the write go ahead despite the unknown key.
    utl::syslog(utl::kLogWarning, "%s: unknown tag: \"%s\"", kWriteName, key.toRawUTF8());
    return 0;
}

}  // namespace

bool CKivoroGracenoteID3::WriteMetaData(const juce::String& path,
                                        const juce::StringPairArray& values) {
    const char* const file = path.toRawUTF8();
    // Opened for writing too, since id3_tag_write takes only the tag and writes through the
    // descriptor that id3_tag_read or id3_tag_attach tied it to.
    FileHandle handle(epal_file_open(EPAL_OPEN_READ_WRITE, file));
    if (handle.get() == -1) {
        utl::syslog(utl::kLogErr, "%s: error opening \"%s\"", kWriteName, file);
        return false;
    }
    id3_config config;
    if (!initConfig(config)) {
        utl::syslog(utl::kLogErr, "%s: error initializing id3 config structure", kWriteName);
        return false;
    }
    // Declared after handle, so the tag is freed before the file is closed on every return.
    TagHandle tag;
    epal_error_t error = id3_tag_read(tag.out(), handle.get(), &config);
    if (error == ID3_ERR_NOT_FOUND) {
        utl::syslog(utl::kLogDebug, "%s: \"%s\" has no metadata", kWriteName, file);
        // The new tag is empty and has to be attached to the descriptor before id3_tag_write can
        // place it in the file.
        error = id3_tag_new(&config, tag.out());
        if (error != 0) {
            utl::syslog(utl::kLogErr, "error (%x) creating new tag: %s", error,
                        epal_error_text(error));
            return false;
        }
        error = id3_tag_attach(tag.get(), handle.get());
        if (error != 0) {
            utl::syslog(utl::kLogErr, "error (%x) associating tag with file: %s", error,
                        epal_error_text(error));
            return false;
        }
    } else if (error != 0) {
        utl::syslog(utl::kLogErr, "error (%x) reading tag from file \"%s\": %s", error, file,
                    epal_error_text(error));
        return false;
    } else {
        noteUnread(tag.get(), kWriteName, file);
    }

    // Setters change only the tag in memory: a failure leaves the file alone.
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    // Entries go in the record's order; the first failing one returns false, and the entries
    // already applied are discarded with the tag.
    for (int i = 0; i < keys.size(); ++i) {
        if (setFromRecord(tag.get(), values, keys[i], texts[i]) != 0) return false;
    }

    utl::syslog(utl::kLogDebug, "%s: writing metadata to \"%s\"", kWriteName, file);
    // The only step that changes the file; everything before it worked on the tag in memory.
    error = id3_tag_write(tag.get());
    if (error != 0) {
        utl::syslog(utl::kLogErr, "error (%x) writing id3 tags  to \"%s\": %s", error, file,
                    epal_error_text(error));
        return false;
    }
    return true;
}
