// Drops on the clean-up and undo pages, the bins they fill, the handlers
// that empty them, and matched albums stored and loaded back.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "engine/cleanup/music_id_apply_worker.h"
#include "engine/musicid/music_id_list.h"
#include "tests/engine/cleanup/cleanup_world.h"
#include "tests/support/damaged_database.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

class Drops : public ::testing::Test {
protected:
    Drops() : world("8.2.0.23") {
        folder = world.home.file("music/album");
        fs::create_directories(folder + "/disc 2");
        for (const char* name : {"01.mp3", "02.mp3", "disc 2/03.m4a"}) {
            const std::string path = folder + "/" + name;
            writeFile(path, "audio");
            world.home.addFileTrack(path, name, "Artist");
            files.push_back(path);
        }
        writeFile(folder + "/.hidden.mp3", "not the user's music");
        // A link from inside the folder back up to it.
        fs::create_directory_symlink(folder, folder + "/disc 2/loop");
        world.import();
        world.makeIndex();
        controller = std::make_unique<KivoroControllerMusicID>(world);
    }

    void drop(const std::vector<std::string>& paths) {
        juce::StringArray list;
        for (const auto& p : paths) list.add(juce::String(p));
        controller->onFilesDropped(list, 10, 10);
        ASSERT_TRUE(controller->waitForThreadToExit(20000));
    }
    std::vector<std::string> bin() {
        std::vector<std::string> out;
        for (const auto& record : controller->m_ProcessingBinList)
            out.push_back(record["Filename"].toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
    int storedBin(int state) {
        juce::StringArray names;
        world.db->getProcessingTracks(names, state, -1);
        return names.size();
    }

    CleanupWorld world;
    std::string folder;
    std::vector<std::string> files;
    std::unique_ptr<KivoroControllerMusicID> controller;
};

TEST_F(Drops, AFolderDropFillsTheProcessingBinOnceWhateverTheDuplicatesAndLinks) {
    std::string upper = files[0];
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    drop({folder, files[0], upper});
    EXPECT_EQ(bin(), files);
    EXPECT_EQ(storedBin(SQLiteDB::kProcessingBin), 3);
    const auto sent = world.allMessages();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].message, "DragDropInProcess");
    EXPECT_EQ(sent[1].message, "filesDropped");
    EXPECT_NE(sent[1].payload.find(folder), std::string::npos);
    EXPECT_EQ(sent.back().message, "add");
    EXPECT_NE(sent.back().payload.find("\"processing\""), std::string::npos);
    EXPECT_EQ(sent.back().payload.find(".hidden"), std::string::npos);

    // The same files dropped again are already waiting: nothing is added,
    // and the page hears that the drop is over.
    world.clearMessages();
    drop({files[1], folder});
    EXPECT_EQ(bin(), files);
    EXPECT_TRUE(world.messages("add").empty());
    EXPECT_EQ(world.messages("stopClean").size(), 1u);
    EXPECT_EQ(storedBin(SQLiteDB::kProcessingBin), 3);
}

TEST_F(Drops, FilesTheDatabaseLacksAreReimportedOnlyWhenTheLastImportIsOld) {
    const std::string later = world.home.file("music/later.mp3");
    writeFile(later, "audio");
    world.home.addFileTrack(later, "Later", "Artist");

    world.lastImport = juce::Time::currentTimeMillis() - 10000;
    drop({later});
    EXPECT_TRUE(world.messages("resyncingDatabase").empty());
    ASSERT_EQ(world.messages("tracksNotInItunes").size(), 1u);
    EXPECT_NE(world.messages("tracksNotInItunes")[0].payload.find(later), std::string::npos);
    EXPECT_EQ(world.messages("stopClean").size(), 1u);
    EXPECT_GE(world.home.logCount("already sync'ed recently..."), 1);

    world.clearMessages();
    controller->m_LastResyncTime = juce::Time::currentTimeMillis() - 20000;
    drop({later, world.home.file("music/nowhere.mp3")});
    EXPECT_EQ(world.messages("resyncingDatabase").size(), 1u);
    EXPECT_EQ(world.messages("resyncingDatabaseDone").size(), 1u);
    EXPECT_EQ(bin(), std::vector<std::string>{later});
    ASSERT_EQ(world.messages("tracksNotInItunes").size(), 1u);
    EXPECT_NE(world.messages("tracksNotInItunes")[0].payload.find("nowhere"), std::string::npos);
}

// A world whose library imports can be watched: onImportTrack runs on the
// importing thread for every track the import takes in.
class WatchedWorld : public CleanupWorld {
public:
    WatchedWorld() : CleanupWorld("8.2.0.23") {}
    AlbumArtRequestList& albumArtRequests() override {
        if (onImportTrack) onImportTrack();
        return CleanupWorld::albumArtRequests();
    }
    std::function<void()> onImportTrack;
};

// The program closes while a drop re-imports a big library: the import
// stops between two of its batches, the drop ends without adding anything,
// and nothing waits for the rest of the library.
TEST(DropReimport, StopsBetweenBatchesWhenTheControllerIsAskedToStop) {
    WatchedWorld world;
    std::vector<kv::player::NewTrack> tracks(1500);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].location = world.home.file("music/" + std::to_string(i) + ".mp3");
    world.home.player().addTracks(tracks);
    world.import();
    // A file added to the player since: the database lacks it, so its drop
    // re-imports the library.
    const std::string later = world.home.file("music/later.mp3");
    writeFile(later, "audio");
    world.home.addFileTrack(later, "Later", "Artist");
    auto controller = std::make_unique<KivoroControllerMusicID>(world);
    controller->m_LastResyncTime = juce::Time::currentTimeMillis() - 20000;

    juce::WaitableEvent halfWay, resume;
    std::atomic<int> taken{0};
    world.onImportTrack = [&] {
        if (++taken != 700) return;  // past the first batch of 500
        halfWay.signal();
        resume.wait(60000);
    };
    controller->onFilesDropped(juce::StringArray(juce::String(later)), 10, 10);
    ASSERT_TRUE(halfWay.wait(60000));
    controller->askWorkersToStop();  // shutdown's request
    resume.signal();
    ASSERT_TRUE(controller->waitForThreadToExit(20000));

    EXPECT_LT(taken.load(), 1000) << "the import went on after the stop";
    EXPECT_EQ(world.home.logCount("import stopped by request after 500 tracks"), 1);
    juce::StringPairArray row;
    EXPECT_NE(world.db->getTrackInfoByFilename(row, juce::String(later), 0), SQLiteDB::kRow)
        << "its batch was never written";
    EXPECT_TRUE(controller->processingBin().empty());
    EXPECT_TRUE(world.messages("add").empty());
    EXPECT_TRUE(world.messages("resyncingDatabaseDone").empty());
}

TEST_F(Drops, OtherFilesBesideTheMusicAreLeftOutOfAFolderDrop) {
    // What rippers and players leave beside the music, in the folder and in
    // its sub-folder; none of it is in the player's library.
    for (const char* name : {"folder.jpg", "album.cue", "rip.log", "info.nfo", "disc 2/cover.png",
                             "disc 2/playlist.m3u", "README"})
        writeFile(folder + "/" + name, "not music");
    // An import long enough ago that a file the database lacks would start
    // a re-import of the whole library.
    world.lastImport = juce::Time::currentTimeMillis() - 60000;
    drop({folder});
    EXPECT_EQ(bin(), files);
    EXPECT_TRUE(world.messages("resyncingDatabase").empty());
    EXPECT_TRUE(world.messages("tracksNotInItunes").empty());
    EXPECT_EQ(world.home.logCount("tracks dropped not in db."), 0);
    ASSERT_EQ(world.messages("add").size(), 1u);

    // A music file in the folder that the library lacks is still looked
    // for after a re-import.
    writeFile(folder + "/new.mp3", "audio");
    world.clearMessages();
    drop({folder});
    EXPECT_EQ(world.messages("resyncingDatabase").size(), 1u);
    ASSERT_EQ(world.messages("tracksNotInItunes").size(), 1u);
    EXPECT_NE(world.messages("tracksNotInItunes")[0].payload.find("new.mp3"), std::string::npos);
    EXPECT_EQ(world.messages("tracksNotInItunes")[0].payload.find("folder.jpg"), std::string::npos);
}

TEST_F(Drops, StoredWorkOfAFileTheDatabaseNoLongerKnowsIsHandledAtOneLoginOnly) {
    // Left in the stored processing bin by an earlier run: a file of the
    // library, and one the database keeps only with matched values (neither
    // imported nor applied ones), which no import brings back.
    const juce::String gone(world.home.file("music/gone.mp3"));
    SQLiteDB::Record matched;
    matched.set("state", "2");
    matched.set("TrackTitle", "Gone");
    ASSERT_EQ(world.db->writeTrackInfo(gone, matched), SQLiteDB::kDone);
    SQLiteDB::RecordList rows(2);
    rows[0].set("Filename", juce::String(files[0]));
    rows[1].set("Filename", gone);
    ASSERT_EQ(world.db->addProcessingTracks(rows), SQLiteDB::kDone);

    const auto login = [&] {
        // A new program run whose last import is old enough for a re-import.
        controller = std::make_unique<KivoroControllerMusicID>(world);
        world.lastImport = juce::Time::currentTimeMillis() - 60000;
        world.clearMessages();
        controller->ApplicationNotify(KivoroControllerMusicID::kRestorePage);
        for (int i = 0; i < 2000 && (controller->isRestoreRunning() || controller->isDropRunning());
             ++i)
            juce::Thread::sleep(10);
        ASSERT_FALSE(controller->isRestoreRunning() || controller->isDropRunning());
    };

    login();
    EXPECT_EQ(world.messages("resyncingDatabase").size(), 1u);
    ASSERT_EQ(world.messages("tracksNotInItunes").size(), 1u);
    EXPECT_NE(world.messages("tracksNotInItunes")[0].payload.find("gone.mp3"), std::string::npos);
    EXPECT_EQ(bin(), std::vector<std::string>{files[0]});
    juce::StringArray stored;
    world.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_EQ(stored, juce::StringArray(juce::String(files[0])));

    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        login();
        EXPECT_TRUE(world.messages("resyncingDatabase").empty());
        EXPECT_TRUE(world.messages("tracksNotInItunes").empty());
        EXPECT_EQ(bin(), std::vector<std::string>{files[0]}) << "the known file comes back";
    }
}

// A database that cannot answer (damaged tables, or none at all) knows
// nothing about the files: the page hears that the database failed, with the
// files it could not look up, not that the player lacks them.
TEST_F(Drops, ADatabaseThatCannotBeReadIsNamedNotTheFilesCalledUnknown) {
    const std::string database = world.db->getPath().toStdString();
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "damaged tables" : "no database");
        world.db.reset();
        if (opens) {
            ASSERT_TRUE(damageSqliteTables(database));
            world.db = std::make_unique<SQLiteDB>(juce::String(database));
            ASSERT_TRUE(world.db->isOpen());
        }
        world.clearMessages();
        controller->m_LastResyncTime = juce::Time::currentTimeMillis() - 20000;
        drop({folder});
        EXPECT_TRUE(bin().empty());
        EXPECT_TRUE(world.messages("tracksNotInItunes").empty());
        EXPECT_TRUE(world.messages("resyncingDatabase").empty());
        ASSERT_EQ(world.messages("cannotAccessDatabase").size(), 1u);
        for (const auto& file : files)
            EXPECT_NE(world.messages("cannotAccessDatabase")[0].payload.find(file),
                      std::string::npos)
                << file;
        EXPECT_EQ(world.messages("stopClean").size(), 1u);
    }
    EXPECT_EQ(world.home.logCount("KivoroControllerMusicID::_handleCleanDrop: the database cannot "
                                  "be read; 3 dropped files were not looked up"),
              2);
}

// Only the track values are damaged: the files are known, their values
// cannot be read. That too is the database failing, not files the player
// lacks (no re-import, nothing called unknown).
TEST_F(Drops, TrackValuesThatCannotBeReadAreADatabaseFailure) {
    const std::string database = world.db->getPath().toStdString();
    world.db.reset();
    ASSERT_TRUE(damageSqliteTable(database, "track_info"));
    world.db = std::make_unique<SQLiteDB>(juce::String(database));
    ASSERT_TRUE(world.db->isOpen());
    world.clearMessages();
    controller->m_LastResyncTime = juce::Time::currentTimeMillis() - 20000;
    drop({folder});
    EXPECT_TRUE(bin().empty());
    EXPECT_TRUE(world.messages("tracksNotInItunes").empty());
    EXPECT_TRUE(world.messages("resyncingDatabase").empty());
    ASSERT_EQ(world.messages("cannotAccessDatabase").size(), 1u);
    for (const auto& file : files)
        EXPECT_NE(world.messages("cannotAccessDatabase")[0].payload.find(file), std::string::npos)
            << file;
}

TEST_F(Drops, DropsAreIgnoredWhileARunOrAnApplyIsUnderWayAndOnOtherPages) {
    controller->m_RunTrackList.push_back(juce::StringPairArray());
    drop({files[0]});
    controller->m_RunTrackList.clear();
    controller->m_ApplyWorker->busy = true;
    drop({files[0]});
    controller->m_ApplyWorker->busy = false;
    world.currentPage = 400;
    drop({files[0]});
    EXPECT_TRUE(bin().empty());
    EXPECT_TRUE(world.allMessages().empty());

    // The restore's re-drop is handled on any page.
    controller->m_PendingDropCode = KivoroControllerMusicID::kRedropCode;
    drop({files[0]});
    EXPECT_EQ(bin(), std::vector<std::string>{files[0]});
    EXPECT_EQ(controller->m_PendingDropCode.load(), -1);
    EXPECT_TRUE(world.messages("DragDropInProcess").empty());
}

TEST_F(Drops, AnUndoDropShowsCleanedFilesAndSaysWhichHaveNoUndoData) {
    juce::StringPairArray applied;
    applied.set("state", "1");
    applied.set("TrackTitle", "Clean Title");
    ASSERT_EQ(world.db->writeTrackInfo(juce::String(files[0]), applied), SQLiteDB::kDone);
    world.currentPage = KivoroControllerMusicID::kUndoPage;
    drop({files[0], files[1]});
    const auto added = world.messages("add");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(added[0].payload.find("\"undo\""), std::string::npos);
    EXPECT_NE(added[0].payload.find("Clean Title"), std::string::npos);
    EXPECT_NE(added[0].payload.find("01.mp3"), std::string::npos) << "the imported title";
    EXPECT_EQ(added[0].payload.find("02.mp3"), std::string::npos);
    EXPECT_EQ(world.messages("missingUndoData").size(), 1u);
    EXPECT_TRUE(world.messages("stopClean").empty());
    EXPECT_TRUE(bin().empty());
}

TEST_F(Drops, ClearEmptiesBothBinsAndKeepsTheMatchedAlbums) {
    drop({folder});
    controller->m_PendingBinList.push_back(controller->m_ProcessingBinList.front());
    world.db->addProcessingTrack(juce::String(files[0]));
    controller->m_MatchedAlbumList.append(std::make_unique<CMusicIDAlbumResult>());
    world.clearMessages();
    world.receive("onClear", "");
    controller->_processMusicIDClearMessage();
    EXPECT_EQ(world.pops.load(), 1);
    EXPECT_TRUE(controller->m_ProcessingBinList.empty());
    EXPECT_TRUE(controller->m_PendingBinList.empty());
    EXPECT_EQ(storedBin(SQLiteDB::kProcessingBin), 0);
    EXPECT_EQ(storedBin(SQLiteDB::kPendingBin), 0);
    const auto sent = world.allMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].payload.find("\"processing\""), std::string::npos);
    EXPECT_NE(sent[1].payload.find("\"pending\""), std::string::npos);
    EXPECT_EQ(sent[2].message, "stopClean");
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 1);
}

TEST(FolderExpansion, NamesAreKeptAsDroppedAndFoldersFollowNoLinks) {
    TempHome home;
    const std::string root = home.file("tree");
    fs::create_directories(root + "/a/b");
    writeFile(root + "/a/b/song.mp3", "x");
    writeFile(root + "/a/.DS_Store", "x");
    writeFile(root + "/a/b/cover.jpg", "x");
    fs::create_directory_symlink(root, root + "/a/b/up");
    fs::create_directory_symlink(root + "/a", root + "/a/b/side");
    CMusicIDList list;
    juce::StringArray paths;
    paths.add(juce::String(root));
    paths.add("/not/there.mp3");  // not tested for existence
    // The files found in folders pass the filter; the dropped paths were
    // judged by the window.
    const auto musicOnly = [](const juce::String& file) { return file.endsWith(".mp3"); };
    EXPECT_EQ(KivoroControllerMusicID::_expandDroppedPaths(paths, list, musicOnly), 2);
    juce::String first, second;
    ASSERT_TRUE(list.get(0, first));
    ASSERT_TRUE(list.get(1, second));
    EXPECT_EQ(first.toStdString(), root + "/a/b/song.mp3");
    EXPECT_EQ(second, "/not/there.mp3");
}

TEST(FolderExpansion, PathsDifferingOnlyInCaseCountOnceInTheirFirstSpelling) {
    juce::StringArray paths;
    for (const char* path : {"/m/\xC3\x84rger.mp3", "/m/b.mp3", "/m/\xC3\xA4RGER.mp3", "/M/B.MP3",
                             "/m/a.mp3", "/m/\xC3\x84RGER.MP3", "/m/b.mp3"})
        paths.add(juce::String::fromUTF8(path));
    CMusicIDList list;
    KivoroControllerMusicID::_expandDroppedPaths(paths, list,
                                                 [](const juce::String&) { return true; });
    juce::StringArray kept;
    juce::String path;
    for (int i = 0; list.get(i, path); ++i) kept.add(path);
    EXPECT_EQ(kept[0], paths[0]);
    EXPECT_EQ(kept[1], "/m/b.mp3");
    EXPECT_FALSE(kept.contains("/M/B.MP3", false));
    // The same as the framework's own case-blind removal, character rules
    // included.
    juce::StringArray framework = paths;
    framework.removeDuplicates(true);
    EXPECT_EQ(kept, framework);
}

// Matched albums stored, denied and loaded back.
class StoredAlbums : public Drops {
protected:
    std::string store(int level, const std::vector<std::pair<std::string, std::string>>& tracks) {
        auto album = std::make_unique<CMusicIDAlbumResult>();
        album->setValue("AlbumTitle", "Title " + juce::String(++serial));
        album->setValue("AlbumArtist", "Artist");
        album->setLevel(level);
        int slot = 0;
        for (const auto& [file, number] : tracks) {
            auto track = std::make_unique<CMusicIDTrackResult>();
            track->setValue("Filename", file);
            track->setValue("TrackTitle", "Song " + juce::String(slot));
            track->setValue("TrackNumber", number);
            track->setValue("DiskNumber", juce::String(slot / 2 + 1));
            track->setValue("Genre_2", "Jazz");
            album->setTrack(++slot, std::move(track));
        }
        const std::string id = controller->_assignMatchId(*album).toStdString();
        controller->_dbSaveMatchedAlbum(world.db.get(), *album);
        controller->m_MatchedAlbumList.append(std::move(album));
        return id;
    }
    int storedIdOf(const std::string& matchId) {
        std::vector<int> ids;
        world.db->getMatchedAlbumIds(ids);
        for (int id : ids) {
            MatchedAlbumRecord record;
            world.db->getAlbumInfo(id, record);
            if (record.album["matchId"].toStdString() == matchId) return id;
        }
        return -1;
    }
    int serial = 0;
};

TEST_F(StoredAlbums, EveryStoredTrackComesBackAtItsLevel) {
    // Two tracks without a number and two numbered 1 on different discs,
    // one of them an extra track of the album.
    const std::string sure = store(2, {{files[0], ""}, {files[1], ""}, {files[2], "1"}, {"", "1"}});
    const std::string fuzzy = store(1, {{world.home.file("music/elsewhere.mp3"), "4"}});
    const std::string none = store(0, {{files[1], "2"}});
    EXPECT_EQ(storedIdOf(none), -1) << "an unmatched album is not stored";

    auto loaded = controller->_dbLoadMusicIDAlbumResult(world.db.get(), storedIdOf(sure));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getLevel(), 2);
    ASSERT_EQ(loaded->getTrackCount(), 4) << "no track replaced another";
    // In track order (those without a number first, in their stored
    // order), slots 1..4, as a fresh result has them.
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(loaded->getTrackByNumber(slot), loaded->getTrack(slot - 1)) << slot;
    EXPECT_EQ(loaded->getTrack(0)->getValue("Filename").toStdString(), files[0]);
    EXPECT_EQ(loaded->getTrack(1)->getValue("Filename").toStdString(), files[1]);
    EXPECT_EQ(loaded->getTrack(2)->getValue("Filename").toStdString(), files[2]);
    for (int t = 0; t < 4; ++t) {
        const CMusicIDTrackResult* track = loaded->getTrack(t);
        EXPECT_EQ(track->isExtra(), t == 3) << "only the track without a file is extra";
        EXPECT_EQ(track->getValue("TrackID"), "") << "no database reference passes for the file";
    }
    EXPECT_EQ(loaded->getValue("Genre_2"), "Jazz") << "taken from the tracks";
    EXPECT_EQ(loaded->getValue("matchId").toStdString(), sure);
    auto fuzzyLoaded = controller->_dbLoadMusicIDAlbumResult(world.db.get(), storedIdOf(fuzzy));
    ASSERT_TRUE(fuzzyLoaded);
    EXPECT_EQ(fuzzyLoaded->getLevel(), 1);

    // An album id with nothing stored gives no album, not an empty one.
    EXPECT_EQ(controller->_dbLoadMusicIDAlbumResult(world.db.get(), 9999), nullptr);
}

TEST_F(StoredAlbums, DenyRemovesTheAlbumFromMemoryTheDatabaseAndThePage) {
    const std::string sure = store(2, {{files[0], "1"}});
    const std::string fuzzy = store(1, {{files[1], "1"}});
    world.clearMessages();
    for (const std::string bad : {"not json", "[1, 2]", "{\"albumId\": \"\"}"}) {
        world.receive("onDeny", bad);
        controller->_handleRemoveMatchedByAlbumId();
    }
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 2);
    EXPECT_TRUE(world.allMessages().empty());

    world.receive("onDeny", "{\"albumId\": \"" + fuzzy + "\"}");
    controller->_handleRemoveMatchedByAlbumId();
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 1);
    EXPECT_EQ(storedIdOf(fuzzy), -1);
    EXPECT_NE(storedIdOf(sure), -1);
    ASSERT_EQ(world.messages("remove").size(), 1u);
    EXPECT_NE(world.messages("remove")[0].payload.find("prettySureResults"), std::string::npos);

    world.clearMessages();
    world.receive("onDeny", "{\"albumId\": \"77\"}");
    controller->_handleRemoveMatchedByAlbumId();
    EXPECT_TRUE(world.messages("remove").empty());
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 1);
}

}  // namespace
}  // namespace kvtest
