// The stand-in player killed with SIGKILL at each step of a write (in a
// child process, kv_player_write_child, through KV_PLAYER_KILL_POINTS) and
// right after the write was answered: the next opening finds its library
// agreeing with the file's tags (read back with ffprobe), the library file
// written with them, no "*.kvwrite" copy left in the music folder, no
// journal or staged cover left in the library folder; and a later write of
// another field changes none of it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/player/media_write_journal.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// Files whose names start with `prefix` or end with `suffix` below `folder`.
std::vector<std::string> leftovers(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if ((!prefix.empty() && name.rfind(prefix, 0) == 0) ||
            (!suffix.empty() && name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
            found.push_back(entry.path().string());
    }
    return found;
}

struct Case {
    const char* format;
    bool inPlace;            // a first write gave the tag room: written over itself
    const char* killPoint;   // empty: the child ends normally
    bool fileHoldsTheWrite;  // when the child is gone
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.format << (c.inPlace ? " in place" : "") << " "
        << (*c.killPoint ? c.killPoint : "no kill");
}

class PlayerKilled : public ::testing::TestWithParam<Case> {
protected:
    PlayerKilled() { fs::create_directories(home.file("music")); }

    std::string folder() const { return home.file("lib"); }

    std::shared_ptr<StandInPlayer> open() {
        auto player = StandInPlayer::open(folder());
        EXPECT_TRUE(player);
        return player;
    }

    // Through a player opened here, as the program writes.
    HRESULT writeComment(const std::shared_ptr<StandInPlayer>& player, const std::string& comment) {
        installComServer(player);
        HRESULT answer = kE_FAIL;
        if (ComPtr<IITTrack> track = kvtest::libraryTrackAt(1)) {
            EXPECT_EQ(track->put_Comment(ComText::fromUtf8(comment)), kS_OK);
            ComText read;
            answer = track->get_Comment(&read);
        }
        installComServer(nullptr);
        return answer;
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
};

TEST_P(PlayerKilled, TheNextOpeningFindsTheLibraryAgreeingWithTheFile) {
    const Case& c = GetParam();
    const std::string path = home.file(std::string("music/song.") + c.format);
    const std::string wav = gnsdktest::musicFile(5, "wav", 0, 0, 0, 3.0);
    ASSERT_TRUE(
        gnsdktest::runFfmpeg(wav,
                             {"-metadata", "title=old title", "-metadata", "date=1990", "-c:a",
                              std::string(c.format) == "mp3" ? "libmp3lame" : "aac", "-b:a", "96k"},
                             path));
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "green"));
    {
        auto player = open();
        NewTrack track;
        track.location = path;
        track.name = "old title";
        track.year = 1990;
        player->addTrack(track);
        if (c.inPlace) {
            ASSERT_EQ(writeComment(player, "room"), kS_OK);
        }
    }
    const bool withCover = !c.inPlace;  // a cover outgrows the tag's room
    std::vector<std::string> args = {KV_PLAYER_WRITE_CHILD, folder(), "new title"};
    if (withCover) args.push_back(cover);
    if (*c.killPoint) setenv("KV_PLAYER_KILL_POINTS", c.killPoint, 1);
    kvtest::ChildProcess child(args);
    unsetenv("KV_PLAYER_KILL_POINTS");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), *c.killPoint ? -1 : 0) << "killed at the point, or ended normally";

    auto tags = kvtest::probeTags(path);
    EXPECT_EQ(tags["title"], c.fileHoldsTheWrite ? "new title" : "old title");
    EXPECT_EQ(kvtest::embeddedCover(path).empty(), !(withCover && c.fileHoldsTheWrite));
    {
        auto player = open();
        ASSERT_TRUE(player);
        const auto track = player->trackByLocation(path);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->name, tags["title"]) << "the library agrees with the file";
        EXPECT_EQ(std::to_string(track->year), tags["date"].substr(0, 4));
        EXPECT_EQ(track->artworkFiles.size(), withCover && c.fileHoldsTheWrite ? 1u : 0u);
        for (const std::string& file : track->artworkFiles) EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_NE(kvtest::readFile(player->libraryXmlPath()).find(*track->name), std::string::npos)
            << "the library file holds it";
        EXPECT_TRUE(leftovers(home.file("music"), "", ".kvwrite").empty());
        EXPECT_TRUE(leftovers(folder(), "", ".adding").empty());
        EXPECT_TRUE(leftovers(folder(), kMediaJournalPrefix, "").empty());

        // A later write of another field leaves what the kill left.
        ASSERT_EQ(writeComment(player, "later"), kS_OK);
        tags = kvtest::probeTags(path);
        EXPECT_EQ(tags["title"], c.fileHoldsTheWrite ? "new title" : "old title");
        EXPECT_EQ(tags["comment"], "later");
        EXPECT_EQ(player->trackByLocation(path)->name, tags["title"]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PlayerKilled,
    ::testing::Values(Case{"mp3", false, "after:LibraryStore::intent:1", false},
                      Case{"mp3", false, "after:MediaFile::copyWritten:1", false},
                      Case{"mp3", false, "after:MediaFile::written:1", true},
                      Case{"mp3", false, "after:LibraryStore::values:1", true},
                      Case{"mp3", false, "after:IITTrack::get_Name:1", true},
                      Case{"mp3", false, "", true},
                      Case{"mp3", true, "after:LibraryStore::intent:1", false},
                      Case{"mp3", true, "after:MediaFile::journalEntry:1", false},
                      Case{"mp3", true, "after:MediaFile::writeInPlace:1", true},
                      Case{"mp3", true, "after:MediaFile::written:1", true},
                      Case{"mp3", true, "after:IITTrack::get_Name:1", true},
                      Case{"m4a", false, "after:LibraryStore::intent:1", false},
                      Case{"m4a", false, "after:MediaFile::copyWritten:1", false},
                      Case{"m4a", false, "after:MediaFile::written:1", true},
                      Case{"m4a", false, "after:LibraryStore::values:1", true},
                      Case{"m4a", false, "after:IITTrack::get_Name:1", true},
                      Case{"m4a", false, "", true}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name =
            std::string(info.param.format) + (info.param.inPlace ? "_in_place_" : "_");
        std::string point = *info.param.killPoint ? info.param.killPoint : "no_kill";
        for (char& ch : point)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name + point;
    });

}  // namespace
}  // namespace kv::player
