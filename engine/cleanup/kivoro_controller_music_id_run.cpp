// The clean-up controller's page codes, identification runs, result tick,
// analyzer relay and restore, and the albums as the page shows them.
#include <map>
#include <set>

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "engine/cleanup/cleanup_workers.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "engine/results/music_id_util.h"
#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace {

constexpr int kCodeStartClean = 257;
constexpr int kCodeStopClean = 258;
constexpr int kCodeClear = 261;
constexpr int kCodeApply = 262;
constexpr int kCodeDeny = 263;
constexpr int kCodeUndo = 264;
constexpr int kCodePageAnalyzer = 305;
constexpr int kCodePageCleanup = 306;
constexpr int kCodePageUndo = 312;
constexpr int kCodeAnalyzerStart = 353;
constexpr int kCodeAnalyzerEnd = 354;
constexpr int kCodeAnalyzerProgress = 355;
constexpr int kCodeAnalyzerNoPlayer = 375;
constexpr int kCodeFilesDropped = 288;

const char* levelBin(int level) {
    return level == 2 ? "sureResults" : level == 1 ? "prettySureResults" : "pending";
}

// Deletes every record whose value of key is in values, in one pass (a bin
// may hold many thousand records); answers the removed values in list order.
juce::StringArray eraseRecords(TrackRecordList& list, const juce::String& key,
                               const std::set<juce::String>& values) {
    juce::StringArray removed;
    if (values.empty()) return removed;
    TrackRecordList kept;
    kept.reserve(list.size());
    for (auto& record : list) {
        const juce::String value = record[key];
        if (values.count(value) != 0)
            removed.add(value);
        else
            kept.push_back(std::move(record));
    }
    if (!removed.isEmpty()) list.swap(kept);
    return removed;
}

std::set<juce::String> asSet(const juce::StringArray& values) {
    return {values.begin(), values.end()};
}

// The page shows cover art by URL: a downloaded file becomes a file URL with
// its characters escaped; web addresses pass as they are; anything else
// (a relative path, another scheme) shows no art rather than a broken link.
juce::String coverArtUrl(const juce::String& art) {
    if (art.isEmpty()) return {};
    if (art.startsWithIgnoreCase("http://") || art.startsWithIgnoreCase("https://")) return art;
    if (art.startsWithIgnoreCase("file:")) return art;
    if (!juce::File::isAbsolutePath(art)) return {};
    return juce::URL(juce::File(art)).toString(false);
}

// The four values a track shows on the page, read through value(key).
template <typename Read>
void putTrackValues(JSONObject& out, const Read& value) {
    out.putString("artist", value("TrackArtist"));
    out.putString("album", value("AlbumTitle"));
    out.putString("trackTitle", value("TrackTitle"));
    out.putString("trackNumber", value("TrackNumber"));
}

}  // namespace

void KivoroControllerMusicID::sendJSON(const juce::String& message, const JSONValue& payload) {
    host_.sendMessage(message, payload.toString());
}

// --- page codes ------------------------------------------------------------

void KivoroControllerMusicID::popOwnMessage() {
    juce::String message, payload;
    host_.popMessage(message, payload);
}

bool KivoroControllerMusicID::takesPageEvent(int code) const {
    switch (code) {
        case kCodeStartClean:
        case kCodeStopClean:
        case kCodeClear:
        case kCodeApply:
        case kCodeDeny:
        case kCodeUndo:
        case kCodeAnalyzerStart:  // the page's "onStartAnalyzing"
            return true;
        default:
            return false;
    }
}

void KivoroControllerMusicID::ApplicationNotify(int code) {
    switch (code) {
        case kCodeFilesDropped:
            inOrder([this, files = host_.acceptedDropFiles()] {
                onFilesDropped(files, 0, 0);
                return true;
            });
            break;
        case kCodeStartClean:
            popOwnMessage();
            startMusicID();
            break;
        case kCodeStopClean:
            popOwnMessage();
            stopMusicID();
            break;
        case kCodeClear:
            _processMusicIDClearMessage();
            break;
        case kCodeApply:
            _handleApply();
            break;
        case kCodeUndo:
            _handleUndo();
            break;
        case kCodeDeny:
            _handleRemoveMatchedByAlbumId();
            break;
        case kCodePageAnalyzer:
        case kCodePageCleanup:
        case kCodePageUndo:
            inOrder([this, code] {
                handleNavigation(code);
                return true;
            });
            break;
        case kCodeAnalyzerStart:
            onAnalyzerStart();
            break;
        case kCodeAnalyzerEnd:
            onAnalyzerEnd();
            break;
        case kCodeAnalyzerProgress:
            if (analyzer_) {
                JSONObject payload;
                KivoroXpcomPayloadFactory::makeAnalyzerPayload(analyzer_->counts(), payload);
                sendJSON("analyzing", payload);
            }
            break;
        case kCodeAnalyzerNoPlayer:
            host_.sendEvent("cannotAccessItunes");
            break;
        case kRestorePage:
            inOrder([this] {
                startRestore();
                return true;
            });
            break;
        default:
            break;
    }
}

void KivoroControllerMusicID::handleNavigation(int code) {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    if (parkedPage_)
        parkedPage_ = code;
    else
        host_.setCurrentPage(code);
}

std::optional<int> KivoroControllerMusicID::parkedPage() const {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    return parkedPage_;
}

// The analyzer reports its own start with the same code as the page's
// request. Only the page's request has a message waiting in the page's
// queue; the report must not take off whatever stands there (an "onApply"
// or "onUndo" would be lost). While no analyzer exists the code is the
// page's; once one runs, its single start report is the first 353 after it.
void KivoroControllerMusicID::onAnalyzerStart() {
    if (analyzer_) {
        const std::optional<bool> own = analyzer_->isReportingStart();
        if (own ? *own : !analyzerStartReported_.exchange(true)) return;
    }
    popOwnMessage();
    if (analyzer_) return;
    analyzer_ = host_.createAnalyzer("KivoroControllerMusicID.CKivoAnalyzer");
    if (!analyzer_) {
        utl::syslog(utl::kLogErr, "%s: unable to create the library analyzer",
                    "KivoroControllerMusicID::ApplicationNotify");
        return;
    }
    analyzerStartReported_ = false;
    analyzer_->start();
}

void KivoroControllerMusicID::onAnalyzerEnd() {
    static const char* const kName = "KivoroControllerMusicID::ApplicationNotify";
    if (!analyzer_) return;
    const juce::StringArray dirty = analyzer_->dirtyFiles();
    if (!dirty.isEmpty()) addToPlaylist(PlaylistKind::dirty, dirty, kName);
    analyzer_.reset();
}

void KivoroControllerMusicID::startRestore() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        if (!parkedPage_) parkedPage_ = host_.getCurrentPage();
        host_.setCurrentPage(kRestorePage);
    }
    if (!restoreWorker_) restoreWorker_ = std::make_unique<RestoreWorker>();
    restoreWorker_->start(*this);
}

bool KivoroControllerMusicID::isRestoreRunning() const {
    return restoreWorker_ && restoreWorker_->isBusy();
}

bool KivoroControllerMusicID::isStartRunning() const {
    return initWorker_->isThreadRunning();
}

void KivoroControllerMusicID::finishRestore() {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    if (parkedPage_) host_.setCurrentPage(*parkedPage_);
    parkedPage_.reset();
}

// --- runs --------------------------------------------------------------------

bool KivoroControllerMusicID::startRefused() {
    static const char* const kName = "KivoroControllerMusicID::startMusicID";
    if (runManager_->isRunning()) {
        utl::syslog(utl::kLogDebug, "%s: denying duplicate music id request", kName);
        return true;
    }
    if (m_ApplyWorker->isBusy()) {
        utl::syslog(utl::kLogDebug, "%s: denying music id request while applying/undoing", kName);
        return true;
    }
    return false;
}

bool KivoroControllerMusicID::startMusicID() {
    // The refusals look at the moment of the request, and again when a start
    // that waited for a drop under way (whose files the run takes) comes up:
    // an apply or undo may have begun meanwhile.
    if (followUps_.empty()) {
        if (startRefused()) return true;
        if (!isThreadRunning()) return startRun();
        utl::syslog(utl::kLogDebug, "%s: the start waits for the drop under way",
                    "KivoroControllerMusicID::startMusicID");
    }
    inOrder([this] {
        if (isThreadRunning()) return false;
        if (!startRefused()) startRun();
        return true;
    });
    return true;
}

bool KivoroControllerMusicID::startRun() {
    static const char* const kName = "KivoroControllerMusicID::startMusicID";
    juce::String clientId, clientTag;
    switch (host_.getGNClientIdTag(clientId, clientTag)) {
        case ClientIdResult::noServiceClient:
            utl::syslog(utl::kLogErr, "%s: unable to look up tracks without gn id/tag", kName);
            host_.sendEvent("noServerConnection");
            return false;
        case ClientIdResult::unavailable:
            utl::syslog(utl::kLogErr, "%s: failed to get gnid/tag", kName);
            host_.sendEvent("noGracenoteKey");
            host_.sendEvent("serviceNotAvailable");
            return false;
        case ClientIdResult::ok:
            break;
    }
    std::uint32_t flags = 0;
    if (host_.getBoolPreference("normalizeFeaturing")) flags += 0x14;
    if (host_.getBoolPreference("normalizeAnd")) flags += 0x0A;
    if (host_.getBoolPreference("normalizeAlbumTitle")) flags += 0x01;

    if (initWorker_->isThreadRunning()) {
        utl::syslog(utl::kLogErr, "%s: initMusicID thread already running.", kName);
        return false;
    }
    // The run list and the paths are copied here, on the main thread, so
    // that the init worker never reads a bin that "onClear" is emptying.
    juce::StringArray files;
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        for (const auto& record : m_ProcessingBinList) {
            m_RunTrackList.push_back(record);
            files.add(record["TrackID"]);
        }
    }
    initWorker_->setup(files, flags, clientId, clientTag, host_.getPreferredLang());
    initWorker_->startThread(juce::Thread::Priority::low);
    resultIndex_ = 0;
    startTimer(kResultIntervalMs);
    return true;
}

bool KivoroControllerMusicID::stopMusicID(std::function<void(bool stopped)> then) {
    enum Outcome { kPending, kStopped, kFailed };
    auto outcome = std::make_shared<std::atomic<int>>(kPending);
    inOrder([this, outcome, then = std::move(then), begun = false]() mutable {
        if (!begun) {
            begun = true;
            stopTimer();
            if (runManager_->isRunning() || initWorker_->isThreadRunning()) {
                // The identification library may take seconds to leave the
                // file it reads: that waiting happens on the stop job. An
                // init worker that has not yet begun the run's start would
                // begin it after a single stop, with no tick left to end it:
                // the stop is asked again until the worker is over, and once
                // more for a run that its start left going.
                stopJobs_.add([run = runManager_, worker = initWorker_.get(), &jobs = stopJobs_,
                               outcome] {
                    bool stopped = true;
                    bool asked = false;
                    while (worker->isThreadRunning() && !jobs.stopRequested()) {
                        stopped = run->stop();
                        asked = true;
                        worker->waitForThreadToExit(kStartStopPollMs);
                    }
                    if (!asked || run->isRunning()) stopped = run->stop();
                    outcome->store(stopped ? kStopped : kFailed);
                });
            } else {
                outcome->store(runManager_->stop() ? kStopped : kFailed);
            }
        }
        const int now = outcome->load();
        if (now == kPending) return false;
        if (now == kStopped) runManager_->clearResults();
        if (then) then(now == kStopped);
        return true;
    });
    return outcome->load() != kFailed;
}

// A run may deliver hundreds of albums at once. A tick takes them for at
// most kTickWorkMs; the rest waits for the next tick, which then comes
// after kBacklogIntervalMs, and the run ends only once every album was
// taken, so the page sees them all before "stopClean", in order.
void KivoroControllerMusicID::timerCallback() {
    const bool running = runManager_->isRunning() || initWorker_->isThreadRunning();
    const int count = runManager_->getResultCount();
    if (count > resultIndex_) {
        SQLiteDB* db = host_.getDatabase();
        const auto until = juce::Time::getMillisecondCounter() + kTickWorkMs;
        while (resultIndex_ < count) {
            takeResult(db, resultIndex_++);
            if (juce::Time::getMillisecondCounter() >= until) break;
        }
        // The files the tick's albums took leave the bins together.
        juce::StringArray removed;
        {
            std::lock_guard<std::recursive_mutex> hold(m_BinLock);
            removed = eraseRecords(m_ProcessingBinList, "TrackID", takenThisTick_);
            processingIndexValid_ = false;
            eraseRecords(m_RunTrackList, "Filename", takenThisTick_);
            takenThisTick_.clear();
        }
        if (db) db->removeProcessingTracksByName(removed);
    }
    if (resultIndex_ < count) {
        if (getTimerInterval() != kBacklogIntervalMs) startTimer(kBacklogIntervalMs);
        return;
    }
    if (!running) {
        stopTimer();
        endRun();
    } else if (getTimerInterval() != kResultIntervalMs) {
        startTimer(kResultIntervalMs);
    }
}

void KivoroControllerMusicID::_keyTracksByFile(CMusicIDAlbumResult& album) {
    for (int t = 0; t < album.getTrackCount(); ++t) {
        CMusicIDTrackResult* track = album.getTrack(t);
        if (track && track->getValue("Filename").isNotEmpty())
            track->setValue("TrackID", track->getValue("Filename"));
    }
}

void KivoroControllerMusicID::takeResult(SQLiteDB* db, int index) {
    static const char* const kName = "KivoroControllerMusicID::timerCallback";
    const CMusicIDAlbumResult* source = runManager_->getResult(index);
    if (!source) return;
    auto copy = std::make_unique<CMusicIDAlbumResult>();
    copy->CopyFrom(*source);
    juce::String key;
    if (!copy->getAlbumKey(key)) {
        utl::syslog(utl::kLogErr, "%s: error determining album ID. aborting...", kName);
        return;
    }
    _keyTracksByFile(*copy);
    // The bin stays locked for the whole merge: the apply worker may remove
    // an album of it meanwhile, and the pointers below are the bin's.
    const juce::ScopedLock holdBin(m_MatchedAlbumList.lock());
    // A merge conflict lowers the level of an album already shown; note the
    // levels of the albums under this key to show and store them again.
    std::vector<std::pair<CMusicIDAlbumResult*, int>> sameKey;
    const int before = m_MatchedAlbumList.size();
    for (int i = 0; i < before; ++i)
        if (m_MatchedAlbumList.keyAt(i) == key)
            if (CMusicIDAlbumResult* album = m_MatchedAlbumList.getLocked(i))
                sameKey.emplace_back(album, album->getLevel());

    utl::syslog(utl::kLogDebug, "%s: before AddAlbumToArray, matched bin has %d items.", kName,
                before);
    int target = -1;
    juce::String oldDigest;
    if (!m_MatchedAlbumList.merge(copy, target, oldDigest)) {
        utl::syslog(utl::kLogErr, "%s: error merging album %s to existing results.", kName,
                    key.toRawUTF8());
        return;
    }
    CMusicIDAlbumResult* album = m_MatchedAlbumList.getLocked(target);
    if (!album) return;
    utl::syslog(utl::kLogDebug,
                "%s: after AddAlbumToArray, destIndex: %d, oldMD5: %s. matched bin has %d items",
                kName, target, oldDigest.toRawUTF8(), m_MatchedAlbumList.size());
    juce::String newDigest;
    album->getFilesDigest(newDigest);
    {
        // Only an album that was listed before can have been merged into;
        // an appended one always gets an id of its own. The id moves to the
        // album's new digest, so later look-ups find it.
        std::lock_guard<std::mutex> hold(albumIdLock_);
        juce::String id;
        if (target < before && oldDigest.isNotEmpty()) {
            id = m_AlbumIdMap[key + oldDigest];
            m_AlbumIdMap.remove(juce::StringRef(key + oldDigest));
        }
        if (id.isEmpty()) id = juce::String(++matchCounter_);
        m_AlbumIdMap.set(key + newDigest, id);
    }
    for (auto& [other, level] : sameKey) {
        if (other == album || other->getLevel() == level) continue;
        JSONArray ids;
        JSONObject entry;
        entry.putString("albumId", _getAlbumId(*other));
        ids.addObject(entry);
        JSONObject albums, payload;
        albums.putObject("albums", ids);
        payload.putObject(levelBin(level), albums);
        sendJSON("remove", payload);
        if (db) _dbSaveMatchedAlbum(db, *other);
        sendAlbum(*other);
    }
    if (db) _dbSaveMatchedAlbum(db, *album);
    sendAlbum(*album);

    juce::StringArray files;
    for (int t = 0; t < album->getTrackCount(); ++t) {
        const CMusicIDTrackResult* track = album->getTrack(t);
        if (track && track->getValue("Filename").isNotEmpty())
            files.add(track->getValue("Filename"));
    }
    {
        // Taken out of the bins at the end of the tick; until then a later
        // album of this tick no longer sees them in the processing bin.
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        takenThisTick_.insert(files.begin(), files.end());
    }
    if (!files.isEmpty()) _removeTracksFromUIBin(files);
}

void KivoroControllerMusicID::endRun() {
    TrackRecordList left;
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        left.swap(m_RunTrackList);
    }
    if (runManager_->lastRunFailed()) {
        // Nothing was looked up for the files left: they are not "not
        // found". They stay in the processing bin, as stored, for the next
        // start, and the page hears that the service failed.
        utl::syslog(utl::kLogErr,
                    "%s: identification failed; %d files stay in the processing bin",
                    "KivoroControllerMusicID::endRun", static_cast<int>(left.size()));
        host_.sendEvent("serviceNotAvailable");
    } else if (!left.empty()) {
        _addPendingTracks(left);
        juce::StringArray ids;
        for (const auto& record : left) ids.add(record["TrackID"]);
        _removeTracksFromUIBin(ids);
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        eraseRecords(m_ProcessingBinList, "TrackID", asSet(ids));
        processingIndexValid_ = false;
    }
    runManager_->clearResults();
    host_.sendMessage("stopClean", "{ }");
}

void KivoroControllerMusicID::_addPendingTracks(const TrackRecordList& records) {
    static const char* const kName = "KivoroControllerMusicID::_addPendingTracks";
    const TrackRecordList added = appendNewRecords(m_PendingBinList, records);
    // Every file's stored row moves from the processing to the pending bin,
    // also for a file that was pending already: all in one transaction.
    if (SQLiteDB* db = host_.getDatabase()) {
        juce::StringArray moved;
        for (const auto& record : records) moved.add(record["Filename"]);
        db->moveProcessingTracksToPending(moved);
    }
    if (added.empty()) return;
    juce::StringArray files;
    for (const auto& record : added) files.add(record["Filename"]);
    JSONObject payload;
    KivoroXpcomPayloadFactory::makePendingPayload(added, payload);
    sendJSON("add", payload);
    addToPlaylist(PlaylistKind::notFound, files, kName);
}

// A playlist named by the local time in the player's "Kivoro" folder, when
// the user wants them; a missing player or a failing call is only logged.
// The player may take long to fill it: a playlist job does, named by the
// time of the request, in parts that add to the same playlist, so that a
// program that is closing waits for one part at most.
void KivoroControllerMusicID::addToPlaylist(PlaylistKind kind, const juce::StringArray& files,
                                            const char* caller) {
    if (!host_.getBoolPreference("createKivoroPlaylists")) return;
    playlistJobs_.add([&host = host_, &jobs = playlistJobs_, kind, files, caller,
                       name = juce::Time::getCurrentTime().toString(true, true)] {
        const char* const folder = kind == PlaylistKind::dirty ? "Dirty" : "Not Found";
        bool failureLogged = false;
        for (int first = 0; first < files.size() && !jobs.stopRequested();
             first += kPlaylistPartFiles) {
            juce::StringArray part;
            part.addArray(files, first, kPlaylistPartFiles);
            const PlaylistResult r = host.addToPlaylist(kind, name, part);
            if (r == PlaylistResult::noPlayer) {
                utl::syslog(
                    utl::kLogErr,
                    "%s: no connection to a player found. aborting \"%s\" playlist creation.",
                    caller, folder);
                return;
            }
            if (r == PlaylistResult::failed && !failureLogged) {
                utl::syslog(utl::kLogErr, "%s: error adding to \"%s\" playlist.", caller, folder);
                failureLogged = true;
            }
        }
    });
}

// --- album identity and payload ---------------------------------------------

juce::String KivoroControllerMusicID::_getAlbumValue(const CMusicIDAlbumResult& album,
                                                     const juce::String& key) const {
    static const char* const kName = "KivoroControllerMusicID::_getAlbumValue";
    juce::String value = album.getValue(key);
    if (value.isNotEmpty()) return value;
    for (int t = 0; t < album.getTrackCount() && value.isEmpty(); ++t)
        if (const CMusicIDTrackResult* track = album.getTrack(t)) value = track->getValue(key);
    if (value.isNotEmpty())
        utl::syslog(utl::kLogDebug, "%s: no album value for '%s'. using track value.", kName,
                    key.toRawUTF8());
    else
        utl::syslog(utl::kLogDebug, "%s: album value for '%s' not found", kName, key.toRawUTF8());
    return value;
}

void KivoroControllerMusicID::_albumResultToJSON(const CMusicIDAlbumResult& album,
                                                 JSONObject& out) const {
    const int level = album.getLevel();
    JSONObject result;
    result.putString("albumId", _getAlbumId(album));
    // The album's values are shown as they are under both names.
    for (const char* name : {"original", "clean"}) {
        JSONObject values;
        values.putString("artist", album.getValue("AlbumArtist"));
        values.putString("album", album.getValue("AlbumTitle"));
        values.putString("genre", _getAlbumValue(album, "Genre_2"));
        values.putString("year", _getAlbumValue(album, "Year"));
        result.putObject(name, values);
    }
    result.putString("totalTracks", album.getValue("TrackCount"));

    const std::map<juce::String, juce::StringPairArray> binEntries = binEntriesOf(album);
    JSONArray tracks;
    int own = 0;
    for (int t = 0; t < album.getTrackCount(); ++t) {
        const CMusicIDTrackResult* track = album.getTrack(t);
        if (!track) continue;
        const juce::String file = track->getValue("Filename");
        if (file.isNotEmpty()) ++own;
        JSONObject entry;
        entry.putString("trackId", file.isNotEmpty() ? file
                                                     : track->getValue("AlbumTitle") + "_" +
                                                           track->getValue("TrackArtist") + "_" +
                                                           track->getValue("TrackTitle"));
        entry.putBool("inCollection", file.isNotEmpty());
        // "original": the file's values in the processing bin while it is
        // there, else the identified values without a file name.
        const auto found = binEntries.find(file);
        const bool inBin = found != binEntries.end();
        const auto originalValue = [&](const char* key) {
            return inBin ? found->second[key] : track->getValue(key);
        };
        const auto identified = [&](const char* key) { return track->getValue(key); };
        JSONObject before, after;
        putTrackValues(before, originalValue);
        before.putString("fileName", inBin ? found->second["Filename"] : juce::String());
        putTrackValues(after, identified);
        entry.putObject("original", before);
        entry.putObject("clean", after);
        tracks.addObject(entry);
    }
    result.putInt("ownTracks", own);
    result.putString("coverArt", coverArtUrl(album.getValue("AlbumArt")));
    result.putInt("confidence", level == 2 ? 100 : level == 1 ? 50 : 0);
    result.putObject("tracks", tracks);

    JSONArray albums;
    albums.addObject(result);
    JSONObject bin;
    bin.putObject("albums", albums);
    out.putObject(levelBin(level), bin);
}

// The first processing-bin record of each of the album's files. The bin
// may hold many thousand records and every shown album asks, so the lookup
// goes through an index of the bin, made again after the bin changed.
std::map<juce::String, juce::StringPairArray> KivoroControllerMusicID::binEntriesOf(
    const CMusicIDAlbumResult& album) const {
    std::map<juce::String, juce::StringPairArray> entries;
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    const auto lookUp = [&](const juce::String& file) -> const juce::StringPairArray* {
        const auto found = processingIndex_.find(file);
        if (found == processingIndex_.end() || found->second >= m_ProcessingBinList.size())
            return nullptr;
        const juce::StringPairArray& record = m_ProcessingBinList[found->second];
        return record["Filename"] == file ? &record : nullptr;
    };
    for (int t = 0; t < album.getTrackCount(); ++t) {
        const CMusicIDTrackResult* track = album.getTrack(t);
        const juce::String file = track ? track->getValue("Filename") : juce::String();
        if (file.isEmpty() || takenThisTick_.count(file) != 0) continue;
        const juce::StringPairArray* record = processingIndexValid_ ? lookUp(file) : nullptr;
        // A bin changed behind the index's back shows as a miss: made again.
        if (!record && (!processingIndexValid_ || processingIndex_.count(file) != 0)) {
            processingIndex_.clear();
            for (size_t i = 0; i < m_ProcessingBinList.size(); ++i)
                processingIndex_.emplace(m_ProcessingBinList[i]["Filename"], i);  // keeps the first
            processingIndexValid_ = true;
            record = lookUp(file);
        }
        if (record) entries.emplace(file, *record);
    }
    return entries;
}

void KivoroControllerMusicID::sendAlbum(const CMusicIDAlbumResult& album) {
    JSONObject payload;
    _albumResultToJSON(album, payload);
    sendJSON("add", payload);
}

TrackRecordList KivoroControllerMusicID::appendNewRecords(TrackRecordList& bin,
                                                          const TrackRecordList& records) {
    TrackRecordList added;
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    if (&bin == &m_ProcessingBinList) processingIndexValid_ = false;
    // Paths that differ only in case name one file to the player.
    std::set<juce::String> ids;
    for (const auto& record : bin) ids.insert(record["TrackID"].toLowerCase());
    for (const auto& record : records)
        if (ids.insert(record["TrackID"].toLowerCase()).second) {
            bin.push_back(record);
            added.push_back(record);
        }
    return added;
}

TrackRecordList KivoroControllerMusicID::processingBin() const {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    return m_ProcessingBinList;
}
TrackRecordList KivoroControllerMusicID::pendingBin() const {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    return m_PendingBinList;
}
TrackRecordList KivoroControllerMusicID::runTracks() const {
    std::lock_guard<std::recursive_mutex> hold(m_BinLock);
    return m_RunTrackList;
}

void KivoroControllerMusicID::startRedrop(const juce::StringArray& files) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        m_DroppedFiles = files;
    }
    m_PendingDropCode = kRedropCode;
    startThread(juce::Thread::Priority::normal);
}
