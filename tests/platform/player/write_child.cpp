// kv_player_write_child FOLDER TITLE [COVER]
//
// A process that writes into the stand-in player as the program does, for
// the tests that kill it (KV_PLAYER_KILL_POINTS, kill_points.h): it opens
// the player over FOLDER, and through its automation interface gives the
// library's first track the name TITLE and the year 2024 (and the cover
// image COVER) as one set of changes, which the read that follows writes
// and answers. Then it closes the player and exits with 0; 3 when the write
// was refused, 1 when the player cannot be opened, 2 on bad arguments.
#include <cstdio>
#include <string>

#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/stand_in_player.h"

int main(int argc, char** argv) {
    using namespace kv::player;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kv_player_write_child FOLDER TITLE [COVER]\n");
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
            succeeded(tracks->get_Item(1, track.put()))) {
            track->put_Name(ComText::fromUtf8(argv[2]));
            track->put_Year(2024);
            if (argc == 4) track->AddArtworkFromFile(ComText::fromUtf8(argv[3]), nullptr);
            ComText name;
            written = track->get_Name(&name);
        }
    }
    installComServer(nullptr);
    player.reset();
    coUninitialize();
    return succeeded(written) ? 0 : 3;
}
