#pragma once
// The track values a set of changes can touch, one bit each: the fields the
// player writes into a media file, and changes field by field in its store.
#include <cstdint>

namespace kv::player {

enum TagField : std::uint32_t {
    kTagName = 1u << 0,
    kTagArtist = 1u << 1,
    kTagAlbumArtist = 1u << 2,
    kTagAlbum = 1u << 3,
    kTagGenre = 1u << 4,
    kTagComposer = 1u << 5,
    kTagComment = 1u << 6,
    kTagYear = 1u << 7,
    kTagTrackNumber = 1u << 8,
    kTagTrackCount = 1u << 9,
    kTagDiscNumber = 1u << 10,
    kTagDiscCount = 1u << 11,
};
using TagFields = std::uint32_t;

constexpr TagFields kAllTagFields = (1u << 12) - 1;

}  // namespace kv::player
