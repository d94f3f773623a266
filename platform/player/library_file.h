#pragma once
// The player's XML library file "iTunes Music Library.xml", which the
// stand-in player writes from its store (library_store.h) for other programs
// and takes an older library from at its first opening: a property list
// with a "Tracks" dictionary keyed by track id and a "Playlists" array whose
// master playlist "Library" lists every track in library order. Beside it,
// the folder "Artwork" has one sub-folder per track (named by its persistent
// id) holding the track's cover images as 1.jpg, 2.png, ...
//
// Locations are stored as the player stores them, "file://localhost" and the
// percent-escaped path; in memory a file track keeps its native path. A
// location that is no local file URL (a stream, another host) is kept as it
// was read.
//
// Not thread-safe: a LibraryModel belongs to its owner.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/player/file_identity.h"
#include "platform/player/plist.h"
#include "platform/player/tag_fields.h"

namespace kv::player {

extern const char* const kLibraryFileName;  // "iTunes Music Library.xml"

struct StoredTrack {
    std::int32_t trackId = 0;
    std::uint64_t persistentId = 0;
    std::int32_t kind = 1;  // TrackKind
    std::string location;   // native path of a file track; empty otherwise
    std::optional<std::string> name, artist, albumArtist, album, genre, composer, comment;
    // The name is the file's name, shown because the file has no title: a
    // write of it leaves the file without one ("Stand-In Name From File" in
    // the library file).
    bool nameFromFile = false;
    // The last time the track's name was its file's name, the file held it
    // as its title ("Stand-In File Name Was Title"): a later write of that
    // name gives the file its title back, where one of a file that had none
    // leaves it without.
    bool fileNameWasTitle = false;
    std::int32_t year = 0, trackNumber = 0, trackCount = 0, discNumber = 0, discCount = 0;
    std::int32_t bitRate = 0;
    std::vector<std::string> artworkFiles;  // paths of the cover images, in order
    // The media file as the player last read or wrote it; none when it never
    // looked (a library from before it kept this). Kept in the library file
    // under "Stand-In File Identity", a key of the stand-in's own.
    std::optional<FileIdentity> fileIdentity;
    Plist other = Plist::makeDict();  // keys kept as they were read
    // The fields whose number in the library file no field can hold as
    // written (LibraryModel::numbersNotHeld): read as none.
    TagFields numbersNotHeld = 0;
};

// The library file's key of a tag field ("Comments" for kTagComment).
const char* libraryFileKeyOf(TagField field);

// The tag values of `from` (name ... disc count, and whether the name is the
// file's) into `to`; its ids, location, artwork and file identity stay.
void copyTagValues(const StoredTrack& from, StoredTrack* to);

struct StoredPlaylist {
    std::int32_t playlistId = 0;
    std::uint64_t persistentId = 0;
    std::uint64_t parentPersistentId = 0;  // 0: top level
    std::string name;
    bool master = false;
    std::int32_t specialKind = 0;     // SpecialKind
    std::vector<std::int32_t> items;  // track ids in playlist order
    Plist other = Plist::makeDict();
};

// The state of the store a library file was written from: the store's
// generation (its count of changes the file shows) and the random mark that
// generation was given, so that two states of one generation (a store that
// went back and changed again, and a copy of it from before) never look
// alike. In the library file under "Stand-In Store Mark", a key of the
// stand-in's own, as "<generation>:<mark in hex>".
struct StoreMark {
    std::int64_t generation = 0;
    std::uint64_t random = 0;
    bool operator==(const StoreMark& o) const {
        return generation == o.generation && random == o.random;
    }
    bool operator!=(const StoreMark& o) const { return !(*this == o); }
};
std::string formatStoreMark(const StoreMark& mark);
bool parseStoreMark(const std::string& text, StoreMark* mark);

class LibraryModel {
public:
    // Loads the library file of `folder`. A missing file gives an empty
    // library (with its master playlist); an unreadable or malformed one
    // fails with the reason.
    bool load(const std::string& folder, std::string* error);
    // The same with the library file's bytes read already (through a
    // descriptor whose file is known).
    bool loadRead(const std::string& folder, std::string bytes, std::string* error);
    // The library file's text.
    std::string render() const;

    const std::string& folder() const { return folder_; }
    std::string xmlPath() const;
    std::string artworkFolder(const StoredTrack& track) const;
    std::string versionText;  // "Application Version" of the file
    std::uint64_t libraryPersistentId() const { return libraryPersistentId_; }
    // The top level's keys the model does not read, as they were read.
    const Plist& rootKeys() const { return rootOther_; }
    Plist& rootKeys() { return rootOther_; }
    // The store the file was written from; none for a file no store wrote.
    std::optional<StoreMark> storeMark;
    // The numbers of the file a field (32 bits) cannot hold as written: one
    // beyond that range, a real, a truth value, a text that is no number.
    // Each read as none; in words, in file order ("Year 4294969297 of track
    // 7 \"song\"").
    std::vector<std::string> numbersNotHeld;

    std::vector<StoredTrack>& tracks() { return tracks_; }
    const std::vector<StoredTrack>& tracks() const { return tracks_; }
    std::vector<StoredPlaylist>& playlists() { return playlists_; }
    const std::vector<StoredPlaylist>& playlists() const { return playlists_; }

    StoredTrack* trackById(std::int32_t id);
    StoredTrack* trackByPersistentId(std::uint64_t id);
    // The file track whose location is exactly `path` (file systems here
    // tell letter case apart: two paths that differ only in case are two
    // files).
    StoredTrack* trackByLocation(const std::string& path);
    StoredPlaylist* playlistById(std::int32_t id);
    StoredPlaylist* playlistByPersistentId(std::uint64_t id);
    StoredPlaylist& master();

    // Adds a track (ids are assigned when 0) at the end of the library.
    StoredTrack& addTrack(StoredTrack track);
    StoredPlaylist& addPlaylist(StoredPlaylist playlist);
    std::uint64_t newPersistentId();

private:
    bool loadFrom(const std::string& folder, std::string* read, std::string* error);
    void rebuildIndexes();
    void indexTrack(size_t position);

    std::string folder_;
    std::uint64_t libraryPersistentId_ = 0;
    std::uint64_t idSequence_ = 0;
    Plist rootOther_ = Plist::makeDict();
    std::vector<StoredTrack> tracks_;
    std::vector<StoredPlaylist> playlists_;
    // Track id -> position: the ids the library gives out are dense (1, 2,
    // 3, ...) and looked up on every call, so they are a vector (position +
    // 1, 0 for none); ids far beyond the library's size, as a foreign file
    // may have them, are hashed.
    std::vector<size_t> denseIndex_;
    std::unordered_map<std::int32_t, size_t> trackIndex_;
    std::unordered_map<std::uint64_t, std::int32_t> persistentIndex_;
    std::unordered_map<std::string, std::int32_t> locationIndex_;  // file tracks only
};

// The library file's text in pieces, for a writer that streams a large
// library: the head (up to the tracks), each track, the middle (between the
// tracks and the playlists), each playlist, and the tail.
struct LibraryFileHead {
    std::string folder;  // its "Music Folder" is the folder's "Music"
    std::string versionText;
    std::uint64_t libraryPersistentId = 0;
    Plist rootKeys = Plist::makeDict();
    std::optional<StoreMark> storeMark;
};
std::string libraryFileHead(const LibraryFileHead& head);
void appendLibraryTrack(std::string& out, const StoredTrack& track);
std::string libraryFileMiddle();
void appendLibraryPlaylist(std::string& out, const StoredPlaylist& playlist);
std::string libraryFileTail();
// The library persistent id a library file names before its tracks, as its
// head is written: read even where the file is cut or damaged after that
// (a library file that does not load); 0 when it names none there.
std::uint64_t libraryPersistentIdOfHead(const std::string& xml);

// "file://localhost" + the escaped path, and back; the decoder answers empty
// for anything that is not a local file URL.
std::string pathToLocation(const std::string& path);
std::string locationToPath(const std::string& location);
// Lower-cased UTF-8 (ASCII letters and the Latin-1 / Latin Extended-A
// letters that have a single-char case), for what compares regardless of
// case: file name extensions and URL schemes, never paths.
std::string foldPathCase(const std::string& path);

// The folder of a track's cover images in the library folder `folder`:
// "Artwork/<persistent id>".
std::string artworkFolderOf(const std::string& folder, std::uint64_t persistentId);

std::string formatPersistentId(std::uint64_t id);          // 16 upper-case hex digits
std::uint64_t parsePersistentId(const std::string& text);  // 0 when not 16 hex digits

}  // namespace kv::player
