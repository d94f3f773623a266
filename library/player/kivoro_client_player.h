#pragma once
// CKivoroClientPlayer: the program's one view of the media player: playback
// state and control, the current track, tag values read and written by file
// name, cover art, track iterators, the player's version and the program's
// three playlist folders.
//
// Reference counted: the count starts at 1 and changes atomically, so
// references may be taken and given back on any thread; the last Release()
// deletes the object. Everything else is used on the thread that created the
// object (see CClientPlayerITunesWin). Operations answer false, "" or null on
// failure; none throws except when memory runs out.
#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

#include "library/player/kivoro_player_iterator.h"
#include "library/player/music_id_track_result.h"

class CKivoroClientPlayer {
public:
    CKivoroClientPlayer() = default;
    CKivoroClientPlayer(const CKivoroClientPlayer&) = delete;
    CKivoroClientPlayer& operator=(const CKivoroClientPlayer&) = delete;

protected:
    virtual ~CKivoroClientPlayer();

public:
    virtual std::int32_t AddRef();
    // At 0 the object deletes itself.
    virtual std::int32_t Release();

    virtual bool isConnected() = 0;
    virtual bool isPlaying() = 0;
    virtual bool isStopped() = 0;
    virtual bool isShuffle() = 0;
    virtual bool isRepeatOne() = 0;
    virtual bool isRepeatAll() = 0;
    virtual bool isMiniPlayer() = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    virtual bool PlayFile(const juce::String& path) = 0;
    virtual bool Play() = 0;
    virtual bool GetCurrentMediaInfo(juce::StringPairArray& record) = 0;
    virtual bool GetMediaInfo(const juce::String& path, juce::StringPairArray& record) = 0;
    // Writes the result into the library track of that file; never adds the
    // comment mark.
    virtual bool SetMediaInfo(const juce::String& path, const CMusicIDTrackResult& result,
                              const juce::String& artworkPath, bool undo) = 0;
    // Saves the track's first cover image to artworkPath, to which the
    // image's extension is appended in place.
    virtual bool SaveArtworkToFile(const juce::String& path, juce::String& artworkPath) = 0;
    // New iterators (the caller releases them), or null.
    virtual CKivoroPlayerIterator* CreateCurrentPlaylistIterator() = 0;
    virtual CKivoroPlayerIterator* CreateLibraryIterator() = 0;
    virtual juce::String GetLibraryXMLPath() = 0;
    virtual bool GetVersion(int& major, int& minor, int& patch) = 0;
    virtual bool hasPersistentIdAPI() = 0;
    virtual bool CreatePlaylistFolders() = 0;
    virtual bool AddToCleanedPlaylist(const juce::String& playlist, const juce::StringArray& files) = 0;
    virtual bool AddToNotFoundPlaylist(const juce::String& playlist, const juce::StringArray& files) = 0;
    virtual bool AddToDirtyPlaylist(const juce::String& playlist, const juce::StringArray& files) = 0;

    std::int32_t getReferenceCount() const { return references_.load(); }

private:
    std::atomic<std::int32_t> references_{1};
};

using CKivoroClientPlayerPtr = std::unique_ptr<CKivoroClientPlayer, KivoroReleaser>;
