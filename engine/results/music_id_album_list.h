#pragma once
// CMusicIDAlbumList: the matched albums: owned album results, each with the
// album key it had when it joined the list, under a re-entrant lock of the
// list's own that is held while one entry is read, appended or removed.
//
// The key is formed once, when an album joins, so that placing a new album
// compares texts instead of re-normalising every kept album; it stays
// right because nothing changes an album's key values once it is listed
// (merging changes tracks and level only).
//
// Threads: any thread; get() hands out a borrowed pointer that stays valid
// until that entry is removed, which only the list's owner does.
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/results/music_id_album_result.h"

class CMusicIDAlbumList {
public:
    CMusicIDAlbumList() = default;
    virtual ~CMusicIDAlbumList() = default;
    CMusicIDAlbumList(const CMusicIDAlbumList&) = delete;
    CMusicIDAlbumList& operator=(const CMusicIDAlbumList&) = delete;

    int size() const;
    // Borrowed; null outside the list.
    CMusicIDAlbumResult* get(int index) const;
    // The key the album had when it joined; none when it could not be formed.
    std::optional<juce::String> keyAt(int index) const;
    // Takes the album; answers its index.
    int append(std::unique_ptr<CMusicIDAlbumResult> album);
    // Deletes the album at index; false outside the list.
    bool remove(int index);
    void clear();

    // For callers that need several steps to see one state of the list.
    const juce::CriticalSection& getLock() const { return lock_; }

private:
    struct Entry {
        std::unique_ptr<CMusicIDAlbumResult> album;
        std::optional<juce::String> key;
    };
    juce::CriticalSection lock_;
    std::vector<Entry> entries_;  // guarded by lock_
};
