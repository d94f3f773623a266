#include "tests/app/e2e/large_library.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tools/kv_page_script/page_payloads.h"

namespace kvtest {

namespace {

namespace fs = std::filesystem;

// Hard links per folder of the undropped tracks, as a library spreads them.
constexpr int kFolderFiles = 500;

// Stores the reason only when a receiver was given, and returns false so callers can write `return
// fail(...)`.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

struct DroppedTags {
    std::string title, artist, album;
    int number = 0;
};

// The tags of dropped file i: the catalogue knows the found ones by their
// title and artist; the others name nothing it knows.
DroppedTags droppedTags(int i, const LargeLibraryShape& shape) {
    // Found files take the lowest indices. For example, with `foundFiles` 1000, file 1500 is a
    // stray with track number 0.
    if (i >= shape.foundFiles)
        return {"Stray " + std::to_string(i), "Nobody Known", "Loose Ends", 0};
    // With `kAlbumTracks` 10, file 23 lands in album 2 as "Tune 23" by "Artist 2", track 4.
    const int album = i / LargeLibraryShape::kAlbumTracks;
    return {"Tune " + std::to_string(i), "Artist " + std::to_string(album),
            "album " + std::to_string(album) + " (rip)", i % LargeLibraryShape::kAlbumTracks + 1};
}

bool writeTags(const std::string& path, const DroppedTags& tags) {
    TagLib::MPEG::File file(path.c_str());
    if (!file.isValid()) return false;
    // Passing true creates an ID3v2 tag when the file has none.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
    tag->setArtist(TagLib::String(tags.artist, TagLib::String::UTF8));
    tag->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
    tag->setTrack(static_cast<unsigned>(tags.number));
    // Saves only the ID3v2 tag.
    return file.save(TagLib::MPEG::File::ID3v2);
}

std::string catalogueDescription(const LargeLibraryShape& shape) {
    std::string albums;
    // Groups the found files into albums of `kAlbumTracks`, and the last album may be shorter.
    // With `foundFiles` 25, albums 0 and 1 hold ten tracks each and album 2 holds tracks 20 to 24.
    // With `foundFiles` 0 the albums array is empty.
    for (int first = 0; first < shape.foundFiles; first += LargeLibraryShape::kAlbumTracks) {
        const int album = first / LargeLibraryShape::kAlbumTracks;
        std::string tracks;
        for (int i = first; i < std::min(shape.foundFiles, first + LargeLibraryShape::kAlbumTracks);
             ++i) {
            const DroppedTags tags = droppedTags(i, shape);
            if (!tracks.empty()) tracks += ", ";
            // Numbers and titles come from `droppedTags`, the same values `writeTags` puts in the
            // files.
            tracks += "{\"number\": " + std::to_string(tags.number) +
                      ", \"title\": " + pagescript::quoted(tags.title) + "}";
        }
        if (!albums.empty()) albums += ",\n";
        albums += "{\"title\": " + pagescript::quoted("Album " + std::to_string(album)) +
                  ", \"artist\": " + pagescript::quoted("Artist " + std::to_string(album)) +
                  ", \"date\": \"2001\", \"genre\": 1, \"tracks\": [" + tracks + "]}";
    }
    return "{\"genres\": [{\"id\": 1, \"names\": {\"eng\": [\"Rock\"]}}],\n\"albums\": [\n" +
           albums + "\n]}\n";
}

}  // namespace

bool writeLargeLibrary(const std::string& folder, const LargeLibraryShape& shape,
                       LargeLibrary* library, std::string* error) {
    library->libraryFolder = folder + "/player";
    library->dropFolder = library->libraryFolder + "/Music/Drop";
    std::error_code ec;
    fs::create_directories(library->dropFolder, ec);
    fs::create_directories(folder + "/audio", ec);
    if (ec) return fail(error, "cannot create the folders below " + folder);

    // One second of music: enough to decode and fingerprint, little to read.
    const std::string music = gnsdktest::musicFile(31, "mp3", 64, 0, 0, 1.0);
    const std::string base = folder + "/audio/base.mp3";
    // By default `copy_file` fails when the target exists, so the folder must not already hold
    // audio/base.mp3.
    if (music.empty() || !fs::copy_file(music, base, ec))
        return fail(error, "cannot make the short MP3 (ffmpeg)");

    std::vector<kv::player::NewTrack> tracks;
    tracks.reserve(static_cast<size_t>(shape.tracks));
    for (int i = 0; i < shape.tracks; ++i) {
        kv::player::NewTrack track;
        // The first `droppedFiles` indices become the drop; the rest become library tracks.
        if (i < shape.droppedFiles) {
            const DroppedTags tags = droppedTags(i, shape);
            char name[32];
            // Zero-padded to five digits, e.g. index 42 gives track-00042.mp3.
            std::snprintf(name, sizeof name, "/track-%05d.mp3", i);
            track.location = library->dropFolder + name;
            if (!fs::copy_file(base, track.location, ec) || !writeTags(track.location, tags))
                return fail(error, "cannot write " + track.location);
            track.name = tags.title;
            track.artist = tags.artist;
            track.album = tags.album;
            track.trackNumber = tags.number;
            track.genre = "Rock";
        } else {
            // Spreads tracks across numbered folders, e.g. track 1234 goes to folder 2.
            const std::string sub =
                library->libraryFolder + "/Music/Library/" + std::to_string(i / kFolderFiles);
            fs::create_directories(sub, ec);
            track.location = sub + "/piece-" + std::to_string(i) + ".mp3";
            // Shared bytes: only the dropped files are ever written.
            if (::link(base.c_str(), track.location.c_str()) != 0 &&
                !fs::copy_file(base, track.location, ec))
                return fail(error, "cannot write " + track.location);
            track.name = "Piece " + std::to_string(i);
            // A band spans 120 tracks and a record spans 12, with numbers 1 to 12 and years 1970
            // to 2019.
            track.artist = "Band " + std::to_string(i / 120);
            track.album = "Record " + std::to_string(i / 12);
            track.trackNumber = i % 12 + 1;
            track.year = 1970 + i % 50;
            track.genre = "Jazz";
        }
        track.bitRate = 64;
        tracks.push_back(std::move(track));
    }
    std::string playerError;
    // The player is opened only after every file is on disk, then given all the tracks in one
    // call.
    const auto player = kv::player::StandInPlayer::open(library->libraryFolder, &playerError);
    if (!player) return fail(error, "no player library: " + playerError);
    player->addTracks(tracks);

    std::string reason;
    // The catalogue is described from the same shape, so its albums match the tags of the found
    // files; its location goes to `catalogueJson`.
    if (!gnsdk::buildCatalogue(catalogueDescription(shape), folder, &library->catalogueJson,
                               &reason))
        return fail(error, "no catalogue: " + reason);
    return true;
}

}  // namespace kvtest
