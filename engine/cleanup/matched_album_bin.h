#pragma once
// The matched bin: the album results shown on the page as "sure" and
// "pretty sure" results, owned here.
//
// Lock: one re-entrant lock, held while one album is read, appended or
// removed; a walk over the bin is not atomic. Readers on other threads take
// copies (copyAt), so an album removed meanwhile ("onDeny", an applied album)
// never leaves them holding a freed pointer.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/results/music_id_album_result.h"

class MatchedAlbumBin {
public:
    int size() const;
    void append(std::unique_ptr<CMusicIDAlbumResult> album);
    // A deep copy of the album at index, or null past the end.
    std::unique_ptr<CMusicIDAlbumResult> copyAt(int index) const;
    // Calls `read` with the album at index under the lock; false past the end.
    bool readAt(int index, const std::function<void(const CMusicIDAlbumResult&)>& read) const;
    // Removes the first album (from the front) for which `matches` holds;
    // false when none does.
    bool removeFirst(const std::function<bool(const CMusicIDAlbumResult&)>& matches);
    // Removes the album at index; false past the end.
    bool removeAt(int index);
    void clear();

    std::recursive_mutex& lock() const { return lock_; }

private:
    mutable std::recursive_mutex lock_;
    std::vector<std::unique_ptr<CMusicIDAlbumResult>> albums_;
};
