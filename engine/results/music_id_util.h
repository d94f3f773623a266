#pragma once
// Placing a newly identified album among the matched albums.
#include <juce_core/juce_core.h>

#include <memory>

#include "engine/results/music_id_album_list.h"
#include "engine/results/music_id_album_result.h"

namespace MusicIDUtil {

// Merges newAlbum into the first listed album with the same key that takes
// it, or appends it. On success newAlbum is cleared (merged and deleted, or
// owned by the list), index names the entry that holds it and oldDigest is
// that entry's files digest from before the merge ("" when appended). On a
// track conflict both albums stay, each at level 1. False (newAlbum kept,
// oldDigest "") when a key cannot be formed or a merge fails.
bool AddAlbumToArray(CMusicIDAlbumList& albums, std::unique_ptr<CMusicIDAlbumResult>& newAlbum,
                     int& index, juce::String& oldDigest);

}  // namespace MusicIDUtil
