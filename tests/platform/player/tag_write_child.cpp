// kv_player_tag_write_child FOLDER TITLE
//
// A process that renames the first track of the stand-in player's library in
// FOLDER to TITLE through the player's automation objects, as the program
// does, for tests that kill it at a step of the media write
// (KV_PLAYER_KILL_POINTS, kill_points.h). Exits with 0 when the player wrote
// the title, 1 when it refused it or cannot be opened, 2 on bad arguments.
#include <cstdio>
#include <string>

#include "platform/player/com_runtime.h"
#include "platform/player/com_text.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/stand_in_player.h"

using namespace kv::player;

namespace {

HRESULT renameFirstTrack(const std::string& title) {
    void* raw = nullptr;
    HRESULT hr = coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
    if (failed(hr)) return hr;
    const auto app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
    ComPtr<IITPlaylist> library;
    ComPtr<IITTrackCollection> tracks;
    ComPtr<IITTrack> track;
    if (failed(hr = app->get_LibraryPlaylist(library.put()))) return hr;
    if (failed(hr = library->get_Tracks(tracks.put()))) return hr;
    if (failed(hr = tracks->get_Item(1, track.put()))) return hr;
    return track->put_Name(ComText::fromUtf8(title));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_player_tag_write_child FOLDER TITLE\n");
        return 2;
    }
    std::string error;
    auto player = StandInPlayer::open(argv[1], &error);
    if (!player) {
        std::fprintf(stderr, "kv_player_tag_write_child: %s\n", error.c_str());
        return 1;
    }
    installComServer(player);
    coInitialize();
    const HRESULT hr = renameFirstTrack(argv[2]);
    coUninitialize();
    installComServer(nullptr);
    player.reset();
    return failed(hr) ? 1 : 0;
}
