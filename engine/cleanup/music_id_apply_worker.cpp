/*
 * A background thread takes queued JSON requests from the page, either to apply matched clean-up
 * results to the player's library or to undo them. _addRequest queues a request and starts the
 * thread under the busy flag, and run drains the queue in order. For each request, run uses
 * persistent-id access when the player has it; otherwise it uses position access, and tracks whose
 * position is unknown or unreadable go to a walk over the whole library. Apply passes store each
 * track's undo values through a TrackWriteGuard before writing, in groups, and report every track
 * with "tracksSaved". Undo passes read the stored rows, plan which fields go back and report with
 * "remove". reported_ and writeEvents_ hold per-request state.
 */
#include "engine/cleanup/music_id_apply_worker.h"

#include <juce_cryptography/juce_cryptography.h>

#include <iterator>
#include <set>
#include <vector>

#include "app/json/json_object.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "app/utils/kivoro_utils.h"
#include "engine/album_art/cover_file.h"
#include "engine/cleanup/undo_plan.h"
#include "library/db/sqlite_db.h"
#include "library/itunes_xml/album_art_request.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/player_version.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

namespace {

// Error names put into the per-track and undo payloads sent to the page; the last two constants
// are syslog formats that take the function name.
const char* const kCannotAccessTrack = "cannotAccessTrack";
const char* const kCannotAccessDatabase = "cannotAccessDatabase";
const char* const kPersistentIdNotFound = "persistentIdNotFound";
const char* const kWriteRefused = "iTunesSetCurrentMediaInfoError";
const char* const kNoIterator = "%s: unable to get an iTunes iterator.";
const char* const kNoPlayerForPass = "%s: no connection to iTunes.";

// The file name of a track result: its "TrackID", which the page and the
// album payload set to the file's path, else its "Filename".
juce::String trackPathOf(const CMusicIDTrackResult& track) {
    const juce::String id = track.getValue("TrackID");
    return id.isNotEmpty() ? id : track.getValue("Filename");
}

// Cover images come from the web only: a local path or another scheme in
// the page's payload is never opened.
bool isWebAddress(const juce::String& address) {
    return address.startsWithIgnoreCase("http://") || address.startsWithIgnoreCase("https://");
}

// MD5 of the text with every character as a 32-bit little-endian code, as
// the cover files have always been named.
juce::String md5OfCharacters(const juce::String& text) {
    // Each character becomes four bytes, low byte first. For "ab" the block is 61 00 00 00 62 00
    // 00 00, eight bytes hashed as one.
    juce::MemoryBlock block;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::uint32 c = static_cast<juce::uint32>(p.getAndAdvance());
        const char bytes[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                               static_cast<char>((c >> 16) & 0xFF),
                               static_cast<char>((c >> 24) & 0xFF)};
        block.append(bytes, 4);
    }
    return juce::MD5(block.getData(), block.getSize()).toHexString();
}

// A later record with the same id takes the place of an earlier one.
void addRequested(MusicIDApplyWorker::RequestedTracks& requested,
                  MusicIDApplyWorker::Record& record) {
    // A record without a TrackID is not mapped. The map holds pointers into the records vector, so
    // it is valid only while that vector lives unchanged in size.
    const juce::String id = record["TrackID"];
    if (id.isNotEmpty()) requested[id] = &record;
}

}  // namespace

MusicIDApplyWorker::MusicIDApplyWorker(KivoroControllerMusicID& controller)
    : juce::Thread("MusicIDApplyWorker"), controller_(controller) {}

MusicIDApplyWorker::~MusicIDApplyWorker() {
    // The thread is asked to stop before the queue is emptied under its lock.
    utl::stopThreadSafely(*this, stopWaitMs_, "MusicIDApplyWorker::~MusicIDApplyWorker");
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.clear();
}

void MusicIDApplyWorker::addApplyRequest(const juce::String& payload) {
    _addRequest("apply", payload);
}

void MusicIDApplyWorker::addUndoRequest(const juce::String& payload) {
    _addRequest("undo", payload);
}

// busy is set and cleared only under queueLock_. A request pushed while run is still draining is
// therefore taken by that loop, and only the caller that turns the flag on tries to start the
// thread.
void MusicIDApplyWorker::_addRequest(const char* kind, const juce::String& payload) {
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        queue_.push_back({kind, payload});
        if (busy.load()) return;  // the running loop takes it
        busy.store(true);
    }
    // The thread cleared the flag under the lock and does nothing more than
    // return: wait for that, or the start below would find it running.
    if (waitForThreadToExit(startWaitMs_) && startThread(juce::Thread::Priority::normal)) return;
    // No thread takes the request: the flag must not say one does, or no
    // later request would start one and every start and drop would be
    // refused for good. The request stays queued for the next one.
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        busy.store(false);
    }
    utl::syslog(utl::kLogErr,
                "%s: the worker's last run has not ended; the %s request waits for the next one",
                "MusicIDApplyWorker::_addRequest", kind);
}

void MusicIDApplyWorker::run() {
    static const char* const fn = "MusicIDApplyWorker::run";
    CleanupHost& host = controller_.host();
    for (;;) {
        // A fresh connection is taken on each round; byId below then holds for every request
        // drained in that round.
        CKivoroClientPlayerPtr player(host.GetConnectedPlayer());
        if (!player) {
            utl::syslog(utl::kLogErr,
                        "%s: no connection to a player found. aborting clean or undo request.", fn);
            // The page waits for a report of every track: tell it the player
            // cannot be reached. The requests stay queued for the next one.
            busy.store(false);
            host.sendEvent("cannotAccessItunes");
            return;
        }
        const bool byId = player->hasPersistentIdAPI();
        // The front request is copied and left in the queue while it runs. It is popped afterwards
        // even when a stop cut it short, and the requests after it stay queued.
        while (!threadShouldExit()) {
            Request request;
            {
                std::lock_guard<std::mutex> hold(queueLock_);
                if (queue_.empty()) break;
                request = queue_.front();
            }
            Records records;
            KivoroXpcomPayloadFactory::parseJSONTracksList(request.payload, records);
            const RequestedTracks requested = _mapRequestedTracks(records);
            // Per-request state: reported_ gathers the files reported to the page for the playlist
            // below, and writeEvents_ is what _tellWriteFailure consults before sending an event.
            reported_.clear();
            writeEvents_.clear();
            if (request.kind == "apply") {
                if (byId) {
                    _applyUsingPersistentIds(requested, records);
                } else {
                    // Random access comes first; tracks it cannot place or read are collected as
                    // leftovers for the slower library walk.
                    Leftovers leftovers;
                    _applyRandomAccess(requested, records, leftovers);
                    if (!leftovers.empty() && !threadShouldExit()) {
                        utl::syslog(utl::kLogDebug,
                                    "%s: unable to clean %d tracks w/ random access method. using "
                                    "iterative method...",
                                    fn, static_cast<int>(leftovers.size()));
                        _applyIterative(leftovers);
                    }
                }
                if (!requested.empty() && host.getBoolPreference("createKivoroPlaylists")) {
                    std::string name;
                    KivoroUtils::getCurrentTimeString(name);
                    // A pass cut short by a stop request files only the
                    // tracks it reached: the others were never cleaned.
                    juce::StringArray files = reported_;
                    if (!threadShouldExit()) {
                        files.clear();
                        // On a full run every requested file is filed, including those reported
                        // with an error.
                        for (const auto& entry : requested) files.add(entry.first);
                    }
                    if (!files.isEmpty() && !player->AddToCleanedPlaylist(juce::String(name), files))
                        utl::syslog(utl::kLogErr,
                                    "%s: unable to add the cleaned tracks to playlist %s", fn,
                                    name.c_str());
                }
            } else if (byId) {
                _undoUsingPersistentIds(records);
            } else {
                Leftovers leftovers;
                _undoRandomAccess(records, leftovers);
                if (!leftovers.empty() && !threadShouldExit()) {
                    utl::syslog(utl::kLogDebug,
                                "%s: unable to undo %d tracks w/ random access method. using "
                                "iterative method...",
                                fn, static_cast<int>(leftovers.size()));
                    _undoIterative(leftovers);
                }
            }
            std::lock_guard<std::mutex> hold(queueLock_);
            // The empty check keeps pop_front off an empty deque.
            if (!queue_.empty()) queue_.pop_front();
        }
        // The connection is dropped before the queue is looked at again, so a later round opens a
        // new one.
        player.reset();
        if (threadShouldExit()) return;
        std::lock_guard<std::mutex> hold(queueLock_);
        // busy is cleared under the same lock _addRequest pushes under. A request is thus either
        // seen here and handled by another round, or its caller finds the flag clear and starts
        // the thread.
        if (queue_.empty()) {
            busy.store(false);
            return;
        }
        // A request came while the player was being released: go round again.
    }
}

// ------------------------------------------------------------------ maps

MusicIDApplyWorker::RequestedTracks MusicIDApplyWorker::_mapRequestedTracks(Records& records) {
    RequestedTracks requested;
    for (Record& record : records) addRequested(requested, record);
    return requested;
}

// The same map, built for the library-walk passes from the leftovers' pointers.
MusicIDApplyWorker::RequestedTracks MusicIDApplyWorker::_mapRequestedTracks(
    const Leftovers& records) {
    RequestedTracks requested;
    for (Record* record : records) addRequested(requested, *record);
    return requested;
}

void MusicIDApplyWorker::_forEachMatchedAlbum(
    const std::function<void(const CMusicIDAlbumResult&)>& visit) {
    const MatchedAlbumBin& bin = controller_.m_MatchedAlbumList;
    // readAt returns false past the end, which ends the loop. Each visit holds the bin's lock only
    // for that one album, and the bin may change between visits.
    for (int a = 0; bin.readAt(a, visit); ++a) {
    }
}

MusicIDApplyWorker::MatchedTracks MusicIDApplyWorker::_mapMatchedTracks(
    const RequestedTracks& requested) {
    MatchedTracks matched;
    _forEachMatchedAlbum([&](const CMusicIDAlbumResult& album) {
        const juce::String genre = album.getValue("Genre_2");
        const bool albumHasCover = album.getValue("AlbumArt").isNotEmpty();
        for (int i = 0; i < album.getTrackCount(); ++i) {
            const CMusicIDTrackResult* source = album.getTrack(i);
            if (source == nullptr) continue;
            const juce::String id = trackPathOf(*source);
            const auto found = requested.find(id);
            if (found == requested.end()) continue;
            // A copy: the bin's album may go while the pass runs.
            CMusicIDTrackResult track(*source);
            // The cover the page chose is kept only when the album has no cover of its own;
            // _writeStoredTrack fetches it from "uiAlbumArt".
            const juce::String chosen = (*found->second)["AlbumArt"];
            if (chosen.isNotEmpty() && !albumHasCover) track.setValue("uiAlbumArt", chosen);
            // Every track carries the album's track count. For a 12-track album, each matched
            // track gets "TrackCount" "12".
            track.setValue("TrackCount", juce::String(album.getTrackCount()));
            if (genre.isNotEmpty()) track.setValue("Genre_2", genre);
            if (track.getValue("Filename").isEmpty()) track.setValue("Filename", id);
            matched[id] = track;  // a file on two albums maps to the later one
        }
    });
    return matched;
}

AlbumTrackSets MusicIDApplyWorker::_mapAlbumTrackSets(const RequestedTracks& requested) {
    AlbumTrackSets sets;
    _forEachMatchedAlbum([&](const CMusicIDAlbumResult& album) {
        // Tracks are filed under the controller's album id, and the id is added even when none of
        // the album's tracks is requested.
        const juce::String albumId = controller_._getAlbumId(album);
        sets.addAlbum(albumId);
        for (int i = 0; i < album.getTrackCount(); ++i) {
            const CMusicIDTrackResult* track = album.getTrack(i);
            if (track == nullptr) continue;
            const juce::String file = track->getValue("Filename");
            // Keyed by "Filename" here, while _mapMatchedTracks keys by TrackID first and falls
            // back to "Filename".
            if (requested.count(file) != 0) sets.add(albumId, file);
        }
    });
    return sets;
}

juce::String MusicIDApplyWorker::_albumIdOfTrack(const AlbumTrackSets& sets,
                                                 const juce::String& file) {
    // The albums of a file are in the sets' order: the first is the first
    // whose set holds it.
    const auto found = sets.albumsOfFile.find(file);
    // An empty id is returned when no album's set holds the file.
    if (found == sets.albumsOfFile.end() || found->second.empty()) return {};
    return *found->second.begin();
}

// ----------------------------------------------------------- apply passes

bool MusicIDApplyWorker::_prepareApplyPass(const char* fn, const RequestedTracks& requested,
                                           Pass& pass) {
    // The player and iterator are opened first. If that fails, nothing is mapped and the pass is
    // skipped without any report.
    if (!_openIterator(fn, pass.player, pass.iterator, kNoPlayerForPass)) return false;
    pass.matched = _mapMatchedTracks(requested);
    pass.sets = _mapAlbumTrackSets(requested);
    pass.db = controller_.host().getDatabase();
    // Every write of the pass goes through this guard, which is bound to this pass's database:
    // undo rows, reached, written and refused.
    pass.writes = TrackWriteGuard(pass.db);
    return true;
}

MusicIDApplyWorker::WriteOutcome MusicIDApplyWorker::_unstoredOutcome(const Pass& pass,
                                                                     ErrorStyle style) {
    // handled false keeps the track in its album when reported. Example: a guard error "x" becomes
    // "x;" in the joined style and stays "x" in the single style.
    WriteOutcome outcome;
    outcome.error = pass.writes.error();
    if (style == ErrorStyle::kJoined) outcome.error += ";";
    outcome.handled = false;
    return outcome;
}

MusicIDApplyWorker::WriteOutcome MusicIDApplyWorker::_writeTrack(
    const char* fn, Pass& pass, const Record& current, CMusicIDTrackResult& track,
    const juce::String& trackPath, ErrorStyle style, const WriteTrack& write) {
    // Nothing is written that could not be undone: the track's undo values
    // are on disk first, or the track stays as it is.
    if (!KivoroControllerMusicID::_saveGNTrackDataToDB(pass.writes, track, current))
        return _unstoredOutcome(pass, style);
    return _writeStoredTrack(fn, pass, current, track, trackPath, style, write);
}

MusicIDApplyWorker::WriteOutcome MusicIDApplyWorker::_writeStoredTrack(
    const char* fn, Pass& pass, const Record& current, CMusicIDTrackResult& track,
    const juce::String& trackPath, ErrorStyle style, const WriteTrack& write) {
    WriteOutcome outcome;
    // The single style keeps only the latest name, while the joined style collects them. Example:
    // a failed cover fetch followed by a refused write gives
    // "httpGetFailed;iTunesSetCurrentMediaInfoError;".
    const auto addError = [&](const juce::String& name) {
        if (style == ErrorStyle::kSingle)
            outcome.error = name;
        else
            outcome.error += name + ";";
    };
    juce::String cover;
    const juce::String artworkCount = current["AlbumArt"];
    // A cover is fetched only when the player reports no artwork. "AlbumArt" "" or "0" fetches,
    // and "2" does not.
    const bool needsCover = artworkCount.isEmpty() || artworkCount.getIntValue() == 0;
    if (needsCover && track.getValue("uiAlbumArt").isNotEmpty()) {
        _fetchAlbumCoverArt(track, cover);
        // A failed fetch does not stop the write: the tags are still written, without a cover.
        if (cover.isEmpty()) {
            if (style == ErrorStyle::kSingle)
                utl::syslog(utl::kLogErr, "%s: error retrieving cover art (%s) for track %s", fn,
                            track.getValue("uiAlbumArt").toRawUTF8(), trackPath.toRawUTF8());
            addError("httpGetFailed");
        }
    }
    // The preference is read again for each track, so a change made mid-pass applies from the next
    // track.
    pass.iterator->SetTagComments(controller_.host().getBoolPreference("tagComments"));
    // Noted before the file is touched: a track the next start finds not
    // reached was never begun.
    if (!pass.writes.reached(track.getValue("Filename"))) {
        pass.writes.refused(track.getValue("Filename"), true);
        return _unstoredOutcome(pass, style);
    }
    // undo false marks a forward write; the cover path is empty when none was fetched.
    if (write(track, cover, false)) {
        pass.writes.written(track.getValue("Filename"));
        if (style == ErrorStyle::kSingle)
            utl::syslog(utl::kLogDebug, "%s: saved track %s", fn, trackPath.toRawUTF8());
    } else {
        utl::syslog(utl::kLogErr, "%s: error saving cleaned data on %s", fn, trackPath.toRawUTF8());
        // The failure kind is read from the iterator right after the refusal, before any restore
        // write could replace it.
        const TrackWriteFailure failure = pass.iterator->lastWriteFailure();
        _tellWriteFailure(failure);
        // A file the player did not write at all holds what it held: there
        // is nothing to put back.
        bool restored = leftUntouched(failure);
        if (restored)
            utl::syslog(utl::kLogErr, "%s: %s is untouched: %s", fn, trackPath.toRawUTF8(),
                        describeWriteFailure(failure));
        else
            restored = _restoreAfterFailedWrite(fn, current, trackPath, write);
        // The guard learns whether the file is back to its earlier values, which decides whether
        // the track stays offered to undo.
        pass.writes.refused(track.getValue("Filename"), restored);
        // Every pass names a refused write with its ";".
        if (style == ErrorStyle::kSingle)
            outcome.error = juce::String(kWriteRefused) + ";";
        else
            addError(kWriteRefused);
    }
    return outcome;
}

// The player keeps every field it accepted when it refuses one, so a
// refused write can leave the user's file half changed: put back at once the
// values the track held just before the write, as an undo does (the undo
// flag also takes off a comment mark the write added). A cover the write
// added stays: the player cannot delete artwork, and an undo keeps covers
// too. When the player refuses that as well, the track keeps its stored
// undo values and stays offered to undo.
bool MusicIDApplyWorker::_restoreAfterFailedWrite(const char* fn, const Record& current,
                                                  const juce::String& name,
                                                  const WriteTrack& write) {
    // before takes the listed fields from the values read from the player just before the failed
    // write.
    CMusicIDTrackResult before;
    _undoRecordToTrackResult(current, before);
    // An empty cover and the undo flag make this write put back the fields only.
    if (write(before, juce::String(), true)) return true;
    utl::syslog(utl::kLogErr, "%s: unable to restore %s after a failed write", fn,
                name.toRawUTF8());
    return false;
}

void MusicIDApplyWorker::_tellWriteFailure(TrackWriteFailure failure) {
    // An event is sent only when writeEvents_ yields one for this failure kind.
    if (const char* event = writeEvents_.take(failure)) controller_.host().sendEvent(event);
}

void MusicIDApplyWorker::_reportTrack(const char* fn, Pass& pass, const Record& current,
                                      const juce::String& file, const juce::String& error,
                                      bool log) {
    // An error given as a string is treated as handled, so the track still leaves its album.
    _reportTrack(fn, pass, current, file, WriteOutcome{error, true}, log);
}

void MusicIDApplyWorker::_reportTrack(const char* fn, Pass& pass, const Record& current,
                                      const juce::String& file, const WriteOutcome& outcome,
                                      bool log) {
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeTrackPayload(current, _albumIdOfTrack(pass.sets, file),
                                                outcome.error, payload);
    controller_.host().sendMessage("tracksSaved", payload.toString());
    // Every reported file is noted, also one left unhandled, so a stopped run's playlist names
    // what it reached.
    reported_.add(file);
    // A track the database kept from being written stays in its album, for
    // another apply once the database takes writes again.
    if (!outcome.handled) return;
    // The track leaves the matched bin and its album's set.
    controller_._removeCleanedTrack(file, pass.sets);
    if (log) utl::syslog(utl::kLogDebug, "%s: cleaned track: %s", fn, file.toRawUTF8());
}

void MusicIDApplyWorker::_reportPathOnly(const char* fn, Pass& pass, Record current,
                                         const juce::String& file, const juce::String& error,
                                         bool log) {
    // current is a copy. Both keys name the file, so the payload identifies the track even when
    // the record came in empty.
    current.set("Filename", file);
    current.set("TrackID", file);
    _reportTrack(fn, pass, current, file, error, log);
}

CMusicIDTrackResult* MusicIDApplyWorker::_matchedTrack(const char* fn, Pass& pass,
                                                       const juce::String& id) {
    const auto found = pass.matched.find(id);
    // The pointer points into pass.matched and stays valid while that map is not changed;
    // _applyRecords does not change it.
    if (found != pass.matched.end()) return &found->second;
    utl::syslog(utl::kLogErr, "%s: requested track %s not in matched bin", fn, id.toRawUTF8());
    return nullptr;
}

void MusicIDApplyWorker::_eachRecord(
    Records& records, const std::function<void(Record& record, const juce::String& id)>& visit) {
    for (Record& record : records) {
        // The stop flag is checked before each record, never during one.
        if (threadShouldExit()) break;
        visit(record, record["TrackID"]);
    }
}

void MusicIDApplyWorker::_walkLibrary(CKivoroPlayerIterator& iterator,
                                      const std::function<bool()>& waiting,
                                      const std::function<void(const juce::String& file)>& visit) {
    // One step per position: the walk ends after the last track whatever the
    // steps met, also when the last file is a waiting track.
    for (int i = 0; i < iterator.GetCount() && waiting() && !threadShouldExit(); ++i) {
        juce::String file;
        if (iterator.GetNextFilename(file)) visit(file);
    }
}

// Records are read one by one and written in groups of at most kWriteGroup, with the undo rows of
// a group stored together before any of its writes.
void MusicIDApplyWorker::_applyRecords(const char* fn, const RequestedTracks& requested,
                                       Records& records, ErrorStyle style,
                                       const ReadOne& readOne) {
    Pass pass;
    if (!_prepareApplyPass(fn, requested, pass)) return;
    ItunesTracks& index = controller_.host().itunesTracks();
    std::vector<ReadTrack> group;
    std::set<juce::String> files;  // of the group: a file twice starts a new group
    for (Record& record : records) {
        if (threadShouldExit()) return;  // nothing of the group is stored yet
        ReadTrack read = readOne(record, record["TrackID"], pass, index);
        // A file already in the group flushes the group first. Records A, B, A give a group [A,
        // B], then a new group starting with A. Reads without a track never trigger this.
        if (read.track != nullptr && !files.insert(read.track->getValue("Filename")).second) {
            _writeGroup(fn, pass, group, style);
            group.clear();
            files = {read.track->getValue("Filename")};
        }
        group.push_back(std::move(read));
        // Only a full group is written here; a partial one waits for more records or for the end.
        if (group.size() < kWriteGroup) continue;
        _writeGroup(fn, pass, group, style);
        group.clear();
        files.clear();
    }
    // The last partial group is dropped on a stop, before any of it is stored.
    if (!threadShouldExit()) _writeGroup(fn, pass, group, style);
}

void MusicIDApplyWorker::_writeGroup(const char* fn, Pass& pass, std::vector<ReadTrack>& group,
                                     ErrorStyle style) {
    // Undo rows are planned only for tracks that were read; the others take their instead step
    // below.
    std::vector<TrackWriteGuard::Planned> planned;
    for (const ReadTrack& read : group)
        if (read.track != nullptr)
            planned.push_back({read.track->getValue("Filename"), read.current,
                               KivoroControllerMusicID::_gnTrackRecord(*read.track)});
    // A false result means no row of the group is stored, and each track is then reported with the
    // guard's error, unwritten.
    const bool stored = pass.writes.beginGroup(planned);
    for (size_t i = 0; i < group.size(); ++i) {
        ReadTrack& read = group[i];
        if (read.track == nullptr) {
            // The fallback runs in record order: a path-only report, nothing, or a move to the
            // leftovers.
            read.instead();
            continue;
        }
        if (threadShouldExit()) {
            // Stopped between tracks: the rows of those not written go back.
            if (stored)
                for (size_t j = i; j < group.size(); ++j)
                    if (group[j].track != nullptr)
                        pass.writes.refused(group[j].track->getValue("Filename"), true);
            break;
        }
        const WriteOutcome outcome =
            stored ? _writeStoredTrack(fn, pass, read.current, *read.track, read.id, style, read.write)
                   : _unstoredOutcome(pass, style);
        // Each track is reported right after its write, whatever the outcome.
        _reportTrack(fn, pass, read.current, read.id, outcome);
    }
    // endGroup runs even after a stop broke the loop.
    pass.writes.endGroup();
}

void MusicIDApplyWorker::_applyUsingPersistentIds(const RequestedTracks& requested,
                                                  Records& records) {
    static const char* const fn = "MusicIDApplyWorker::_applyUsingPersistentIds";
    _applyRecords(
        fn, requested, records, ErrorStyle::kSingle,
        [&](Record&, const juce::String& id, Pass& pass, ItunesTracks& index) {
            ReadTrack read;
            read.id = id;
            const PersistentId pid = index.getPersistentId(id);
            if (pid.isNotFound()) {
                utl::syslog(utl::kLogErr, "%s: persistent ID for track %s not found.", fn,
                            id.toRawUTF8());
                // The report is deferred to the group write, so it keeps its place among the
                // others; pass outlives the group.
                read.instead = [this, &pass, id] {
                    _reportPathOnly(fn, pass, Record(), id, kPersistentIdNotFound);
                };
                return read;
            }
            CMusicIDTrackResult* track = _matchedTrack(fn, pass, id);
            if (track == nullptr) {
                // A track missing from the bin is only logged (by _matchedTrack) and not reported.
                read.instead = [] {};
                return read;
            }
            if (!pass.iterator->GetMediaInfo(pid, read.current)) {
                utl::syslog(utl::kLogErr, "%s: unable to access track %s in iTunes. aborting", fn,
                            id.toRawUTF8());
                // The values read before the failure are captured by copy, so the report holds
                // whatever was filled in.
                read.instead = [this, &pass, id, current = read.current] {
                    _reportPathOnly(fn, pass, current, id, kCannotAccessTrack);
                };
                return read;
            }
            read.track = track;
            // The write addresses the track by its persistent id, which the lambda holds by value.
            read.write = [&pass, pid](const CMusicIDTrackResult& t, const juce::String& cover,
                                      bool undo) {
                return pass.iterator->SetMediaInfo(pid, t, cover, undo);
            };
            return read;
        });
}

void MusicIDApplyWorker::_applyRandomAccess(const RequestedTracks& requested, Records& records,
                                            Leftovers& leftovers) {
    static const char* const fn = "MusicIDApplyWorker::_applyRandomAccess";
    _applyRecords(
        fn, requested, records, ErrorStyle::kJoined,
        [&](Record& record, const juce::String& id, Pass& pass, ItunesTracks& index) {
            ReadTrack read;
            read.id = id;
            const int position = index.getTrackOrder(id);
            // A track the index cannot place is left to the library walk rather than reported.
            if (position == -1) {
                read.instead = [&leftovers, &record] { leftovers.push_back(&record); };
                return read;
            }
            CMusicIDTrackResult* track = _matchedTrack(fn, pass, id);
            if (track == nullptr) {
                read.instead = [] {};
                return read;
            }
            if (!pass.iterator->GetMediaInfo(position, read.current)) {
                utl::syslog(utl::kLogErr, "%s: unable to access iTunes' collection. aborting %s",
                            fn, id.toRawUTF8());
                // A read failure at a known position is also handed to the walk rather than
                // reported.
                read.instead = [&leftovers, &record] { leftovers.push_back(&record); };
                return read;
            }
            read.track = track;
            read.write = [&pass, position](const CMusicIDTrackResult& t, const juce::String& cover,
                                           bool undo) {
                return pass.iterator->SetMediaInfo(position, t, cover, undo);
            };
            return read;
        });
}

void MusicIDApplyWorker::_applyIterative(Leftovers& leftovers) {
    static const char* const fn = "MusicIDApplyWorker::_applyIterative";
    const RequestedTracks requested = _mapRequestedTracks(leftovers);
    Pass pass;
    if (!_prepareApplyPass(fn, requested, pass)) return;
    _walkLibrary(
        *pass.iterator, [&] { return !pass.matched.empty(); },
        [&](const juce::String& file) {
            const auto found = pass.matched.find(file);
            if (found == pass.matched.end()) return;
            Record current;
            current.set("Filename", file);
            // A track that cannot be read stays in matched and is reported at the end as not
            // reached.
            if (!pass.iterator->GetCurrentMediaInfo(current)) return;
            CMusicIDTrackResult track = found->second;
            // The copy is taken before the entry is erased; erasing is what lets the waiting check
            // see progress.
            pass.matched.erase(found);
            const WriteOutcome outcome = _writeTrack(
                fn, pass, current, track, track.getValue("Filename"), ErrorStyle::kJoined,
                [&](const CMusicIDTrackResult& t, const juce::String& cover, bool undo) {
                    return pass.iterator->SetCurrentMediaInfo(t, cover, undo);
                });
            _reportTrack(fn, pass, current, file, outcome);
        });
    // The iterator and player are released before the reports are sent.
    pass.iterator.reset();
    pass.player.reset();
    // After a stop no "not reached" reports are sent, since those tracks were never tried.
    if (threadShouldExit()) return;
    _reportUnreachedTracks(pass, kCannotAccessTrack);
}

void MusicIDApplyWorker::_reportUnreachedTracks(Pass& pass, const juce::String& errorName) {
    // Each track left over is reported with the given error and no log line. The moved-from map is
    // cleared so that it is certainly empty.
    const MatchedTracks unreached = std::move(pass.matched);
    pass.matched.clear();
    for (const auto& entry : unreached)
        _reportPathOnly("MusicIDApplyWorker::_reportUnreachedTracks", pass, Record(),
                        entry.second.getValue("Filename"), errorName, false);
}

void MusicIDApplyWorker::_fetchAlbumCoverArt(const CMusicIDTrackResult& track, juce::String& path) {
    static const char* const fn = "MusicIDApplyWorker::_fetchAlbumCoverArt";
    path.clear();
    const juce::String address = track.getValue("uiAlbumArt");
    // A non-web address is logged and skipped, which leaves path empty.
    if (!isWebAddress(address)) {
        utl::syslog(utl::kLogErr, "%s: failed to fetch album cover art from %s", fn,
                    address.toRawUTF8());
        return;
    }
    const juce::String key = makeAlbumKey(
        track.getValue("AlbumTitle"), track.getValue("AlbumArtist"), track.getValue("TrackArtist"));
    // The name is the first 20 characters of the album key, "_", the hash of the address and
    // ".jpg". A key of 25 characters keeps only its first 20.
    const juce::String fileName = key.substring(0, 20) + "_" + md5OfCharacters(address) + ".jpg";
    // Only a whole image is kept: an error page or a transfer cut short
    // answered as success would otherwise go into the user's file, and stay
    // in the folder for every later apply of the album.
    const auto wholeImage = [](const std::string& file) {
        return isCompleteImage(juce::File(juce::String::fromUTF8(file.c_str())));
    };
    std::string local;
    // On a false result path stays empty and the caller reports httpGetFailed.
    if (!KivoroUtils::getHttpFile(address.toStdString(), fileName.toStdString(), local,
                                  wholeImage)) {
        utl::syslog(utl::kLogErr, "%s: failed to fetch album cover art from %s", fn,
                    address.toRawUTF8());
        return;
    }
    path = juce::String::fromUTF8(local.c_str());
}

// ------------------------------------------------------------ undo passes

void MusicIDApplyWorker::_undoRecordToTrackResult(const Record& row, CMusicIDTrackResult& track) {
    // These fields are written back on an undo or a restore; no cover field is among them.
    static const char* const kKeys[] = {"Filename",   "AlbumArtist", "TrackArtist", "AlbumTitle",
                                        "TrackTitle", "Genre_2",     "Year",        "TrackNumber",
                                        "TrackCount", "DiskNumber",  "DisksInSet",  "Composer"};
    for (const char* key : kKeys) track.setValue(key, row[key]);
}

bool MusicIDApplyWorker::_readUndoRecord(SQLiteDB* db, const juce::String& name,
                                         CMusicIDTrackResult& track, bool* unreadable) {
    Record row;
    // A missing database counts as kError and so as unreadable.
    const int rc = db != nullptr ? db->getTrackInfoByFilename(row, name, SQLiteDB::kStateImported)
                                 : SQLiteDB::kError;
    if (unreadable != nullptr)
        *unreadable = rc != SQLiteDB::kRow && rc != SQLiteDB::kDone && rc != SQLiteDB::kNotFound;
    if (rc != SQLiteDB::kRow) return false;
    _undoRecordToTrackResult(row, track);
    return true;
}

// Returns the error name for the page, empty on success.
juce::String MusicIDApplyWorker::_undoTrack(const char* fn, SQLiteDB* db, const juce::String& name,
                                            const UndoAccess& access) {
    CMusicIDTrackResult track;
    bool unreadable = false;
    if (!_readUndoRecord(db, name, track, &unreadable)) {
        if (unreadable) {
            // The record may well be there: the database could not say.
            utl::syslog(utl::kLogErr, "%s: the database cannot be read; %s not undone", fn,
                        name.toRawUTF8());
            return kCannotAccessDatabase;
        }
        utl::syslog(utl::kLogDebug, "%s: no undo info for %s", fn, name.toRawUTF8());
        return kCannotAccessTrack;
    }
    // What the clean-ups wrote: only a field that still holds it is taken
    // back. A write that never finished may have left the earlier
    // clean-up's values (state 3) in any field. A track without applied
    // values (a cover repair's comment mark) has only the mark taken off.
    const int states[] = {SQLiteDB::kStateApplied, SQLiteDB::kStateAppliedBefore};
    // db is non-null here, because a null db gave kError above and returned before this point.
    std::vector<Record> applied(std::size(states));
    for (size_t i = 0; i < applied.size(); ++i) {
        const int rc = db->getTrackInfoByFilename(applied[i], name, states[i]);
        // kDone just means no row in that state, and that is fine. Any other code stops the undo
        // before the file is touched.
        if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone) {
            utl::syslog(utl::kLogErr, "%s: the database cannot be read; %s not undone", fn,
                        name.toRawUTF8());
            return kCannotAccessDatabase;
        }
    }
    Record current;
    // The player's current values are needed to tell which fields the user changed after the
    // clean-up.
    if (!access.read(current)) {
        utl::syslog(utl::kLogErr, "%s: unable to read %s from the player; not undone", fn,
                    name.toRawUTF8());
        return kCannotAccessTrack;
    }
    const undoplan::UndoFields fields =
        undoplan::planUndo(track.getValues(), applied, current, access.withAlbumArtist);
    for (const juce::String& key : fields.leftAlone) track.leaveAlone(key);
    if (!fields.kept.isEmpty())
        utl::syslog(utl::kLogNotice, "%s: kept the user's values of %s on %s", fn,
                    fields.kept.joinIntoString(", ").toRawUTF8(), name.toRawUTF8());
    if (!access.write(track)) {
        utl::syslog(utl::kLogErr, "%s: error undoing %s", fn, name.toRawUTF8());
        const TrackWriteFailure failure = access.iterator.lastWriteFailure();
        _tellWriteFailure(failure);
        utl::syslog(utl::kLogErr, "%s: %s %s: %s", fn, name.toRawUTF8(),
                    leftUntouched(failure) ? "is untouched" : "may hold part of its undo values",
                    describeWriteFailure(failure));
        // The write failure is logged and signalled, but the stored undo row stays, so the track
        // can be undone again.
        return kWriteRefused;
    }
    // The file holds its undo values now: a write that never ended there is
    // over.
    db->endTrackWrite(name);
    // An empty string means success.
    return {};
}

void MusicIDApplyWorker::_sendUndoReport(const juce::String& path, const juce::String& error) {
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeUndoPayload(path, error, payload);
    // Undo results go to the page as "remove" messages.
    controller_.host().sendMessage("remove", payload.toString());
}

bool MusicIDApplyWorker::_openIterator(const char* fn, CKivoroClientPlayerPtr& player,
                                       CKivoroPlayerIteratorPtr& iterator,
                                       const char* noPlayerLine) {
    CleanupHost& host = controller_.host();
    // Any earlier connection in player is replaced here.
    player.reset(host.GetConnectedPlayer());
    if (!player) {
        // noPlayerLine is a format taking the function name. A missing player is only logged,
        // while a missing iterator also tells the page.
        utl::syslog(utl::kLogErr, noPlayerLine, fn);
        return false;
    }
    iterator.reset(player->CreateLibraryIterator());
    if (!iterator) {
        utl::syslog(utl::kLogErr, kNoIterator, fn);
        host.sendEvent("cannotAccessItunes");
        return false;
    }
    return true;
}

bool MusicIDApplyWorker::_withAlbumArtist(CKivoroClientPlayer& player) {
    // When GetVersion fails, the answer is false and the -1 values are never looked at.
    int major = -1, minor = -1, patch = -1;
    return player.GetVersion(major, minor, patch) && playerHasAlbumArtist(major);
}

void MusicIDApplyWorker::_undoRecords(const char* fn, Records& records, const UndoOne& undoOne) {
    CKivoroClientPlayerPtr player;
    CKivoroPlayerIteratorPtr iterator;
    if (!_openIterator(fn, player, iterator,
                       "%s: no connection to a player found. aborting undo request."))
        return;
    SQLiteDB* db = controller_.host().getDatabase();
    ItunesTracks& index = controller_.host().itunesTracks();
    const bool withAlbumArtist = _withAlbumArtist(*player);
    _eachRecord(records, [&](Record& record, const juce::String& id) {
        juce::String error;
        // undoOne returns false for a record handed to the library walk; that record gets no
        // report here.
        if (undoOne(record, id, *iterator, withAlbumArtist, db, index, error))
            _sendUndoReport(id, error);
    });
}

void MusicIDApplyWorker::_undoUsingPersistentIds(Records& records) {
    static const char* const fn = "MusicIDApplyWorker::_undoUsingPersistentIds";
    _undoRecords(fn, records,
                 [&](Record&, const juce::String& id, CKivoroPlayerIterator& iterator,
                     bool withAlbumArtist, SQLiteDB* db, ItunesTracks& index, juce::String& error) {
                     const PersistentId pid = index.getPersistentId(id);
                     if (pid.isNotFound()) {
                         utl::syslog(utl::kLogErr, "%s: persistent ID for track %s not found.", fn,
                                     id.toRawUTF8());
                         error = kPersistentIdNotFound;
                         // The page still gets a report naming the persistent id as not found.
                         return true;
                     }
                     error = _undoTrack(
                         fn, db, id,
                         {iterator, withAlbumArtist,
                          [&](Record& current) { return iterator.GetMediaInfo(pid, current); },
                          [&](const CMusicIDTrackResult& track) {
                              return iterator.SetMediaInfo(pid, track, juce::String(), true);
                          }});
                     return true;
                 });
}

void MusicIDApplyWorker::_undoRandomAccess(Records& records, Leftovers& leftovers) {
    static const char* const fn = "MusicIDApplyWorker::_undoRandomAccess";
    _undoRecords(fn, records,
                 [&](Record& record, const juce::String& id, CKivoroPlayerIterator& iterator,
                     bool withAlbumArtist, SQLiteDB* db, ItunesTracks& index, juce::String& error) {
                     const int position = index.getTrackOrder(id);
                     if (position == -1) {
                         leftovers.push_back(&record);
                         return false;  // the library walk takes it
                     }
                     // The position found in the index addresses the track both for the read and
                     // for the write.
                     error = _undoTrack(
                         fn, db, id,
                         {iterator, withAlbumArtist,
                          [&](Record& current) { return iterator.GetMediaInfo(position, current); },
                          [&](const CMusicIDTrackResult& track) {
                              return iterator.SetMediaInfo(position, track, juce::String(), true);
                          }});
                     return true;
                 });
}

void MusicIDApplyWorker::_undoIterative(Leftovers& leftovers) {
    static const char* const fn = "MusicIDApplyWorker::_undoIterative";
    CKivoroClientPlayerPtr player;
    CKivoroPlayerIteratorPtr iterator;
    const bool open = _openIterator(fn, player, iterator, kNoPlayerForPass);
    // Without a player the leftovers get no report. With a player but no iterator, every leftover
    // is reported as not reached below.
    if (!player) return;
    RequestedTracks requested = _mapRequestedTracks(leftovers);
    if (open) {
        SQLiteDB* db = controller_.host().getDatabase();
        const bool withAlbumArtist = _withAlbumArtist(*player);
        _walkLibrary(
            *iterator, [&] { return !requested.empty(); },
            [&](const juce::String& file) {
                const auto found = requested.find(file);
                if (found == requested.end()) return;
                // The map is keyed by TrackID, but the undo row is looked up and reported by
                // "Filename".
                const juce::String name = (*found->second)["Filename"];
                if (name.isEmpty()) {
                    // A skipped track stays in requested and is reported as not reached at the
                    // end.
                    utl::syslog(utl::kLogDebug, "%s: skipping a track without file name", fn);
                    return;
                }
                const juce::String error = _undoTrack(
                    fn, db, name,
                    {*iterator, withAlbumArtist,
                     [&](Record& current) { return iterator->GetCurrentMediaInfo(current); },
                     [&](const CMusicIDTrackResult& track) {
                         return iterator->SetCurrentMediaInfo(track, juce::String(), true);
                     }});
                _sendUndoReport(name, error);
                // Erased only after its report, so each leftover gets exactly one report.
                requested.erase(found);
            });
    }
    iterator.reset();
    player.reset();
    _reportUnreachedUndoTracks(requested);
}

void MusicIDApplyWorker::_reportUnreachedUndoTracks(const RequestedTracks& requested) {
    for (const auto& entry : requested)
        _sendUndoReport((*entry.second)["TrackID"], kCannotAccessTrack);
}
