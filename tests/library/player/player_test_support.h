#pragma once
// A stand-in player for one test: an isolated home (with the log file inside
// it), a library folder, the stand-in installed as the process's player and
// the version cache forgotten, and helpers to fill the library.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

#include "library/player/client_player_itunes_win.h"
#include "platform/player/stand_in_player.h"
#include "tests/support/temp_home.h"

namespace kvtest {

class PlayerHome {
public:
    explicit PlayerHome(const std::string& version = "8.2.0.23");
    ~PlayerHome();
    PlayerHome(const PlayerHome&) = delete;
    PlayerHome& operator=(const PlayerHome&) = delete;

    kv::player::StandInPlayer& player() { return *player_; }
    std::shared_ptr<kv::player::StandInPlayer> shared() { return player_; }
    std::string libraryFolder() const { return home_.file("library"); }
    // A path for a file of this test (not created).
    std::string file(const std::string& name) const { return home_.file(name); }

    // A real MP3 at file(name), made by ffmpeg, for a track the player writes
    // (a write to a track whose file is not there is refused); its path.
    std::string mediaFile(const std::string& name);
    // A file track with a title and artist (an MP3 of this test's home that
    // is not there yet is made first); returns its track id.
    std::int32_t addFileTrack(const std::string& path, const std::string& title = "Title",
                              const std::string& artist = "Artist");
    std::int32_t addUrlTrack(const std::string& url, const std::string& title = "Radio");

    // A connected player object the test owns.
    CKivoroClientPlayerPtr connect();

    // Lines of the log file that contain `text`.
    int logCount(const std::string& text) const;
    std::string log() const;

private:
    TempHome home_;
    std::shared_ptr<kv::player::StandInPlayer> player_;
    std::string made_;  // the MP3 mediaFile() copies
};

// An identified-track record with these values, in this order.
using TrackValues = std::vector<std::pair<std::string, std::string>>;
CMusicIDTrackResult trackResult(const TrackValues& values);

// Writes a tiny image file of the given kind ("jpg", "png", "bmp") and
// returns its contents.
std::string writeImage(const std::string& path, const std::string& kind);

}  // namespace kvtest
