/*
 * Repairs missing album cover art in the player's library. ApplicationNotify drives it. When an
 * import ends, it re-checks albums that seem to lack art against the player and then sends the
 * page the albums still without covers. On an apply request, it queues the page's payload and
 * starts a worker thread. The worker, run, takes payloads one at a time, parses them into requests
 * and writes covers track by track, using persistent IDs, library positions or a walk over the
 * whole library, and reports each track to the page. queueLock_ guards queue_ and workerRunning_,
 * and these two together decide whether a new worker is needed.
 */
#include "engine/album_art/kivoro_controller_album_art.h"

#include "app/json/json_array.h"
#include "app/json/json_parser.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "engine/album_art/cover_file.h"
#include "engine/host/engine_host.h"
#include "library/analyzer/artwork_check.h"
#include "library/db/sqlite_db.h"
#include "library/importer/album_art_request_list.h"
#include "library/itunes_xml/number_text.h"
#include "library/player/kivoro_client_player.h"
#include "library/player/kivoro_player_iterator.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

namespace {

// Log prefix shared by the whole re-check, including recheckByPersistentId.
const char* const kRecheckFn = "KivoroControllerAlbumArt::_filterInternalCoverArt";
const char* const kCannotAccessTrack = "cannotAccessTrack";

// A track counts as having art only when its AlbumArt field, read through int32OrZero, is above
// zero.
bool hasArtwork(const juce::StringPairArray& record) {
    return kv::itunes::int32OrZero(record["AlbumArt"]) > 0;
}

// A relative path counts as missing without touching the disk.
bool fileExists(const juce::String& path) {
    return juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
}

}  // namespace

KivoroControllerAlbumArt::KivoroControllerAlbumArt(EngineHost& host)
    : juce::Thread("album art repair"), host_(host) {}

KivoroControllerAlbumArt::~KivoroControllerAlbumArt() {
    // The worker is stopped here, in this class's own destructor, while the members that run uses
    // still exist.
    utl::stopThreadSafely(*this, kStopWaitMs,
                          "KivoroControllerAlbumArt::~KivoroControllerAlbumArt");
}

void KivoroControllerAlbumArt::askWorkersToStop() {
    utl::askThreadToStop(*this);
}

void KivoroControllerAlbumArt::ApplicationNotify(int code) {
    // The re-check runs first, so the album list and the kAlbumsListed notice already include art
    // the player turned out to have; during shutdown both are skipped.
    if (code == kImportEnded) {
        _filterInternalCoverArt();
        if (!host_.isShuttingDown()) {
            _sendAlbumsMissingCoverArt();
            host_.notifyApplication(kAlbumsListed);
        }
    } else if (code == kApplyCoverArt) {
        handleApplyCoverArt();
    }
}

bool KivoroControllerAlbumArt::isWorkerRunning() {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    return workerRunning_;
}

size_t KivoroControllerAlbumArt::queuedRequests() {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    return queue_.size();
}

// ---------------------------------------------------------------- re-check

void KivoroControllerAlbumArt::Recheck::repaired(const juce::String& file) {
    // Marking a file false closes it within its album, and an album whose files are all false
    // counts as having art; a file not in fileAlbum is ignored.
    const auto album = fileAlbum.find(file);
    if (album != fileAlbum.end()) albums[album->second][file] = false;
}

void KivoroControllerAlbumArt::_filterInternalCoverArt() {
    // albums maps each album id to its files, true while a file is still thought to lack art;
    // fileAlbum maps each file back to its album.
    Recheck recheck;
    for (const auto& entry : host_.albumArtRequests().snapshot()) {
        const AlbumArtRequest& album = entry.second;
        // Only albums counted as artless that have at least one file are re-checked.
        if (album.artworkCount != 0 || album.filenames.isEmpty()) continue;
        for (const juce::String& file : album.filenames) {
            recheck.albums[entry.first][file] = true;
            // A file listed under two albums keeps only the later album in fileAlbum, so repairing
            // it closes it only there.
            recheck.fileAlbum[file] = entry.first;
        }
    }
    utl::syslog(utl::kLogDebug, "%s: double-checking %d tracks with missing artwork", kRecheckFn,
                static_cast<int>(recheck.fileAlbum.size()));
    {
        // The player is held only inside this block and is released before the request map is
        // updated.
        CKivoroClientPlayerPtr player(host_.GetConnectedPlayer());
        if (!player) {
            utl::syslog(utl::kLogErr,
                        "%s: no connection to iTunes. unable to double-check tracks missing "
                        "artworks",
                        kRecheckFn);
            // Without a player nothing is marked repaired, and every artworkCount stays as it was.
            return;
        }
        if (player->hasPersistentIdAPI())
            recheckByPersistentId(*player, recheck);
        else
            recheckByPosition(*player, recheck);
    }
    // An album with no open file has its artworkCount raised, which keeps it out of the list that
    // _sendAlbumsMissingCoverArt sends.
    for (const auto& album : recheck.albums) {
        bool open = false;
        for (const auto& file : album.second) open = open || file.second;
        if (open) continue;
        utl::syslog(utl::kLogDebug, "%s: %s really has cover art", kRecheckFn,
                    album.first.toRawUTF8());
        // The entry is looked up again inside withMap because the snapshot is a separate copy and
        // the album may no longer be in the map.
        host_.albumArtRequests().withMap([&album](AlbumArtRequestList::Map& albums) {
            const auto entry = albums.find(album.first);
            if (entry != albums.end()) ++entry->second.artworkCount;
        });
    }
    utl::syslog(utl::kLogDebug, "%s: done", kRecheckFn);
}

// Returns whether the iterator exists; when it is null, logs the failure and sends the page the
// cannot-access event.
bool KivoroControllerAlbumArt::iteratorOrReport(CKivoroPlayerIterator* iterator, const char* fn) {
    if (iterator) return true;
    utl::syslog(utl::kLogErr, "%s: unable to get a player iterator.", fn);
    host_.sendPageEvent("cannotAccessItunes");
    return false;
}

void KivoroControllerAlbumArt::recheckByPersistentId(CKivoroClientPlayer& player,
                                                     Recheck& recheck) {
    utl::syslog(utl::kLogDebug, "%s: using persistentID api", kRecheckFn);
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iteratorOrReport(iterator.get(), kRecheckFn)) return;
    int scanned = 0;
    for (const auto& entry : recheck.fileAlbum) {
        // Shutdown ends the scan early, and files not reached stay open, so their albums keep
        // artworkCount zero.
        if (host_.isShuttingDown()) break;
        const juce::String& file = entry.first;
        if (++scanned % 100 == 0)
            utl::syslog(utl::kLogDebug, "%s: scanned %d tracks (by persistent ID)", kRecheckFn,
                        scanned);
        // A file gone from disk counts as repaired, as in recheckByPosition.
        if (!fileExists(file)) {
            utl::syslog(utl::kLogDebug, "%s: track '%s' not found.", kRecheckFn, file.toRawUTF8());
            recheck.repaired(file);
            continue;
        }
        const PersistentId id = host_.getPersistentId(file);
        // A file without a persistent ID stays open, and so does one whose metadata cannot be
        // read.
        if (id.isNotFound()) {
            utl::syslog(utl::kLogDebug, "%s: persistent ID for track %s not found", kRecheckFn,
                        file.toRawUTF8());
            continue;
        }
        juce::StringPairArray record;
        if (!iterator->GetMediaInfo(id, record))
            utl::syslog(utl::kLogDebug, "%s: cannot access track %s in iTunes", kRecheckFn,
                        file.toRawUTF8());
        else if (hasArtwork(record))
            recheck.repaired(file);
    }
}

void KivoroControllerAlbumArt::recheckByPosition(CKivoroClientPlayer& player, Recheck& recheck) {
    static const char* const fn = "KivoroControllerAlbumArt::_filterInternalCoverArt_pre771";
    utl::syslog(utl::kLogDebug, "%s: using pre-7.7.1 api", fn);
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iteratorOrReport(iterator.get(), fn)) return;
    // checkArtworkByPosition takes a plain list of the files and reports back through the
    // callbacks set in check.
    std::vector<juce::String> files;
    for (const auto& entry : recheck.fileAlbum) files.push_back(entry.first);
    ArtworkCheck check;
    // shouldStop lets the walk end on shutdown, and trackOrder gives each file's library position.
    check.shouldStop = [this] { return host_.isShuttingDown(); };
    check.trackOrder = [this](const juce::String& file) { return host_.getTrackOrder(file); };
    // A file gone from disk needs no cover any more.
    check.missingFile = [&recheck](const juce::String& file) { recheck.repaired(file); };
    check.artworkFound = [&recheck](const juce::String& file) { recheck.repaired(file); };
    checkArtworkByPosition(*iterator, files, check, fn);
}

void KivoroControllerAlbumArt::_sendAlbumsMissingCoverArt() {
    JSONArray answer;
    // Every album still at artworkCount zero goes to the page with its id, artist, title and track
    // list.
    for (const auto& entry : host_.albumArtRequests().snapshot()) {
        const AlbumArtRequest& album = entry.second;
        if (album.artworkCount != 0) continue;
        JSONObject item;
        item.putString("albumId", entry.first);
        item.putString("artist", album.trackArtist);
        item.putString("album", album.albumTitle);
        KivoroXpcomPayloadFactory::makeTrackListPayload(album.filenames, "", "", item);
        answer.addObject(item);
    }
    host_.answerAlbumsMissingCoverArt(answer);
}

// ------------------------------------------------------------ page requests

void KivoroControllerAlbumArt::handleApplyCoverArt() {
    static const char* const fn = "KivoroControllerAlbumArt::ApplicationNotify";
    juce::String message, payload;
    // Nothing is queued when no page message is waiting.
    if (!host_.popPageMessage(message, payload)) return;
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    // The payload is queued before workerRunning_ is read, under the same lock the worker holds
    // when it checks the queue and clears the flag, so a running worker always picks it up.
    queue_.push_back(payload);
    if (workerRunning_) return;
    // A worker that has just cleared its flag is on its way out; let it go
    // before starting the thread again.
    if (isThreadRunning() && !waitForThreadToExit(kStopWaitMs)) {
        // The payload stays queued with no worker, and the next apply request tries again to start
        // one.
        utl::syslog(utl::kLogErr, "%s: the previous album art repair did not end.", fn);
        return;
    }
    // The flag is set while the lock is still held, so the new thread's first look at the queue
    // waits until the flag is set.
    workerRunning_ = startThread(juce::Thread::Priority::normal);
    if (!workerRunning_) utl::syslog(utl::kLogErr, "%s: unable to start the album art repair.", fn);
}

void KivoroControllerAlbumArt::_parseUIAlbumData(const juce::String& payload, RequestMap& out) {
    static const char* const fn = "KivoroControllerAlbumArt::_parseUIAlbumData";
    // out is cleared first so that any parse failure leaves it empty, which run reports as an
    // unparseable payload.
    out.clear();
    JSONObject parsed;
    if (JSONParser::parse(payload, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: error in JSON payload: %s", fn, payload.toRawUTF8());
        return;
    }
    JSONObject result;
    if (!parsed.getObject(JSONParser::RESULT, result)) {
        utl::syslog(utl::kLogErr, "%s: error getting JSONParser::RESULT value", fn);
        return;
    }
    JSONArray albums;
    result.getObject("albums", albums);  // missing: no albums
    // Entries that are not objects are skipped, and a later entry with the same albumId replaces
    // an earlier one.
    for (int i = 0; i < albums.size(); ++i) {
        JSONObject album;
        if (!albums.getObject(i, album)) continue;
        const juce::String id = album.getString("albumId");
        const juce::String cover = album.getString("coverArt");
        // artworkCount is 1 when the page sent a cover address and 0 otherwise; _applyIterative
        // reads 0 as no address.
        out[id] = AlbumArtRequest(id, album.getString("album"), album.getString("albumArtist"),
                                  album.getString("artist"), cover, cover.isNotEmpty() ? 1 : 0);
    }
}

// ------------------------------------------------------------------ worker

void KivoroControllerAlbumArt::run() {
    static const char* const fn = "KivoroControllerAlbumArt::run";
    // One player connection serves every payload of this run.
    CKivoroClientPlayerPtr player(host_.GetConnectedPlayer());
    if (!player) {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        // The flag is cleared, but queued payloads stay for a later worker.
        workerRunning_ = false;
        utl::syslog(utl::kLogErr,
                    "%s: no connection to a player found. aborting missing album art fix "
                    "request.",
                    fn);
        return;
    }
    const bool byPersistentId = player->hasPersistentIdAPI();
    for (;;) {
        juce::String payload;
        {
            std::lock_guard<std::recursive_mutex> guard(queueLock_);
            // Checking the queue and clearing the flag in one lock hold is what lets
            // handleApplyCoverArt tell whether a worker will still see a new payload.
            if (queue_.empty() || threadShouldExit()) {
                player.reset();
                workerRunning_ = false;
                return;
            }
            // The payload is copied and stays at the front while it is worked on, so
            // queuedRequests still counts it.
            payload = queue_.front();
        }
        RequestMap requests;
        _parseUIAlbumData(payload, requests);
        // Per-pass state starts over: downloaded covers, the database write guard for comment
        // marks, and writeEvents_.
        coversOfThisPass_.clear();
        writesOfThisPass_ = TrackWriteGuard(host_.getDatabase());
        writeEvents_.clear();
        if (requests.empty()) {
            utl::syslog(utl::kLogErr, "%s: unable to parse album to clean: %s.", fn,
                        payload.toRawUTF8());
        } else if (byPersistentId) {
            _applyUsingPersistentIds(*player, requests);
        } else {
            RequestList fallback;
            _applyRandomAccess(*player, requests, fallback);
            // Albums whose tracks had no library position are retried by walking the whole
            // library.
            if (!fallback.empty()) _applyIterative(fallback, *player);
        }
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        // The payload is popped even when it did not parse or a stop request cut it short.
        queue_.pop_front();
    }
}

bool KivoroControllerAlbumArt::albumFiles(const AlbumArtRequest& request,
                                          const juce::String& albumId, juce::StringArray& files,
                                          const char* fn) {
    SQLiteDB* db = host_.getDatabase();
    // A missing database is treated as a lookup error.
    const int rc = db ? db->getAlbumTrackFilenames(request.albumTitle, request.trackArtist, files)
                      : SQLiteDB::kError;
    // kRow and kDone both count as success; an empty track list is only logged and still returns
    // true.
    if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: error looking up tracks for album: %s, %s (error %d)", fn,
                    request.albumTitle.toRawUTF8(), request.trackArtist.toRawUTF8(), rc);
        return false;
    }
    if (files.isEmpty())
        utl::syslog(utl::kLogDebug, "%s: no tracks found for album %s, %s", fn, albumId.toRawUTF8(),
                    request.albumTitle.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: found %d tracks for album: %s by %s", fn, files.size(),
                    request.albumTitle.toRawUTF8(), request.trackArtist.toRawUTF8());
    return true;
}

template <typename Write>
juce::String KivoroControllerAlbumArt::patchCover(CKivoroPlayerIterator& iterator,
                                                  const juce::String& file,
                                                  const juce::String& albumId,
                                                  const juce::String& address, const char* fn,
                                                  Write write) {
    utl::syslog(utl::kLogDebug, "%s: patching cover art for %s to %s", fn, file.toRawUTF8(),
                address.toRawUTF8());
    // Any address that is not http or https is reported to the page as httpGetFailed, without a
    // download.
    if (!isAllowedCoverAddress(address)) {
        utl::syslog(utl::kLogErr, "%s: refusing cover art address '%s'", fn, address.toRawUTF8());
        return "httpGetFailed";
    }
    // Each track of an album asks for the same cover: once it is here and
    // checked, the rest of the pass uses it as it is.
    const juce::String name = coverFileName(albumId, address);
    // The map entry starts empty and downloadCover fills it; after a failure it is cleared, so the
    // next track of the pass tries the download again.
    juce::String& local = coversOfThisPass_[name];
    if (local.isEmpty() && !host_.downloadCover(address, name, isCompleteImage, local)) {
        local.clear();
        return "httpGetFailed";
    }
    const bool tagComments = host_.getBoolPreference("tagComments");
    // The preference is read again for every track and handed to the iterator before the write.
    iterator.SetTagComments(tagComments);
    // The comment mark changes the user's tags: what lets an undo take it
    // back goes to the database first (the cover itself stays through an
    // undo, as an apply's does), and without it the track is not written.
    // No value of the track changes, so its undo record stays as it is.
    if (tagComments && !writesOfThisPass_.beginCommentMark(file)) return writesOfThisPass_.error();
    // An empty track result goes with the cover, so no other tag is written.
    const CMusicIDTrackResult nothingElse;
    if (!write(nothingElse, local)) {
        utl::syslog(utl::kLogErr, "%s: failed to set cover art for %s", fn, file.toRawUTF8());
        const TrackWriteFailure failure = iterator.lastWriteFailure();
        utl::syslog(utl::kLogErr, "%s: %s %s: %s", fn, file.toRawUTF8(),
                    leftUntouched(failure) ? "is untouched" : "may hold part of the cover",
                    describeWriteFailure(failure));
        // A page event is sent only when writeEvents_ hands one out for this failure.
        if (const char* event = writeEvents_.take(failure)) host_.sendPageEvent(event);
        // Only a track left untouched has its comment mark withdrawn from the write guard.
        if (leftUntouched(failure)) writesOfThisPass_.commentMarkRefused(file);
        return "iTunesSetCurrentMediaInfoError";
    }
    // An empty error name means success and reaches the page as no error.
    return {};
}

juce::String KivoroControllerAlbumArt::fileAway(const juce::String& file, const char* fn) {
    utl::syslog(utl::kLogErr, "%s: track %s not on file any more; its cover is not repaired", fn,
                file.toRawUTF8());
    return kCannotAccessTrack;
}

void KivoroControllerAlbumArt::sendTrackSaved(const juce::StringPairArray& record,
                                              const juce::String& albumId,
                                              const juce::String& errorName) {
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeTrackPayload(record, albumId, errorName, payload);
    // Each track's outcome goes to the page as a tracksArtSaved event carrying its record, album
    // id and error name.
    host_.sendPageJSON("tracksArtSaved", payload);
}

template <typename PerFile>
void KivoroControllerAlbumArt::forEachAlbumFile(RequestMap& requests, const char* fn,
                                                PerFile perFile) {
    for (auto& entry : requests) {
        // A stop request ends both loops between tracks, and the track in progress is finished
        // first.
        if (threadShouldExit()) break;
        const juce::String& albumId = entry.first;
        AlbumArtRequest& request = entry.second;
        // An album without a cover address is only logged here, and its tracks still go to
        // perFile.
        if (request.coverArt.isEmpty())
            utl::syslog(utl::kLogDebug, "%s: no artwork found for album %s", fn,
                        albumId.toRawUTF8());
        juce::StringArray files;
        // A failed database lookup skips the album without any page event.
        if (!albumFiles(request, albumId, files, fn)) continue;
        for (const juce::String& file : files) {
            if (threadShouldExit()) break;
            // A track missing from disk is reported with only its file name and never reaches
            // perFile.
            if (!fileExists(file)) {
                juce::StringPairArray record;
                record.set("Filename", file);
                sendTrackSaved(record, albumId, fileAway(file, fn));
                continue;
            }
            // perFile returning false ends this album's tracks, and the loop moves on to the next
            // album.
            if (!perFile(albumId, request, files, file)) break;
        }
    }
}

void KivoroControllerAlbumArt::_applyUsingPersistentIds(CKivoroClientPlayer& player,
                                                        RequestMap& requests) {
    static const char* const fn = "KivoroControllerAlbumArt::_applyUsingPersistentIds";
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iteratorOrReport(iterator.get(), fn)) return;
    forEachAlbumFile(requests, fn,
                     [&](const juce::String& albumId, AlbumArtRequest& request,
                         const juce::StringArray&, const juce::String& file) {
                         juce::String error;
                         juce::StringPairArray record;
                         const PersistentId id = host_.getPersistentId(file);
                         // A track without a persistent ID or readable metadata is reported as
                         // cannotAccessTrack; a track that already has art is reported with no
                         // error and is not written.
                         if (id.isNotFound()) {
                             utl::syslog(utl::kLogErr, "%s: persistent ID not found for track %s.",
                                         fn, file.toRawUTF8());
                             error = "cannotAccessTrack";
                         } else if (!iterator->GetMediaInfo(id, record)) {
                             utl::syslog(utl::kLogErr, "%s: unable to get metadata for track %s.",
                                         fn, file.toRawUTF8());
                             // The record is cleared so that no partial metadata reaches the page.
                             record.clear();
                             error = "cannotAccessTrack";
                         } else if (!hasArtwork(record)) {
                             error = patchCover(
                                 *iterator, file, albumId, request.coverArt, fn,
                                 [&](const CMusicIDTrackResult& result, const juce::String& art) {
                                     return iterator->SetMediaInfo(id, result, art, false);
                                 });
                         }
                         sendTrackSaved(record, albumId, error);
                         return true;
                     });
}

void KivoroControllerAlbumArt::_applyRandomAccess(CKivoroClientPlayer& player, RequestMap& requests,
                                                  RequestList& fallback) {
    static const char* const fn = "KivoroControllerAlbumArt::_applyRandomAccess";
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iteratorOrReport(iterator.get(), fn)) return;
    forEachAlbumFile(requests, fn,
                     [&](const juce::String& albumId, AlbumArtRequest& request,
                         const juce::StringArray& files, const juce::String& file) {
                         // A negative position means the player gives no order for this track.
                         const int position = host_.getTrackOrder(file);
                         if (position < 0) {
                             // The rest of the album goes to the library walk.
                             for (const juce::String& each : files) request.addFilename(each);
                             fallback.push_back(request);
                             utl::syslog(utl::kLogDebug,
                                         "%s: cannot use iTunes' ordering to clean %s. falling "
                                         "back to iterative clean.",
                                         fn, albumId.toRawUTF8());
                             return false;
                         }
                         juce::String error;
                         juce::StringPairArray record;
                         if (!iterator->GetMediaInfo(position, record)) {
                             record.clear();
                             error = "cannotAccessTrack";
                         } else if (!hasArtwork(record)) {
                             error = patchCover(
                                 *iterator, file, albumId, request.coverArt, fn,
                                 [&](const CMusicIDTrackResult& result, const juce::String& art) {
                                     return iterator->SetMediaInfo(position, result, art, false);
                                 });
                         }
                         sendTrackSaved(record, albumId, error);
                         return true;
                     });
}

void KivoroControllerAlbumArt::_applyIterative(RequestList& fallback, CKivoroClientPlayer& player) {
    static const char* const fn = "KivoroControllerAlbumArt::_applyIterative";
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iteratorOrReport(iterator.get(), fn)) return;
    std::map<juce::String, AlbumArtRequest*> byKey;
    // Requests are found by album key, and of two with the same key only the later is kept; the
    // pointers stay valid because fallback is not changed during the walk.
    for (AlbumArtRequest& request : fallback) byKey[request.getKey()] = &request;
    const int count = iterator->GetCount();
    // Each library item is read once, in order; a failed read is logged and the walk goes on.
    for (int call = 0; call < count && !threadShouldExit(); ++call) {
        juce::StringPairArray record;
        if (!iterator->GetNextMediaInfo(record)) {
            utl::syslog(utl::kLogErr, "%s: failed to get media info for track %d", fn, call);
            continue;
        }
        // Tracks whose album key matches no request are passed over without any page event.
        const juce::String key = makeTrackAlbumKey(record);
        const auto found = byKey.find(key);
        if (found == byKey.end()) continue;
        const AlbumArtRequest& request = *found->second;
        juce::String error;
        // The checks run in order: file on disk, existing art, a cover address (artworkCount above
        // zero), then an album title; only a track that passes all four is written.
        if (!fileExists(record["Filename"])) {
            error = fileAway(record["Filename"], fn);
        } else if (kv::itunes::int32OrZero(record["AlbumArt"]) != 0) {
            error = "trackAlreadyHasArtwork";
        } else if (request.artworkCount == 0) {
            utl::syslog(utl::kLogDebug, "%s: did not find artwork for %s", fn, key.toRawUTF8());
            error = "missingArtworkUrl";
        } else if (request.albumTitle.isNotEmpty()) {
            // The album key takes the album id's place, both in the cover file name and in the
            // page event.
            error = patchCover(*iterator, record["Filename"], key, request.coverArt, fn,
                               [&](const CMusicIDTrackResult& result, const juce::String& art) {
                                   // SetCurrentMediaInfo writes to the item the walk has just
                                   // read.
                                   return iterator->SetCurrentMediaInfo(result, art, false);
                               });
        } else {
            utl::syslog(utl::kLogDebug, "%s: skipping track without album name %s", fn,
                        record["Filename"].toRawUTF8());
            error = "missingAlbumName";
        }
        sendTrackSaved(record, key, error);
    }
}
