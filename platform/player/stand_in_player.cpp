/*
 * Implements the shared PlayerCore's call gate, play-state text and version test, and the
 * StandInPlayer face that tests and the demo drive. open() opens the store, settles media writes
 * earlier openings left, exports the library file, then wraps a shared PlayerCore. Each later
 * method takes the core's mutex for its length and reads or changes the store through it. Methods
 * that add tracks or playlists export the library file afterwards, outside the lock. The fault
 * rules and call record kept in the core are filled here and consumed by enter().
 */
#include "platform/player/stand_in_player.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/player/kill_points.h"
#include "platform/player/store/legacy_change_logs.h"
#include "platform/player/media_write_settlement.h"
#include "platform/player/stand_in_core.h"
#include "platform/player/store/store_opening_notes.h"

namespace kv::player {

// ---------------------------------------------------------------- core

HRESULT PlayerCore::enter(const char* call, const std::string& detail) {
    killPointBefore(call);
    // A call is recorded as "name(detail)", or as the bare name when detail is empty, which is the
    // form countCalls matches prefixes against.
    if (recording)
        calls.push_back(detail.empty() ? std::string(call)
                                       : std::string(call) + "(" + detail + ")");
    // Only the first rule naming this call decides; later rules for the same call wait. An always
    // rule fails every call. A once rule with skip 2 lets two calls pass, decrementing skip each
    // time, then fails the third and is erased so the next matching rule takes over.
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

PlayerCore::PlayState PlayerCore::playState() {
    PlayState state;
    std::istringstream in(store->playState());
    // The state is kept as three space-separated integers; text that does not parse as three gives
    // a default PlayState.
    if (!(in >> state.state >> state.trackId >> state.playlistId)) return PlayState{};
    return state;
}

HRESULT PlayerCore::setPlayState(const PlayState& state) {
    // Written in the same "state trackId playlistId" form that playState() reads.
    const std::string text = std::to_string(state.state) + " " + std::to_string(state.trackId) +
                             " " + std::to_string(state.playlistId);
    return store->setPlayState(text) ? kS_OK : storeFailure("cannot keep the play state");
}

namespace {
// The user's tracks join the library, in one synced change.
std::vector<std::int32_t> addToLibrary(PlayerCore& core, const std::vector<NewTrack>& tracks) {
    std::vector<StoredTrack> added;
    added.reserve(tracks.size());
    for (const NewTrack& in : tracks) {
        StoredTrack track;
        track.kind = in.kind;
        // A file track keeps its path as location. Any other kind with a URL carries it under
        // "Location" among its other fields, and one with an empty url gets no location.
        if (in.kind == kTrackKindFile)
            track.location = in.location;
        else if (!in.url.empty())
            track.other.set("Location", Plist::makeString(in.url));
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
        // The values given are the file's as the player read it now; a file
        // without a title shows its file's name.
        if (in.kind == kTrackKindFile && !in.location.empty()) {
            track.fileIdentity = identityOf(in.location);
            const std::string fromFile = std::filesystem::path(in.location).stem().string();
            // For example, "/m/Song.mp3" given the name "Song" sets this to true. An absent name
            // never equals the stem.
            track.fileNameWasTitle = track.name == fromFile;
            if (!track.name) {
                track.name = fromFile;
                track.nameFromFile = true;
            }
        }
        added.push_back(std::move(track));
    }
    // The tracks are built without the lock, which is taken only for the store write.
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.store->addTracks(&added, Durability::kSynced)) {
        core.storeFailure("cannot add the user's tracks");
        // One 0 per given track, so callers get one id per track either way.
        return std::vector<std::int32_t>(tracks.size(), 0);
    }
    core.changed();
    std::vector<std::int32_t> ids;
    // The ids are read back from `added`, whose entries the store's addTracks has filled in.
    for (const StoredTrack& track : added) ids.push_back(track.trackId);
    return ids;
}
}  // namespace

bool PlayerCore::versionAtLeast(int major, int minor, int patch) const {
    // An all-zero or negative requirement passes without parsing the version text.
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
// close reaches the library file when the last of them goes (the core's
// close exports).
StandInPlayer::~StandInPlayer() {
    // use_count includes this player's own reference, so a count above 1 means application objects
    // still hold the core.
    if (core_.use_count() > 1) core_->exportLibrary();
}

namespace {
// Writes each non-empty message to stderr with a prefix, adding a newline unless the message
// already ends with one.
void tell(const std::string& what) {
    if (!what.empty())
        std::fprintf(stderr, "stand-in player: %s%s", what.c_str(),
                     what.back() == '\n' ? "" : "\n");
}
}  // namespace

std::shared_ptr<StandInPlayer> StandInPlayer::open(const std::string& folder, std::string* error) {
    StoreOpenReport report;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder, &report, error);
    if (!store) return nullptr;
    std::vector<std::string> notes = storeOpeningNotes(report, folder);
    for (const std::string& line : notes) tell(line);
    auto core = std::make_shared<PlayerCore>(folder, std::move(store));
    // The locator captures this store by reference; the store lives in the core, so the locator is
    // valid while the core is.
    LibraryStore& opened = *core->store;
    // A file no longer where a write left it is looked for where the
    // library last saw it.
    const MediaFileLocator locator = [&opened](std::uint64_t device, std::uint64_t inode) {
        return opened.locationsOfFile(device, inode);
    };
    {
        // The lock is held through all the settling, so no other call reaches the store
        // half-settled.
        std::lock_guard<std::mutex> lock(core->mutex);
        const std::string version = opened.versionText();
        // An empty stored version leaves the core's own version as it is.
        if (!version.empty()) core->version = version;
        // Writes of openings that ended during them (a tag one cut short
        // gets its old bytes back before anything reads the file), the
        // journal files of earlier players, and the files that changed since
        // the store last saw them (after a damaged store, since the library
        // file was written).
        std::string said;
        std::vector<MediaJournalEntry> unmended;
        // Replayed journals come first. Their unmended entries then go to settleMediaWrites, and
        // catch-up reads more files again after damage or taken logs.
        replayMediaWriteJournals(folder, &said, &unmended, locator);
        settleMediaWrites(opened, locator, &unmended, &said);
        report.mediaFilesReadAgain = catchUpWithMediaFiles(
            opened, locator, !report.damage.empty() || report.tookEarlierLogs, &said);
        removeTakenLegacyChangeLogs(folder, opened.rootKeys());
        tell(said);
        addNoteLines(said, &notes);
        // Entries still unmended after settling pass to the core's journal.
        core->journal.leftUnmended(std::move(unmended));
    }
    // Leftover exports are removed and the library file is exported before the player is handed
    // out.
    removeLeftoverExports(folder);
    core->exportLibrary();
    std::shared_ptr<StandInPlayer> player(new StandInPlayer(std::move(core)));
    player->openingNotes_ = std::move(notes);
    return player;
}

bool StandInPlayer::save() {
    return core_->exportLibrary();
}

HRESULT StandInPlayer::createInstance(const Guid& clsid, IUnknown* outer, const Guid& iid,
                                      void** out) {
    // *out is cleared before any failure, so callers never see a stale pointer.
    if (out == nullptr) return kE_POINTER;
    *out = nullptr;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // The injected failure is checked before the class and interface checks, so a test can
        // fail the connection itself.
        const HRESULT injected = core_->enter("CoCreateInstance");
        if (failed(injected)) return injected;
    }
    if (clsid != kCLSID_iTunesApp) return kREGDB_E_CLASSNOTREG;
    if (outer != nullptr) return kCLASS_E_NOAGGREGATION;
    // Both accepted interfaces receive the same object, returned as IiTunes*.
    if (iid != IiTunes::kIid && iid != IUnknown::kIid) return kE_NOINTERFACE;
    *out = static_cast<IiTunes*>(newApplication(core_));
    return kS_OK;
}

std::string StandInPlayer::folder() const {
    return core_->folder;
}

std::string StandInPlayer::libraryXmlPath() const {
    return (std::filesystem::path(core_->folder) / kLibraryFileName).string();
}

void StandInPlayer::setVersion(const std::string& text) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The core's version changes even when the store refuses to keep it.
    core_->version = text;
    // Later openings, and the library file, tell the same version.
    if (core_->store->setVersionText(text))
        core_->changed();
    else
        core_->storeFailure("cannot keep the player's version");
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
    return core_->playState().state;
}

bool StandInPlayer::selectPlaylist(const std::string& name) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    PlayerCore::PlayState state = core_->playState();
    bool found = false;
    core_->store->forEachPlaylist(false, [&](StoredPlaylist& playlist) {
        // Returning false stops the walk, so with duplicate names the first match is selected. The
        // state and track id stay as they were.
        if (playlist.name != name) return true;
        state.playlistId = playlist.playlistId;
        found = true;
        return false;
    });
    // False both when no playlist has the name and when the store cannot keep the new state.
    return found && succeeded(core_->setPlayState(state));
}

std::vector<std::int32_t> StandInPlayer::addTracks(const std::vector<NewTrack>& tracks) {
    std::vector<std::int32_t> ids = addToLibrary(*core_, tracks);
    // Exports after the lock taken inside addToLibrary is released, and also when adding failed.
    core_->exportLibrary();
    return ids;
}

std::int32_t StandInPlayer::addPlaylist(const std::string& name, bool folder,
                                        std::int32_t parentId) {
    StoredPlaylist playlist;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (parentId != 0) {
            const std::optional<StoredPlaylist> parent = core_->store->playlist(parentId);
            // The parent must exist and be a folder; the new playlist records the parent's
            // persistent id, not its numeric id.
            if (!parent || parent->specialKind != kSpecialKindFolder) return 0;
            playlist.parentPersistentId = parent->persistentId;
        }
        playlist.name = name;
        playlist.specialKind = folder ? kSpecialKindFolder : kSpecialKindNone;
        if (!core_->store->addPlaylist(&playlist, Durability::kSynced)) {
            core_->storeFailure("cannot add the playlist \"" + name + "\"");
            return 0;
        }
    }
    // Exports outside the locked block.
    core_->exportLibrary();
    return playlist.playlistId;
}

std::optional<StoredTrack> StandInPlayer::track(std::int32_t trackId) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->store->track(trackId, TrackParts::kWhole);
}

std::optional<StoredTrack> StandInPlayer::trackByLocation(const std::string& path) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Both lookups run under one lock, so the id cannot go stale between them.
    const std::optional<std::int32_t> id = core_->store->trackByLocation(path);
    if (!id) return std::nullopt;
    return core_->store->track(*id, TrackParts::kWhole);
}

std::vector<StoredTrack> StandInPlayer::tracks() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::vector<StoredTrack> all;
    core_->store->forEachTrack(TrackParts::kWhole, [&all](StoredTrack& track) {
        all.push_back(std::move(track));
        return true;
    });
    return all;
}

std::vector<StoredPlaylist> StandInPlayer::playlists() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::vector<StoredPlaylist> all;
    core_->store->forEachPlaylist(true, [&all](StoredPlaylist& playlist) {
        all.push_back(std::move(playlist));
        return true;
    });
    return all;
}

std::vector<std::string> StandInPlayer::playlistLocations(std::int32_t playlistId) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::vector<std::string> paths;
    if (const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId, true)) {
        // A listed id with no track is skipped, so the result can be shorter than items. An
        // unknown playlist gives an empty list.
        for (std::int32_t id : playlist->items)
            if (const std::optional<StoredTrack> track = core_->store->track(id))
                paths.push_back(track->location);
    }
    return paths;
}

void StandInPlayer::failOnce(const std::string& call, HRESULT hr, int skip) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Rules are appended, and enter() uses the earliest rule matching a call.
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

int StandInPlayer::liveObjects() const {
    // Read atomically, without taking the core's mutex.
    return core_->liveObjects.load();
}

}  // namespace kv::player
