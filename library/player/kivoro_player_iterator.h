#pragma once
// CKivoroPlayerIterator: walks the tracks of one player playlist (the
// library or the current playlist) and reads and writes their tag values by
// position (1-based), at its cursor, or by persistent id. Only file tracks
// count: a position holding any other kind reads as empty and is skipped by
// the "next" steps.
//
// Iterators come from CKivoroClientPlayer::CreateLibraryIterator and
// CreateCurrentPlaylistIterator, hold a counted reference on their player,
// and are used on the thread that created that player. Release() deletes.
#include <memory>

#include <juce_core/juce_core.h>

#include "library/player/music_id_track_result.h"
#include "library/player/persistent_id.h"
#include "library/player/track_write_failure.h"

class CKivoroPlayerIterator {
public:
    CKivoroPlayerIterator() = default;
    CKivoroPlayerIterator(const CKivoroPlayerIterator&) = delete;
    CKivoroPlayerIterator& operator=(const CKivoroPlayerIterator&) = delete;

    // Deletes the iterator.
    virtual void Release() = 0;
    // The number of tracks (of any kind) in the playlist; 0 without tracks.
    virtual int GetCount() = 0;
    // The cursor: the position last reached, 0 before the first step.
    virtual int GetIndex() = 0;
    virtual bool GetNextFilename(juce::String& filename) = 0;
    virtual bool GetFilename(juce::String& filename) = 0;
    virtual bool GetNextMediaInfo(juce::StringPairArray& record) = 0;
    virtual bool GetCurrentMediaInfo(juce::StringPairArray& record) = 0;
    // Steps on and reads only "Filename" and "AlbumArt".
    virtual bool GetNextArtworkInfo(juce::StringPairArray& record) = 0;
    // Needs a player with persistent ids (7.7.1 or later).
    virtual bool GetMediaInfo(PersistentId id, juce::StringPairArray& record) = 0;
    // The cursor does not move.
    virtual bool GetMediaInfo(int position, juce::StringPairArray& record) = 0;
    virtual bool GetFilenameAt(int position, juce::String& filename) = 0;
    // The writes put the result's values into the track: with `undo`, empty
    // values clear their fields and the comment mark goes; fields the result
    // leaves alone (CMusicIDTrackResult::leaveAlone) are not written.
    virtual bool SetCurrentMediaInfo(const CMusicIDTrackResult& result, const juce::String& artworkPath,
                                     bool undo) = 0;
    virtual bool SetMediaInfo(PersistentId id, const CMusicIDTrackResult& result,
                              const juce::String& artworkPath, bool undo) = 0;
    // Moves the cursor to `position` when a file track is there.
    virtual bool SetMediaInfo(int position, const CMusicIDTrackResult& result,
                              const juce::String& artworkPath, bool undo) = 0;
    // When set, writes that are not an undo add the comment mark.
    virtual void SetTagComments(bool tagComments) = 0;
    // Why the last write through this iterator failed; none after one that
    // succeeded.
    virtual TrackWriteFailure lastWriteFailure() const = 0;

protected:
    virtual ~CKivoroPlayerIterator() = default;
};

// Calls Release() on a player object or an iterator when it goes.
struct KivoroReleaser {
    template <typename T>
    void operator()(T* object) const {
        if (object) object->Release();
    }
};
using CKivoroPlayerIteratorPtr = std::unique_ptr<CKivoroPlayerIterator, KivoroReleaser>;
