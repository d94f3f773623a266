#include "platform/player/stand_in_player.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/player/folder_lock.h"
#include "platform/player/kill_points.h"
#include "platform/player/stand_in_core.h"

namespace kv::player {

// ---------------------------------------------------------------- core

HRESULT PlayerCore::enter(const char* call, const std::string& detail) {
    killPointBefore(call);
    if (recording)
        calls.push_back(detail.empty() ? std::string(call) : std::string(call) + "(" + detail + ")");
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->call != call) continue;
        if (it->always) return it->result;
        if (it->skip > 0) {
            --it->skip;
            return kS_OK;
        }
        const HRESULT result = it->result;
        faults.erase(it);
        return result;
    }
    return kS_OK;
}

namespace {
std::string playStatePath(const LibraryModel& library) {
    return library.folder() + "/Player State.txt";
}
}  // namespace

void PlayerCore::loadPlayState() {
    std::ifstream in(playStatePath(library));
    std::int32_t state = kPlayerStateStopped, track = 0, playlist = 0;
    if (!(in >> state >> track >> playlist)) return;
    playerState = state;
    currentTrackId = track;
    currentPlaylistId = playlist;
}

void PlayerCore::savePlayState() {
    const std::string path = playStatePath(library);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << playerState << ' ' << currentTrackId << ' ' << currentPlaylistId << '\n';
        if (!out.flush()) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

namespace {
// The user's tracks join the library (one change each).
std::vector<std::int32_t> addToLibrary(PlayerCore& core, const std::vector<NewTrack>& tracks) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.refresh();
    std::vector<std::int32_t> ids;
    ids.reserve(tracks.size());
    for (const NewTrack& in : tracks) {
        StoredTrack track;
        track.kind = in.kind;
        if (in.kind == kTrackKindFile) track.location = in.location;
        else if (!in.url.empty()) track.other.set("Location", Plist::makeString(in.url));
        track.name = in.name;
        track.artist = in.artist;
        track.albumArtist = in.albumArtist;
        track.album = in.album;
        track.genre = in.genre;
        track.composer = in.composer;
        track.comment = in.comment;
        track.year = in.year;
        track.trackNumber = in.trackNumber;
        track.trackCount = in.trackCount;
        track.discNumber = in.discNumber;
        track.discCount = in.discCount;
        track.bitRate = in.bitRate;
        // The values given are the file's as the player read it now.
        if (in.kind == kTrackKindFile && !in.location.empty()) track.fileIdentity = identityOf(in.location);
        ids.push_back(core.library.addTrack(std::move(track)).trackId);
        core.trackChanged(ids.back());
    }
    return ids;
}
}  // namespace

bool PlayerCore::versionAtLeast(int major, int minor, int patch) const {
    if (major <= 0 && minor <= 0 && patch <= 0) return true;  // the gate of every call
    int parts[3] = {0, 0, 0};
    const char* p = version.c_str();
    for (int i = 0; i < 3 && *p; ++i) {
        parts[i] = std::atoi(p);
        while (*p && *p != '.') ++p;
        if (*p == '.') ++p;
    }
    if (parts[0] != major) return parts[0] > major;
    if (parts[1] != minor) return parts[1] > minor;
    return parts[2] >= patch;
}

// ---------------------------------------------------------------- player

StandInPlayer::StandInPlayer(std::shared_ptr<PlayerCore> core) : core_(std::move(core)) {}
// Objects the program still holds keep the core; what they change after the
// close is written when the last of them goes (the core's close saves).
StandInPlayer::~StandInPlayer() {
    if (core_.use_count() > 1) core_->saveChanges();
}

std::shared_ptr<StandInPlayer> StandInPlayer::open(const std::string& folder, std::string* error) {
    auto core = std::make_shared<PlayerCore>();
    // A media write an earlier opening left cut short gets its old tag back
    // before anything reads the file.
    // A file it cannot mend now is not written until an opening does.
    std::string problems;
    std::vector<MediaJournalEntry> unmended;
    replayMediaWriteJournals(folder, &problems, &unmended);
    if (!problems.empty()) std::fprintf(stderr, "stand-in player: %s", problems.c_str());
    core->journal = std::make_unique<MediaWriteJournal>(folder);
    core->journal->leftUnmended(std::move(unmended));
    {
        // Read, and the change logs of openings that ended folded in, while
        // no other opening saves.
        const FolderLock folderLock(folder, kFolderLockWait);
        const FileIdentity file = identityOf(folder + "/" + kLibraryFileName);
        if (!core->library.load(folder, error)) return nullptr;
        core->knownFile = file;
        if (!core->library.versionText.empty()) core->version = core->library.versionText;
        if (folderLock.held())
            core->foldDeadChangeLogs();
        else
            std::fprintf(stderr,
                         "stand-in player: another opening holds %s; change logs left by "
                         "openings that ended are taken in by a later opening\n",
                         folder.c_str());
    }
    return std::shared_ptr<StandInPlayer>(new StandInPlayer(std::move(core)));
}

bool StandInPlayer::save() { return core_->saveChanges(); }

HRESULT StandInPlayer::createInstance(const Guid& clsid, IUnknown* outer, const Guid& iid, void** out) {
    if (out == nullptr) return kE_POINTER;
    *out = nullptr;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        const HRESULT injected = core_->enter("CoCreateInstance");
        if (failed(injected)) return injected;
    }
    if (clsid != kCLSID_iTunesApp) return kREGDB_E_CLASSNOTREG;
    if (outer != nullptr) return kCLASS_E_NOAGGREGATION;
    if (iid != IiTunes::kIid && iid != IUnknown::kIid) return kE_NOINTERFACE;
    {
        // Each connection sees what other openings of the folder saved.
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->refresh();
    }
    *out = static_cast<IiTunes*>(newApplication(core_));
    return kS_OK;
}

std::string StandInPlayer::folder() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->library.folder();
}

std::string StandInPlayer::libraryXmlPath() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->library.xmlPath();
}

void StandInPlayer::setVersion(const std::string& text) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->version = text;
}

std::string StandInPlayer::version() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->version;
}

void StandInPlayer::setMiniPlayer(bool on) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->miniPlayer = on;
}

void StandInPlayer::setShuffle(bool on) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->shuffle = on;
}

void StandInPlayer::setSongRepeat(std::int32_t mode) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->songRepeat = mode;
}

std::int32_t StandInPlayer::playerState() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->loadPlayState();
    return core_->playerState;
}

bool StandInPlayer::selectPlaylist(const std::string& name) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->loadPlayState();
    for (const StoredPlaylist& playlist : core_->library.playlists()) {
        if (playlist.name == name) {
            core_->currentPlaylistId = playlist.playlistId;
            core_->savePlayState();
            return true;
        }
    }
    return false;
}

std::vector<std::int32_t> StandInPlayer::addTracks(const std::vector<NewTrack>& tracks) {
    std::vector<std::int32_t> ids = addToLibrary(*core_, tracks);
    core_->saveChanges();
    return ids;
}
std::int32_t StandInPlayer::addPlaylist(const std::string& name, bool folder, std::int32_t parentId) {
    std::int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->refresh();
        StoredPlaylist playlist;
        if (parentId != 0) {
            const StoredPlaylist* parent = core_->library.playlistById(parentId);
            if (!parent || parent->specialKind != kSpecialKindFolder) return 0;
            playlist.parentPersistentId = parent->persistentId;
        }
        playlist.name = name;
        playlist.specialKind = folder ? kSpecialKindFolder : kSpecialKindNone;
        id = core_->library.addPlaylist(std::move(playlist)).playlistId;
        core_->playlistChanged(id);
    }
    core_->saveChanges();
    return id;
}

std::optional<StoredTrack> StandInPlayer::track(std::int32_t trackId) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->refresh();
    if (const StoredTrack* found = core_->library.trackById(trackId)) return *found;
    return std::nullopt;
}

std::optional<StoredTrack> StandInPlayer::trackByLocation(const std::string& path) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->refresh();
    if (const StoredTrack* found = core_->library.trackByLocation(path)) return *found;
    return std::nullopt;
}

std::vector<StoredTrack> StandInPlayer::tracks() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->refresh();
    return core_->library.tracks();
}

std::vector<StoredPlaylist> StandInPlayer::playlists() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->refresh();
    return core_->library.playlists();
}

std::vector<std::string> StandInPlayer::playlistLocations(std::int32_t playlistId) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->refresh();
    std::vector<std::string> paths;
    if (const StoredPlaylist* playlist = core_->library.playlistById(playlistId)) {
        for (std::int32_t id : playlist->items)
            if (const StoredTrack* track = core_->library.trackById(id)) paths.push_back(track->location);
    }
    return paths;
}

void StandInPlayer::failOnce(const std::string& call, HRESULT hr, int skip) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->faults.push_back(FaultRule{call, hr, skip, false});
}

void StandInPlayer::failAlways(const std::string& call, HRESULT hr) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->faults.push_back(FaultRule{call, hr, 0, true});
}

void StandInPlayer::clearFailures() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->faults.clear();
}

void StandInPlayer::setRecording(bool on) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->recording = on;
}

std::vector<std::string> StandInPlayer::recordedCalls() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->calls;
}

void StandInPlayer::clearRecordedCalls() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->calls.clear();
}

size_t StandInPlayer::countCalls(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    size_t count = 0;
    for (const std::string& call : core_->calls)
        if (call.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}

int StandInPlayer::liveObjects() const { return core_->liveObjects.load(); }

}  // namespace kv::player
