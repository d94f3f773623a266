#pragma once
// Writes a track's tag values and cover art into its media file, as the
// player does whenever a track's tags or artwork change.
//
// MP3 files get an ID3v2.3 tag (an ID3v1 or APE tag already there is kept in
// step); MP4/M4A files get the player's own atoms. Other kinds, and tracks
// whose file is not on disk (the player shows them as missing), keep their
// values in the library only.
//
// Nothing is written over a file that cannot be read whole: the tags are
// written into a copy beside the file, the copy is read back, and only then
// does it replace the original. A refusal leaves the file as it was.
//
// Stateless; safe on any thread for different files.
#include <string>

#include "platform/player/hresult.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"

namespace kv::player {

// S_OK when written, or when the track has no media file of a kind that
// carries tags; E_FAIL when the file cannot be read whole or not written
// (`reason` says why).
HRESULT writeMediaFile(const StoredTrack& track, std::string* reason = nullptr);

}  // namespace kv::player
