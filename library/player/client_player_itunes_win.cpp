/*
 * Drives the desktop player through its COM automation interface. It connects on construction,
 * answers state and playback calls, reads a track's values into a keyed record, writes a match
 * result back, and files tracks into user playlists under three fixed top-level folders. Most
 * operations check the connection first and answer false or empty without it. Tracks are found by
 * walking the library playlist with an iterator and comparing locations. A write puts every
 * changed value and then reads each one back, because that first read makes the player commit the
 * set to the media file; the read-back sorts failures into file-wide ones and per-value ones.
 */
#include "library/player/client_player_itunes_win.h"

#include <mutex>
#include <set>
#include <unordered_set>

#include "library/player/comment_mark.h"
#include "library/player/itunes_iterator_win.h"
#include "library/player/player_paths.h"
#include "library/player/player_text.h"
#include "library/player/player_version.h"
#include "platform/player/com_runtime.h"
#include "platform/win/last_error.h"
#include "utl/log/syslog.h"

using namespace kv::player;

// The top-level folder names; a top-level folder of the same name that already exists is reused
// rather than made again.
const char* const CClientPlayerITunesWin::kCleanedFolder = "Kivoro: Cleaned";
const char* const CClientPlayerITunesWin::kNotFoundFolder = "Kivoro: Not Found";
const char* const CClientPlayerITunesWin::kDirtyFolder = "Kivoro: Dirty";

namespace {

// The process-wide version of the player, filled by the first connection
// whose version query succeeds. Players connect on several threads, so the
// three numbers are read and written together under one lock.
class VersionCache {
public:
    bool load(int& major, int& minor, int& patch) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // False while any number is still -1, that is before the first store and after a reset.
        if (major_ < 0 || minor_ < 0 || patch_ < 0) return false;
        major = major_, minor = minor_, patch = patch_;
        return true;
    }
    // major_ alone is enough because store always writes all three numbers together under the
    // lock.
    bool isEmpty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return major_ < 0;
    }
    void store(int major, int minor, int patch) {
        std::lock_guard<std::mutex> lock(mutex_);
        major_ = major, minor_ = minor, patch_ = patch;
    }
    // Sets every number to -1, so the next connection asks the player for its version again.
    void reset() { store(-1, -1, -1); }

private:
    mutable std::mutex mutex_;
    int major_ = -1;  // guarded by mutex_
    int minor_ = -1;
    int patch_ = -1;
};

VersionCache& versionCache() {
    static VersionCache cache;
    return cache;
}

// Names the three connection failures the log knows; any other code logs an empty name.
const char* connectErrorName(HRESULT hr) {
    if (hr == kREGDB_E_CLASSNOTREG) return "REGDB_E_CLASSNOTREG";
    if (hr == kCLASS_E_NOAGGREGATION) return "CLASS_E_NOAGGREGATION";
    if (hr == kE_NOINTERFACE) return "E_NOINTERFACE";
    return "";
}

// The code's raw bits, for %08X formatting and for masking the facility.
unsigned hresultBits(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

// Stores a text the player returned; a missing text leaves the key alone.
void storeText(HRESULT hr, const ComText& text, const char* key, juce::StringPairArray& record) {
    if (succeeded(hr) && !text.isNull()) record.set(key, fromComText(text));
}

// The user-playlist interface of a playlist or folder the player has just
// created; null (logged for `where`) when the player does not give it.
ComPtr<IITUserPlaylist> userPlaylistOf(IITPlaylist* created, const char* where) {
    ComPtr<IITUserPlaylist> user;
    if (failed(queryInterface(created, &user)))
        utl::syslog(utl::kLogErr, "%s: QueryInterface() error", where);
    return user;
}

// `value` is a reference: it is read after the call that fills it.
void storeNumber(HRESULT hr, const std::int32_t& value, const char* key,
                 juce::StringPairArray& record) {
    // Widened to long so the String constructor formats it as plain decimal text.
    if (succeeded(hr)) record.set(key, juce::String(static_cast<long>(value)));
}

}  // namespace

// ---------------------------------------------------------------- life

CClientPlayerITunesWin::CClientPlayerITunesWin() {
    // Remembered so that the destructor balances only an initialization that succeeded.
    comInitialized_ = succeeded(coInitialize());
    void* raw = nullptr;
    // Asks for the player's application object in its own process; on failure app_ stays empty and
    // every method that tests it answers false or empty.
    const HRESULT hr =
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
    if (failed(hr) || raw == nullptr) {
        utl::syslog(utl::kLogErr, "%s: unable to connect to iTunes' COM interface: %s",
                    "CClientPlayerITunesWin::CClientPlayerITunesWin", connectErrorName(hr));
        return;
    }
    app_ = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
    // Only the first connection that reads a version fills the cache; a failed query leaves the
    // cache empty, so the next connection tries again.
    if (versionCache().isEmpty()) {
        int major = -1, minor = -1, patch = -1;
        if (_queryVersion(major, minor, patch)) {
            versionCache().store(major, minor, patch);
        } else {
            utl::syslog(utl::kLogErr, "%s: unable to retrieve iTunes' version",
                        "CClientPlayerITunesWin::CClientPlayerITunesWin");
        }
    }
}

CClientPlayerITunesWin::~CClientPlayerITunesWin() {
    // The player object is released before COM is uninitialized on this thread, so the release
    // still runs inside a live runtime.
    app_.reset();
    if (comInitialized_) coUninitialize();
}

// Empties the process-wide cache, so GetVersion and the next constructor ask the player again.
void CClientPlayerITunesWin::resetVersionCache() {
    versionCache().reset();
}

// ---------------------------------------------------------------- state

bool CClientPlayerITunesWin::isConnected() {
    return static_cast<bool>(app_);
}

bool CClientPlayerITunesWin::isPlaying() {
    std::int32_t state = -1;
    // No connection and a failed query both answer false; the state is compared with one constant,
    // so any other state is neither playing nor stopped.
    return app_ && succeeded(app_->get_PlayerState(&state)) && state == kPlayerStatePlaying;
}

bool CClientPlayerITunesWin::isStopped() {
    std::int32_t state = -1;
    return app_ && succeeded(app_->get_PlayerState(&state)) && state == kPlayerStateStopped;
}

// Reads one flag of the library playlist. With shuffle set, repeatMode is ignored and the shuffle
// flag is returned; otherwise the answer is true only when the song-repeat mode equals repeatMode.
bool CClientPlayerITunesWin::_libraryPlaylistFlag(bool shuffle, int repeatMode) {
    if (!app_) return false;
    ComPtr<IITPlaylist> playlist;
    if (failed(app_->get_LibraryPlaylist(playlist.put())) || !playlist) return false;
    if (shuffle) {
        bool on = false;
        return succeeded(playlist->get_Shuffle(&on)) && on;
    }
    std::int32_t repeat = -1;
    return succeeded(playlist->get_SongRepeat(&repeat)) && repeat == repeatMode;
}

bool CClientPlayerITunesWin::isShuffle() {
    // The 0 is never used, because shuffle is true.
    return _libraryPlaylistFlag(true, 0);
}
bool CClientPlayerITunesWin::isRepeatOne() {
    return _libraryPlaylistFlag(false, kRepeatOne);
}
bool CClientPlayerITunesWin::isRepeatAll() {
    return _libraryPlaylistFlag(false, kRepeatAll);
}

bool CClientPlayerITunesWin::isMiniPlayer() {
    if (!app_) return false;
    ComPtr<IITBrowserWindow> window;
    if (failed(app_->get_BrowserWindow(window.put())) || !window) return false;
    bool mini = false;
    return succeeded(window->get_MiniPlayer(&mini)) && mini;
}

bool CClientPlayerITunesWin::Pause() {
    return app_ && succeeded(app_->Pause());
}
bool CClientPlayerITunesWin::Stop() {
    return app_ && succeeded(app_->Stop());
}
bool CClientPlayerITunesWin::Play() {
    return app_ && succeeded(app_->Play());
}

bool CClientPlayerITunesWin::PlayFile(const juce::String& path) {
    return app_ && succeeded(app_->PlayFile(toComText(path)));
}

juce::String CClientPlayerITunesWin::GetLibraryXMLPath() {
    if (!app_) return {};
    ComText path;
    // A failed call gives an empty string, the same answer as no connection.
    if (failed(app_->get_LibraryXMLPath(&path))) return {};
    return fromComText(path);
}

// ---------------------------------------------------------------- version

bool CClientPlayerITunesWin::GetVersion(int& major, int& minor, int& patch) {
    // Once any connection has filled the cache this makes no COM call; otherwise this connection
    // asks the player and does not store the answer.
    if (versionCache().load(major, minor, patch)) return true;
    return _queryVersion(major, minor, patch);
}

bool CClientPlayerITunesWin::_queryVersion(int& major, int& minor, int& patch) {
    // All three stay -1 on every failure path, so callers can test major alone.
    major = minor = patch = -1;
    if (!app_) return false;
    ComText text;
    if (failed(app_->get_Version(&text))) return false;
    int a = -1, b = -1, c = -1;
    // A version text that does not parse into three numbers leaves the outputs at -1.
    if (!parsePlayerVersion(fromComText(text), a, b, c)) return false;
    major = a, minor = b, patch = c;
    utl::syslog(utl::kLogNotice, "%s: running with iTunes %d.%d.%d",
                "CClientPlayerITunesWin::GetVersion", major, minor, patch);
    return true;
}

int CClientPlayerITunesWin::_majorVersion() {
    int major = -1, minor = -1, patch = -1;
    // -1 when no version is known; readers and writers pass this value unchanged to
    // playerHasAlbumArtist.
    return GetVersion(major, minor, patch) ? major : -1;
}

bool CClientPlayerITunesWin::hasPersistentIdAPI() {
    int major = -1, minor = -1, patch = -1;
    if (!GetVersion(major, minor, patch)) {
        utl::syslog(utl::kLogErr, "%s: unable to get iTunes version.",
                    "CClientPlayerITunesWin::hasPersistentIdAPI");
        return false;
    }
    // An unknown version answers false here without asking playerHasPersistentIds.
    return playerHasPersistentIds(major, minor, patch);
}

// ---------------------------------------------------------------- reading

void CClientPlayerITunesWin::_readLocation(IITFileOrCDTrack* track, juce::StringPairArray& record) {
    ComText location;
    // A track without a readable location leaves "Filename" unset.
    storeText(track->get_Location(&location), location, "Filename", record);
}

void CClientPlayerITunesWin::_readArtworkCount(IITFileOrCDTrack* track,
                                               juce::StringPairArray& record) {
    ComPtr<IITArtworkCollection> artwork;
    // No artwork collection counts as zero pictures, so AlbumArt is set unless the count call
    // itself fails.
    if (failed(track->get_Artwork(artwork.put())) || !artwork) {
        record.set("AlbumArt", "0");
        return;
    }
    std::int32_t count = 0;
    storeNumber(artwork->get_Count(&count), count, "AlbumArt", record);
}

bool CClientPlayerITunesWin::_readTrackInfo(IITFileOrCDTrack* track, juce::StringPairArray& record,
                                            int major) {
    // A null track reads nothing and returns false; any other track returns true even when single
    // fields fail, which only leaves their keys unset.
    if (track == nullptr) return false;
    _readLocation(track, record);
    ComText text;
    storeText(track->get_Name(&text), text, "TrackTitle", record);
    storeText(track->get_Album(&text), text, "AlbumTitle", record);
    // The same version test gates the album artist in the write, so a record read here never holds
    // a field that a write from it would skip.
    if (playerHasAlbumArtist(major))
        storeText(track->get_AlbumArtist(&text), text, "AlbumArtist", record);
    storeText(track->get_Artist(&text), text, "TrackArtist", record);
    // The genre goes under "Genre_2", the key the write reads it back from.
    storeText(track->get_Genre(&text), text, "Genre_2", record);
    std::int32_t number = 0;
    storeNumber(track->get_TrackNumber(&number), number, "TrackNumber", record);
    // An apply writes the track count: its undo needs the one from before.
    storeNumber(track->get_TrackCount(&number), number, "TrackCount", record);
    storeNumber(track->get_BitRate(&number), number, "BitRate", record);
    storeNumber(track->get_Year(&number), number, "Year", record);
    storeText(track->get_Composer(&text), text, "Composer", record);
    _readArtworkCount(track, record);
    return true;
}

bool CClientPlayerITunesWin::_readArtworkInfo(IITFileOrCDTrack* track,
                                              juce::StringPairArray& record) {
    // Only the location and the picture count, for callers that need no other field.
    if (track == nullptr) return false;
    _readLocation(track, record);
    _readArtworkCount(track, record);
    return true;
}

bool CClientPlayerITunesWin::GetCurrentMediaInfo(juce::StringPairArray& record) {
    if (!app_) return false;
    ComPtr<IITTrack> current;
    if (failed(app_->get_CurrentTrack(current.put())) || !current) return false;
    std::int32_t kind = kTrackKindUnknown;
    // Only file tracks are read; any other kind answers false before the file interface is asked
    // for.
    if (failed(current->get_Kind(&kind)) || kind != kTrackKindFile) return false;
    ComPtr<IITFileOrCDTrack> file;
    if (failed(queryInterface(current.get(), &file))) return false;
    // The version is looked up per call, so the album-artist choice follows the cached version.
    return _readTrackInfo(file.get(), record, _majorVersion());
}

bool CClientPlayerITunesWin::GetMediaInfo(const juce::String& path, juce::StringPairArray& record) {
    if (!app_) return false;
    ComPtr<IITFileOrCDTrack> track = _getTrackByFilename(path);
    if (!track) return false;
    return _readTrackInfo(track.get(), record, _majorVersion());
}

ComPtr<IITFileOrCDTrack> CClientPlayerITunesWin::_getTrackByFilename(const juce::String& path) {
    // The iterator walks the library playlist and is released by KivoroReleaser on every return.
    std::unique_ptr<CKivoroITunesIteratorWin, KivoroReleaser> iterator(_createIterator(true));
    if (!iterator) return {};
    for (;;) {
        // Each step gives the next file track; an empty pointer ends the walk, and the search
        // answers not found.
        ComPtr<IITFileOrCDTrack> track = iterator->_stepToNextFileTrack();
        if (!track) return {};
        ComText location;
        // A track whose location cannot be read is skipped rather than ending the search;
        // samePlayerPath alone decides whether two paths name the same file.
        if (succeeded(track->get_Location(&location)) &&
            samePlayerPath(fromComText(location), path))
            return track;
    }
}

// ---------------------------------------------------------------- writing

namespace {

// What the player's code for a refused set of changes means.
TrackWriteFailure refusedSetFailure(HRESULT hr) {
    // HRESULT_FROM_WIN32(ERROR_DISK_FULL) and E_ACCESSDENIED, as the player
    // answers a media file it cannot write.
    if (hr == hresultFrom(0x80070070u)) return TrackWriteFailure::diskFull;
    if (hr == hresultFrom(0x80070005u)) return TrackWriteFailure::notWritable;
    // The player's own library folder, which no change of the music mends.
    if (hr == kITUNES_E_LIBRARYFULL) return TrackWriteFailure::libraryFull;
    if (hr == kITUNES_E_LIBRARYNOTWRITABLE) return TrackWriteFailure::libraryNotWritable;
    // Any other code is put down to the file as a whole, with no narrower reason.
    return TrackWriteFailure::fileRefused;
}

// The system's words for a code that carries a system error (facility 7),
// as ": <text>"; nothing for other codes.
std::string systemText(HRESULT hr) {
    const unsigned bits = hresultBits(hr);
    // Facility-7 codes have the form 0x8007xxxx and carry the system error number in their low 16
    // bits; 0x80070005, for example, gives error 5.
    if ((bits & 0xFFFF0000u) != 0x80070000u) return {};
    const std::string text = win::error_text(bits & 0xFFFFu);
    // An error number the system has no text for adds nothing, not a bare ": ".
    return text.empty() ? text : ": " + text;
}

// The changes of one write the player refused, and whether it gave one code
// for all of them.
struct RefusedChanges {
    // Every refusal is counted, and oneCode turns false at the first refusal whose code differs
    // from the first one: codes A, A, B leave count 3, code A and oneCode false.
    int count = 0;
    HRESULT code = kS_OK;  // the first refusal's
    bool oneCode = true;

    void add(HRESULT hr) {
        if (count++ == 0)
            code = hr;
        else if (hr != code)
            oneCode = false;
    }
};

}  // namespace

bool CClientPlayerITunesWin::SetMediaInfo(const juce::String& path,
                                          const CMusicIDTrackResult& result,
                                          const juce::String& artworkPath, bool undo) {
    // Comments are never marked from here: tagComments is false, so only an undo changes the
    // comment.
    if (!app_) return false;
    ComPtr<IITFileOrCDTrack> track = _getTrackByFilename(path);
    if (!track) return false;
    return _writeTrackInfo(track.get(), result, artworkPath, undo, _majorVersion(), false);
}

// One set of changes: the new comment is worked out first, then every value,
// the cover and the comment are put, and then read back. The player writes a
// track's changes into its media file as one set, at the first call that is
// not a change; the read-back is that call, so a file the player could not
// write answers here, and a value the track did not keep fails the write.
bool CClientPlayerITunesWin::_writeTrackInfo(IITFileOrCDTrack* track,
                                             const CMusicIDTrackResult& result,
                                             const juce::String& artworkPath, bool undo, int major,
                                             bool tagComments, TrackWriteFailure* failure) {
    static const char* const kWhere = "CClientPlayerITunesWin::_writeTrackInfo";
    TrackWriteFailure outcome = TrackWriteFailure::none;
    // The out-value starts as none, so every return path leaves a defined answer.
    if (failure != nullptr) *failure = outcome;
    if (track == nullptr) {
        // notReached says the track itself was missing, not that the player refused anything.
        if (failure != nullptr) *failure = TrackWriteFailure::notReached;
        return false;
    }
    bool ok = true;
    // Undo removes the mark whatever the flag says.
    juce::String comment;
    bool writeComment = false;
    // The comment is planned before any value is put, so its read sees the track as it was. A
    // failed read blocks only the comment and marks the whole write failed, while the values still
    // go in.
    if (undo || tagComments) {
        const char* where = undo ? "CClientPlayerITunesWin::_removeCommentMark"
                                 : "CClientPlayerITunesWin::_addCommentMark";
        if (!_plannedComment(track, undo ? commentWithoutMark : commentWithMark, where, &comment,
                             &writeComment))
            ok = false;
    }

    WrittenValues written;
    RefusedChanges refused;
    // Each failed put clears ok, is tallied in refused for the file-wide test below, and is logged
    // with its code. The lambda returns whether the put succeeded, so only accepted values are
    // queued for read-back.
    auto check = [&](HRESULT hr, const char* what) {
        if (succeeded(hr)) return true;
        ok = false;
        refused.add(hr);
        utl::syslog(utl::kLogErr, "%s: unable to write %s (0x%08X)", kWhere, what, hresultBits(hr));
        return false;
    };
    // Empty values are written only by an undo, which restores fields that
    // had no value; a field the result leaves alone is never written.
    auto text = [&](const char* key, HRESULT (IITFileOrCDTrack::*put)(const ComText&),
                    HRESULT (IITFileOrCDTrack::*get)(ComText*)) {
        // A field the result leaves alone is neither put nor read back.
        if (result.isLeftAlone(key)) return;
        const juce::String value = result.getValue(key);
        if (value.isEmpty() && !undo) return;
        // The value and its getter are queued so that _confirmWrites can read the field back and
        // compare the exact text.
        if (check((track->*put)(toComText(value)), key)) written.texts.push_back({key, get, value});
    };
    auto number = [&](const char* key, HRESULT (IITFileOrCDTrack::*put)(std::int32_t),
                      HRESULT (IITFileOrCDTrack::*get)(std::int32_t*)) {
        if (result.isLeftAlone(key)) return;
        const juce::String value = result.getValue(key);
        if (value.isEmpty() && !undo) return;
        // getIntValue turns "2004" into 2004, and an undo's empty value into 0, which is what gets
        // put.
        const std::int32_t n = value.getIntValue();
        if (check((track->*put)(n), key)) written.numbers.push_back({key, get, n});
    };
    // Album artist only on versions where playerHasAlbumArtist allows it; otherwise the result's
    // value is dropped without an error.
    if (playerHasAlbumArtist(major))
        text("AlbumArtist", &IITFileOrCDTrack::put_AlbumArtist, &IITFileOrCDTrack::get_AlbumArtist);
    text("TrackArtist", &IITFileOrCDTrack::put_Artist, &IITFileOrCDTrack::get_Artist);
    text("AlbumTitle", &IITFileOrCDTrack::put_Album, &IITFileOrCDTrack::get_Album);
    text("TrackTitle", &IITFileOrCDTrack::put_Name, &IITFileOrCDTrack::get_Name);
    text("Genre_2", &IITFileOrCDTrack::put_Genre, &IITFileOrCDTrack::get_Genre);
    number("Year", &IITFileOrCDTrack::put_Year, &IITFileOrCDTrack::get_Year);
    number("TrackNumber", &IITFileOrCDTrack::put_TrackNumber, &IITFileOrCDTrack::get_TrackNumber);
    number("TrackCount", &IITFileOrCDTrack::put_TrackCount, &IITFileOrCDTrack::get_TrackCount);
    text("Composer", &IITFileOrCDTrack::put_Composer, &IITFileOrCDTrack::get_Composer);

    if (artworkPath.isNotEmpty()) {
        ComPtr<IITArtwork> added;
        // Records only that the add was accepted; the read-back then checks that the track holds
        // at least one picture, not that it is this one.
        written.artwork = check(track->AddArtworkFromFile(toComText(artworkPath), added.put()), "artwork");
    }
    // The comment is put last, and only when the planned text differs from the current one; it is
    // read back like the other texts.
    if (writeComment && check(track->put_Comment(toComText(comment)), "Comment"))
        written.texts.push_back({"Comment", &IITFileOrCDTrack::get_Comment, comment});

    // With no refusals and nothing queued, the read-back has nothing to read, and the result rests
    // on ok alone.
    if (refused.count > 0 && written.texts.empty() && written.numbers.empty() && !written.artwork) {
        // The player took none of the changes: nothing reached the file. A
        // file or folder it cannot write, or a full disk, refuses each
        // change for that one reason, which is the file's and no value's.
        outcome =
            refused.oneCode ? refusedSetFailure(refused.code) : TrackWriteFailure::fileRefused;
        _logRefusedFile(track, outcome, refused.code);
        if (failure != nullptr) *failure = outcome;
        return false;
    }
    // The read-back both commits and checks the set. Its verdict outranks a refused put, so a
    // file-wide failure there is reported even when some puts were refused.
    const TrackWriteFailure confirmed = _confirmWrites(track, written);
    if (confirmed != TrackWriteFailure::none) {
        outcome = confirmed;
    } else if (!ok) {
        // A value or the comment was refused; the player kept the others.
        outcome = TrackWriteFailure::valuesRefused;
    }
    if (failure != nullptr) *failure = outcome;
    return outcome == TrackWriteFailure::none;
}

TrackWriteFailure CClientPlayerITunesWin::_confirmWrites(IITFileOrCDTrack* track,
                                                         const WrittenValues& written) {
    static const char* const kWhere = "CClientPlayerITunesWin::_writeTrackInfo";
    TrackWriteFailure outcome = TrackWriteFailure::none;
    // The first read makes the player write the set: a failure there is the
    // whole file's, not the value's that happens to be read first.
    bool first = true;
    // Only the first read's failure is blamed on the file, and a later one on its single value;
    // any failed read stops the read-back at once.
    auto readFailed = [&](HRESULT hr, const char* what) {
        const bool isFirst = first;
        first = false;
        if (succeeded(hr)) return false;
        if (isFirst) {
            outcome = refusedSetFailure(hr);
            _logRefusedFile(track, outcome, hr);
        } else {
            outcome = TrackWriteFailure::valuesRefused;
            utl::syslog(utl::kLogErr, "%s: unable to read back %s (0x%08X)", kWhere, what,
                        hresultBits(hr));
        }
        return true;
    };
    auto differs = [&outcome](const char* what) {
        outcome = TrackWriteFailure::valuesRefused;
        utl::syslog(utl::kLogErr, "%s: the player did not keep %s", kWhere, what);
    };
    for (const auto& value : written.texts) {
        ComText read;
        // Texts compare exactly, so a kept value that differs in any character, letter case
        // included, counts as not kept.
        if (readFailed((track->*value.get)(&read), value.key)) return outcome;
        // differs only records and logs, and the loop goes on, so every value the player did not
        // keep is logged.
        if (fromComText(read) != value.value) differs(value.key);
    }
    for (const auto& value : written.numbers) {
        std::int32_t read = 0;
        if (readFailed((track->*value.get)(&read), value.key)) return outcome;
        if (read != value.value) differs(value.key);
    }
    // A failed artwork get counts as a read failure (the file's when nothing came before it); an
    // empty or uncountable collection counts as the picture not kept.
    if (written.artwork) {
        ComPtr<IITArtworkCollection> artwork;
        std::int32_t count = 0;
        if (readFailed(track->get_Artwork(artwork.put()), "artwork")) return outcome;
        if (!artwork || failed(artwork->get_Count(&count)) || count < 1) differs("artwork");
    }
    return outcome;
}

void CClientPlayerITunesWin::_logRefusedFile(IITFileOrCDTrack* track, TrackWriteFailure failure,
                                             HRESULT hr) {
    juce::StringPairArray location;
    // The location is read afresh for the log; if that read fails, the file name logs empty.
    _readLocation(track, location);
    utl::syslog(utl::kLogErr, "%s: the player did not write the file %s: %s (0x%08X%s)",
                "CClientPlayerITunesWin::_writeTrackInfo", location["Filename"].toRawUTF8(),
                describeWriteFailure(failure), hresultBits(hr), systemText(hr).c_str());
}

// The comment with `change` applied, to be written when it differs. A
// comment that cannot be read is not written: the write would lose it.
bool CClientPlayerITunesWin::_plannedComment(IITFileOrCDTrack* track,
                                             juce::String (*change)(const juce::String&),
                                             const char* where, juce::String* comment,
                                             bool* write) {
    ComText read;
    const HRESULT hr = track->get_Comment(&read);
    // The comment is not changed when it cannot be read; the false return fails the write while
    // the values still go in.
    if (failed(hr)) {
        utl::syslog(utl::kLogErr, "%s: get_Comment() error (0x%08X)", where, hresultBits(hr));
        return false;
    }
    const juce::String before = fromComText(read);
    *comment = change(before);
    *write = *comment != before;
    return true;
}

// ---------------------------------------------------------------- artwork

bool CClientPlayerITunesWin::SaveArtworkToFile(const juce::String& path,
                                               juce::String& artworkPath) {
    // artworkPath is the caller's base name; an empty one is refused before any COM call.
    if (artworkPath.isEmpty() || !app_) return false;
    ComPtr<IITFileOrCDTrack> track = _getTrackByFilename(path);
    if (!track) return false;
    ComPtr<IITArtworkCollection> collection;
    if (failed(track->get_Artwork(collection.put())) || !collection) return false;
    ComPtr<IITArtwork> artwork;
    // The player's collections are 1-based, so item 1 is the first picture; a track with none
    // fails here.
    if (failed(collection->get_Item(1, artwork.put())) || !artwork) return false;
    std::int32_t format = kArtworkFormatUnknown;
    // The extension is appended to the caller's string, so the caller learns the file's real name;
    // an unknown or unreadable format leaves the name without an extension.
    if (succeeded(artwork->get_Format(&format))) {
        if (format == kArtworkFormatJPEG)
            artworkPath += ".jpg";
        else if (format == kArtworkFormatPNG)
            artworkPath += ".png";
        else if (format == kArtworkFormatBMP)
            artworkPath += ".bmp";
    }
    return succeeded(artwork->SaveArtworkToFile(toComText(artworkPath)));
}

// ---------------------------------------------------------------- iterators

CKivoroITunesIteratorWin* CClientPlayerITunesWin::_createIterator(bool library) {
    // The iterator is allocated with new, is given this client, and belongs to the caller.
    if (!app_) return nullptr;
    ComPtr<IITPlaylist> playlist;
    const HRESULT hr = library ? app_->get_LibraryPlaylist(playlist.put())
                               : app_->get_CurrentPlaylist(playlist.put());
    if (failed(hr) || !playlist) return nullptr;
    return new CKivoroITunesIteratorWin(this, std::move(playlist));
}

CKivoroPlayerIterator* CClientPlayerITunesWin::CreateCurrentPlaylistIterator() {
    return _createIterator(false);
}

CKivoroPlayerIterator* CClientPlayerITunesWin::CreateLibraryIterator() {
    return _createIterator(true);
}

// ---------------------------------------------------------------- playlists

ComPtr<IITSource> CClientPlayerITunesWin::_getLibrarySource() {
    static const char* const kWhere = "CClientPlayerITunesWin::_getLibrarySource";
    if (!app_) {
        utl::syslog(utl::kLogErr, "%s: no connection to Itunes", kWhere);
        return {};
    }
    ComPtr<IITSourceCollection> sources;
    if (failed(app_->get_Sources(sources.put())) || !sources) {
        utl::syslog(utl::kLogErr, "%s: error getting source collection. aborting.", kWhere);
        return {};
    }
    std::int32_t count = 0;
    if (failed(sources->get_Count(&count))) {
        utl::syslog(utl::kLogErr, "%s: error getting collections count. aborting.", kWhere);
        return {};
    }
    // Sources are 1-based, and the first source of the library kind wins. Any failed step aborts
    // the whole search instead of skipping that source.
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IITSource> source;
        if (failed(sources->get_Item(i, source.put())) || !source) {
            utl::syslog(utl::kLogErr, "%s: error getting source %d. aborting.", kWhere, i);
            return {};
        }
        std::int32_t kind = kSourceKindUnknown;
        if (failed(source->get_Kind(&kind))) {
            utl::syslog(utl::kLogErr, "%s: error getting type of source %d. aborting.", kWhere, i);
            return {};
        }
        if (kind == kSourceKindLibrary) return source;
    }
    // No library source, an empty collection included, gives an empty pointer.
    return {};
}

std::vector<ComPtr<IITUserPlaylist>> CClientPlayerITunesWin::_getUserPlaylists(
    IITSource* source, const juce::String& name) {
    static const char* const kWhere = "CClientPlayerITunesWin::_getUserPlaylists";
    std::vector<ComPtr<IITUserPlaylist>> found;
    ComPtr<IITPlaylistCollection> playlists;
    if (failed(source->get_Playlists(playlists.put())) || !playlists) {
        utl::syslog(utl::kLogErr, "%s: error getting playlists of library source. aborting.",
                    kWhere);
        return found;
    }
    std::int32_t count = 0;
    if (failed(playlists->get_Count(&count))) {
        utl::syslog(utl::kLogErr, "%s: error getting library playlists count. aborting.", kWhere);
        return found;
    }
    // Unlike the source walk, an unreadable playlist is logged and skipped. The result holds every
    // readable user playlist called name, which can be several, with folders and plain playlists
    // alike.
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IITPlaylist> playlist;
        if (failed(playlists->get_Item(i, playlist.put())) || !playlist) {
            utl::syslog(utl::kLogErr, "%s: error getting playlist %d.", kWhere, i);
            continue;
        }
        std::int32_t kind = kPlaylistKindUnknown;
        if (failed(playlist->get_Kind(&kind))) {
            utl::syslog(utl::kLogErr, "%s: error getting type of playlist %d.", kWhere, i);
            continue;
        }
        if (kind != kPlaylistKindUser) continue;
        ComText title;
        if (failed(playlist->get_Name(&title))) {
            utl::syslog(utl::kLogErr, "%s: get_Name() error", kWhere);
            continue;
        }
        // Names compare exactly, letter case included.
        if (fromComText(title) != name) continue;
        ComPtr<IITUserPlaylist> user;
        if (failed(queryInterface(playlist.get(), &user))) {
            utl::syslog(utl::kLogErr, "%s: QueryInterface() error", kWhere);
            continue;
        }
        found.push_back(std::move(user));
    }
    return found;
}

// A null folder asks whether playlist is at top level, which get_Parent signals with S_FALSE.
// Otherwise the parent and folder are compared by the playlist part of their object IDs.
bool CClientPlayerITunesWin::_isParentOf(IITUserPlaylist* playlist, IITUserPlaylist* folder) {
    static const char* const kWhere = "CClientPlayerITunesWin::_isParentOf";
    ComPtr<IITUserPlaylist> parent;
    const HRESULT hr = playlist->get_Parent(parent.put());
    if (failed(hr)) {
        utl::syslog(utl::kLogErr, "%s: get_Parent() error.", kWhere);
        return false;
    }
    if (folder == nullptr) return hr == kS_FALSE;
    if (!parent) return false;
    std::int32_t source = 0, parentId = 0, folderId = 0, track = 0, database = 0;
    // Both calls write the same scratch source, track and database values; only the playlist ID is
    // compared.
    if (failed(parent->GetITObjectIDs(&source, &parentId, &track, &database)) ||
        failed(folder->GetITObjectIDs(&source, &folderId, &track, &database))) {
        utl::syslog(utl::kLogErr, "%s: getPlaylistID() error", kWhere);
        return false;
    }
    return parentId == folderId;
}

ComPtr<IITUserPlaylist> CClientPlayerITunesWin::_getOrCreateUserFolder(IITSource* source,
                                                                       const juce::String& name) {
    static const char* const kWhere = "CClientPlayerITunesWin::_getOrCreateUserFolder";
    // Reuses the first top-level folder of that name. A same-named plain playlist or nested folder
    // is passed over, and so is a candidate whose kind or parent cannot be read.
    for (ComPtr<IITUserPlaylist>& candidate : _getUserPlaylists(source, name)) {
        std::int32_t special = kSpecialKindNone;
        if (failed(candidate->get_SpecialKind(&special))) {
            utl::syslog(utl::kLogErr, "%s: unable to confirm folder type: get_SpecialKind() error",
                        kWhere);
            continue;
        }
        if (special != kSpecialKindFolder) continue;
        ComPtr<IITUserPlaylist> parent;
        const HRESULT hr = candidate->get_Parent(parent.put());
        if (failed(hr)) {
            utl::syslog(utl::kLogErr, "%s: get_Parent() error.", kWhere);
            continue;
        }
        // S_FALSE and a null parent both mean the folder sits at top level.
        if (hr == kS_FALSE || !parent) return std::move(candidate);
    }
    ComPtr<IITPlaylist> created;
    // When no candidate qualifies, a new folder is made at top level of the library source.
    if (failed(app_->CreateFolderInSource(toComText(name), source, created.put())) || !created) {
        utl::syslog(utl::kLogDebug, "%s: CreateFolderInSource() error", kWhere);
        return {};
    }
    utl::syslog(utl::kLogDebug, "%s: created folder '%s'", kWhere, name.toRawUTF8());
    return userPlaylistOf(created.get(), kWhere);
}

ComPtr<IITUserPlaylist> CClientPlayerITunesWin::_getOrCreateUserPlaylist(IITSource* source,
                                                                         const juce::String& name,
                                                                         IITUserPlaylist* folder) {
    static const char* const kWhere = "CClientPlayerITunesWin::_getOrCreateUserPlaylist";
    std::vector<ComPtr<IITUserPlaylist>> candidates = _getUserPlaylists(source, name);
    utl::syslog(utl::kLogDebug, "%s: found %d playlists.", kWhere,
                static_cast<int>(candidates.size()));
    for (ComPtr<IITUserPlaylist>& candidate : candidates) {
        std::int32_t special = kSpecialKindNone;
        if (failed(candidate->get_SpecialKind(&special))) {
            utl::syslog(utl::kLogErr,
                        "%s: unable to confirm playlist type: get_SpecialKind() error", kWhere);
            continue;
        }
        // A candidate counts only if it is a plain playlist (no special kind) directly inside
        // folder, or at top level when folder is null.
        if (special == kSpecialKindNone && _isParentOf(candidate.get(), folder))
            return std::move(candidate);
    }
    ComPtr<IITPlaylist> created;
    // The playlist is made inside the folder when one is given, and otherwise at top level of the
    // source.
    const HRESULT hr = folder
                           ? folder->CreatePlaylist(toComText(name), created.put())
                           : app_->CreatePlaylistInSource(toComText(name), source, created.put());
    if (failed(hr) || !created) {
        utl::syslog(utl::kLogDebug, "%s: CreatePlaylistInSource() error", kWhere);
        return {};
    }
    utl::syslog(utl::kLogDebug, "%s: created playlist '%s'", kWhere, name.toRawUTF8());
    return userPlaylistOf(created.get(), kWhere);
}

bool CClientPlayerITunesWin::CreatePlaylistFolders() {
    ComPtr<IITSource> source = _getLibrarySource();
    if (!source) return false;
    // Stops at the first folder that can be neither found nor made; any folders made before it
    // stay.
    for (const char* name : {kCleanedFolder, kNotFoundFolder, kDirtyFolder})
        if (!_getOrCreateUserFolder(source.get(), name)) return false;
    return true;
}

bool CClientPlayerITunesWin::_addTracksToPlaylist(const juce::String& folderName,
                                                  const juce::String& playlistName,
                                                  const juce::StringArray& files) {
    // The three top-level folders are ensured on every add before the named folder is looked up,
    // and that folder is made at top level if missing.
    if (!CreatePlaylistFolders()) {
        utl::syslog(utl::kLogErr, "%s: error creating top-level playlist folders.",
                    "CClientPlayerITunesWin::_addTracksToPlaylist");
        return false;
    }
    // Fetched again because CreatePlaylistFolders keeps no source.
    ComPtr<IITSource> source = _getLibrarySource();
    if (!source) return false;
    ComPtr<IITUserPlaylist> folder = _getOrCreateUserFolder(source.get(), folderName);
    if (!folder) return false;
    ComPtr<IITUserPlaylist> playlist =
        _getOrCreateUserPlaylist(source.get(), playlistName, folder.get());
    if (!playlist) return false;
    return _addTracksToPlaylist(files, playlist.get());
}

std::unordered_set<std::string> CClientPlayerITunesWin::_playlistLocations(
    IITUserPlaylist* playlist) {
    static const char* const kWhere = "CClientPlayerITunesWin::_addTracksToPlaylist";
    std::unordered_set<std::string> held;
    ComPtr<IITTrackCollection> tracks;
    std::int32_t count = 0;
    // A playlist whose tracks or count cannot be read gives an empty set, so every wanted file is
    // treated as new.
    if (succeeded(playlist->get_Tracks(tracks.put())) && tracks) {
        if (failed(tracks->get_Count(&count))) {
            utl::syslog(utl::kLogErr, "%s: get_Count() error.", kWhere);
            count = 0;
        }
    }
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IITTrack> track;
        if (failed(tracks->get_Item(i, track.put())) || !track) continue;
        std::int32_t kind = kTrackKindUnknown;
        // Non-file tracks are skipped with the same log line as a failed kind read.
        if (failed(track->get_Kind(&kind)) || kind != kTrackKindFile) {
            utl::syslog(utl::kLogErr, "%s: get_Kind() error.", kWhere);
            continue;
        }
        ComPtr<IITFileOrCDTrack> file;
        if (failed(queryInterface(track.get(), &file))) {
            utl::syslog(utl::kLogErr, "%s: QueryInterface() error.", kWhere);
            continue;
        }
        ComText location;
        if (failed(file->get_Location(&location))) {
            utl::syslog(utl::kLogErr, "%s: get_Location() error.", kWhere);
            continue;
        }
        // Stored as UTF-8 text, so each location compares byte for byte with the wanted paths.
        held.insert(location.toUtf8());
    }
    return held;
}

// The files go in with one call. Paths are compared exactly: two files whose
// paths differ only in letter case are two files here.
bool CClientPlayerITunesWin::_addTracksToPlaylist(const juce::StringArray& files,
                                                  IITUserPlaylist* playlist) {
    static const char* const kWhere = "CClientPlayerITunesWin::_addTracksToPlaylist";
    // The wanted files in ascending text order (case counts: the order of
    // their UTF-8 bytes), each once; a file the playlist already holds is
    // not added again.
    std::set<std::string> sorted;
    for (const juce::String& file : files) sorted.insert(file.toStdString());
    const std::unordered_set<std::string> held = _playlistLocations(playlist);
    std::vector<std::string> wanted;
    for (const std::string& file : sorted)
        if (!held.count(file)) wanted.push_back(file);
    // When nothing is new the answer is true without calling the player.
    if (wanted.empty()) return true;

    std::vector<ComText> paths;
    paths.reserve(wanted.size());
    for (const std::string& file : wanted) paths.push_back(toComText(file));
    // One AddFiles call carries every new file; only when it fails is the playlist read again.
    if (succeeded(playlist->AddFiles(paths))) return true;
    // The player does not say which files it could not add: those not in
    // the playlist now.
    const std::unordered_set<std::string> now = _playlistLocations(playlist);
    for (const std::string& file : wanted)
        if (!now.count(file))
            utl::syslog(utl::kLogErr, "%s: AddFile() error for track %s", kWhere, file.c_str());
    // The answer is true even when files could not be added; those files are only logged.
    return true;
}

bool CClientPlayerITunesWin::AddToCleanedPlaylist(const juce::String& playlist,
                                                  const juce::StringArray& files) {
    // Each of the three adders files the tracks into a playlist under its own fixed top-level
    // folder.
    return _addTracksToPlaylist(kCleanedFolder, playlist, files);
}

bool CClientPlayerITunesWin::AddToNotFoundPlaylist(const juce::String& playlist,
                                                   const juce::StringArray& files) {
    return _addTracksToPlaylist(kNotFoundFolder, playlist, files);
}

bool CClientPlayerITunesWin::AddToDirtyPlaylist(const juce::String& playlist,
                                                const juce::StringArray& files) {
    return _addTracksToPlaylist(kDirtyFolder, playlist, files);
}
