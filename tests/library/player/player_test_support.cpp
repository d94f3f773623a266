#include "tests/library/player/player_test_support.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/player/com_runtime.h"
#include "platform/win/registry.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "utl/log/syslog.h"

namespace kvtest {

namespace fs = std::filesystem;

PlayerHome::PlayerHome(const std::string& version) {
    fs::create_directories(home_.commonAppData());
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        home_.commonAppData());
    utl::closelog();  // the writer opens this home's log file on the next line
    std::string error;
    player_ = kv::player::StandInPlayer::open(libraryFolder(), &error);
    if (!player_) throw std::runtime_error("cannot open the stand-in player: " + error);
    // Set before installing and before the cache reset, so the first version query by the client
    // reads this value.
    player_->setVersion(version);
    kv::player::installComServer(player_);
    // Drops any version an earlier test cached; otherwise connect() would report that version
    // instead of this one.
    CClientPlayerITunesWin::resetVersionCache();
}

PlayerHome::~PlayerHome() {
    kv::player::installComServer(nullptr);
    CClientPlayerITunesWin::resetVersionCache();
    utl::closelog();
}

std::string PlayerHome::mediaFile(const std::string& name) {
    const std::string path = file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Only the first call runs ffmpeg. Every later name receives a byte copy of the same MP3, so
    // all media files of one home are identical.
    if (made_.empty()) {
        made_ = file("made.mp3");
        if (!gnsdktest::runFfmpeg(gnsdktest::musicFile(3, "wav", 0, 0, 0, 1.0),
                                  {"-c:a", "libmp3lame", "-b:a", "96k"}, made_))
            throw std::runtime_error("ffmpeg made no MP3");
    }
    // Overwriting lets a test ask twice for the same name; the second call replaces the first
    // copy.
    std::filesystem::copy_file(made_, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

std::int32_t PlayerHome::addFileTrack(const std::string& path, const std::string& title,
                                      const std::string& artist) {
    // A track of this test's own MP3 has its file: the player refuses a
    // write to a track whose file is not there.
    std::error_code ec;
    // The rfind(prefix, 0) == 0 test means "starts with". With home "/h", the path
    // "/h/music/a.mp3" yields the name "music/a.mp3" for mediaFile. Paths outside the home,
    // non-MP3 paths and files that already exist are added as given. The error_code stops exists()
    // from throwing; on an error it returns false, so the file is made.
    if (path.rfind(home_.path() + "/", 0) == 0 &&
        std::filesystem::path(path).extension() == ".mp3" && !std::filesystem::exists(path, ec))
        mediaFile(path.substr(home_.path().size() + 1));
    kv::player::NewTrack track;
    track.location = path;
    track.name = title;
    track.artist = artist;
    return player_->addTrack(track);
}

std::int32_t PlayerHome::addUrlTrack(const std::string& url, const std::string& title) {
    kv::player::NewTrack track;
    track.kind = kv::player::kTrackKindURL;
    track.url = url;
    track.name = title;
    return player_->addTrack(track);
}

// Each call builds a new client. It talks to whatever player is installed at that moment.
CKivoroClientPlayerPtr PlayerHome::connect() {
    return CKivoroClientPlayerPtr(new CClientPlayerITunesWin());
}

std::string PlayerHome::log() const {
    return home_.logText();
}

int PlayerHome::logCount(const std::string& text) const {
    return home_.logCount(text);
}

CMusicIDTrackResult trackResult(const TrackValues& values) {
    CMusicIDTrackResult result;
    // Values are set in the vector's order.
    for (const auto& [key, value] : values) result.setValue(juce::String(key), juce::String(value));
    return result;
}

// Writes kind-specific leading bytes followed by a short text body, so readers that sniff the
// header tell the kinds apart. Any other kind gets plain text. The returned bytes let a test
// compare what it later reads back.
std::string writeImage(const std::string& path, const std::string& kind) {
    std::string bytes;
    if (kind == "jpg")
        bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-body";
    else if (kind == "png")
        bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "png-body";
    else if (kind == "bmp")
        bytes = "BM" + std::string("bmp-body");
    else
        bytes = "not an image";
    writeFile(path, bytes);
    return bytes;
}

}  // namespace kvtest
