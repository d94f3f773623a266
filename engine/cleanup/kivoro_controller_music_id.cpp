#include "engine/cleanup/kivoro_controller_music_id.h"

#include <algorithm>

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "engine/cleanup/cleanup_workers.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "library/db/matched_album_record.h"
#include "library/db/sqlite_db.h"
#include "library/db/track_write_guard.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

// Asks the controller's waiting follow-up steps again (main thread).
class KivoroControllerMusicID::FollowUpTimer final : public juce::Timer {
public:
    explicit FollowUpTimer(KivoroControllerMusicID& controller) : controller_(controller) {}
    ~FollowUpTimer() override { stopTimer(); }
    void timerCallback() override { controller_.runFollowUps(); }

private:
    KivoroControllerMusicID& controller_;
};

KivoroControllerMusicID::KivoroControllerMusicID(CleanupHost& host,
                                                 std::shared_ptr<RunManager> runManager)
    : juce::Thread("CKivoroControllerMusicID"),
      host_(host),
      runManager_(runManager ? std::move(runManager) : std::make_shared<MusicIDRunManager>()),
      initWorker_(std::make_unique<MusicIDInitWorker>(runManager_)),
      followUpTimer_(std::make_unique<FollowUpTimer>(*this)) {
    m_ApplyWorker = std::make_unique<MusicIDApplyWorker>(*this);
    // Downloaded cover art lives in the user's application-data folder.
    const juce::File art = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                               .getChildFile("KivoroWorks")
                               .getChildFile("AlbumArt");
    if (!art.isDirectory() && !art.createDirectory())
        utl::syslog(utl::kLogErr, "%s: unable to create %s",
                    "KivoroControllerMusicID::KivoroControllerMusicID",
                    art.getFullPathName().toRawUTF8());
}

void KivoroControllerMusicID::askWorkersToStop() {
    utl::askThreadToStop(*this);  // the drop thread, and the import it runs
    if (restoreWorker_) utl::askThreadToStop(*restoreWorker_);
    utl::askThreadToStop(*m_ApplyWorker);
    if (analyzer_) analyzer_->askToStop();
    utl::askThreadToStop(*initWorker_);
    playlistJobs_.askToStop();
    stopJobs_.askToStop();
}

KivoroControllerMusicID::~KivoroControllerMusicID() {
    static const char* const kName = "KivoroControllerMusicID::~KivoroControllerMusicID";
    utl::syslog(utl::kLogDebug, "%s: m_ProcessingBinList still has %d items.", kName,
                static_cast<int>(processingBin().size()));
    // Every thread that uses the lists or calls back into this object stops
    // before anything of it goes. All are asked at once, so their ways to
    // their next safe points overlap; each is then waited for, never killed.
    // The restore worker goes before the drop thread, which it may start.
    // Follow-up steps still waiting are dropped.
    followUpTimer_->stopTimer();
    followUps_.clear();
    stopTimer();
    askWorkersToStop();
    if (restoreWorker_) {
        utl::stopThreadSafely(*restoreWorker_, kWorkerStopWaitMs, kName);
        restoreWorker_.reset();
    }
    utl::stopThreadSafely(*this, kWorkerStopWaitMs, kName);
    m_ApplyWorker.reset();
    analyzer_.reset();
    // A start may block inside the identification library: ask the run to
    // stop, which makes the start return, and wait a bounded time. A worker
    // that still does not end is left running; it only holds the shared run
    // manager, never this controller.
    initWorker_->signalThreadShouldExit();
    if (initWorker_->isThreadRunning() || runManager_->isRunning()) runManager_->stop();
    if (!initWorker_->waitForThreadToExit(initStopWaitMs_)) {
        utl::syslog(utl::kLogErr, "%s: the identification start did not end within %d ms", kName,
                    initStopWaitMs_);
        initWorker_.release();  // NOLINT: deliberately left to end on its own
    }
}

// --- follow-up steps -------------------------------------------------------

void KivoroControllerMusicID::inOrder(Step step) {
    followUps_.push_back(std::move(step));
    runFollowUps();
}

void KivoroControllerMusicID::runFollowUps() {
    if (runningFollowUps_) return;  // a step's own follow-ups join the queue
    runningFollowUps_ = true;
    while (!followUps_.empty() && followUps_.front()()) followUps_.pop_front();
    runningFollowUps_ = false;
    if (followUps_.empty())
        followUpTimer_->stopTimer();
    else if (!followUpTimer_->isTimerRunning())
        followUpTimer_->startTimer(kFollowUpMs);
}

juce::String KivoroControllerMusicID::_getAlbumIdKey(const CMusicIDAlbumResult& album) {
    juce::String key;
    juce::String digest;
    album.getAlbumKey(key);  // empty when it cannot be formed
    album.getFilesDigest(digest);
    return key + digest;
}

juce::String KivoroControllerMusicID::_getAlbumId(const CMusicIDAlbumResult& album) const {
    const juce::String key = _getAlbumIdKey(album);
    std::lock_guard<std::mutex> hold(albumIdLock_);
    return m_AlbumIdMap[key];
}

juce::String KivoroControllerMusicID::_assignMatchId(const CMusicIDAlbumResult& album) {
    juce::String id = _getAlbumId(album);
    if (id.isEmpty()) {
        id = _nextMatchId();
        _setAlbumId(album, id);
    }
    return id;
}

juce::String KivoroControllerMusicID::_nextMatchId() {
    std::lock_guard<std::mutex> hold(albumIdLock_);
    return juce::String(++matchCounter_);
}

void KivoroControllerMusicID::_raiseMatchCounter(int id) {
    std::lock_guard<std::mutex> hold(albumIdLock_);
    if (id > matchCounter_) matchCounter_ = id;
}

void KivoroControllerMusicID::_setAlbumId(const CMusicIDAlbumResult& album,
                                          const juce::String& matchId) {
    const juce::String key = _getAlbumIdKey(album);
    std::lock_guard<std::mutex> hold(albumIdLock_);
    m_AlbumIdMap.set(key, matchId);
}

void KivoroControllerMusicID::_forgetAlbumId(const CMusicIDAlbumResult& album) {
    const juce::String key = _getAlbumIdKey(album);
    std::lock_guard<std::mutex> hold(albumIdLock_);
    m_AlbumIdMap.remove(juce::StringRef(key));
}

bool KivoroControllerMusicID::_hasMatchId(const juce::String& matchId) const {
    std::lock_guard<std::mutex> hold(albumIdLock_);
    return m_AlbumIdMap.getAllValues().contains(matchId);
}

void KivoroControllerMusicID::_removeCleanedTrack(const juce::String& fileName,
                                                  AlbumTrackSets& sets) {
    static const char* const fn = "KivoroControllerMusicID::_removeCleanedTrack";
    const auto ofFile = sets.albumsOfFile.find(fileName);
    if (ofFile == sets.albumsOfFile.end()) return;
    const std::set<juce::String> albumIds = std::move(ofFile->second);
    sets.albumsOfFile.erase(ofFile);
    for (const juce::String& albumId : albumIds) {
        std::set<juce::String>& files = sets.filesOfAlbum[albumId];
        if (files.erase(fileName) == 0) continue;
        if (!files.empty() || !host_.hasBridge()) continue;

        // Every requested track of the album was handled: the page drops it
        // from whichever bin shows it.
        JSONObject album;
        album.putString("albumId", albumId);
        JSONArray albums;
        albums.addObject(album);
        for (const char* bin : {"sureResults", "prettySureResults"}) {
            JSONObject inner;
            inner.putObject("albums", albums);
            JSONObject payload;
            payload.putObject(bin, inner);
            host_.sendMessage("remove", payload.toString());
        }

        const juce::String id = albumId;
        const bool removed = m_MatchedAlbumList.removeFirst([&](const CMusicIDAlbumResult& a) {
            if (_getAlbumId(a) != id) return false;
            _forgetAlbumId(a);
            return true;
        });
        SQLiteDB* db = host_.getDatabase();
        if (removed && db != nullptr && db->removeMatchedAlbum(id) != SQLiteDB::kDone)
            utl::syslog(utl::kLogErr, "%s: error removing matched album %s from db", fn,
                        id.toRawUTF8());
    }
}

KivoroControllerMusicID::StoredTrack KivoroControllerMusicID::readTrackRecord(
    SQLiteDB* db, const juce::String& file, juce::StringPairArray& record) {
    if (db == nullptr) return StoredTrack::unreadable;
    for (const int state : {SQLiteDB::kStateApplied, SQLiteDB::kStateImported}) {
        const int rc = db->getTrackInfoByFilename(record, file, state);
        // Any failing code (not only kError: a damaged table gives its own)
        // is a database that cannot be read, never a file it does not know.
        if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone && rc != SQLiteDB::kNotFound)
            return StoredTrack::unreadable;
        if (rc == SQLiteDB::kRow) {
            record.set("TrackID", file);
            record.set("Filename", file);
            return StoredTrack::found;
        }
    }
    return StoredTrack::missing;
}

juce::StringPairArray KivoroControllerMusicID::_gnTrackRecord(const CMusicIDTrackResult& track) {
    static const char* const kKeys[] = {"AlbumArtist", "TrackArtist", "AlbumTitle",  "TrackTitle",
                                        "Genre_2",     "Year",        "TrackNumber", "TrackCount",
                                        "DiskNumber",  "DisksInSet",  "Composer"};
    juce::StringPairArray record;
    for (const char* key : kKeys) record.set(key, track.getValue(key));
    return record;
}

bool KivoroControllerMusicID::_saveGNTrackDataToDB(TrackWriteGuard& writes,
                                                   const CMusicIDTrackResult& track,
                                                   const juce::StringPairArray& current) {
    if (writes.begin(track.getValue("Filename"), current, _gnTrackRecord(track))) return true;
    utl::syslog(utl::kLogErr, "%s: error writing grace note data to db",
                "KivoroControllerMusicID::_saveGNTrackDataToDB");
    return false;
}

bool KivoroControllerMusicID::undoPairOf(SQLiteDB* db, const juce::String& file,
                                         TrackRecordList& pairs) {
    juce::StringPairArray applied;
    if (db == nullptr) return false;
    juce::StringPairArray imported;
    if (db->getTrackInfoByFilename(applied, file, SQLiteDB::kStateApplied) != SQLiteDB::kRow) {
        // A track whose comment a cover repair marked changed no value: its
        // values as they are, both ways, and an undo takes the mark off.
        if (db->getCommentMark(file) != SQLiteDB::kRow ||
            db->getTrackInfoByFilename(imported, file, SQLiteDB::kStateImported) != SQLiteDB::kRow)
            return false;
        applied = imported;
    } else {
        db->getTrackInfoByFilename(imported, file, SQLiteDB::kStateImported);
    }
    for (juce::StringPairArray* record : {&imported, &applied}) {
        record->set("TrackID", file);
        record->set("Filename", file);
        pairs.push_back(*record);
    }
    return true;
}

void KivoroControllerMusicID::_dbSaveMatchedAlbum(SQLiteDB* db, const CMusicIDAlbumResult& album) {
    if (db == nullptr) return;
    const juce::String confidence = confidenceForLevel(album.getLevel());
    if (confidence.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: not saving unmatched album result",
                    "KivoroControllerMusicID::_dbSaveMatchedAlbum");
        return;
    }
    MatchedAlbumRecord record;
    record.album = album.getValues();
    record.album.set("matchId", _getAlbumId(album));
    record.album.set("confidence", confidence);
    for (int i = 0; i < album.getTrackCount(); ++i)
        if (const CMusicIDTrackResult* track = album.getTrack(i))
            record.tracks.push_back(track->getValues());
    db->writeAlbumInfo(record);
}

std::unique_ptr<CMusicIDAlbumResult> KivoroControllerMusicID::_dbLoadMusicIDAlbumResult(
    SQLiteDB* db, int albumId) {
    if (db == nullptr) return nullptr;
    MatchedAlbumRecord record;
    const int rc = db->getAlbumInfo(albumId, record);
    if (rc != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: unable to load matched album %d. %d",
                    "KivoroControllerMusicID::_dbLoadMusicIDAlbumResult", albumId, rc);
        return nullptr;
    }
    // A missing or doubled album id reads as an empty record: there is no
    // album to bring back.
    if (record.album.size() == 0 || record.tracks.empty() || record.album["matchId"].isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: matched album %d has nothing stored",
                    "KivoroControllerMusicID::_dbLoadMusicIDAlbumResult", albumId);
        return nullptr;
    }
    auto album = std::make_unique<CMusicIDAlbumResult>();
    const juce::StringArray& keys = record.album.getAllKeys();
    const juce::StringArray& values = record.album.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i] == "confidence")
            album->setLevel(levelForConfidence(values[i]));
        else if (keys[i] != "id")
            album->setValue(keys[i], values[i]);
    }
    std::set<int> usedSlots{0};
    for (const juce::StringPairArray& stored : record.tracks) {
        auto track = std::make_unique<CMusicIDTrackResult>();
        track->setMatchType(album->getLevel());
        const juce::StringArray& trackKeys = stored.getAllKeys();
        const juce::StringArray& trackValues = stored.getAllValues();
        // The stored row's "trackId" is the database's reference to the
        // track row, not a value; under the record's case-blind keys it
        // would pass for "TrackID", the user's file, and make a new run's
        // file conflict with an extra track.
        for (int i = 0; i < trackKeys.size(); ++i)
            if (trackKeys[i] != "id" && trackKeys[i] != "state" &&
                !trackKeys[i].equalsIgnoreCase("trackId"))
                track->setValue(trackKeys[i], trackValues[i]);
        // A track stored without a file of the user's is one of the album's
        // extra tracks, as it was in the result: a new run's file can merge
        // into it, and it does not count as the user's in the confidence.
        track->setExtra(track->getValue("Filename").isEmpty());
        for (const char* key : {"Genre_2", "Year", "TrackCount"})
            if (album->getValue(key).isEmpty() && track->getValue(key).isNotEmpty())
                album->setValue(key, track->getValue(key));
        // Every stored track keeps its place: a track without a number, or
        // one whose number another disc's track already holds, takes a free
        // slot instead of replacing that track.
        int slot = track->getValue("TrackNumber").getIntValue();
        if (slot <= 0 || usedSlots.count(slot) != 0) slot = std::max(0, *usedSlots.rbegin()) + 1;
        usedSlots.insert(slot);
        album->setTrack(slot, std::move(track));
    }
    // In track order with slots 1..N, as every fresh result is: results of
    // a new run merge into the album slot by slot, and an album whose
    // numbers have gaps would otherwise leave its last tracks unvisited.
    album->sortTracks();
    return album;
}
