// The clean-up controller's drop thread and the handlers that fill and
// empty its bins.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "engine/musicid/music_id_list.h"
#include "library/db/sqlite_db.h"
#include "library/importer/itunes_importer.h"
#include "utl/log/syslog.h"

namespace fs = std::filesystem;

namespace {

// The shortest gap between two library re-imports started by drops. With a last import at
// 1,000,000 ms, a drop at 1,010,000 finds 1,010,000 > 1,015,000 false and skips the resync, while
// a drop at 1,020,000 starts one.
constexpr std::int64_t kResyncIntervalMs = 15000;

// An empty file name, as for a path ending in a separator, counts as not hidden.
bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// The wanted files of a folder and its sub-folders. Linked folders are not
// entered: a link back up the tree would never end.
void addFolderFiles(const fs::path& folder, CMusicIDList& list,
                    const std::function<bool(const juce::String&)>& isWanted,
                    const std::function<bool()>& shouldStop) {
    // The error-code overloads end the walk quietly instead of throwing, so a folder that cannot
    // be opened adds nothing.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The stop check is asked before each entry, so a large tree is left at once when the
        // thread must exit.
        if (shouldStop && shouldStop()) return;
        const fs::directory_entry& entry = *it;
        // A failed type query of one entry answers false and does not end the walk, because it
        // uses its own error code and not ec.
        std::error_code kind;
        // is_symlink looks at the link itself and is_directory follows it, so only a link to a
        // folder lands here; it is neither entered nor taken as a file.
        if (entry.is_symlink(kind) && entry.is_directory(kind)) {
            it.disable_recursion_pending();
            continue;
        }
        // A hidden folder is not entered at all; a hidden file is simply skipped.
        if (isHidden(entry.path())) {
            if (entry.is_directory(kind)) it.disable_recursion_pending();
            continue;
        }
        // Only regular files reach the filter, so devices, sockets and similar entries never do; a
        // link to a regular file passes, since is_regular_file follows links.
        if (entry.is_directory(kind) || !entry.is_regular_file(kind)) continue;
        // A cover, a cue sheet or a rip log beside the music is no track:
        // taken, it would be looked for in the library in vain and make
        // the drop re-import the whole library.
        const juce::String file = juce::String::fromUTF8(entry.path().string().c_str());
        // Duplicates may be added here; the caller removes them once all the paths are walked.
        if (isWanted(file)) list.add(file);
    }
}

// The files of a re-drop that the database answers for with neither
// applied nor imported values (not a failed read): their stored processing
// rows can never come back into the bin.
juce::StringArray forgottenFiles(SQLiteDB& db, const juce::StringArray& missing) {
    // A file is kept only when both look-ups answer kDone. Because && stops early, the imported
    // state is asked only after the applied state answered kDone, and any other answer keeps the
    // file's stored rows.
    juce::StringArray forgotten;
    for (const juce::String& file : missing) {
        SQLiteDB::Record record;
        if (db.getTrackInfoByFilename(record, file, SQLiteDB::kStateApplied) == SQLiteDB::kDone &&
            db.getTrackInfoByFilename(record, file, SQLiteDB::kStateImported) == SQLiteDB::kDone)
            forgotten.add(file);
    }
    return forgotten;
}

}  // namespace

// The dropped list replaces any earlier one under the bin lock, and the drop thread reads it from
// there; the two position arguments are ignored.
bool KivoroControllerMusicID::onFilesDropped(const juce::StringArray& files, int, int) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        m_DroppedFiles = files;
    }
    startThread(juce::Thread::Priority::normal);
    return true;
}

// Without a bridge, during a run that still holds tracks, or while an apply or undo is busy, the
// drop is only logged and dropped.
void KivoroControllerMusicID::run() {
    static const char* const fn = "KivoroControllerMusicID::run";
    if (!host_.hasBridge()) {
        utl::syslog(utl::kLogErr, "%s: no mozilla connection. giving up.", fn);
        return;
    }
    if (!runTracks().empty()) {
        utl::syslog(utl::kLogDebug, "%s: concurrent drag-n-drop not supported yet", fn);
        return;
    }
    if (m_ApplyWorker->isBusy()) {
        utl::syslog(utl::kLogDebug, "%s: drag-n-drop while apply/undo not supported yet", fn);
        return;
    }
    // The redrop flag is read once here to pick the path; _handleCleanDrop reads it again for its
    // own steps.
    const bool redrop = m_PendingDropCode.load() == kRedropCode;
    const int page = host_.getCurrentPage();
    // On the clean-up page, an ordinary drop is first shown to the page. On the undo page, it goes
    // to undo handling. On any other page, only a redrop is handled.
    if (page == kCleanUpPage) {
        if (!redrop) {
            juce::StringArray dropped;
            {
                std::lock_guard<std::recursive_mutex> hold(m_BinLock);
                // The copy is taken under the lock, so a newer drop replacing m_DroppedFiles
                // cannot change the list while it is sent.
                dropped = m_DroppedFiles;
            }
            host_.sendMessage("DragDropInProcess", "{ }");
            host_.sendMessage("filesDropped", JSONArray(dropped).toString());
        }
        _handleCleanDrop();
    } else if (page == kUndoPage) {
        if (redrop)
            _handleCleanDrop();
        else
            _handleUndoDrop();
    } else if (redrop) {
        _handleCleanDrop();
    }
}

// Answers how many entries the list gained once duplicates are gone. For example, a folder with
// three wanted files plus one of those files dropped on its own gives four adds, three after
// removeDuplicates, and a result of 3. A path that is not a folder is added as given, without the
// isWanted filter.
int KivoroControllerMusicID::_expandDroppedPaths(
    const juce::StringArray& paths, CMusicIDList& list,
    const std::function<bool(const juce::String&)>& isWanted,
    const std::function<bool()>& shouldStop) {
    const int before = list.size();
    for (const juce::String& path : paths) {
        std::error_code ec;
        const fs::path native(path.toStdString());
        // A path that does not exist or cannot be checked is not a folder here, so it is added as
        // a file.
        if (fs::is_directory(native, ec))
            addFolderFiles(native, list, isWanted, shouldStop);
        else
            list.add(path);
    }
    list.removeDuplicates();
    return list.size() - before;
}

// Each path is appended to exactly one of the three outputs, except an entry the list cannot give.
// The outputs are not cleared first, so a second call after a resync adds to what the first call
// found.
void KivoroControllerMusicID::_findTracksInDB(CMusicIDList& list, TrackRecordList& found,
                                              juce::StringArray& missing,
                                              juce::StringArray& unreadable) {
    static const char* const fn = "KivoroControllerMusicID::_findTracksInDB";
    SQLiteDB* db = host_.getDatabase();
    for (int i = 0; i < list.size(); ++i) {
        // The program is closing: the drop is abandoned before anything of
        // it was stored, so nothing half-done stays behind.
        if (threadShouldExit()) {
            found.clear();
            missing.clear();
            unreadable.clear();
            return;
        }
        juce::String path;
        // An entry the list cannot give is logged and lands in none of the outputs.
        if (!list.get(i, path)) {
            utl::syslog(utl::kLogErr, "%s: unable to access track %d in todoList", fn, i);
            continue;
        }
        juce::StringPairArray record;
        switch (readTrackRecord(db, path, record)) {
            case StoredTrack::found:
                found.push_back(record);
                break;
            case StoredTrack::missing:
                missing.add(path);
                utl::syslog(utl::kLogDebug, "%s: dropped file %s not found in database.", fn,
                            path.toRawUTF8());
                break;
            case StoredTrack::unreadable:
                unreadable.add(path);
                break;
        }
    }
}

// Expands the drop, looks the files up, at most once re-imports the library and looks the misses
// up again, then adds the new records to the processing bin, reports misses and unreadable files,
// and finally stores and announces the new records.
void KivoroControllerMusicID::_handleCleanDrop() {
    static const char* const fn = "KivoroControllerMusicID::_handleCleanDrop";
    const bool redrop = m_PendingDropCode.load() == kRedropCode;
    juce::StringArray dropped;
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        dropped = m_DroppedFiles;
    }
    CMusicIDList files;
    _expandDroppedPaths(
        dropped, files,
        [this](const juce::String& file) { return host_.isAllowedDropFile(file); },
        [this] { return threadShouldExit(); });
    TrackRecordList found;
    juce::StringArray missing, unreadable;
    _findTracksInDB(files, found, missing, unreadable);
    // Leaving here means nothing of the drop was stored or sent.
    if (threadShouldExit()) return;

    if (!missing.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: %d tracks dropped not in db.", fn, missing.size());
        // The first drop with misses seeds the time from the host's last import. If that time is
        // still 0, the last > 0 test below never starts a resync.
        if (m_LastResyncTime.load() == 0) m_LastResyncTime = host_.getLastImportTime();
        const std::int64_t last = m_LastResyncTime.load();
        if (last > 0 && juce::Time::currentTimeMillis() > last + kResyncIntervalMs) {
            utl::syslog(utl::kLogDebug, "%s: resync'ing db...", fn);
            host_.sendEvent("resyncingDatabase");
            {
                // The import runs on this thread and stops with it.
                CKivoroItunesImporter importer(-1, host_.importerHost());
                importer.setStopCheck([this] { return threadShouldExit(); });
                importer.startImport();
            }
            // An abandoned import leaves the resync time as it was, so a later drop may try again.
            if (threadShouldExit()) return;
            // The 15 s window is counted from the end of this import, not from its start.
            m_LastResyncTime = juce::Time::currentTimeMillis();
            host_.sendEvent("resyncingDatabaseDone");
            // Only the misses are looked up again. The records found in the first pass stay in
            // found, and new unreadable files add to the first list.
            CMusicIDList again(missing);
            missing.clear();
            _findTracksInDB(again, found, missing, unreadable);
            if (threadShouldExit()) return;
        } else {
            utl::syslog(utl::kLogDebug, "%s: already sync'ed recently...", fn);
        }
    }

    // A file already waiting in the processing bin (dropped before) is not
    // added a second time.
    const TrackRecordList added = appendNewRecords(m_ProcessingBinList, found);

    if (!missing.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: %d tracks still not found in db after resync.", fn,
                    missing.size());
        // Stored work of files the database no longer knows is reported
        // once and leaves the stored bin, so that no later login re-drops
        // it (and re-imports the library for it) again.
        SQLiteDB* db = host_.getDatabase();
        // Stored rows are dropped only on a redrop and only when a database is open; an ordinary
        // drop just reports its misses.
        const juce::StringArray forgotten =
            redrop && db != nullptr ? forgottenFiles(*db, missing) : juce::StringArray();
        if (!forgotten.isEmpty()) {
            utl::syslog(
                utl::kLogNotice,
                "%s: %d stored tracks the database no longer knows leave the processing bin", fn,
                forgotten.size());
            // db cannot be null here, since forgotten is non-empty only when db was.
            db->removeProcessingTracksByName(forgotten);
        }
        JSONObject payload;
        // The misses are reported to the page, forgotten ones included.
        KivoroXpcomPayloadFactory::makeTrackListPayload(missing, {}, {}, payload);
        host_.sendMessage("tracksNotInItunes", payload.toString());
    }
    if (!unreadable.isEmpty()) {
        // Not "not in the player": the database could not say.
        utl::syslog(utl::kLogErr,
                    "%s: the database cannot be read; %d dropped files were not looked up", fn,
                    unreadable.size());
        JSONObject payload;
        KivoroXpcomPayloadFactory::makeTrackListPayload(unreadable, {}, {}, payload);
        host_.sendMessage("cannotAccessDatabase", payload.toString());
    }
    if (!added.empty()) {
        JSONObject payload;
        KivoroXpcomPayloadFactory::makeProcessingPayload(added, payload);
        // The records already joined the in-memory processing bin at appendNewRecords; this stores
        // them, when a database is open.
        if (SQLiteDB* db = host_.getDatabase()) db->addProcessingTracks(added);
        // The drop code is reset only when something was added; otherwise it keeps its value.
        m_PendingDropCode = -1;
        host_.sendMessage("add", payload.toString());
    } else {
        // Nothing new (unknown files, or all waiting already): the page,
        // which shows the drop under way, is told that it is over.
        host_.sendMessage("stopClean", "{ }");
    }
}

// undoPairOf appends the pairs for each path it has data for. Paths without data are only logged,
// and they raise one "missingUndoData" event after the whole loop.
void KivoroControllerMusicID::_handleUndoDrop() {
    static const char* const fn = "KivoroControllerMusicID::_handleUndoDrop";
    juce::StringArray dropped;
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        dropped = m_DroppedFiles;
    }
    SQLiteDB* db = host_.getDatabase();
    TrackRecordList pairs;
    bool missingData = false;
    for (const juce::String& path : dropped) {
        if (!undoPairOf(db, path, pairs)) {
            utl::syslog(utl::kLogDebug, "%s: no undo data for track %s.", fn, path.toRawUTF8());
            missingData = true;
        }
    }
    // A drop where only some paths have undo data sends both the "add" and the event.
    if (!pairs.empty()) {
        JSONObject payload;
        KivoroXpcomPayloadFactory::makeCleanUndoPayload(pairs, payload);
        host_.sendMessage("add", payload.toString());
    }
    if (missingData) host_.sendEvent("missingUndoData");
}

void KivoroControllerMusicID::_processMusicIDClearMessage() {
    // The page's message is taken off its queue before the stop is asked for.
    popOwnMessage();
    // Cleared once the run has wound down, which the main thread does not
    // wait for.
    stopMusicID([this](bool stopped) {
        // The bins are emptied only after a stop that succeeded; a failed stop leaves them, and
        // the stored rows, as they were.
        if (stopped)
            clearBins();
        else
            utl::syslog(utl::kLogErr, "%s: not able to stop music id yet",
                        "KivoroControllerMusicID::_processMusicIDClearMessage");
    });
}

// The run list is emptied and both bins are swapped out in one locked step. Results, stored rows
// and the page are then cleared outside the lock, and "stopClean" comes last.
void KivoroControllerMusicID::clearBins() {
    // The bins are taken out under the lock, so a worker reading them meets
    // either the whole bin or an empty one.
    TrackRecordList processing, pending;
    {
        std::lock_guard<std::recursive_mutex> hold(m_BinLock);
        m_RunTrackList.clear();
        processing.swap(m_ProcessingBinList);
        // The index holds positions in the old processing bin, so it must be rebuilt before its
        // next use.
        processingIndexValid_ = false;
        pending.swap(m_PendingBinList);
    }
    runManager_->clearResults();
    _clearBin(processing, "processing");
    _clearBin(pending, "pending");
    host_.sendMessage("stopClean", "{ }");
}

// Any name other than "processing" selects the stored pending bin. The page gets its "remove" with
// the ids even when the database cannot be opened.
void KivoroControllerMusicID::_clearBin(TrackRecordList& list, const juce::String& name) {
    juce::StringArray ids;
    for (const juce::StringPairArray& record : list) ids.add(record["TrackID"]);
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeTrackListPayload(ids, name, {}, payload);
    if (SQLiteDB* db = host_.getDatabase())
        db->removeProcessingTracks(name == "processing" ? SQLiteDB::kProcessingBin
                                                        : SQLiteDB::kPendingBin);
    else
        utl::syslog(utl::kLogErr, "%s: unable to open db", "KivoroControllerMusicID::_clearBin");
    host_.sendMessage("remove", payload.toString());
    list.clear();
}

// The message is popped in any case so the queue moves on; an empty payload queues no apply
// request.
void KivoroControllerMusicID::_handleApply() {
    juce::String message, payload;
    host_.popMessage(message, payload);
    if (payload.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: received empty payload",
                    "KivoroControllerMusicID::_handleApply");
        return;
    }
    m_ApplyWorker->addApplyRequest(payload);
}

// Unlike apply, the payload goes to the worker even when it is empty.
void KivoroControllerMusicID::_handleUndo() {
    juce::String message, payload;
    host_.popMessage(message, payload);
    m_ApplyWorker->addUndoRequest(payload);
}

void KivoroControllerMusicID::_handleRemoveMatchedByAlbumId() {
    static const char* const fn = "KivoroControllerMusicID::_handleRemoveMatchedByAlbumId";
    juce::String message, text;
    host_.popMessage(message, text);
    JSONObject parsed;
    // A non-zero result from parse means the text could not be parsed; nothing is removed.
    if (JSONParser::parse(text, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: unable to parse JSON payload: %s", fn, text.toRawUTF8());
        return;
    }
    JSONObject result;
    if (!parsed.getObject(JSONParser::RESULT, result)) {
        utl::syslog(utl::kLogErr, "%s: did not receive expected JSON result in: %s", fn,
                    text.toRawUTF8());
        return;
    }
    const juce::String albumId = result.getString("albumId");
    if (albumId.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: missing albumId in xpcom payload: %s", fn, text.toRawUTF8());
        return;
    }

    JSONArray exact, fuzzy;
    // The walk runs backwards, so removeAt(i) shifts only entries already visited, and every album
    // with this id goes, not just the first.
    for (int i = m_MatchedAlbumList.size() - 1; i >= 0; --i) {
        // The lock is held from the read through the removal of index i, so no other thread can
        // change that entry in between.
        const juce::ScopedLock hold(m_MatchedAlbumList.lock());
        // -1 marks an album whose id differs. A matching album of level 0 is removed but joins
        // neither result array.
        int level = -1;
        m_MatchedAlbumList.readAt(i, [&](const CMusicIDAlbumResult& album) {
            if (_getAlbumId(album) != albumId) return;
            level = album.getLevel();
            // The id's mapping is forgotten inside the read, while the album is still in the list.
            _forgetAlbumId(album);
        });
        if (level < 0) continue;
        utl::syslog(utl::kLogDebug, "%s: removing %s from matched bin", fn, albumId.toRawUTF8());
        JSONObject entry;
        entry.putString("albumId", albumId);
        if (level == 2) exact.addObject(entry);
        if (level == 1) fuzzy.addObject(entry);
        m_MatchedAlbumList.removeAt(i);
    }
    // The stored album is deleted even when no listed album matched.
    if (SQLiteDB* db = host_.getDatabase())
        db->removeMatchedAlbum(albumId);
    else
        utl::syslog(utl::kLogErr, "%s: unable to open the db to delete matched albums", fn);
    // One "remove" message is sent per non-empty level: one exact match and no fuzzy ones send
    // only "sureResults".
    const std::pair<const char*, JSONArray*> bins[] = {{"sureResults", &exact},
                                                       {"prettySureResults", &fuzzy}};
    for (const auto& [name, albums] : bins) {
        if (albums->size() == 0) continue;
        JSONObject inner;
        inner.putObject("albums", *albums);
        JSONObject payload;
        payload.putObject(name, inner);
        host_.sendMessage("remove", payload.toString());
    }
}

void KivoroControllerMusicID::_removeTracksFromUIBin(const juce::StringArray& ids) {
    // Without a bridge nothing is sent, and the page keeps showing the tracks.
    if (!host_.hasBridge()) {
        utl::syslog(utl::kLogErr, "%s: no connection to mozilla. aborting!",
                    "KivoroControllerMusicID::_removeTracksFromUIBin");
        return;
    }
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeTrackListPayload(ids, "processing", {}, payload);
    host_.sendMessage("remove", payload.toString());
}

// The tracks are named by their TrackID values, as _removeTracksFromUIBin expects.
void KivoroControllerMusicID::_removeAlbumTracksFromUIBin(const TrackRecordList& records) {
    juce::StringArray ids;
    for (const juce::StringPairArray& record : records) ids.add(record["TrackID"]);
    _removeTracksFromUIBin(ids);
}
