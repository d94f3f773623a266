// The store's hold through kv_player, where the file system's locks fail
// (the failures come from kv_flock_failing, loaded ahead of the C library
// into kv_player alone, and touch only the hold's file): a lock that a
// signal interrupts is taken up again, so the opening holds the store while
// it is open and no other opening can take itself to be alone with it; where
// no lock can be taken (a network file system without its lock service),
// the opening refuses, says why, and leaves every file of the folder as it
// was, rather than share the store unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/player/stand_in_player.h"
#include "platform/player/store/library_store.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/player_program_run.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// An environment variable set for the programs the test starts, and put
// back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* was = std::getenv(name);
        hadOne_ = was != nullptr;
        if (hadOne_) was_ = was;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (hadOne_)
            setenv(name_, was_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string was_;
    bool hadOne_ = false;
};

std::string valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class StoreHold : public ::testing::Test {
protected:
    StoreHold() {
        setenv("KV_DESKTOP_FILE", home.file("desktop").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", home.file("run").c_str(), 1);
        fs::create_directories(home.file("run"));
        fs::create_directories(home.file("music"));
        fs::create_directories(folder());
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 2.0);
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav, {"-c:a", "flac"}, home.file("music/song.flac")));
        std::string error;
        auto player = StandInPlayer::open(folder(), &error);
        EXPECT_TRUE(player) << error;
        if (player) {
            NewTrack added;
            added.location = home.file("music/song.flac");
            added.name = "song";
            player->addTrack(added);
        }
    }
    ~StoreHold() override {
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KV_NAMESPACE_DIR");
    }

    std::string folder() const { return home.file("lib"); }
    std::string holdFile() const { return folder() + "/Player Library.lock"; }
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.is_regular_file())
                found[entry.path().filename().string()] = kvtest::readFile(entry.path());
        return found;
    }
    // The names of the files that came, went or changed since `before`.
    std::string changedSince(const std::map<std::string, std::string>& before) const {
        std::map<std::string, std::string> now = files();
        std::string changed;
        for (const auto& [name, bytes] : before) {
            const auto it = now.find(name);
            if (it == now.end() || it->second != bytes) changed += " " + name;
            if (it != now.end()) now.erase(it);
        }
        for (const auto& [name, bytes] : now) changed += " " + name + " (new)";
        return changed;
    }

    // kv_player over the folder, its hold's locks failing as `fails` says.
    kvtest::PlayerProgramRun runPlayer(const char* fails,
                                       const kvtest::PlayerProgramStop* stop = nullptr) {
        const ScopedVariable preload("LD_PRELOAD", KV_FLOCK_FAILING);
        // The library comes before libasan.
        const ScopedVariable asan("ASAN_OPTIONS",
                                  valueOf("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        const ScopedVariable failing("KV_FLOCK_FAILS", fails);
        return kvtest::runPlayerProgram(folder(), "play 1\nquit\n", home.file("player.txt"), stop);
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
};

TEST_F(StoreHold, AnInterruptedLockIsTakenUpAgainAndHeld) {
    // While the opening checks the store, another tries to have it alone:
    // 0 where it could, else why not.
    int refused = -1;
    const kvtest::PlayerProgramStop stop{
        "stop:LibraryStore::storeChecked:1", [&] {
            const int fd = ::open(holdFile().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            refused = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            ::close(fd);
        }};
    const kvtest::PlayerProgramRun run = runPlayer("EINTR", &stop);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("cannot"), std::string::npos) << run.output;
    EXPECT_EQ(refused, EWOULDBLOCK) << "0: the opening did not hold the store";
}

TEST_F(StoreHold, WithoutLocksTheOpeningRefusesAndTouchesNothing) {
    const std::map<std::string, std::string> before = files();
    ASSERT_TRUE(before.count(kLibraryStoreName));
    const kvtest::PlayerProgramRun run = runPlayer("ENOLCK");
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("cannot be held against the library's other openings (" +
                              std::string(std::strerror(ENOLCK))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(changedSince(before), "") << run.output;
}

}  // namespace
}  // namespace kv::player
