#include "engine/cleanup/cleanup_workers.h"

#include "app/json/json_object.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/run_manager.h"
#include "engine/cleanup/unfinished_writes.h"
#include "engine/musicid/music_id_list.h"
#include "library/db/sqlite_db.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

// --- MusicIDInitWorker --------------------------------------------------------

MusicIDInitWorker::MusicIDInitWorker(std::shared_ptr<RunManager> runManager)
    : juce::Thread("MusicIDInitWorker"), runManager_(std::move(runManager)) {}

// The controller stops the run and waits before this runs, and leaves a
// worker that does not end alive rather than destroy it; this only makes
// sure, never killing the thread.
MusicIDInitWorker::~MusicIDInitWorker() {
    utl::stopThreadSafely(*this, 100, "MusicIDInitWorker::~MusicIDInitWorker");
}

void MusicIDInitWorker::setup(const juce::StringArray& files, std::uint32_t flags,
                              const juce::String& clientId, const juce::String& clientTag,
                              const juce::String& language) {
    files_ = files;
    flags_ = flags;
    clientId_ = clientId;
    clientTag_ = clientTag;
    language_ = language;
}

void MusicIDInitWorker::run() {
    if (files_.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: not looking up zero tracks.", "MusicIDInitWorker::run");
        return;
    }
    CMusicIDList list(files_);
    runManager_->start(list, flags_, clientId_, clientTag_, language_);
}

// --- RestoreWorker ------------------------------------------------------------

RestoreWorker::RestoreWorker() : juce::Thread("RestoreWorker") {}

RestoreWorker::~RestoreWorker() {
    utl::stopThreadSafely(*this, 5000, "RestoreWorker::~RestoreWorker");
}

bool RestoreWorker::start(KivoroControllerMusicID& controller) {
    KivoroControllerMusicID* none = nullptr;
    if (!controller_.compare_exchange_strong(none, &controller)) {
        utl::syslog(utl::kLogErr, "%s: already started", "RestoreWorker::start");
        return false;
    }
    // The thread of an earlier restore may still be finishing its last step.
    waitForThreadToExit(-1);
    startThread(juce::Thread::Priority::low);
    return true;
}

void RestoreWorker::run() {
    KivoroControllerMusicID* c = controller_.load();
    if (!c) return;
    databaseFailureSent_ = false;
    _restoreMatchedAlbums(*c);
    _restorePendingTracks(*c);
    _restoreProcessingTracks(*c);
    _restoreUnfinishedWrites(*c);
    c->finishRestore();
    controller_ = nullptr;
}

// The database for one restore step; none (logged when missing) when the
// thread is asked to exit.
SQLiteDB* RestoreWorker::stepDatabase(KivoroControllerMusicID& c, const char* step) {
    if (threadShouldExit()) return nullptr;
    SQLiteDB* db = c.host().getDatabase();
    if (!db) {
        utl::syslog(utl::kLogErr, "%s: unable to open the database. aborting", step);
        databaseFailed(c);
    }
    return db;
}

void RestoreWorker::databaseFailed(KivoroControllerMusicID& c) {
    if (databaseFailureSent_) return;
    databaseFailureSent_ = true;
    c.host().sendEvent("cannotAccessDatabase");
}

void RestoreWorker::_restoreMatchedAlbums(KivoroControllerMusicID& c) {
    static const char* const kName = "RestoreWorker::_restoreMatchedAlbums";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    std::vector<int> ids;
    if (db->getMatchedAlbumIds(ids) != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: unable to retrieve matched album ids. aborting", kName);
        databaseFailed(c);
        return;
    }
    for (int id : ids) {
        if (threadShouldExit()) return;
        std::unique_ptr<CMusicIDAlbumResult> album = c._dbLoadMusicIDAlbumResult(db, id);
        if (!album) continue;
        const juce::String matchId = album->getValue("matchId");
        // A second restore in the same program run does not show an album
        // twice.
        if (c._hasMatchId(matchId)) continue;
        c._setAlbumId(*album, matchId);
        c._raiseMatchCounter(matchId.getIntValue());
        // Shown through a copy below: the bin's own album must know its
        // tracks by file for an apply.
        KivoroControllerMusicID::_keyTracksByFile(*album);
        utl::syslog(utl::kLogDebug, "%s: restored %s. matchId: %s", kName,
                    KivoroControllerMusicID::_getAlbumIdKey(*album).toRawUTF8(),
                    matchId.toRawUTF8());
        std::unique_ptr<CMusicIDAlbumResult> shown = std::make_unique<CMusicIDAlbumResult>();
        shown->CopyFrom(*album);
        c.m_MatchedAlbumList.append(std::move(album));
        c.sendAlbum(*shown);
    }
}

void RestoreWorker::_restorePendingTracks(KivoroControllerMusicID& c) {
    static const char* const kName = "RestoreWorker::_restorePendingTracks";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    juce::StringArray files;
    if (db->getProcessingTracks(files, SQLiteDB::kPendingBin, -1) != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: error while retrieving pending tracks", kName);
        databaseFailed(c);
    }
    if (files.isEmpty()) return;
    TrackRecordList read;
    for (const auto& file : files) {
        if (threadShouldExit()) break;
        SQLiteDB::Record record;
        const auto stored = KivoroControllerMusicID::readTrackRecord(db, file, record);
        if (stored != KivoroControllerMusicID::StoredTrack::found) {
            utl::syslog(utl::kLogErr, "%s: unable to retrieving any track data for %s", kName,
                        file.toRawUTF8());
            if (stored == KivoroControllerMusicID::StoredTrack::unreadable) databaseFailed(c);
            continue;
        }
        read.push_back(record);
    }
    c.appendNewRecords(c.m_PendingBinList, read);
    JSONObject payload;
    KivoroXpcomPayloadFactory::makePendingPayload(c.pendingBin(), payload);
    c.host().sendMessage("add", payload.toString());
}

// The stored processing bin stays as it is until the re-drop has put the
// files back: the drop adds the known ones anew (a file already there is
// kept once), and a re-drop that is refused or fails loses nothing.
void RestoreWorker::_restoreProcessingTracks(KivoroControllerMusicID& c) {
    static const char* const kName = "RestoreWorker::_restoreProcessingTracks";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    juce::StringArray files;
    if (db->getProcessingTracks(files, SQLiteDB::kProcessingBin, kMaxRedrop) != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: error while retrieving processing tracks", kName);
        databaseFailed(c);
    }
    // A re-drop is not begun once the program is closing.
    if (files.isEmpty() || threadShouldExit()) return;
    c.startRedrop(files);
}

// A track whose write never ended may hold some of the new values and some
// of the old: its undo values are complete, and the undo bin offers it as it
// offers any applied track. One the write never reached is taken back first
// (unfinished_writes.h).
void RestoreWorker::_restoreUnfinishedWrites(KivoroControllerMusicID& c) {
    static const char* const kName = "RestoreWorker::_restoreUnfinishedWrites";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    juce::StringArray files;
    if (db->getUnfinishedTrackWrites(files) != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: error while retrieving unfinished writes", kName);
        databaseFailed(c);
    }
    const int unfinished = files.size();
    files = settleUnfinishedWrites(c.host(), *db, files, [this] { return threadShouldExit(); });
    TrackRecordList pairs;
    for (const auto& file : files) {
        utl::syslog(utl::kLogNotice,
                    "%s: %s was being written when the program stopped; offering it to undo",
                    kName, file.toRawUTF8());
        KivoroControllerMusicID::undoPairOf(db, file, pairs);
    }
    utl::syslog(utl::kLogNotice, "%s: %d writes left unfinished, %d of them offered to undo", kName,
                unfinished, files.size());
    if (pairs.empty()) return;
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeCleanUndoPayload(pairs, payload);
    c.host().sendMessage("add", payload.toString());
}
