#pragma once
// Writes a track's tag values and cover art into its media file, as the
// player does whenever a track's tags or artwork change; and reads them back
// when another program changed the file.
//
// A write puts into the file only the fields of its set of changes (and the
// cover images it adds, after the file's own); every other frame or atom
// stays as the file holds it, fields the player does not know included.
//
// MP3 files get an ID3v2.3 tag (an ID3v1 or APE tag already there takes the
// written fields as well); MP4/M4A files get the player's own atoms. Other
// kinds keep their values in the library only; a file of these kinds that
// is not there (a drive not mounted, a folder renamed) fails the write.
//
// Nothing is written over a file that cannot be read whole. With a journal,
// the write is noted by the journal's keeper before anything is touched,
// and an MP3 whose new ID3v2 tag fits the place of its old one (the tag's
// padding) gets it written there, the old bytes kept in that note first
// (media_write_journal.h), and read back. Otherwise the tags are written
// into a copy beside the file ("<file>.kvwrite"), the copy is read back and
// synced, and only then does it replace the original (one rename, the
// folder synced after it: the file is wholly old or wholly new whenever the
// process or the machine stops). A refusal leaves the file as it was, but for
// an in-place write whose old tag could not be put back either: its reason
// says the file is left torn, and the file's next write (which puts the old
// tag back first) or the journal's replay at the player's next opening
// mends it. A symbolic link is followed: the file it names is written and
// the link stays a link.
//
// A field that can hold several values (artist, album artist, genre,
// composer) reads as its values joined with "; ", and a value written with
// "; " in it goes in as several values where the tag holds several (ID3v2.4,
// MP4): the whole value read, written back, leaves the field as it was.
//
// Stateless but for the journal; safe on any thread for different files and
// journals.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/player/file_identity.h"
#include "platform/player/hresult.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/tag_fields.h"

namespace kv::player {

// What one set of changes puts into the media file: the track's values of
// `fields`, and the cover images at `addedImages` after the file's own.
struct MediaWrite {
    TagFields fields = 0;
    std::vector<std::string> addedImages;
};

// S_OK when written, or when the track has no media file of a kind that
// carries tags (no location, or a kind such as WAV: its values are kept in
// the library only). A track whose file of such a kind is not at its
// location (a drive not mounted, a folder renamed, a file never there)
// fails, whether or not the player ever read the file: E_FAIL, "<location>
// is gone". Refused, the file is as it was and the answer says why:
// kE_DISK_FULL when its disk has no room,
// kE_ACCESSDENIED when it or its folder may not be written, E_FAIL
// otherwise (a file that cannot be read whole, values that do not read
// back, a tag torn by an earlier write that cannot be mended now), or the
// keeper's failure when the write cannot be noted; `reason` tells it with
// the system's words. `journal`: the writer's journal, which notes every
// write, keeps the old bytes of writes in place, and whose entries of the
// file are mended first; none, every write takes the copy, unnoted. `written`: the identity of the
// file as written; `placed`: when the write replaced the file, it holds the file now in place
// exclusively (media_file_lock.h) until the caller recorded the write. A name the track marks as
// its file's name (`nameFromFile`), when it is that name, is no title: the file is left without
// one.
HRESULT writeMediaFile(const StoredTrack& track, const MediaWrite& write,
                       std::string* reason = nullptr, MediaWriteJournal* journal = nullptr,
                       FileIdentity* written = nullptr, MediaFileLock* placed = nullptr);

// Whether a change of the track can be written into its media file, judged
// without reading it (a few file-system calls): S_OK when it has no such file
// there (the write says why) or the file can be read and its folder can take
// the new file; kE_ACCESSDENIED when one of them may not be (a read-only
// folder), E_FAIL otherwise.
HRESULT checkMediaFile(const StoredTrack& track);

// Whether files at `location` carry tags the player writes (by their kind).
bool carriesTags(const std::string& location);
// The media file the track's values go into: the regular file its location
// names (a link followed), when it carries tags; empty when there is none.
std::string taggedFileOf(const StoredTrack& track);
// The copy a write of `file` makes beside it.
std::string mediaWriteCopyOf(const std::string& file);

// Reads the values the player keeps of the tags of `file` into `track`
// (name, artist, album artist, album, genre, composer, comment, year, track
// and disc number and count; not the artwork). A field the file has no tag
// for is cleared; a missing title reads as the file's name (its stem), with
// `nameFromFile` set. False when the file cannot be read whole: the track
// stays as it was.
bool readMediaFile(const std::string& file, StoredTrack* track);

}  // namespace kv::player
