#pragma once
// Writes a track's tag values and cover art into its media file, as the
// player does whenever a track's tags or artwork change.
//
// MP3 files get an ID3v2.3 tag (an ID3v1 or APE tag already there is kept in
// step); MP4/M4A files get the player's own atoms. Other kinds, and tracks
// whose file is not on disk (the player shows them as missing), keep their
// values in the library only.
//
// Nothing is written over a file that cannot be read whole. With a journal,
// an MP3 whose new ID3v2 tag fits the place of its old one (the tag's
// padding) gets it written there, the old bytes journalled and synced first
// (media_write_journal.h), and read back. Otherwise the tags are written
// into a copy beside the file, the copy is read back, and only then does it
// replace the original (one rename: the file is wholly old or wholly new
// whenever the process ends). A refusal leaves the file as it was, but for
// an in-place write whose old tag could not be put back either: its reason
// says the file is left torn, and the journal's replay at the player's next
// opening mends it. A symbolic link is followed: the file it names is
// written and the link stays a link.
//
// Stateless but for the journal; safe on any thread for different files and
// journals.
#include <string>

#include "platform/player/hresult.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "platform/player/media_write_journal.h"

namespace kv::player {

// S_OK when written, or when the track has no media file of a kind that
// carries tags (a track whose file is missing keeps its values in the
// library only, unless `fileWasThere`: a file that went away since the
// change began is a failed write); E_FAIL when the file cannot be read whole
// or not written (`reason` says why). `journal`: the writer's journal, for
// writes in place; none, every write takes the copy.
HRESULT writeMediaFile(const StoredTrack& track, bool fileWasThere, std::string* reason = nullptr,
                       MediaWriteJournal* journal = nullptr);

// Whether a change of the track can be written into its media file, judged
// without reading it (a few file-system calls): S_OK when it has no such file
// (`fileThere` false) or the file can be read and its folder can take the new
// file; E_FAIL otherwise.
HRESULT checkMediaFile(const StoredTrack& track, bool* fileThere);

}  // namespace kv::player
