#pragma once
// CKivoroITunesIteratorWin: CKivoroPlayerIterator over one playlist of the
// player's automation interface.
//
// Owns its playlist and the playlist's track collection (read once when it
// is made) and holds a reference on the player that made it, given back when
// it is released. Used on the player's thread. Without a track collection it
// is empty: GetCount gives 0 and every read and write answers false. There
// is no rewind; a second walk takes a new iterator.
#include "library/player/client_player_itunes_win.h"
#include "library/player/kivoro_player_iterator.h"

class CKivoroITunesIteratorWin : public CKivoroPlayerIterator {
public:
    // Takes a reference on `player` and keeps `playlist`.
    CKivoroITunesIteratorWin(CClientPlayerITunesWin* player,
                             kv::player::ComPtr<kv::player::IITPlaylist> playlist);

    void Release() override;
    int GetCount() override;
    int GetIndex() override;
    bool GetNextFilename(juce::String& filename) override;
    bool GetFilename(juce::String& filename) override;
    bool GetNextMediaInfo(juce::StringPairArray& record) override;
    bool GetCurrentMediaInfo(juce::StringPairArray& record) override;
    bool GetNextArtworkInfo(juce::StringPairArray& record) override;
    bool GetMediaInfo(PersistentId id, juce::StringPairArray& record) override;
    bool GetMediaInfo(int position, juce::StringPairArray& record) override;
    bool GetFilenameAt(int position, juce::String& filename) override;
    bool SetCurrentMediaInfo(const CMusicIDTrackResult& result, const juce::String& artworkPath,
                             bool undo) override;
    bool SetMediaInfo(PersistentId id, const CMusicIDTrackResult& result,
                      const juce::String& artworkPath, bool undo) override;
    bool SetMediaInfo(int position, const CMusicIDTrackResult& result, const juce::String& artworkPath,
                      bool undo) override;
    void SetTagComments(bool tagComments) override;
    TrackWriteFailure lastWriteFailure() const override { return lastWriteFailure_; }

protected:
    ~CKivoroITunesIteratorWin() override;

private:
    friend class CClientPlayerITunesWin;  // finds tracks by file name with the step below
    using FileTrack = kv::player::ComPtr<kv::player::IITFileOrCDTrack>;

    // The file track at a position, or by persistent id; null for any other
    // kind or on failure.
    FileTrack _getTrack(int position);
    FileTrack _getTrackByPersistentId(PersistentId id);
    FileTrack _fileTrackOf(kv::player::IITTrack* track);
    // Moves the cursor to the next file track and returns it; null at the end.
    FileTrack _stepToNextFileTrack();
    bool _readLocation(const FileTrack& track, juce::String& filename);
    int _majorVersion();
    // Logs (naming `where`) and answers false for players before 7.7.1.
    bool _persistentIdsSupported(const char* where);
    // Writes into `track` (null: none there) and remembers why it failed.
    bool _write(const FileTrack& track, const CMusicIDTrackResult& result,
                const juce::String& artworkPath, bool undo);

    CClientPlayerITunesWin* player_;
    kv::player::ComPtr<kv::player::IITPlaylist> playlist_;
    kv::player::ComPtr<kv::player::IITTrackCollection> tracks_;
    int cursor_ = 0;
    bool tagComments_ = false;
    TrackWriteFailure lastWriteFailure_ = TrackWriteFailure::none;
};
