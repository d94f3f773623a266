// The clean-up controller's drop thread, its bin operations and the
// matched albums in the database.
#include <filesystem>
#include <unordered_set>

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "engine/cleanup_run/cleanup_controller.h"
#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace kvclean {

namespace {

// Page code on which runDrop tells the page about the drop and handles it as a clean-up drop. It
// is compared with services_.getCurrentPage().
constexpr int kPageCleanup = 306;
// Page code on which a drop adds nothing to a bin. Instead it answers each file with its imported
// and applied rows.
constexpr int kPageUndo = 312;

// Files below a folder, hidden ones left out; symbolic links to folders are
// not followed, so a link cycle cannot make the walk endless.
void addFolderFiles(const juce::String& folder, juce::StringArray& out) {
    namespace fs = std::filesystem;
    // The error_code overloads keep a missing or unreadable folder from throwing. The first error
    // from the iterator or an entry check ends the walk, and the files found so far are kept.
    std::error_code error;
    fs::recursive_directory_iterator it(folder.toStdString(), error), end;
    for (; !error && it != end; it.increment(error)) {
        // Only the last path component is checked, so a hidden folder is skipped with everything
        // below it. For example, in "a/.cache/x.mp3" the entry ".cache" is reached first,
        // recursion into it is cancelled, and x.mp3 is never seen.
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // disable_recursion_pending applies only to the entry just reached, so it must come
            // before the next increment.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        // Folders are walked rather than added, and entries that are neither folders nor regular
        // files are skipped.
        if (it->is_regular_file(error)) out.add(juce::String(it->path().string()));
    }
}

// The paths with later copies that differ only in case left out, in one
// pass: a restore re-drops up to 20000 paths.
juce::StringArray withoutCaseDuplicates(const juce::StringArray& paths) {
    juce::StringArray unique;
    // Keys are lower-cased, and the first spelling met wins while the order of first appearances
    // is kept. For example, ["A/x.mp3", "a/X.mp3", "b.mp3"] gives ["A/x.mp3", "b.mp3"]. The hash
    // set keeps this to a single pass.
    std::unordered_set<std::string> seen;
    for (const auto& path : paths)
        if (seen.insert(path.toLowerCase().toStdString()).second) unique.add(path);
    return unique;
}

}  // namespace

bool KivoroCleanupController::readTrackRecord(SQLiteDB* db, const juce::String& file,
                                              juce::StringPairArray& record) {
    // Short-circuits: a null database runs no query, and the imported row is asked for only when
    // the applied read does not answer kRow.
    const bool read =
        db &&
        (db->getTrackInfoByFilename(record, file, SQLiteDB::kStateApplied) == SQLiteDB::kRow ||
         db->getTrackInfoByFilename(record, file, SQLiteDB::kStateImported) == SQLiteDB::kRow);
    if (read) {
        // Both keys are overwritten with the path, so later steps (appendNewRecords, _clearBin,
        // the payloads) identify a track by its file path.
        record.set("TrackID", file);
        record.set("Filename", file);
    }
    return read;
}

// The drop position is ignored, and true is answered before any file is looked up.
bool KivoroCleanupController::onFilesDropped(const juce::StringArray& files, int, int) {
    {
        const juce::ScopedLock hold(binLock_);
        // The list is replaced, not appended to. A second drop before the drop thread copies the
        // list overwrites the first drop's files.
        droppedFiles_ = files;
    }
    startDropThread();
    return true;
}

void KivoroCleanupController::startDropThread() {
    dropThread_.startThread(juce::Thread::Priority::normal);
}

// Runs on the drop thread. While a run holds tracks or the apply queue is busy, the drop is only
// logged, and nothing reaches the bins or the page.
void KivoroCleanupController::runDrop() {
    static const char* const kName = "KivoroCleanupController::run";
    if (!runTracks().empty()) {
        utl::syslog(utl::kLogDebug, "%s: concurrent drag-n-drop not supported yet", kName);
        return;
    }
    if (applyQueue_ && applyQueue_->isBusy()) {
        utl::syslog(utl::kLogDebug, "%s: drag-n-drop while apply/undo not supported yet", kName);
        return;
    }
    // A re-drop, set by the restore worker, is handled as a clean-up drop whatever the current
    // page is, and the page gets no "filesDropped" for it.
    const bool redrop = pendingDropCode_ == kRedropCode;
    const int page = services_.getCurrentPage();
    // A plain drop on the clean-up page shows the dropped paths on the page before they are looked
    // up.
    if (page == kPageCleanup && !redrop) {
        juce::StringArray dropped;
        {
            const juce::ScopedLock hold(binLock_);
            dropped = droppedFiles_;
        }
        page_.sendMessage("DragDropInProcess", "{ }");
        page_.sendJSONMessage("filesDropped", JSONArray(dropped));
    }
    // On any other page, without a re-drop, the drop does nothing.
    if (page == kPageCleanup || redrop) {
        _handleCleanDrop();
    } else if (page == kPageUndo) {
        // The undo page shows each file's imported and applied values.
        juce::StringArray dropped;
        {
            const juce::ScopedLock hold(binLock_);
            dropped = droppedFiles_;
        }
        SQLiteDB* db = services_.getDatabase();
        TrackRecordList pairs;
        bool missing = false;
        for (const auto& file : dropped) {
            SQLiteDB::Record applied, imported;
            // A file with no applied row has nothing to undo. It is skipped and flagged while the
            // other files go on.
            if (!db || db->getTrackInfoByFilename(applied, file, SQLiteDB::kStateApplied) !=
                           SQLiteDB::kRow) {
                utl::syslog(utl::kLogDebug, "%s: no undo data for track %s.", kName,
                            file.toRawUTF8());
                missing = true;
                continue;
            }
            // The result of this read is not checked, so the pair is sent with whatever the read
            // left in imported.
            db->getTrackInfoByFilename(imported, file, SQLiteDB::kStateImported);
            for (auto* r : {&imported, &applied}) {
                r->set("TrackID", file);
                r->set("Filename", file);
            }
            // Records go in pairs, imported before applied, in the order makeCleanUndoPayload
            // receives them.
            pairs.push_back(imported);
            pairs.push_back(applied);
        }
        if (!pairs.empty()) {
            JSONObject payload;
            KivoroXpcomPayloadFactory::makeCleanUndoPayload(pairs, payload);
            page_.sendJSONMessage("add", payload);
        }
        // Sent once, after the payload, however many files lacked undo data.
        if (missing) page_.sendEvent("missingUndoData");
    }
}

void KivoroCleanupController::_handleCleanDrop() {
    static const char* const kName = "KivoroCleanupController::_handleCleanDrop";
    juce::StringArray dropped, files;
    {
        const juce::ScopedLock hold(binLock_);
        dropped = droppedFiles_;
    }
    // A folder expands to the visible regular files below it. Any other path is taken as it
    // stands, with no check that it exists.
    for (const auto& path : dropped) {
        if (juce::File(path).isDirectory())
            addFolderFiles(path, files);
        else
            files.add(path);
    }
    // Deduplication runs after expansion, so a file dropped both alone and inside its folder is
    // looked up only once.
    files = withoutCaseDuplicates(files);

    TrackRecordList found;
    juce::StringArray missing;
    _findTracksInDB(files, found, missing);
    // _findTracksInDB checks only inside its loop. Returning here also covers an exit asked for
    // after the last lookup, so neither the bins nor the database change.
    if (dropThread_.threadShouldExit()) return;
    if (!missing.isEmpty())
        utl::syslog(utl::kLogDebug, "%s: %d tracks dropped not in db.", kName, missing.size());

    // A file already waiting in the bin does not enter it twice.
    const TrackRecordList added = appendNewRecords(processingBin_, found);
    // Files without a row are reported by path only, under "tracksNotInItunes".
    if (!missing.isEmpty()) {
        utl::syslog(utl::kLogDebug, "%s: %d tracks still not found in db after resync.", kName,
                    missing.size());
        JSONObject payload;
        KivoroXpcomPayloadFactory::makeTrackListPayload(missing, {}, {}, payload);
        page_.sendJSONMessage("tracksNotInItunes", payload);
    }
    // When every file was unknown or already in the bin, the page is told "stopClean" and the
    // database is left untouched.
    if (added.empty()) {
        page_.sendMessage("stopClean", "{ }");
        return;
    }
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeProcessingPayload(added, payload);
    // Only the records just added to the bin are stored, which matches what the page is sent.
    if (SQLiteDB* db = services_.getDatabase()) db->addProcessingTracks(added);
    // Cleared only on this path. On the earlier returns, a pending re-drop code keeps its value.
    pendingDropCode_ = -1;
    page_.sendJSONMessage("add", payload);
}

void KivoroCleanupController::_findTracksInDB(const juce::StringArray& files,
                                              TrackRecordList& found, juce::StringArray& missing) {
    static const char* const kName = "KivoroCleanupController::_findTracksInDB";
    SQLiteDB* db = services_.getDatabase();
    // The exit flag is checked before each lookup, so closing waits for at most one database read.
    for (const auto& file : files) {
        // The program is closing: the drop is abandoned before anything of
        // it was stored, so nothing half-done stays behind.
        if (dropThread_.threadShouldExit()) {
            found.clear();
            missing.clear();
            return;
        }
        SQLiteDB::Record record;
        if (!readTrackRecord(db, file, record)) {
            missing.add(file);
            utl::syslog(utl::kLogDebug, "%s: dropped file %s not found in database.", kName,
                        file.toRawUTF8());
            continue;
        }
        found.push_back(record);
    }
}

void KivoroCleanupController::_processMusicIDClearMessage() {
    static const char* const kName = "KivoroCleanupController::_processMusicIDClearMessage";
    // The message is popped first, so a clear that is refused below still consumes it.
    popOwnMessage();
    // The bins may only be emptied once the run has stopped. Otherwise the run would keep reading
    // tracks that are gone.
    if (!stopMusicID()) {
        utl::syslog(utl::kLogErr, "%s: not able to stop music id yet", kName);
        return;
    }
    TrackRecordList processing, pending;
    {
        const juce::ScopedLock hold(binLock_);
        runTrackList_.clear();
        // The lists are swapped out under the lock, and the database and page work runs on the
        // swapped copies without holding it.
        processing.swap(processingBin_);
        // The bin changed, so the filename index must be rebuilt on its next use.
        processingIndexValid_ = false;
        pending.swap(pendingBin_);
    }
    runManager_->clearResults();
    _clearBin(processing, "processing", SQLiteDB::kProcessingBin);
    _clearBin(pending, "pending", SQLiteDB::kPendingBin);
    page_.sendMessage("stopClean", "{ }");
}

void KivoroCleanupController::_clearBin(TrackRecordList& list, const juce::String& name,
                                        int state) {
    juce::StringArray ids;
    // Each record's TrackID (its file path) names it in the page's "remove" message.
    for (const auto& record : list) ids.add(record["TrackID"]);
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeTrackListPayload(ids, name, {}, payload);
    // The database side removes the whole bin by state, not record by record. The page is told to
    // remove the tracks even when there is no database.
    if (SQLiteDB* db = services_.getDatabase())
        db->removeProcessingTracks(state);
    else
        utl::syslog(utl::kLogErr, "%s: unable to open db", "KivoroCleanupController::_clearBin");
    page_.sendJSONMessage("remove", payload);
    list.clear();
}

void KivoroCleanupController::_handleRemoveMatchedByAlbumId() {
    static const char* const kName = "KivoroCleanupController::_handleRemoveMatchedByAlbumId";
    juce::String message, text;
    page_.popMessage(message, text);
    JSONObject parsed, result;
    if (JSONParser::parse(text, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: unable to parse JSON payload: %s", kName, text.toRawUTF8());
        return;
    }
    if (!parsed.getObject("result", result)) {
        utl::syslog(utl::kLogErr, "%s: did not receive expected JSON result in: %s", kName,
                    text.toRawUTF8());
        return;
    }
    const juce::String albumId = result.getString("albumId");
    if (albumId.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: missing albumId in xpcom payload: %s", kName,
                    text.toRawUTF8());
        return;
    }
    JSONArray exact, fuzzy;
    // Walks backwards so that remove(i) never shifts an index still to be visited. Every album
    // with this id goes, not only the first.
    for (int i = matched_.size() - 1; i >= 0; --i) {
        const CMusicIDAlbumResult* album = matched_.get(i);
        if (!album || _getAlbumId(*album) != albumId) continue;
        utl::syslog(utl::kLogDebug, "%s: removing %s from matched bin", kName, albumId.toRawUTF8());
        JSONObject entry;
        entry.putString("albumId", albumId);
        // Level 2 goes to "sureResults" and level 1 to "prettySureResults". An album of any other
        // level is removed without a page message.
        if (album->getLevel() == 2) exact.addObject(entry);
        if (album->getLevel() == 1) fuzzy.addObject(entry);
        {
            const juce::ScopedLock hold(binLock_);
            // Dropping the key keeps albumIdMap_ in step with matched_; the restore worker tests
            // this map's values for duplicates.
            albumIdMap_.remove(juce::StringRef(_getAlbumIdKey(*album)));
        }
        matched_.remove(i);
    }
    // The database removal runs once per id after the loop, even when no listed album matched.
    if (SQLiteDB* db = services_.getDatabase())
        db->removeMatchedAlbum(albumId);
    else
        utl::syslog(utl::kLogErr, "%s: unable to open the db to delete matched albums", kName);
    // One "remove" per non-empty array. For example, a single exact album gives
    // {"sureResults":{"albums":[{"albumId":id}]}}.
    for (auto [array, bin] : {std::pair<JSONArray*, const char*>{&exact, "sureResults"},
                              {&fuzzy, "prettySureResults"}}) {
        if (array->size() == 0) continue;
        JSONObject albums, payload;
        albums.putObject("albums", *array);
        payload.putObject(bin, albums);
        page_.sendJSONMessage("remove", payload);
    }
}

void KivoroCleanupController::_dbSaveMatchedAlbum(SQLiteDB* db, const CMusicIDAlbumResult& album) {
    // Level 0 is an unmatched result and is never stored. db is used without a null check, so the
    // caller must pass a valid one.
    if (album.getLevel() == 0) {
        utl::syslog(utl::kLogDebug, "%s: not saving unmatched album result",
                    "KivoroCleanupController::_dbSaveMatchedAlbum");
        return;
    }
    MatchedAlbumRecord record;
    record.album = album.getValues();
    record.album.set("matchId", _getAlbumId(album));
    record.album.set("confidence", confidenceForLevel(album.getLevel()));
    for (int t = 0; t < album.getTrackCount(); ++t)
        if (const CMusicIDTrackResult* track = album.getTrack(t))
            record.tracks.push_back(track->getValues());
    db->writeAlbumInfo(record);
}

std::unique_ptr<CMusicIDAlbumResult> KivoroCleanupController::_dbLoadMusicIDAlbumResult(
    SQLiteDB* db, int albumId) {
    MatchedAlbumRecord record;
    // db must not be null. A read error answers null and is logged with its return code.
    const int rc = db->getAlbumInfo(albumId, record);
    if (rc != SQLiteDB::kDone) {
        utl::syslog(utl::kLogErr, "%s: unable to load matched album %d. %d",
                    "KivoroCleanupController::_dbLoadMusicIDAlbumResult", albumId, rc);
        return nullptr;
    }
    // An id that names no album reads back as nothing: no phantom album.
    if (record.album.size() == 0 || record.album["matchId"].isEmpty()) return nullptr;
    auto album = std::make_unique<CMusicIDAlbumResult>();
    const auto& keys = record.album.getAllKeys();
    const auto& values = record.album.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        // "confidence" turns back into the level, and the row's "id" is dropped. Every other
        // field, "matchId" included, is copied as a value.
        if (keys[i] == "confidence")
            album->setLevel(levelForConfidence(values[i]));
        else if (keys[i] != "id")
            album->setValue(keys[i], values[i]);
    }
    // Spare slots start at 10001, one more for each track that needs one.
    int spareSlot = 10000;
    for (const auto& fields : record.tracks) {
        auto track = std::make_unique<CMusicIDTrackResult>();
        track->setMatchType(album->getLevel());
        for (int i = 0; i < fields.size(); ++i) {
            const juce::String key = fields.getAllKeys()[i];
            if (key == "id" || key == "state") continue;
            track->setValue(key, fields.getAllValues()[i]);
        }
        // An album field that is still empty takes the first track's non-empty value for it.
        for (const char* key : {"Genre_2", "Year", "TrackCount"})
            if (album->getValue(key).isEmpty() && track->getValue(key).isNotEmpty())
                album->setValue(key, track->getValue(key));
        // A track without a number (or with one already taken) must not
        // replace another: it gets a slot of its own past the album's end.
        int number = track->getValue("TrackNumber").getIntValue();
        // For example, tracks numbered 3, 3 and 0 land in slots 3, 10001 and 10002.
        if (number <= 0 || album->getTrackByNumber(number) != nullptr) number = ++spareSlot;
        album->setTrack(number, std::move(track));
    }
    return album;
}

}  // namespace kvclean
