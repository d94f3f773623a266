/*
 * Reads and writes the player's XML property-list library file and holds it in memory as a
 * LibraryModel of tracks and playlists with lookup indexes. Loading first clears the model, then
 * hands each track and playlist dictionary to trackFromDict or playlistFromDict while the parser
 * runs, and keeps the top-level keys it does not interpret. It then gives missing persistent ids,
 * gathers artwork files, builds the indexes and makes the master playlist list every track.
 * Writing goes the other way in pieces (head, each track, middle, each playlist, tail), which
 * render joins and a streaming writer may send out one at a time in that order. Keys the model
 * does not read stay in each object's `other` dictionary and are written back, so a load followed
 * by render keeps them.
 */
#include "platform/player/library_file.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/player/com_text.h"

namespace kv::player {

const char* const kLibraryFileName = "iTunes Music Library.xml";

namespace fs = std::filesystem;

namespace {

// Top-level key that holds the StoreMark as "<generation>:<16 lower-case hex digits>", read in
// loadFrom and written by libraryFileHead.
const char* const kStoreMarkKey = "Stand-In Store Mark";

// The keys the model reads into fields; everything else stays in `other`.
const char* const kTrackKeys[] = {"Track ID",
                                  "Persistent ID",
                                  "Track Type",
                                  "Location",
                                  "Name",
                                  "Artist",
                                  "Album Artist",
                                  "Album",
                                  "Genre",
                                  "Composer",
                                  "Comments",
                                  "Year",
                                  "Track Number",
                                  "Track Count",
                                  "Disc Number",
                                  "Disc Count",
                                  "Bit Rate",
                                  "Artwork Count",
                                  "Stand-In File Identity",
                                  "Stand-In Name From File",
                                  "Stand-In File Name Was Title"};
// Playlist keys that playlistFromDict reads into fields; any other key is copied into `other` and
// written back unchanged.
const char* const kPlaylistKeys[] = {
    "Name",   "Master",   "Playlist ID", "Playlist Persistent ID", "Parent Persistent ID",
    "Folder", "Podcasts", "Music",       "Playlist Items"};

// Linear scan over a small fixed table; the array reference lets N follow from the table, so both
// tables share this one function.
template <size_t N>
bool isKnownKey(const std::string& key, const char* const (&keys)[N]) {
    for (const char* known : keys)
        if (key == known) return true;
    return false;
}

// The value's text for any type, so an integer key also yields its digits; nullopt only when the
// key is absent.
std::optional<std::string> optionalText(const Plist& dict, const char* key) {
    if (const Plist* value = dict.find(key)) return value->text;
    return std::nullopt;
}

// A value of the file in a note: as written, cut short.
std::string inWords(const Plist& value) {
    // Used only to word the numbersNotHeld notes: containers and truth values get a fixed word,
    // strings are quoted, and other types show their text.
    std::string words;
    switch (value.type) {
        case Plist::Type::True:
            return "true";
        case Plist::Type::False:
            return "false";
        case Plist::Type::Dict:
            return "a dictionary";
        case Plist::Type::Array:
            return "a list";
        case Plist::Type::Data:
            return "data";
        case Plist::Type::String:
            words = "\"" + value.text + "\"";
            break;
        default:
            words = value.text;
    }
    constexpr size_t kLongest = 40;
    // A 50-byte text keeps its first 40 bytes followed by "...".
    if (words.size() > kLongest) {
        size_t cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
        // The loop above moves the cut back over UTF-8 continuation bytes (10xxxxxx), so a
        // multi-byte character is never split.
        words = words.substr(0, cut) + "...";
    }
    return words;
}

// The number of `key` in `dict` as a field holds it (32 bits): an integer,
// or a text of one as some programs write it. False (0 read) where the file
// holds a value a field cannot hold as written, which `notHeld` gets in
// words ("Year 4294969297"): the store is never given another number for it.
bool readNumber(const Plist& dict, const char* key, std::int32_t* into,
                std::vector<std::string>* notHeld) {
    *into = 0;
    // A missing key counts as success with 0, which is why callers treat 0 as "none".
    const Plist* value = dict.find(key);
    if (value == nullptr) return true;
    const std::string& text = value->text;
    // Counts one leading minus sign, so the digit check and the 10-digit limit apply to what
    // follows it.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // At most 10 digits keeps strtoll well inside 64 bits, so the range test below sees the real
    // value: "4294969297" parses and is then rejected as above INT32_MAX. A real such as 2.5 fails
    // here because its type is neither Integer nor String.
    const bool decimal =
        (value->type == Plist::Type::Integer || value->type == Plist::Type::String) &&
        text.size() > digits && text.size() - digits <= 10 &&
        text.find_first_not_of("0123456789", digits) == std::string::npos;
    const long long number = decimal ? std::strtoll(text.c_str(), nullptr, 10) : 0;
    // On rejection the note is added and *into stays 0, so the field reads as none and never as a
    // wrapped or rounded number.
    if (!decimal || number < INT32_MIN || number > INT32_MAX) {
        notHeld->push_back(std::string(key) + " " + inWords(*value));
        return false;
    }
    *into = static_cast<std::int32_t>(number);
    return true;
}

bool boolValue(const Plist& dict, const char* key) {
    const Plist* value = dict.find(key);
    return value && value->isTrue();
}

// Any type not listed, including "File" or an unknown word, becomes kind 1, which trackTypeOfKind
// writes back as "File".
std::int32_t kindFromTrackType(const std::string& type) {
    if (type == "URL") return 3;
    if (type == "Remote") return 5;
    if (type == "CD") return 2;
    if (type == "Device") return 4;
    return 1;
}

const char* trackTypeOfKind(std::int32_t kind) {
    switch (kind) {
        case 2:
            return "CD";
        case 3:
            return "URL";
        case 4:
            return "Device";
        case 5:
            return "Remote";
        default:
            return "File";
    }
}

// The image's index comes from its file name: "2.png" gives 2, while "cover.jpg" or an empty stem
// gives -1; loadFrom also drops 0.
int artworkIndexOf(const fs::path& file) {
    const std::string stem = file.stem().string();
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(stem.c_str());
}

// Scrambles a 64-bit value with shifts, xors and multiplies, so consecutive inputs give
// unrelated-looking outputs; newPersistentId relies on this to spread its sequence.
std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Asks the kernel for 8 random bytes; on a short or failed read it mixes the time, the process id
// and a stack address instead, so two new libraries still differ.
std::uint64_t freshSeed() {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = splitMix(static_cast<std::uint64_t>(std::time(nullptr)) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^
                        reinterpret_cast<std::uintptr_t>(&seed));
    return seed;
}

// The track of `dict`; `notHeld` gets the numbers it cannot hold as written.
StoredTrack trackFromDict(const Plist& dict, std::vector<std::string>* notHeld) {
    // Numbers that fail are collected here first and worded once the track id is known, so each
    // note can name the track.
    StoredTrack track;
    std::vector<std::string> numbers;
    // Only tag fields set a bit in numbersNotHeld; Track ID and Bit Rate pass 0, so a failure
    // there adds a note but no flag.
    const auto number = [&](const char* key, std::int32_t* into, TagFields field) {
        if (!readNumber(dict, key, into, &numbers)) track.numbersNotHeld |= field;
    };
    number("Track ID", &track.trackId, 0);
    if (const Plist* pid = dict.find("Persistent ID"))
        track.persistentId = parsePersistentId(pid->text);
    const std::optional<std::string> location = optionalText(dict, "Location");
    const std::optional<std::string> type = optionalText(dict, "Track Type");
    // Without a Track Type, a Location that is not a local file URL makes the track kind 3
    // ("URL"); kind 1 covers a local file or no location.
    track.kind =
        type ? kindFromTrackType(*type) : (location && locationToPath(*location).empty() ? 3 : 1);
    // Only file tracks get a native path, so for other kinds `location` stays empty and the
    // indexes skip them.
    if (track.kind == 1 && location) track.location = locationToPath(*location);
    track.name = optionalText(dict, "Name");
    track.artist = optionalText(dict, "Artist");
    track.albumArtist = optionalText(dict, "Album Artist");
    track.album = optionalText(dict, "Album");
    track.genre = optionalText(dict, "Genre");
    track.composer = optionalText(dict, "Composer");
    track.comment = optionalText(dict, "Comments");
    number("Year", &track.year, kTagYear);
    number("Track Number", &track.trackNumber, kTagTrackNumber);
    number("Track Count", &track.trackCount, kTagTrackCount);
    number("Disc Number", &track.discNumber, kTagDiscNumber);
    number("Disc Count", &track.discCount, kTagDiscCount);
    number("Bit Rate", &track.bitRate, 0);
    if (const std::optional<std::string> identity = optionalText(dict, "Stand-In File Identity")) {
        FileIdentity parsed;
        // An identity text that does not parse is dropped, leaving fileIdentity empty as if the
        // player had never looked.
        if (parseFileIdentity(*identity, &parsed)) track.fileIdentity = parsed;
    }
    track.nameFromFile = boolValue(dict, "Stand-In Name From File");
    track.fileNameWasTitle = boolValue(dict, "Stand-In File Name Was Title");
    // Known keys are dropped here because their fields are rewritten on save; copying them into
    // `other` as well would write them twice.
    for (const auto& [key, value] : dict.dict) {
        // A location that is no local file (a stream's URL, or a file URL of
        // another host) is kept as it was, so that saving does not lose it.
        const bool keepLocation = key == "Location" && track.location.empty();
        if (keepLocation || !isKnownKey(key, kTrackKeys)) track.other.dict.emplace_back(key, value);
    }
    // Example note: "Year 4294969297 of track 7 \"song\"", where the suffix comes from this
    // track's id and quoted name.
    const Plist* name = dict.find("Name");
    for (const std::string& each : numbers)
        notHeld->push_back(each + " of track " + std::to_string(track.trackId) +
                           (name ? " " + inWords(*name) : std::string()));
    return track;
}

}  // namespace

// A track's dictionary in the file, at depth 2 under its track id.
void appendLibraryTrack(std::string& out, const StoredTrack& track) {
    // Depth 2 is the indentation inside the top-level "Tracks" dictionary.
    constexpr int kDepth = 2;
    // Absent or empty texts and zero numbers are left out, so a field read as none is also written
    // as none.
    auto text = [&out](const char* key, const std::optional<std::string>& value) {
        if (value && !value->empty()) appendPlistString(out, key, *value, kDepth);
    };
    auto number = [&out](const char* key, std::int64_t value) {
        if (value != 0) appendPlistInteger(out, key, value, kDepth);
    };
    // The track's dictionary is keyed by its id in decimal, matching the "Track ID" written inside
    // it.
    out += "\t\t<key>" + std::to_string(track.trackId) + "</key>\n\t\t<dict>\n";
    appendPlistInteger(out, "Track ID", track.trackId, kDepth);
    text("Name", track.name);
    text("Artist", track.artist);
    text("Album Artist", track.albumArtist);
    text("Composer", track.composer);
    text("Album", track.album);
    text("Genre", track.genre);
    // A Location kept in `other` (a stream or another host's URL) is skipped here and written once
    // at the end instead.
    for (const auto& [key, value] : track.other.dict)
        if (key != "Location") appendPlistEntry(out, key, value, kDepth);
    number("Disc Number", track.discNumber);
    number("Disc Count", track.discCount);
    number("Track Number", track.trackNumber);
    number("Track Count", track.trackCount);
    number("Year", track.year);
    number("Bit Rate", track.bitRate);
    text("Comments", track.comment);
    // The count comes from the image files found at load, not from the value read from the file.
    number("Artwork Count", static_cast<std::int64_t>(track.artworkFiles.size()));
    appendPlistString(out, "Persistent ID", formatPersistentId(track.persistentId), kDepth);
    appendPlistString(out, "Track Type", trackTypeOfKind(track.kind), kDepth);
    if (track.fileIdentity)
        appendPlistString(out, "Stand-In File Identity", formatFileIdentity(*track.fileIdentity),
                          kDepth);
    if (track.nameFromFile)
        appendPlistEntry(out, "Stand-In Name From File", Plist::makeBool(true), kDepth);
    if (track.fileNameWasTitle)
        appendPlistEntry(out, "Stand-In File Name Was Title", Plist::makeBool(true), kDepth);
    if (!track.location.empty()) {
        appendPlistString(out, "Location", pathToLocation(track.location), kDepth);
    } else if (const Plist* kept = track.other.find("Location")) {
        appendPlistEntry(out, "Location", *kept, kDepth);
    }
    out += "\t\t</dict>\n";
}

namespace {

// The playlist of `dict`; `notHeld` gets the numbers it cannot hold as
// written.
StoredPlaylist playlistFromDict(const Plist& dict, std::vector<std::string>* notHeld) {
    // A missing name becomes empty text.
    StoredPlaylist playlist;
    playlist.name = optionalText(dict, "Name").value_or("");
    playlist.master = boolValue(dict, "Master");
    std::vector<std::string> numbers;
    // A failed Playlist ID adds a note but sets no flag, since StoredPlaylist has no field for
    // one.
    readNumber(dict, "Playlist ID", &playlist.playlistId, &numbers);
    if (const Plist* pid = dict.find("Playlist Persistent ID"))
        playlist.persistentId = parsePersistentId(pid->text);
    if (const Plist* parent = dict.find("Parent Persistent ID"))
        playlist.parentPersistentId = parsePersistentId(parent->text);
    // Only one special kind is kept: Folder wins over Podcasts, and Podcasts over Music.
    if (boolValue(dict, "Folder"))
        playlist.specialKind = 4;
    else if (boolValue(dict, "Podcasts"))
        playlist.specialKind = 3;
    else if (boolValue(dict, "Music"))
        playlist.specialKind = 6;
    if (const Plist* items = dict.find("Playlist Items")) {
        for (const Plist& item : items->array) {
            std::int32_t id = 0;
            // Items with no Track ID, with 0, or with a number that does not fit are left out of
            // the list.
            if (readNumber(item, "Track ID", &id, &numbers) && id != 0)
                playlist.items.push_back(id);
        }
    }
    for (const auto& entry : dict.dict)
        if (!isKnownKey(entry.first, kPlaylistKeys)) playlist.other.dict.push_back(entry);
    // The playlist is named through inWords so the note quotes it and cuts it short, e.g.
    // "Playlist ID 2.5 of playlist \"Mix\"".
    for (const std::string& each : numbers)
        notHeld->push_back(each + " of playlist " + inWords(Plist::makeString(playlist.name)));
    return playlist;
}

}  // namespace

// A playlist's dictionary in the file, at depth 2 in the playlists' array.
void appendLibraryPlaylist(std::string& out, const StoredPlaylist& playlist) {
    // Depth 2 is the indentation inside the top-level "Playlists" array; Name, Playlist ID and
    // Playlist Persistent ID are always written.
    constexpr int kDepth = 2;
    const Plist yes = Plist::makeBool(true);
    out += "\t\t<dict>\n";
    appendPlistString(out, "Name", playlist.name, kDepth);
    if (playlist.master) appendPlistEntry(out, "Master", yes, kDepth);
    appendPlistInteger(out, "Playlist ID", playlist.playlistId, kDepth);
    appendPlistString(out, "Playlist Persistent ID", formatPersistentId(playlist.persistentId),
                      kDepth);
    // A parent id of 0 means top level and is left out, as on reading.
    if (playlist.parentPersistentId != 0)
        appendPlistString(out, "Parent Persistent ID",
                          formatPersistentId(playlist.parentPersistentId), kDepth);
    for (const auto& [key, value] : playlist.other.dict) appendPlistEntry(out, key, value, kDepth);
    if (playlist.specialKind == 4) appendPlistEntry(out, "Folder", yes, kDepth);
    if (playlist.specialKind == 3) appendPlistEntry(out, "Podcasts", yes, kDepth);
    if (playlist.specialKind == 6) appendPlistEntry(out, "Music", yes, kDepth);
    // Each item is a one-key dictionary at depth 4, inside the array at depth 3.
    if (!playlist.items.empty()) {
        out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (std::int32_t id : playlist.items) {
            out += "\t\t\t\t<dict>\n";
            appendPlistInteger(out, "Track ID", id, 4);
            out += "\t\t\t\t</dict>\n";
        }
        out += "\t\t\t</array>\n";
    }
    out += "\t\t</dict>\n";
}

namespace {

bool readWholeFile(const std::string& path, std::string* out) {
    // Opening at the end lets tellg report the file size before one read of the whole file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(out->data(), size);
    // A short read counts as failure, so a file cut during the read is never parsed.
    return in.gcount() == size;
}

// Accepts either letter case; -1 tells callers the character is not a hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A field not listed here gets an empty key.
const char* libraryFileKeyOf(TagField field) {
    switch (field) {
        case kTagName:
            return "Name";
        case kTagArtist:
            return "Artist";
        case kTagAlbumArtist:
            return "Album Artist";
        case kTagAlbum:
            return "Album";
        case kTagGenre:
            return "Genre";
        case kTagComposer:
            return "Composer";
        case kTagComment:
            return "Comments";
        case kTagYear:
            return "Year";
        case kTagTrackNumber:
            return "Track Number";
        case kTagTrackCount:
            return "Track Count";
        case kTagDiscNumber:
            return "Disc Number";
        case kTagDiscCount:
            return "Disc Count";
    }
    return "";
}

// Only tag values and the two name flags move; ids, kind, location, artwork, file identity, other
// keys and numbersNotHeld of `to` stay.
void copyTagValues(const StoredTrack& from, StoredTrack* to) {
    to->name = from.name;
    to->artist = from.artist;
    to->albumArtist = from.albumArtist;
    to->album = from.album;
    to->genre = from.genre;
    to->composer = from.composer;
    to->comment = from.comment;
    to->year = from.year;
    to->trackNumber = from.trackNumber;
    to->trackCount = from.trackCount;
    to->discNumber = from.discNumber;
    to->discCount = from.discCount;
    to->nameFromFile = from.nameFromFile;
    to->fileNameWasTitle = from.fileNameWasTitle;
}

std::string LibraryModel::xmlPath() const {
    // The file sits at the top of the library folder under the fixed name kLibraryFileName.
    return (fs::path(folder_) / kLibraryFileName).string();
}

std::string LibraryModel::artworkFolder(const StoredTrack& track) const {
    return artworkFolderOf(folder_, track.persistentId);
}

std::string artworkFolderOf(const std::string& folder, std::uint64_t persistentId) {
    return (fs::path(folder) / "Artwork" / formatPersistentId(persistentId)).string();
}

bool LibraryModel::load(const std::string& folder, std::string* error) {
    return loadFrom(folder, nullptr, error);
}

// `bytes` is taken by value so loadFrom can swap it into its own buffer without copying a large
// file.
bool LibraryModel::loadRead(const std::string& folder, std::string bytes, std::string* error) {
    return loadFrom(folder, &bytes, error);
}

bool LibraryModel::loadFrom(const std::string& folder, std::string* read, std::string* error) {
    // Every piece of loaded state is reset first, so a model loaded twice keeps nothing from its
    // first file.
    folder_ = folder;
    tracks_.clear();
    playlists_.clear();
    rootOther_ = Plist::makeDict();
    storeMark.reset();
    numbersNotHeld.clear();
    versionText.clear();
    libraryPersistentId_ = 0;

    std::string xml;
    std::error_code ec;
    // Bytes handed in count as an existing file; otherwise a missing file (or an exists() error)
    // leaves an empty library rather than a failure.
    const bool fileThere = read != nullptr || fs::exists(xmlPath(), ec);
    if (read != nullptr) xml.swap(*read);
    if (fileThere) {
        if (read == nullptr && !readWholeFile(xmlPath(), &xml)) {
            if (error) *error = "cannot read " + xmlPath();
            return false;
        }
        // Tracks and playlists become the model as they are read: a library
        // of 50,000 tracks is never held as a tree of its file.
        Plist root;
        std::string why;
        // Called for each value of the "Tracks" and "Playlists" containers; values that are not
        // dictionaries are ignored.
        const auto take = [this](const std::string& container, std::string, Plist value) {
            if (container == "Tracks" && value.type == Plist::Type::Dict)
                tracks_.push_back(trackFromDict(value, &numbersNotHeld));
            else if (container == "Playlists" && value.type == Plist::Type::Dict)
                playlists_.push_back(playlistFromDict(value, &numbersNotHeld));
        };
        if (!parsePlist(xml, &root, &why, {"Tracks", "Playlists"}, take) ||
            root.type != Plist::Type::Dict) {
            // The parser's reason is used when it gave one; a well-formed file whose root is not a
            // dictionary gets "not a dictionary".
            if (error) *error = xmlPath() + ": " + (why.empty() ? "not a dictionary" : why);
            return false;
        }
        // Releases the file's text before the artwork scan and indexing, since the model now holds
        // what it needs.
        xml = std::string();
        for (const auto& [key, value] : root.dict) {
            if (key == "Tracks" || key == "Playlists") {
                continue;
            } else if (key == "Library Persistent ID") {
                libraryPersistentId_ = parsePersistentId(value.text);
            } else if (key == "Application Version") {
                versionText = value.text;
            } else if (key == kStoreMarkKey) {
                StoreMark mark;
                if (parseStoreMark(value.text, &mark)) storeMark = mark;
            } else if (key != "Music Folder" && key != "Major Version" && key != "Minor Version") {
                rootOther_.dict.emplace_back(key, value);
            }
        }
    }
    // The sequence depends only on the file's own library id and its track count, so loading the
    // same file again hands out the same ids to tracks that lack one.
    idSequence_ = libraryPersistentId_ ^ tracks_.size();
    // A new library is one of its own: no two share an id (nor, through it,
    // the ids of their tracks). A file without one gets the same at every
    // load, and so do its tracks without one.
    if (libraryPersistentId_ == 0 && !fileThere) idSequence_ ^= freshSeed();
    if (libraryPersistentId_ == 0) libraryPersistentId_ = newPersistentId();

    // Artwork lies beside the file, one folder per track.
    for (StoredTrack& track : tracks_) {
        // Persistent ids are given before rebuildIndexes, because persistentIndex_ keys on them.
        if (track.persistentId == 0) track.persistentId = newPersistentId();
        std::vector<std::pair<int, std::string>> files;
        // The error_code overload is used, so a track with no artwork folder simply has no images
        // and the load does not fail.
        for (const auto& entry : fs::directory_iterator(artworkFolder(track), ec)) {
            const int index = artworkIndexOf(entry.path());
            if (index > 0 && entry.is_regular_file())
                files.emplace_back(index, entry.path().string());
        }
        // Sorting pairs puts images in numeric order of index, so 10.jpg comes after 2.png and not
        // before it.
        std::sort(files.begin(), files.end());
        for (auto& file : files) track.artworkFiles.push_back(std::move(file.second));
    }
    // Indexes must be built before master(), which calls trackById below and newPersistentId.
    rebuildIndexes();

    // The master playlist holds every track, in library order.
    StoredPlaylist& library = master();
    // Example: items [3, 9, 1] with tracks 1, 2 and 3 become [3, 1, 2]; 9 names no track and is
    // dropped, and the unlisted track 2 is appended in library order.
    std::unordered_map<std::int32_t, bool> listed;
    for (std::int32_t id : library.items) listed[id] = true;
    std::vector<std::int32_t> kept;
    for (std::int32_t id : library.items)
        if (trackById(id)) kept.push_back(id);
    for (const StoredTrack& track : tracks_)
        if (!listed.count(track.trackId)) kept.push_back(track.trackId);
    library.items = std::move(kept);
    // Playlists get their missing ids last, after the tracks, so newPersistentId can avoid ids the
    // tracks already use.
    for (StoredPlaylist& playlist : playlists_)
        if (playlist.persistentId == 0) playlist.persistentId = newPersistentId();
    return true;
}

std::string formatStoreMark(const StoreMark& mark) {
    char random[17];
    // Lower-case hex, zero-padded to 16 digits: generation 42 with random 0xab gives
    // "42:00000000000000ab".
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(mark.random));
    return std::to_string(mark.generation) + ":" + random;
}

bool parseStoreMark(const std::string& text, StoreMark* mark) {
    const size_t colon = text.find(':');
    // The generation must have 1 to 18 characters, so its digits always fit an int64, and exactly
    // 16 characters must follow the colon.
    if (colon == std::string::npos || colon == 0 || colon > 18 || text.size() - colon - 1 != 16)
        return false;
    const std::string generation = text.substr(0, colon);
    const std::string random = text.substr(colon + 1);
    // Only lower-case hex is accepted, matching what formatStoreMark writes.
    if (generation.find_first_not_of("0123456789") != std::string::npos ||
        random.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    mark->generation = std::strtoll(generation.c_str(), nullptr, 10);
    mark->random = std::strtoull(random.c_str(), nullptr, 16);
    return true;
}

std::string libraryFileHead(const LibraryFileHead& head) {
    // The output ends with the "Tracks" dictionary left open; libraryFileMiddle closes it, so the
    // pieces must be joined in order.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n";
    appendPlistInteger(out, "Major Version", 1, 0);
    appendPlistInteger(out, "Minor Version", 1, 0);
    appendPlistString(out, "Application Version", head.versionText, 0);
    for (const auto& [key, value] : head.rootKeys.dict) appendPlistEntry(out, key, value, 0);
    if (head.storeMark) appendPlistString(out, kStoreMarkKey, formatStoreMark(*head.storeMark), 0);
    // The Music Folder is always derived from the folder given, never from a value read from the
    // file.
    appendPlistString(out, "Music Folder", pathToLocation(head.folder + "/Music/"), 0);
    appendPlistString(out, "Library Persistent ID", formatPersistentId(head.libraryPersistentId),
                      0);
    out += "\t<key>Tracks</key>\n\t<dict>\n";
    return out;
}

std::string libraryFileMiddle() {
    return "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
}

std::string libraryFileTail() {
    return "\t</array>\n</dict>\n</plist>\n";
}

std::uint64_t libraryPersistentIdOfHead(const std::string& xml) {
    // The head, closed where the top level's tracks begin (a key of that
    // name may come first inside another of its values): what a file cut or
    // damaged after it still says.
    constexpr const char* kTracks = "<key>Tracks</key>";
    // Each match is tried as the end of the head; a match inside a nested value leaves that value
    // unclosed, the parse fails and the next match is tried, up to 16 of them.
    size_t tracks = xml.find(kTracks);
    for (int tried = 0; tracks != std::string::npos && tried < 16; ++tried) {
        Plist root;
        // Closing the root dictionary and plist turns the head into a complete document, so the
        // parse does not depend on anything after it.
        if (parsePlist(xml.substr(0, tracks) + "</dict></plist>", &root, nullptr) &&
            root.type == Plist::Type::Dict) {
            const Plist* id = root.find("Library Persistent ID");
            // A Library Persistent ID that is not a string counts as none.
            return id != nullptr && id->type == Plist::Type::String ? parsePersistentId(id->text)
                                                                    : 0;
        }
        tracks = xml.find(kTracks, tracks + 1);
    }
    return 0;
}

std::string LibraryModel::render() const {
    std::string out =
        libraryFileHead({folder_, versionText, libraryPersistentId_, rootOther_, storeMark});
    // The reserve is only an estimate of the bytes per track to limit regrowth; the text grows
    // beyond it if needed.
    out.reserve(tracks_.size() * 700);
    for (const StoredTrack& track : tracks_) appendLibraryTrack(out, track);
    out += libraryFileMiddle();
    for (const StoredPlaylist& playlist : playlists_) appendLibraryPlaylist(out, playlist);
    out += libraryFileTail();
    return out;
}

StoredTrack* LibraryModel::trackById(std::int32_t id) {
    // Dense ids are looked up in the vector, where a stored 0 means none and anything else is
    // position + 1; a miss there falls back to the hash.
    if (id >= 0 && static_cast<size_t>(id) < denseIndex_.size()) {
        const size_t position = denseIndex_[static_cast<size_t>(id)];
        if (position != 0) return &tracks_[position - 1];
    }
    const auto it = trackIndex_.find(id);
    return it == trackIndex_.end() ? nullptr : &tracks_[it->second];
}

StoredTrack* LibraryModel::trackByPersistentId(std::uint64_t id) {
    const auto it = persistentIndex_.find(id);
    // Goes through the track id rather than a position, so a pointer is found only while both
    // indexes agree.
    return it == persistentIndex_.end() ? nullptr : trackById(it->second);
}

StoredTrack* LibraryModel::trackByLocation(const std::string& path) {
    const auto it = locationIndex_.find(path);
    return it == locationIndex_.end() ? nullptr : trackById(it->second);
}

StoredPlaylist* LibraryModel::playlistById(std::int32_t id) {
    // Playlists are found by a linear scan; there are no playlist indexes.
    for (StoredPlaylist& playlist : playlists_)
        if (playlist.playlistId == id) return &playlist;
    return nullptr;
}

StoredPlaylist* LibraryModel::playlistByPersistentId(std::uint64_t id) {
    for (StoredPlaylist& playlist : playlists_)
        if (playlist.persistentId == id) return &playlist;
    return nullptr;
}

StoredPlaylist& LibraryModel::master() {
    for (StoredPlaylist& playlist : playlists_)
        if (playlist.master) return playlist;
    // A new master playlist is hidden and marked as holding all items, and it goes first in the
    // list.
    StoredPlaylist library;
    library.name = "Library";
    library.master = true;
    library.other.set("Visible", Plist::makeBool(false));
    library.other.set("All Items", Plist::makeBool(true));
    playlists_.insert(playlists_.begin(), StoredPlaylist{});
    playlists_.front() = std::move(library);
    StoredPlaylist& created = playlists_.front();
    // Its id is one above every playlist and track id, so it collides with neither.
    std::int32_t highest = 0;
    for (const StoredPlaylist& playlist : playlists_)
        highest = std::max(highest, playlist.playlistId);
    for (const StoredTrack& track : tracks_) highest = std::max(highest, track.trackId);
    created.playlistId = highest + 1;
    created.persistentId = newPersistentId();
    return created;
}

// Pointers and references to tracks got earlier may no longer be valid afterwards, since push_back
// can reallocate tracks_; master() can likewise insert into playlists_.
StoredTrack& LibraryModel::addTrack(StoredTrack track) {
    if (track.trackId == 0) {
        // Starts from the last track's id and the highest playlist id, then steps past any id a
        // track already has.
        std::int32_t highest = 0;
        if (!tracks_.empty()) highest = tracks_.back().trackId;
        for (const StoredPlaylist& playlist : playlists_)
            highest = std::max(highest, playlist.playlistId);
        while (trackById(highest + 1)) ++highest;
        track.trackId = highest + 1;
    }
    // A persistent id that another track already uses is replaced, so persistentIndex_ maps each
    // id to one track.
    if (track.persistentId == 0 || trackByPersistentId(track.persistentId))
        track.persistentId = newPersistentId();
    const std::int32_t id = track.trackId;
    tracks_.push_back(std::move(track));
    indexTrack(tracks_.size() - 1);
    // New tracks go at the end of the master playlist, keeping its library order.
    master().items.push_back(id);
    return tracks_.back();
}

StoredPlaylist& LibraryModel::addPlaylist(StoredPlaylist playlist) {
    // An id of 0 gets one above all playlist and track ids; a nonzero id is kept as given.
    if (playlist.playlistId == 0) {
        std::int32_t highest = 0;
        for (const StoredPlaylist& other : playlists_)
            highest = std::max(highest, other.playlistId);
        for (const StoredTrack& track : tracks_) highest = std::max(highest, track.trackId);
        playlist.playlistId = highest + 1;
    }
    if (playlist.persistentId == 0) playlist.persistentId = newPersistentId();
    playlists_.push_back(std::move(playlist));
    return playlists_.back();
}

std::uint64_t LibraryModel::newPersistentId() {
    std::uint64_t id;
    do {
        // Each call advances the sequence and offsets it by the library id before mixing; ids are
        // skipped when 0 (which means none) or already held by a track or playlist.
        id = splitMix(++idSequence_ + libraryPersistentId_);
    } while (id == 0 || persistentIndex_.count(id) || playlistByPersistentId(id));
    return id;
}

void LibraryModel::rebuildIndexes() {
    // Clears every index, since positions change whenever tracks_ is reordered or shrinks.
    denseIndex_.clear();
    trackIndex_.clear();
    persistentIndex_.clear();
    locationIndex_.clear();
    persistentIndex_.reserve(tracks_.size());
    locationIndex_.reserve(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) indexTrack(i);
}

void LibraryModel::indexTrack(size_t position) {
    const StoredTrack& track = tracks_[position];
    const size_t id = static_cast<size_t>(track.trackId);
    // Ids below 4 x the track count + 4096 go in the vector: with 100 tracks, ids 0 to 4495 are
    // dense. The vector at least doubles when it grows, so adding tracks one by one resizes it
    // rarely.
    if (track.trackId >= 0 && id < 4 * tracks_.size() + 4096) {
        if (id >= denseIndex_.size())
            denseIndex_.resize(std::max(id + 1, denseIndex_.size() * 2), 0);
        denseIndex_[id] = position + 1;
        // Removes a hashed entry for the same id, so lookups never meet an old position through
        // the fallback.
        trackIndex_.erase(track.trackId);
    } else {
        trackIndex_[track.trackId] = position;
    }
    // For a repeated persistent id, the later track overwrites the entry.
    persistentIndex_[track.persistentId] = track.trackId;
    // The first of two tracks of one file is the one a lookup finds.
    if (track.kind == 1 && !track.location.empty())
        locationIndex_.emplace(track.location, track.trackId);
}

std::string pathToLocation(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://localhost";
    if (path.empty() || path[0] != '/') out += '/';
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string locationToPath(const std::string& location) {
    static const std::string kPrefix = "file://localhost";
    if (location.size() < kPrefix.size() ||
        foldPathCase(location.substr(0, kPrefix.size())) != kPrefix)
        return {};
    std::string out;
    for (size_t i = kPrefix.size(); i < location.size(); ++i) {
        const char c = location[i];
        // A '%' not followed by two hex digits is kept as a literal character.
        if (c == '%' && i + 2 < location.size() && hexDigit(location[i + 1]) >= 0 &&
            hexDigit(location[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(location[i + 1]) * 16 + hexDigit(location[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // A drive path is written "/C:/..."; keep it as "C:/...".
    if (out.size() >= 3 && out[0] == '/' && out[2] == ':') out.erase(0, 1);
    return out;
}

std::string foldPathCase(const std::string& path) {
    // Works on UTF-16 units so that each letter in these ranges is one unit that can be shifted by
    // a fixed amount.
    std::u16string text = utf8ToUtf16(path);
    for (char16_t& c : text) {
        // A shift of 32 maps ASCII, Latin-1 (except the multiplication sign U+00D7), Greek
        // U+0391..U+03AB and Cyrillic U+0410..U+042F capitals to their small letters.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
            (c >= 0x391 && c <= 0x3AB) || (c >= 0x410 && c <= 0x42F)) {
            c = static_cast<char16_t>(c + 32);
        } else if (c >= 0x400 && c <= 0x40F) {
            c = static_cast<char16_t>(c + 80);
        } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
                   c != 0x149 && c != 0x17F) {
            // Latin Extended-A pairs: the capital is the even one of a pair
            // in U+0100..U+0137 and U+014A..U+0177, the odd one elsewhere.
            const bool evenCapitals = c < 0x138 || (c >= 0x14A && c < 0x178);
            // Example: U+0100 is even in an even-capital range and becomes U+0101; U+0139 is odd
            // outside them and becomes U+013A.
            const bool upper = evenCapitals ? (c % 2 == 0) : (c % 2 == 1);
            if (upper && c != 0x178) c = static_cast<char16_t>(c + 1);
            // U+0178 is a capital whose small letter lies in Latin-1 (U+00FF), not next to it.
            if (c == 0x178) c = 0xFF;
        }
    }
    return utf16ToUtf8(text);
}

std::string formatPersistentId(std::uint64_t id) {
    char buffer[17];
    // Upper-case and zero-padded, so every id is written as exactly 16 characters, which
    // parsePersistentId requires.
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(id));
    return buffer;
}

std::uint64_t parsePersistentId(const std::string& text) {
    // Any failure gives 0, the same value that means "no id" everywhere in the model.
    if (text.size() != 16) return 0;
    std::uint64_t id = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return 0;
        id = id * 16 + static_cast<std::uint64_t>(digit);
    }
    return id;
}

}  // namespace kv::player
