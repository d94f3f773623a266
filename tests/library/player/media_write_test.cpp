// The program's writer (CClientPlayerITunesWin) and the stand-in player on
// real media files: one write of a track's values replaces its file once,
// whatever it changes (values, cover, comment mark); a file the player cannot
// write fails the write as the program sees it and stays as it was. Files are
// read back with ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "library/player/client_player_itunes_win.h"
#include "tests/library/player/player_test_support.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"

namespace {

namespace fs = std::filesystem;
using kvtest::PlayerHome;

// Counts the files moved into a folder under one name while it lives: each
// replacement of a media file by its written copy is one.
class ReplacementCounter {
public:
    ReplacementCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~ReplacementCounter() {
        if (fd_ >= 0) close(fd_);
    }
    int count() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }
    bool watching() const { return fd_ >= 0; }

private:
    std::string name_;
    int fd_ = -1;
    int count_ = 0;
};

// The bytes of a text as the tag holds it (UTF-16, little-endian).
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

class ClientPlayerMediaWrite : public ::testing::Test {
protected:
    ClientPlayerMediaWrite() { fs::create_directories(home.file("music")); }

    // An MP3 with tags another program wrote, in the player's library with
    // the user's comment.
    std::string addUserFile(const std::string& name) {
        const std::string path = home.file("music/" + name);
        const bool mp3 = fs::path(name).extension() == ".mp3";
        const std::string audio = mp3 ? gnsdktest::musicFile(4, "mp3", 128, 0, 0, 2.0)
                                       : gnsdktest::musicFile(4, "aac", 96, 0, 0, 2.0);
        EXPECT_TRUE(gnsdktest::runFfmpeg(
            audio, {"-map_metadata", "-1", "-c:a", "copy", "-metadata", "title=old title"}, path));
        kv::player::NewTrack track;
        track.location = path;
        track.name = "old title";
        track.comment = "user note";
        home.player().addTrack(track);
        return path;
    }

    CMusicIDTrackResult cleanValues() {
        return kvtest::trackResult({{"TrackTitle", "Clean Title"},
                                    {"TrackArtist", "Clean Artist"},
                                    {"AlbumArtist", "Clean Artist"},
                                    {"AlbumTitle", "Clean Album"},
                                    {"Genre_2", "Jazz"},
                                    {"Year", "1959"},
                                    {"TrackNumber", "4"},
                                    {"TrackCount", "9"},
                                    {"Composer", "Composer"}});
    }

    PlayerHome home;
};

TEST_F(ClientPlayerMediaWrite, OneWriteReplacesTheFileOnceWithEverything) {
    const std::string path = addUserFile("song.mp3");
    const std::string audio = kvtest::audioDigest(path);
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "blue"));
    ReplacementCounter replacements(home.file("music"), "song.mp3");
    ASSERT_TRUE(replacements.watching());
    {
        CKivoroClientPlayerPtr player = home.connect();
        CKivoroPlayerIteratorPtr tracks(player->CreateLibraryIterator());
        tracks->SetTagComments(true);
        ASSERT_TRUE(tracks->SetMediaInfo(1, cleanValues(), juce::String(cover), false));
    }
    EXPECT_EQ(replacements.count(), 1) << "values, cover and comment are one write";
    const auto tags = kvtest::probeTags(path);
    EXPECT_EQ(tags.at("title"), "Clean Title");
    EXPECT_EQ(tags.at("album"), "Clean Album");
    EXPECT_EQ(tags.at("composer"), "Composer");
    EXPECT_EQ(tags.at("track"), "4/9");
    // (ffprobe prints the comment up to its first line break.)
    EXPECT_EQ(tags.at("comment"), "user note\r");
    EXPECT_NE(kvtest::readFile(path).find(utf16("Cleaned by Kivoro!")), std::string::npos);
    EXPECT_EQ(kvtest::embeddedCover(path), kvtest::readFile(cover));
    EXPECT_EQ(kvtest::audioDigest(path), audio);
}

// A write the player refuses answers false to the program, names what the
// player did not write in the log, and leaves the file and the library as
// they were.
struct Refusal {
    const char* name;
    const char* file;
    // Damages the file, or runs the write where the disk takes no more.
    std::function<void(const std::string& path)> prepare;
    bool diskFull;
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class ClientPlayerMediaRefusal : public ClientPlayerMediaWrite,
                                 public ::testing::WithParamInterface<Refusal> {};

TEST_P(ClientPlayerMediaRefusal, FailsTheWriteAndLeavesTheFile) {
    const std::string path = addUserFile(GetParam().file);
    GetParam().prepare(path);
    const std::string bytes = kvtest::readFile(path);
    // A cover of half the song's size: the tag cannot grow in place.
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::writeFile(cover, "\xFF\xD8\xFF\xE0" + std::string(bytes.size() / 2, '\x11')));
    ASSERT_TRUE(home.player().save());
    bool written = true;
    if (GetParam().diskFull) {
        // In a child process whose files cannot grow past the song's size:
        // the copy holds, the tag with its cover does not fit.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = static_cast<rlim_t>(bytes.size()) + 64;
            const rlimit size{limit, limit};
            setrlimit(RLIMIT_FSIZE, &size);
            CKivoroClientPlayerPtr player = home.connect();
            const bool ok = player->SetMediaInfo(path, cleanValues(), juce::String(cover), false);
            _exit(ok ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        written = WEXITSTATUS(status) != 0;
    } else {
        CKivoroClientPlayerPtr player = home.connect();
        written = player->SetMediaInfo(path, cleanValues(), juce::String(cover), false);
        EXPECT_EQ(home.player().trackByLocation(path)->name, "old title");
        EXPECT_GE(home.logCount("CClientPlayerITunesWin::_writeTrackInfo: the player did not write"),
                  1)
            << home.log();
    }
    EXPECT_FALSE(written) << home.log();
    EXPECT_TRUE(kvtest::readFile(path) == bytes) << "the file changed\n" << home.log();
    EXPECT_FALSE(fs::exists(path + ".kvwrite"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPlayerMediaRefusal,
    ::testing::Values(
        Refusal{"not_audio", "song.mp3", [](const std::string& path) {
                    kvtest::writeFile(path, std::string(8192, '\x5A'));
                }, false},
        Refusal{"cut_after_the_tag", "song.mp3", [](const std::string& path) {
                    const std::string bytes = kvtest::readFile(path);
                    kvtest::writeFile(path, bytes.substr(0, 200));
                }, false},
        Refusal{"disk_takes_no_more_mp3", "song.mp3", [](const std::string&) {}, true},
        Refusal{"disk_takes_no_more_m4a", "song.m4a", [](const std::string&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
