// kv_player_write_child FOLDER TITLE [COVER]
// kv_player_write_child FOLDER [--track N] [--name X] [--artist X] [--year N]
//                              [--cover FILE] [--folder NAME --playlist NAME]
//                              [--save yes]
//
// A process that writes into the stand-in player as the program does, for
// the tests that kill it (KV_PLAYER_KILL_POINTS, kill_points.h): it opens
// the player over FOLDER, and through its automation interface gives the
// library's track N (1 by default) the values asked for as one set of
// changes, which the read of its name that follows writes and answers. The
// first form gives the first track the name TITLE and the year 2024 (and
// the cover image COVER). With --folder and --playlist it then makes the
// folder and the playlist in it, as the program makes its clean-up
// playlists, and adds the track's file to it. With --save it then writes the
// library file at once, as the player does when writes pause, and reads the
// track's name once more (the kill point "after:IITTrack::get_Name:2" is
// right after that save). Then it closes the player and
// exits with 0; 3 when a write was refused, 1 when the player cannot be
// opened, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/stand_in_player.h"

namespace {

using namespace kv::player;

struct Wanted {
    int track = 1;
    std::optional<std::string> name, artist, cover, folder, playlist;
    std::optional<int> year;
    bool save = false;
};

bool parse(int argc, char** argv, Wanted* wanted) {
    if (argc < 2) return false;
    if (argc >= 3 && argv[2][0] != '-') {
        if (argc > 4) return false;
        wanted->name = argv[2];
        wanted->year = 2024;
        if (argc == 4) wanted->cover = argv[3];
        return true;
    }
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--track")
            wanted->track = std::atoi(value.c_str());
        else if (option == "--name")
            wanted->name = value;
        else if (option == "--artist")
            wanted->artist = value;
        else if (option == "--year")
            wanted->year = std::atoi(value.c_str());
        else if (option == "--cover")
            wanted->cover = value;
        else if (option == "--folder")
            wanted->folder = value;
        else if (option == "--playlist")
            wanted->playlist = value;
        else if (option == "--save")
            wanted->save = value == "yes";
        else
            return false;
    }
    return wanted->folder.has_value() == wanted->playlist.has_value();
}

// The set of changes, written by the read that ends it.
HRESULT writeTrack(IITTrack* track, const Wanted& wanted) {
    if (wanted.name) track->put_Name(ComText::fromUtf8(*wanted.name));
    if (wanted.artist) track->put_Artist(ComText::fromUtf8(*wanted.artist));
    if (wanted.year) track->put_Year(*wanted.year);
    if (wanted.cover) track->AddArtworkFromFile(ComText::fromUtf8(*wanted.cover), nullptr);
    ComText name;
    return track->get_Name(&name);
}

// The folder, the playlist inside it, and the track's file in the playlist.
HRESULT makePlaylist(IiTunes* app, IITTrack* track, const Wanted& wanted) {
    ComPtr<IITSourceCollection> sources;
    ComPtr<IITSource> library;
    ComPtr<IITPlaylist> folder, playlist;
    ComPtr<IITUserPlaylist> folderUser, playlistUser;
    ComPtr<IITFileOrCDTrack> file;
    ComText location;
    if (failed(app->get_Sources(sources.put())) || failed(sources->get_Item(1, library.put())) ||
        failed(app->CreateFolderInSource(ComText::fromUtf8(*wanted.folder), library.get(),
                                         folder.put())) ||
        failed(queryInterface(folder.get(), &folderUser)) ||
        failed(folderUser->CreatePlaylist(ComText::fromUtf8(*wanted.playlist), playlist.put())) ||
        failed(queryInterface(playlist.get(), &playlistUser)) ||
        failed(queryInterface(track, &file)) || failed(file->get_Location(&location)))
        return kE_FAIL;
    std::vector<ComText> files;
    files.push_back(std::move(location));
    return playlistUser->AddFiles(files);
}

}  // namespace

int main(int argc, char** argv) {
    Wanted wanted;
    if (!parse(argc, argv, &wanted)) {
        std::fprintf(stderr,
                     "usage: kv_player_write_child FOLDER TITLE [COVER]\n"
                     "       kv_player_write_child FOLDER [--track N] [--name X] [--artist X] "
                     "[--year N] [--cover FILE] [--folder NAME --playlist NAME] [--save yes]\n");
        return 2;
    }
    std::string error;
    std::shared_ptr<StandInPlayer> player = StandInPlayer::open(argv[1], &error);
    if (!player) {
        std::fprintf(stderr, "kv_player_write_child: %s\n", error.c_str());
        return 1;
    }
    coInitialize();
    installComServer(player);
    HRESULT written = kE_FAIL;
    {
        void* raw = nullptr;
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
        ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
        ComPtr<IITPlaylist> library;
        ComPtr<IITTrackCollection> tracks;
        ComPtr<IITTrack> track;
        if (app && succeeded(app->get_LibraryPlaylist(library.put())) &&
            succeeded(library->get_Tracks(tracks.put())) &&
            succeeded(tracks->get_Item(wanted.track, track.put()))) {
            written = writeTrack(track.get(), wanted);
            if (succeeded(written) && wanted.folder)
                written = makePlaylist(app.get(), track.get(), wanted);
            if (succeeded(written) && wanted.save) {
                if (!player->save()) written = kE_FAIL;
                ComText name;
                track->get_Name(&name);
            }
        }
    }
    installComServer(nullptr);
    player.reset();
    coUninitialize();
    return succeeded(written) ? 0 : 3;
}
