/*
 * Walks the tracks of one playlist on behalf of CClientPlayerITunesWin, which does the actual
 * reading and writing of each track. The iterator holds a reference to that player for its whole
 * life. A cursor records the last position reached, and stepping forward moves it before each
 * read. Only tracks of file kind are handed on, so other kinds are skipped or fail. Each write
 * stores why it failed in lastWriteFailure_, so the caller can ask after a false return.
 */
#include "library/player/itunes_iterator_win.h"

#include "library/player/player_text.h"
#include "utl/log/syslog.h"

using namespace kv::player;

CKivoroITunesIteratorWin::CKivoroITunesIteratorWin(CClientPlayerITunesWin* player,
                                                   ComPtr<IITPlaylist> playlist)
    : player_(player), playlist_(std::move(playlist)) {
    player_->AddRef();
    // A collection that cannot be fetched is cleared, so every later call sees no tracks: counts
    // are 0 and reads fail.
    if (playlist_ && failed(playlist_->get_Tracks(tracks_.put()))) tracks_.reset();
}

CKivoroITunesIteratorWin::~CKivoroITunesIteratorWin() {
    // The track objects are released before the player reference is dropped, because the player's
    // destructor ends this thread's use of the runtime.
    tracks_.reset();
    playlist_.reset();
    player_->Release();
}

// There is no reference count here: one Release deletes the iterator at once.
void CKivoroITunesIteratorWin::Release() { delete this; }

int CKivoroITunesIteratorWin::GetCount() {
    std::int32_t count = 0;
    if (!tracks_ || failed(tracks_->get_Count(&count))) return 0;
    return count;
}

int CKivoroITunesIteratorWin::GetIndex() { return cursor_; }

CKivoroITunesIteratorWin::FileTrack CKivoroITunesIteratorWin::_fileTrackOf(IITTrack* track) {
    std::int32_t kind = kTrackKindUnknown;
    // A track that is not a file, or whose kind cannot be read, gives an empty result without
    // logging; callers treat it as missing.
    if (failed(track->get_Kind(&kind)) || kind != kTrackKindFile) return {};
    FileTrack file;
    if (failed(queryInterface(track, &file))) {
        utl::syslog(utl::kLogErr, "%s: error converting ITTrack to FileOrCDTrack.",
                    "CKivoroITunesIteratorWin::_getTrack");
        return {};
    }
    return file;
}

CKivoroITunesIteratorWin::FileTrack CKivoroITunesIteratorWin::_getTrack(int position) {
    if (!tracks_) return {};
    ComPtr<IITTrack> item;
    if (failed(tracks_->get_Item(position, item.put())) || !item) return {};
    return _fileTrackOf(item.get());
}

CKivoroITunesIteratorWin::FileTrack CKivoroITunesIteratorWin::_getTrackByPersistentId(PersistentId id) {
    if (!tracks_) return {};
    ComPtr<IITTrack> item;
    if (failed(tracks_->get_ItemByPersistentID(id.high, id.low, item.put())) || !item) return {};
    return _fileTrackOf(item.get());
}

CKivoroITunesIteratorWin::FileTrack CKivoroITunesIteratorWin::_stepToNextFileTrack() {
    if (!tracks_) return {};
    std::int32_t count = 0;
    // With a count of 3 and the cursor at 1, position 2 is tried and then 3. If neither is a file,
    // the result is empty and the cursor stays at 3.
    if (failed(tracks_->get_Count(&count)) || count < cursor_) return {};
    while (cursor_ + 1 <= count) {
        ++cursor_;
        if (FileTrack track = _getTrack(cursor_)) return track;
    }
    return {};
}

bool CKivoroITunesIteratorWin::_readLocation(const FileTrack& track, juce::String& filename) {
    if (!track) return false;
    ComText location;
    // A track whose location cannot be read still counts as read: the result is true with an empty
    // filename. Only a missing track gives false.
    filename = succeeded(track->get_Location(&location)) ? fromComText(location) : juce::String();
    return true;
}

int CKivoroITunesIteratorWin::_majorVersion() { return player_->_majorVersion(); }

bool CKivoroITunesIteratorWin::_persistentIdsSupported(const char* where) {
    if (player_->hasPersistentIdAPI()) return true;
    // The log line carries the caller's name, so the message shows which lookup was refused.
    utl::syslog(utl::kLogErr, "%s: GetMediaInfo by Persistent ID not supported before iTunes 7.7.1",
                where);
    return false;
}

bool CKivoroITunesIteratorWin::GetNextFilename(juce::String& filename) {
    return _readLocation(_stepToNextFileTrack(), filename);
}

bool CKivoroITunesIteratorWin::GetFilename(juce::String& filename) {
    return _readLocation(_getTrack(cursor_), filename);
}

bool CKivoroITunesIteratorWin::GetFilenameAt(int position, juce::String& filename) {
    return _readLocation(_getTrack(position), filename);
}

bool CKivoroITunesIteratorWin::GetNextMediaInfo(juce::StringPairArray& record) {
    FileTrack track = _stepToNextFileTrack();
    if (!track) return false;
    return player_->_readTrackInfo(track.get(), record, _majorVersion());
}

bool CKivoroITunesIteratorWin::GetCurrentMediaInfo(juce::StringPairArray& record) {
    FileTrack track = _getTrack(cursor_);
    if (!track) return false;
    return player_->_readTrackInfo(track.get(), record, _majorVersion());
}

bool CKivoroITunesIteratorWin::GetNextArtworkInfo(juce::StringPairArray& record) {
    FileTrack track = _stepToNextFileTrack();
    if (!track) return false;
    return player_->_readArtworkInfo(track.get(), record);
}

bool CKivoroITunesIteratorWin::GetMediaInfo(PersistentId id, juce::StringPairArray& record) {
    if (!_persistentIdsSupported("CKivoroITunesIteratorWin::GetMediaInfo")) return false;
    FileTrack track = _getTrackByPersistentId(id);
    if (!track) return false;
    return player_->_readTrackInfo(track.get(), record, _majorVersion());
}

bool CKivoroITunesIteratorWin::GetMediaInfo(int position, juce::StringPairArray& record) {
    int major = -1, minor = -1, patch = -1;
    // Unlike the other readers, this one queries the full version and fails when that query fails,
    // instead of passing an unknown major version along.
    if (!player_->GetVersion(major, minor, patch)) {
        utl::syslog(utl::kLogErr, "%s: error getting iTunes version.",
                    "CKivoroITunesIteratorWin::GetMediaInfo");
        return false;
    }
    FileTrack track = _getTrack(position);
    if (!track) return false;
    return player_->_readTrackInfo(track.get(), record, major);
}

bool CKivoroITunesIteratorWin::SetCurrentMediaInfo(const CMusicIDTrackResult& result,
                                                   const juce::String& artworkPath, bool undo) {
    return _write(_getTrack(cursor_), result, artworkPath, undo);
}

bool CKivoroITunesIteratorWin::SetMediaInfo(PersistentId id, const CMusicIDTrackResult& result,
                                            const juce::String& artworkPath, bool undo) {
    if (!_persistentIdsSupported("CKivoroITunesIteratorWin::SetMediaInfo")) {
        // notReached records that the track itself was never reached, as opposed to a write the
        // player refused.
        lastWriteFailure_ = TrackWriteFailure::notReached;
        return false;
    }
    return _write(_getTrackByPersistentId(id), result, artworkPath, undo);
}

bool CKivoroITunesIteratorWin::SetMediaInfo(int position, const CMusicIDTrackResult& result,
                                            const juce::String& artworkPath, bool undo) {
    FileTrack track = _getTrack(position);
    // The cursor moves only when the position holds a file track, so a later GetFilename or
    // SetCurrentMediaInfo reaches the same track.
    if (track) cursor_ = position;
    return _write(track, result, artworkPath, undo);
}

void CKivoroITunesIteratorWin::SetTagComments(bool tagComments) { tagComments_ = tagComments; }

bool CKivoroITunesIteratorWin::_write(const FileTrack& track, const CMusicIDTrackResult& result,
                                      const juce::String& artworkPath, bool undo) {
    if (!track) {
        // The player's write fills lastWriteFailure_ in the other case, including when the write
        // succeeds.
        lastWriteFailure_ = TrackWriteFailure::notReached;
        return false;
    }
    return player_->_writeTrackInfo(track.get(), result, artworkPath, undo, _majorVersion(),
                                    tagComments_, &lastWriteFailure_);
}
