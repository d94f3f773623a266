#include "tests/engine/cleanup/cleanup_world.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/utils/kivoro_utils.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "library/importer/itunes_importer.h"
#include "tests/platform/gnsdk/audio_fixtures.h"

namespace kvtest {

namespace fs = std::filesystem;

// Every call counts as a request, failures included. An address in both maps is treated as cut
// off, because cutOff is checked first: its bytes are written, then 56 is returned with a reset
// error. An unknown address gives 404, and a known one gives 0 if the file was written, else 1.
int CoverServer::get(const std::string& address, const std::string& destPath, std::string* error) {
    ++requests;
    const auto cut = cutOff.find(address);
    if (cut != cutOff.end()) {
        writeFile(destPath, cut->second);
        if (error) *error = "connection reset by peer";
        return 56;
    }
    const auto found = images.find(address);
    if (found == images.end()) {
        if (error) *error = "404 not found";
        return 404;
    }
    return writeFile(destPath, found->second) ? 0 : 1;
}

CleanupWorld::CleanupWorld(const std::string& playerVersion) : home(playerVersion) {
    fs::create_directories(home.file("music"));
    db = std::make_unique<SQLiteDB>(juce::String(home.file("data/CleanupDB")));
    // The fetcher is global, so it points at this world's covers until the destructor clears it.
    KivoroUtils::setHttpFetcher(&covers);
    dropFilter.loadAllowedExtensions("");
}

CleanupWorld::~CleanupWorld() {
    // Cleared so that no fetch after this world is gone reaches the destroyed covers.
    KivoroUtils::setHttpFetcher(nullptr);
}

std::string CleanupWorld::addUserFile(const UserTrack& track) {
    // Every user file is encoded from the same generated source, so files differ only in their
    // tags and container.
    const std::string wav = gnsdktest::musicFile(7, "wav", 0, 0, 0, 2.0);
    const std::string path = home.file("music/" + track.name + "." + track.format);
    std::vector<std::string> args;
    auto meta = [&](const std::string& key, const std::string& value) {
        // Empty values add no option, which is how an empty field ends up missing from the file.
        if (value.empty()) return;
        args.push_back("-metadata");
        args.push_back(key + "=" + value);
    };
    meta("title", track.title);
    meta("artist", track.artist);
    meta("album", track.album);
    meta("genre", track.genre);
    meta("album_artist", track.albumArtist);
    // For example, number 3 with count 12 gives "3/12", count 0 gives "3", and number 0 gives "",
    // which meta then drops.
    const auto inSet = [](int number, int count) {
        if (number <= 0) return std::string();
        return std::to_string(number) + (count > 0 ? "/" + std::to_string(count) : "");
    };
    meta("track", inSet(track.trackNumber, track.trackCount));
    meta("disc", inSet(track.discNumber, track.discCount));
    if (track.year > 0) meta("date", std::to_string(track.year));
    meta("encoded_by", "SomeRipper 2.1");
    // An MP3 carries both an ID3v1 tag and an ID3v2 tag of the requested version; any other format
    // is encoded as AAC.
    if (track.format == "mp3") {
        for (const char* a : {"-c:a", "libmp3lame", "-b:a", "96k", "-write_id3v1", "1"})
            args.push_back(a);
        args.push_back("-id3v2_version");
        args.push_back(std::to_string(track.id3v2Version));
    } else {
        for (const char* a : {"-c:a", "aac", "-b:a", "64k"}) args.push_back(a);
    }
    // On an encoding failure the empty path is returned and the player is not told of the track.
    if (!gnsdktest::runFfmpeg(wav, args, path)) return std::string();
    kv::player::NewTrack added;
    added.location = path;
    if (!track.title.empty()) added.name = track.title;
    if (!track.artist.empty()) added.artist = track.artist;
    if (!track.album.empty()) added.album = track.album;
    if (!track.genre.empty()) added.genre = track.genre;
    if (!track.albumArtist.empty()) added.albumArtist = track.albumArtist;
    added.trackNumber = track.trackNumber;
    // A count is kept only with a number, matching the file, where inSet drops the count along
    // with a missing number.
    added.trackCount = track.trackNumber > 0 ? track.trackCount : 0;
    added.discNumber = track.discNumber;
    added.discCount = track.discNumber > 0 ? track.discCount : 0;
    added.year = track.year;
    home.player().addTrack(added);
    return path;
}

void CleanupWorld::import() {
    CKivoroItunesImporter importer(-1, *this);
    importer.startImport();
}

void CleanupWorld::makeIndex(bool withFile) {
    ItunesTracks::Environment environment;
    const juce::String xml = withFile ? juce::String(home.player().libraryXmlPath())
                                      : juce::String(home.file("no-library.xml"));
    environment.findLibraryFile = [xml] { return xml; };
    // Each call opens a new connection and hands its ownership to the caller.
    environment.connectedPlayer = [this] { return home.connect().release(); };
    index = std::make_unique<ItunesTracks>(environment);
}

CKivoroClientPlayer* CleanupWorld::GetConnectedPlayer() {
    // Returns null while disconnected; otherwise each call gives a fresh connection the caller
    // owns, wrapped when wrapPlayer is set.
    if (!playerConnected) return nullptr;
    CKivoroClientPlayer* player = home.connect().release();
    return wrapPlayer && player != nullptr ? wrapPlayer(player) : player;
}

bool CleanupWorld::getBoolPreference(const juce::String& key) {
    const auto found = preferences.find(key.toStdString());
    // A key never set reads as false.
    return found != preferences.end() && found->second;
}

bool CleanupWorld::sendMessage(const juce::String& message, const juce::String& payload) {
    PageMessage sent{message.toStdString(), payload.toStdString()};
    {
        std::lock_guard<std::mutex> hold(lock_);
        sent_.push_back(sent);
    }
    // The callback runs after the lock is released, so it may call messages() or clearMessages()
    // without deadlocking on the non-recursive mutex.
    if (onSend) onSend(sent);
    return true;
}

bool CleanupWorld::popMessage(juce::String& message, juce::String& payload) {
    std::lock_guard<std::mutex> hold(lock_);
    // Messages come out in the order receive queued them, and pops counts only successful pops.
    if (received_.empty()) return false;
    message = juce::String::fromUTF8(received_.front().message.c_str());
    payload = juce::String::fromUTF8(received_.front().payload.c_str());
    received_.erase(received_.begin());
    ++pops;
    return true;
}

void CleanupWorld::receive(const std::string& message, const std::string& payload) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back({message, payload});
}

std::vector<PageMessage> CleanupWorld::messages(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<PageMessage> out;
    for (const PageMessage& m : sent_)
        if (m.message == name) out.push_back(m);
    return out;
}

std::vector<PageMessage> CleanupWorld::allMessages() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
}

void CleanupWorld::clearMessages() {
    std::lock_guard<std::mutex> hold(lock_);
    sent_.clear();
}

const Reach kReaches[3] = {
    {"persistent ids", "8.2.0.23", true},
    {"positions", "7.5.0.20", true},
    {"library walk", "7.5.0.20", false},
};

std::string reachName(const Reach& reach) {
    std::string name = reach.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Each track's TrackID equals its file name, so an apply or a restore finds the user's track by
// file. Tracks fill slots 1 to n in file order.
std::unique_ptr<CMusicIDAlbumResult> identifiedAlbum(
    const std::vector<std::string>& files, const std::string& title, const std::string& artist,
    const std::function<std::string(size_t)>& titleOf, const std::string& composer) {
    auto album = std::make_unique<CMusicIDAlbumResult>();
    album->setValue("AlbumTitle", juce::String(title));
    album->setValue("AlbumArtist", juce::String(artist));
    album->setValue("Genre_2", "Jazz");
    album->setValue("Year", "1959");
    album->setLevel(2);
    for (size_t i = 0; i < files.size(); ++i) {
        auto track = std::make_unique<CMusicIDTrackResult>();
        track->setValue("Filename", juce::String(files[i]));
        track->setValue("TrackID", juce::String(files[i]));
        track->setValue("TrackTitle", juce::String(titleOf(i)));
        track->setValue("TrackArtist", juce::String(artist));
        track->setValue("AlbumArtist", juce::String(artist));
        track->setValue("AlbumTitle", juce::String(title));
        track->setValue("TrackNumber", juce::String(static_cast<int>(i) + 1));
        track->setValue("Year", "1959");
        if (!composer.empty()) track->setValue("Composer", juce::String(composer));
        album->setTrack(static_cast<int>(i) + 1, std::move(track));
    }
    return album;
}

// For example, {"/a.mp3"} with an empty cover gives {"tracks": [{"trackId": "/a.mp3", "fileName":
// "/a.mp3"}]}.
std::string tracksPayload(const std::vector<std::string>& paths, const std::string& cover) {
    std::string out = "{\"tracks\": [";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out += "{\"trackId\": \"" + paths[i] + "\", \"fileName\": \"" + paths[i] + "\"";
        if (!cover.empty()) out += ", \"coverArt\": \"" + cover + "\"";
        out += "}";
    }
    return out + "]}";
}

bool hasError(const PageMessage& m) {
    return m.payload.find("\"error\"") != std::string::npos;
}

std::string errorOf(const PageMessage& m) {
    const size_t at = m.payload.find("\"name\": \"");
    if (at == std::string::npos) return std::string();
    // 9 is the length of the opening "name": " marker, so start is the first character of the
    // name. The name runs to the next quote, or to the end of the payload if there is none.
    const size_t start = at + 9;
    return m.payload.substr(start, m.payload.find('"', start) - start);
}

const PageMessage* reportFor(const std::vector<PageMessage>& reports, const std::string& path) {
    // Returns the first report containing the path in quotes, so a path that is a prefix of
    // another does not match it.
    for (const PageMessage& m : reports)
        if (m.payload.find("\"" + path + "\"") != std::string::npos) return &m;
    return nullptr;
}

bool waitIdle(const MusicIDApplyWorker& worker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Idle means both not busy and thread stopped. The state is polled every 5 ms.
    while (worker.isBusy() || worker.isThreadRunning()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kvtest
