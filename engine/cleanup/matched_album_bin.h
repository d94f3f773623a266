#pragma once
// The matched bin: the album results shown on the page as "sure" and
// "pretty sure" results, owned here, each with the album key it had when it
// joined (CMusicIDAlbumList).
//
// Lock: one re-entrant lock, held while one album is read, merged, appended
// or removed; a walk over the bin is atomic only while the caller holds
// lock(). Readers on other threads take copies (copyAt), so an album removed
// meanwhile ("onDeny", an applied album) never leaves them holding a freed
// pointer.
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

#include "engine/results/music_id_album_list.h"
#include "engine/results/music_id_album_result.h"

class MatchedAlbumBin {
public:
    int size() const;
    void append(std::unique_ptr<CMusicIDAlbumResult> album);
    // Merges a new result into the album of the same key and tracks, or
    // appends it (MusicIDUtil::AddAlbumToArray). On success `album` is
    // empty, `index` names the album that holds it and `oldDigest` is that
    // album's files digest from before the merge ("" when appended); false
    // (album kept) when no key can be formed or the merge fails.
    bool merge(std::unique_ptr<CMusicIDAlbumResult>& album, int& index, juce::String& oldDigest);
    // The key the album at index had when it joined; none past the end or
    // when it could not be formed.
    std::optional<juce::String> keyAt(int index) const;
    // A deep copy of the album at index, or null past the end.
    std::unique_ptr<CMusicIDAlbumResult> copyAt(int index) const;
    // Calls `read` with the album at index under the lock; false past the end.
    bool readAt(int index, const std::function<void(const CMusicIDAlbumResult&)>& read) const;
    // The album at index, borrowed: valid only while the caller holds
    // lock(); null past the end.
    CMusicIDAlbumResult* getLocked(int index) const;
    // Removes the first album (from the front) for which `matches` holds;
    // false when none does.
    bool removeFirst(const std::function<bool(const CMusicIDAlbumResult&)>& matches);
    // Removes the album at index; false past the end.
    bool removeAt(int index);
    void clear();

    const juce::CriticalSection& lock() const { return albums_.getLock(); }

private:
    CMusicIDAlbumList albums_;
};
