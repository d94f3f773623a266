#include "engine/cleanup_run/workers.h"

#include "app/json/json_object.h"
#include "engine/cleanup_run/cleanup_controller.h"
#include "engine/cleanup_run/run_manager.h"
#include "engine/musicid/music_id_list.h"
#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace kvclean {

// --- MusicIDInitWorker --------------------------------------------------------

MusicIDInitWorker::MusicIDInitWorker(std::shared_ptr<RunManager> runManager)
    : juce::Thread("MusicIDInitWorker"), runManager_(std::move(runManager)) {}

// The controller stops the run and waits before this runs; a thread still
// alive here would be waited for without end.
MusicIDInitWorker::~MusicIDInitWorker() {
    stopThread(100);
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
    signalThreadShouldExit();
    waitForThreadToExit(5000);
}

bool RestoreWorker::start(KivoroCleanupController& controller) {
    KivoroCleanupController* none = nullptr;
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
    KivoroCleanupController* c = controller_.load();
    if (!c) return;
    _restoreMatchedAlbums(*c);
    _restorePendingTracks(*c);
    _restoreProcessingTracks(*c);
    c->finishRestore();
    controller_ = nullptr;
}

// The database for one restore step; none (logged when missing) when the
// thread is asked to exit.
SQLiteDB* RestoreWorker::stepDatabase(KivoroCleanupController& c, const char* step) {
    if (threadShouldExit()) return nullptr;
    SQLiteDB* db = c.services_.getDatabase();
    if (!db) utl::syslog(utl::kLogErr, "%s: unable to open the database. aborting", step);
    return db;
}

void RestoreWorker::_restoreMatchedAlbums(KivoroCleanupController& c) {
    static const char* const kName = "RestoreWorker::_restoreMatchedAlbums";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    std::vector<int> ids;
    if (db->getMatchedAlbumIds(ids) != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: unable to retrieve matched album ids. aborting", kName);
        return;
    }
    for (int id : ids) {
        if (threadShouldExit()) return;
        std::unique_ptr<CMusicIDAlbumResult> album = c._dbLoadMusicIDAlbumResult(db, id);
        if (!album) continue;
        const juce::String key = KivoroCleanupController::_getAlbumIdKey(*album);
        const juce::String matchId = album->getValue("matchId");
        {
            // A second restore in the same program run does not show an
            // album twice.
            const juce::ScopedLock hold(c.binLock_);
            if (c.albumIdMap_.getAllValues().contains(matchId)) continue;
            c.albumIdMap_.set(key, matchId);
            c.matchCounter_ = std::max(c.matchCounter_, matchId.getIntValue());
        }
        utl::syslog(utl::kLogDebug, "%s: restored %s. matchId: %s", kName, key.toRawUTF8(),
                    matchId.toRawUTF8());
        const int index = c.matched_.append(std::move(album));
        if (const CMusicIDAlbumResult* listed = c.matched_.get(index)) c.sendAlbum(*listed);
    }
}

void RestoreWorker::_restorePendingTracks(KivoroCleanupController& c) {
    static const char* const kName = "RestoreWorker::_restorePendingTracks";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    juce::StringArray files;
    if (db->getProcessingTracks(files, SQLiteDB::kPendingBin, -1) != SQLiteDB::kDone)
        utl::syslog(utl::kLogErr, "%s: error while retrieving pending tracks", kName);
    if (files.isEmpty()) return;
    TrackRecordList read;
    for (const auto& file : files) {
        if (threadShouldExit()) break;
        SQLiteDB::Record record;
        if (!KivoroCleanupController::readTrackRecord(db, file, record)) {
            utl::syslog(utl::kLogErr, "%s: unable to retrieving any track data for %s", kName,
                        file.toRawUTF8());
            continue;
        }
        read.push_back(record);
    }
    c.appendNewRecords(c.pendingBin_, read);
    JSONObject payload;
    KivoroXpcomPayloadFactory::makePendingPayload(c.pendingBin(), payload);
    c.page_.sendJSONMessage("add", payload);
}

// The stored processing bin stays as it is until the re-drop has put the
// files back: the drop adds the known ones anew (a file already there is
// kept once), and a re-drop that is refused or fails loses nothing.
void RestoreWorker::_restoreProcessingTracks(KivoroCleanupController& c) {
    static const char* const kName = "RestoreWorker::_restoreProcessingTracks";
    SQLiteDB* db = stepDatabase(c, kName);
    if (!db) return;
    juce::StringArray files;
    if (db->getProcessingTracks(files, SQLiteDB::kProcessingBin, kMaxRedrop) != SQLiteDB::kDone)
        utl::syslog(utl::kLogErr, "%s: error while retrieving processing tracks", kName);
    if (files.isEmpty()) return;
    {
        const juce::ScopedLock hold(c.binLock_);
        c.droppedFiles_ = files;
    }
    c.pendingDropCode_ = KivoroCleanupController::kRedropCode;
    c.startDropThread();
}

}  // namespace kvclean
