#pragma once
// AlbumArtRequestList: the application's albums missing cover art, by album
// key, at most 1000 of them.
//
// The importer adds to it on the importing thread; the album-art controller
// reads it when it handles the end of an import. A threaded import and a
// synchronous one (the drop thread) may run at once, so every access goes
// through the list's own lock.
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>

#include "library/itunes_xml/album_art_request.h"

class AlbumArtRequestList {
public:
    static constexpr size_t kMaxAlbums = 1000;
    using Map = std::map<juce::String, AlbumArtRequest>;

    // Runs fn on the map under the lock.
    void withMap(const std::function<void(Map&)>& fn) {
        std::lock_guard<std::mutex> guard(lock_);
        fn(albums_);
    }
    Map snapshot() const {
        std::lock_guard<std::mutex> guard(lock_);
        return albums_;
    }

private:
    mutable std::mutex lock_;
    Map albums_;
};
