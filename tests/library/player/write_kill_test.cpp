// The program's writes into the player when the process dies: a child
// (kv_player_write_burst) writes a round of values into every track of a
// small library of real MP3 files through CClientPlayerITunesWin and the
// stand-in player, and is killed with SIGKILL at several points. Read back
// with ffprobe (not the tag library the player writes with): every file holds
// one round's values whole, never some of one round and some of another;
// every write the child was told succeeded is in its file; the next opening
// finds the library agreeing with every file (the player's store holds what
// it answered), and no "*.kvwrite" copy or journal left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/player/stand_in_player.h"
#include "tests/library/player/write_burst_values.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tags = std::map<std::string, std::string>;

constexpr int kTracks = 10;

// The keys the rounds write, as ffprobe names them; a year compares by its
// first four characters (a reader may add a month).
Tags interesting(const Tags& probed) {
    Tags out;
    for (const char* key :
         {"title", "artist", "album_artist", "album", "genre", "date", "track", "composer"}) {
        const auto it = probed.find(key);
        std::string value = it == probed.end() ? std::string() : it->second;
        if (std::string(key) == "date") value = value.substr(0, 4);
        out[key] = value;
    }
    return out;
}

std::string describe(const Tags& tags) {
    std::ostringstream text;
    for (const auto& [key, value] : tags) text << key << "=" << value << "; ";
    return text.str();
}

class WritesKilled : public ::testing::Test {
protected:
    WritesKilled() {
        fs::create_directories(home.file("music"));
        const std::string source = gnsdktest::musicFile(7, "mp3", 128, 0, 0, 2.0);
        EXPECT_FALSE(source.empty());
        std::vector<kv::player::NewTrack> tracks;
        for (int i = 1; i <= kTracks; ++i) {
            const std::string path = home.file("music/" + std::to_string(i) + ".mp3");
            // Tags another program wrote, as the user's files have them.
            EXPECT_TRUE(gnsdktest::runFfmpeg(
                source,
                {"-map_metadata", "-1", "-c:a", "copy", "-metadata", "title=user title " +
                 std::to_string(i), "-metadata", "artist=user artist", "-metadata", "track=" +
                 std::to_string(i)},
                path));
            kv::player::NewTrack track;
            track.location = path;
            track.name = "user title " + std::to_string(i);
            track.artist = "user artist";
            tracks.push_back(track);
            files.push_back(path);
            states.push_back(0);
            original.push_back(interesting(kvtest::probeTags(path)));
        }
        auto player = kv::player::StandInPlayer::open(folder());
        player->addTracks(tracks);
    }

    std::string folder() const { return home.file("library"); }

    // The round whose values the file holds whole, or -1 when it holds
    // none whole.
    int roundHeldBy(int index, const Tags& tags, int upTo) const {
        if (tags == original[static_cast<size_t>(index)]) return 0;
        for (int round = 1; round <= upTo; ++round)
            if (tags == kvtest::writeBurstTags(round, index + 1)) return round;
        return -1;
    }

    // The positions the child reported written.
    std::set<int> reportedDone(const std::string& report) const {
        std::set<int> done;
        std::istringstream lines(kvtest::readFile(report));
        for (std::string word; lines >> word;) {
            int position = 0;
            if (word == "done" && lines >> position) done.insert(position);
        }
        return done;
    }

    size_t linesIn(const std::string& report) const {
        const std::string text = kvtest::readFile(report);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Runs round `round`; kills the child after it reported `killAfter`
    // tracks and `delay` more (a negative `killAfter` lets it end, or lets
    // the player's `killPoints` end it). Then checks every file and the
    // library file.
    void runRound(int round, int killAfter, std::chrono::microseconds delay,
                  const std::string& killPoints = std::string()) {
        SCOPED_TRACE("round " + std::to_string(round) + ", kill after " +
                     std::to_string(killAfter) + " " + killPoints);
        const std::string report = home.file("report" + std::to_string(round) + ".txt");
        if (!killPoints.empty()) setenv("KV_PLAYER_KILL_POINTS", killPoints.c_str(), 1);
        kvtest::ChildProcess child(
            {KV_PLAYER_WRITE_BURST, folder(), std::to_string(round), report});
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        if (!killPoints.empty()) {
            EXPECT_EQ(child.wait(), -1) << "the kill point ends the child";
        } else if (killAfter >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (linesIn(report) < static_cast<size_t>(killAfter) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(200us);
            std::this_thread::sleep_for(delay);
            child.killHard();
        } else {
            ASSERT_EQ(child.wait(), 0);
        }
        const std::set<int> done = reportedDone(report);
        if (killAfter < 0 && killPoints.empty()) {
            EXPECT_EQ(done.size(), static_cast<size_t>(kTracks)) << kvtest::readFile(report);
        }

        auto library = kv::player::StandInPlayer::open(folder());
        ASSERT_TRUE(library) << "the library file is whole";
        for (int i = 0; i < kTracks; ++i) {
            SCOPED_TRACE(files[static_cast<size_t>(i)]);
            const Tags tags = interesting(kvtest::probeTags(files[static_cast<size_t>(i)]));
            const int held = roundHeldBy(i, tags, round);
            ASSERT_GE(held, 0) << "half written: " << describe(tags);
            if (done.count(i + 1)) {
                EXPECT_EQ(held, round) << "reported written";
            } else {
                EXPECT_TRUE(held == round || held == states[static_cast<size_t>(i)])
                    << "holds round " << held;
            }
            states[static_cast<size_t>(i)] = held;
            // The library holds what the file holds, whenever the child died.
            const auto stored = library->trackByLocation(files[static_cast<size_t>(i)]);
            ASSERT_TRUE(stored);
            int libraryRound = -1;
            for (int r = 0; r <= held; ++r) {
                const std::string title = r == 0 ? "user title " + std::to_string(i + 1)
                                                 : "Title r" + std::to_string(r) + " t" +
                                                       std::to_string(i + 1);
                if (stored->name == title) libraryRound = r;
            }
            EXPECT_EQ(libraryRound, held) << "library title " << stored->name.value_or("(none)");
            EXPECT_FALSE(fs::exists(files[static_cast<size_t>(i)] + ".kvwrite"));
        }
        // The opening replayed what the killed player journalled, and
        // settled the writes it left under way.
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name.rfind("Media Write Journal-", 0), 0u) << entry.path();
        }
    }

    kvtest::TempHome home;
    std::vector<std::string> files;
    std::vector<int> states;  // the round each file holds
    std::vector<Tags> original;
};

TEST_F(WritesKilled, EveryFileHoldsOneRoundWholeAndEveryReportedWrite) {
    ASSERT_EQ(files.size(), static_cast<size_t>(kTracks));
    // Kill points spread over the rounds: before the first track, and after
    // a few tracks with a random delay that lands inside a track's write.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    const int killAfter[] = {0, 2, 5, 8, 3, 7};
    int round = 1;
    for (const int after : killAfter) {
        runRound(round++, after, std::chrono::microseconds(delayUs(random)));
        if (HasFatalFailure()) return;
    }
    runRound(round, -1, 0us);
}

// Once a file's tag has room, the player writes the new one over it in the
// file itself: a kill with the old tag journalled but the file untouched, or
// with the new tag in the file but its entry not yet cleared, leaves one
// round whole in every file and no journal behind.
TEST_F(WritesKilled, AKillInsideAnInPlaceWriteLeavesOneRoundWhole) {
    ASSERT_EQ(files.size(), static_cast<size_t>(kTracks));
    // The first round gives every tag the padding the later ones fit in.
    runRound(1, -1, 0us);
    if (HasFatalFailure()) return;
    const char* const points[] = {"after:MediaFile::journalEntry:1", "after:MediaFile::journalEntry:4",
                                  "after:MediaFile::writeInPlace:1", "after:MediaFile::writeInPlace:6"};
    int round = 2;
    for (const char* point : points) {
        runRound(round++, -1, 0us, point);
        if (HasFatalFailure()) return;
    }
    runRound(round, -1, 0us);
}

}  // namespace
