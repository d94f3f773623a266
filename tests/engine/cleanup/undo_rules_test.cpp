// What an undo takes back, and what the program does with a write it never
// finished or the player refused, against the stand-in player writing real
// files:
//   - an undo takes back a field only where it still holds the value the
//     apply wrote; the user's later edits (in the player, or in the file
//     with another tag editor) stay, and the log names them;
//   - a field the file did not have is not in it after the undo either;
//   - the cover repair leaves a track's undo record as it found it;
//   - a track of a group whose write never began when the program stopped
//     is taken back at the next start, as if never cleaned; after a restart
//     of the machine (a power cut may have taken back the note that its
//     write began) only when it shows nothing of the write, else it is
//     offered to undo;
//   - a track cleaned twice whose second write the program never finished
//     gets back, at its undo, every value either clean-up wrote;
//   - a player that cannot write the music disk is told as what it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "app/json/json_value.h"
#include "app/utils/kivoro_utils.h"
#include "engine/album_art/kivoro_controller_album_art.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "engine/host/engine_host.h"
#include "library/db/track_write_guard.h"
#include "tests/engine/cleanup/cleanup_world.h"
#include "tests/engine/cleanup/file_reading_player.h"
#include "tests/engine/write_refusals.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/tag_frames.h"
#include "tests/support/scoped_mount.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

const char* const kCover = "http://covers.example/cover.jpg";

// The identified values of one track of the matched album.
struct Identified {
    std::string title;
    int number;
};

// The album-art controller's view of the same application.
class WorldEngineHost final : public EngineHost {
public:
    explicit WorldEngineHost(CleanupWorld& world) : world_(world) {}
    juce::String findLibraryFile() override {
        return juce::String(world_.home.player().libraryXmlPath());
    }
    CKivoroClientPlayer* GetConnectedPlayer() override { return world_.GetConnectedPlayer(); }
    void notifyApplication(int) override {}
    bool isShuttingDown() override { return false; }
    int getTrackOrder(const juce::String& path) override {
        return world_.itunesTracks().getTrackOrder(path);
    }
    SQLiteDB* getDatabase() override { return world_.getDatabase(); }
    bool getBoolPreference(const juce::String& key) override {
        return world_.getBoolPreference(key);
    }
    AlbumArtRequestList& albumArtRequests() override { return world_.albumArtRequests(); }
    PersistentId getPersistentId(const juce::String& path) override {
        return world_.itunesTracks().getPersistentId(path);
    }
    bool sendPageEvent(const juce::String& message) override { return world_.sendEvent(message); }
    bool sendPageJSON(const juce::String& message, const JSONValue& value) override {
        return world_.sendMessage(message, value.toString());
    }
    bool popPageMessage(juce::String& message, juce::String& payload) override {
        return world_.popMessage(message, payload);
    }
    void answerAlbumsMissingCoverArt(const JSONValue&) override {}
    bool downloadCover(const juce::String& address, const juce::String& fileName,
                       const std::function<bool(const juce::File&)>& accept,
                       juce::String& pathOut) override {
        std::string path;
        const bool ok = KivoroUtils::getHttpFile(
            address.toStdString(), fileName.toStdString(), path, [&accept](const std::string& f) {
                return accept(juce::File(juce::String::fromUTF8(f.c_str())));
            });
        pathOut = juce::String::fromUTF8(path.c_str());
        return ok;
    }

private:
    CleanupWorld& world_;
};

// How far a track's write got when the program stopped.
enum class Got {
    nothing,  // not begun: still noted as not reached
    reached,  // noted as reached; the player never wrote it
    title,    // the player wrote its title only
    whole,    // the player wrote it all; its mark never went
    landed,   // the player wrote it all; a power cut took back the note
              // that its write began (a commit without a sync)
};

// Whether the machine restarted between the program's stop and its next
// start, as the group's record and the system tell it.
enum class Boot {
    same,     // a kill: every commit stays, the notes stand
    another,  // a power cut: the notes that the last writes began may be gone
    unknown,  // a group stored by an older program, whose boot is not known
};

// The world, the controller over it, and the page's requests to it.
class CleanUps {
protected:
    // The album these files were identified as, shown and stored.
    CMusicIDAlbumResult* matchAlbum(const std::vector<std::string>& files,
                                    const std::string& title = "Kind of Blue",
                                    const std::string& artist = "Miles Davis",
                                    const std::string& composer = "") {
        auto album = identifiedAlbum(
            files, title, artist,
            [&title](size_t i) { return title + " " + std::to_string(i + 1); }, composer);
        controller->_assignMatchId(*album);
        controller->_dbSaveMatchedAlbum(world->db.get(), *album);
        CMusicIDAlbumResult* shown = album.get();
        controller->m_MatchedAlbumList.append(std::move(album));
        return shown;
    }

    void run(const std::string& kind, const std::string& payload) {
        if (kind == "apply")
            controller->m_ApplyWorker->addApplyRequest(juce::String(payload));
        else
            controller->m_ApplyWorker->addUndoRequest(juce::String(payload));
        ASSERT_TRUE(waitIdle(*controller->m_ApplyWorker));
    }

    std::unique_ptr<CleanupWorld> world;
    std::unique_ptr<KivoroControllerMusicID> controller;
};

class UndoRules : public ::testing::TestWithParam<Reach>, protected CleanUps {
protected:
    // Two tracks with other programs' tags, and more when asked.
    void build(const Reach& reach, int extra = 0) {
        controller.reset();
        world.reset();
        paths.clear();
        before.clear();
        world = std::make_unique<CleanupWorld>(reach.version);
        world->preferences["tagComments"] = true;
        world->wrapPlayer = [this](CKivoroClientPlayer* real) {
            return readingFiles(real, fileFields);
        };
        paths.push_back(
            world->addUserFile({"a", "mp3", "track a", "someone", "old album", 1, "Other", 1998}));
        paths.push_back(
            world->addUserFile({"b", "mp3", "b side", "someone", "old album", 2, "Other", 2001}));
        for (int i = 0; i < extra; ++i)
            paths.push_back(
                world->addUserFile({"x" + std::to_string(i), "mp3", "extra " + std::to_string(i),
                                    "someone", "old album", 3 + i, "Other", 2002}));
        for (const auto& p : paths) ASSERT_FALSE(p.empty());
        world->import();
        world->makeIndex(reach.indexed);
        controller = std::make_unique<KivoroControllerMusicID>(*world);
        for (const auto& p : paths) before[p] = probeTags(p);
        ASSERT_TRUE(makeJpeg(world->home.file("served.jpg"), "blue"));
        world->covers.images[kCover] = readFile(world->home.file("served.jpg"));
    }

    // The album's tracks stored as one group, as the apply stores them, each
    // written as far as `got` says (in album order); then the program stops:
    // the group never ends.
    void stopMidGroup(const CMusicIDAlbumResult& album, const std::map<std::string, Got>& got) {
        std::vector<TrackWriteGuard::Planned> planned;
        std::vector<CMusicIDTrackResult> values;
        for (int i = 0; i < album.getTrackCount(); ++i) {
            // The values the apply writes: the album's track count and genre
            // on each track.
            CMusicIDTrackResult track = *album.getTrack(i);
            track.setValue("TrackCount", juce::String(album.getTrackCount()));
            track.setValue("Genre_2", album.getValue("Genre_2"));
            juce::StringPairArray current;
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(track.getValue("Filename"), current));
            planned.push_back({track.getValue("Filename"), current,
                               KivoroControllerMusicID::_gnTrackRecord(track)});
            values.push_back(track);
        }
        TrackWriteGuard guard(world->db.get());
        ASSERT_TRUE(guard.beginGroup(planned));
        CKivoroClientPlayerPtr player = world->home.connect();
        for (const CMusicIDTrackResult& track : values) {
            const juce::String file = track.getValue("Filename");
            const Got how = got.at(file.toStdString());
            if (how == Got::nothing) continue;
            if (how != Got::landed) ASSERT_TRUE(guard.reached(file));
            if (how == Got::reached) continue;
            CMusicIDTrackResult written = track;
            if (how == Got::title) {
                written = CMusicIDTrackResult();
                written.setValue("TrackTitle", track.getValue("TrackTitle"));
            }
            ASSERT_TRUE(player->SetMediaInfo(file, written, {}, false));
        }
    }

    // The next start of the program: a new controller restores the page,
    // which settles the writes left unfinished.
    void restart() {
        world->clearMessages();
        controller = std::make_unique<KivoroControllerMusicID>(*world);
        controller->ApplicationNotify(KivoroControllerMusicID::kRestorePage);
        while (controller->isRestoreRunning()) juce::Thread::sleep(5);
    }
    // The files the restore offered to undo.
    std::string offeredToUndo() {
        std::string offered;
        for (const auto& m : world->messages("add"))
            if (m.payload.find("\"undo\"") != std::string::npos) offered += m.payload;
        return offered;
    }

    // The group was stored in the boot of the system this process runs in
    // (a kill: nothing to change), in an earlier one (a power cut: the
    // machine restarted since), or by an older program that did not say.
    void storedInBoot(Boot boot) {
        if (boot == Boot::same) return;
        RawSqlite(world->home.file("data/CleanupDB"))
            .mustExec(boot == Boot::another
                          ? "update write_order set bootId = 'a boot before the power cut'"
                          : "update write_order set bootId = null");
    }

    // The user changes a track in the player.
    void editInPlayer(const std::string& path, const TrackValues& values) {
        ASSERT_TRUE(world->home.connect()->SetMediaInfo(juce::String(path), trackResult(values),
                                                        juce::String(), false));
    }
    // The user gives a track these values again in the player, every field
    // of the undo record, an empty one too.
    void putBackInPlayer(const std::string& path, const juce::StringPairArray& values) {
        TrackValues all;
        for (const juce::String& key : TrackWriteGuard::undoKeys())
            all.push_back({key.toStdString(), values[key].toStdString()});
        ASSERT_TRUE(world->home.connect()->SetMediaInfo(juce::String(path), trackResult(all),
                                                        juce::String(), true));
    }
    // Another tag editor changes the file itself; the player reads those
    // fields from the file from now on.
    void editFile(const std::string& path, const std::string& tag, const std::string& value,
                  const std::string& key) {
        const std::string edited = path + ".edited.mp3";
        ASSERT_TRUE(gnsdktest::runFfmpeg(
            path, {"-map", "0", "-c", "copy", "-metadata", tag + "=" + value}, edited));
        fs::rename(edited, path);
        (*fileFields)[path].insert(key);
    }

    juce::StringPairArray row(const std::string& path, int state) {
        juce::StringPairArray values;
        world->db->getTrackInfoByFilename(values, juce::String(path), state);
        return values;
    }
    bool hasRow(const std::string& path, int state) {
        juce::StringPairArray values;
        return world->db->getTrackInfoByFilename(values, juce::String(path), state) ==
               SQLiteDB::kRow;
    }
    std::string playerTitle(const std::string& path) {
        return world->home.player().trackByLocation(path)->name.value_or("");
    }
    bool markedInPlayer(const std::string& path) {
        const auto track = world->home.player().trackByLocation(path);
        return track->comment && track->comment->find("Cleaned by Kivoro!") != std::string::npos;
    }
    // The calls of a kind the program made since recording began.
    std::vector<std::string> calls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& call : world->home.player().recordedCalls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

    std::shared_ptr<FileFields> fileFields = std::make_shared<FileFields>();
    std::vector<std::string> paths;
    std::map<std::string, std::map<std::string, std::string>> before;
};

// Two tracks applied, then changed by the user: the first in the player
// (its title, and its composer, which the apply did not write), the second
// in the file only (its year, with another tag editor). The undo keeps
// those values, takes back every other field the apply wrote, takes the
// comment mark off, and names what it kept.
TEST_P(UndoRules, AnUndoKeepsWhatTheUserChangedSinceTheApply) {
    build(GetParam());
    matchAlbum(paths);
    run("apply", tracksPayload(paths, ""));
    for (const auto& m : world->messages("tracksSaved")) ASSERT_FALSE(hasError(m)) << m.payload;
    ASSERT_EQ(probeTags(paths[0]).at("title"), "Kind of Blue 1");

    editInPlayer(paths[0], {{"TrackTitle", "my own title"}, {"Composer", "Me"}});
    editFile(paths[1], "date", "2011", "Year");
    world->clearMessages();
    world->home.player().setRecording(true);
    run("undo", tracksPayload(paths, ""));
    world->home.player().setRecording(false);

    const auto undone = world->messages("remove");
    ASSERT_EQ(undone.size(), 2u);
    for (const auto& m : undone) EXPECT_FALSE(hasError(m)) << m.payload;
    // The first track: the user's values stay, the rest is as it was.
    auto tags = probeTags(paths[0]);
    EXPECT_EQ(tags["title"], "my own title");
    EXPECT_EQ(tags["composer"], "Me");
    EXPECT_EQ(tags["album"], "old album");
    EXPECT_EQ(tags["artist"], "someone");
    EXPECT_EQ(tags["genre"], "Other");
    EXPECT_EQ(tags["date"].substr(0, 4), "1998");
    EXPECT_EQ(
        tags.count("comment") ? tags["comment"].find("Cleaned by Kivoro!") : std::string::npos,
        std::string::npos);
    // The second track: every applied field but its year went back; the
    // year was not written at all.
    const auto second = world->home.player().trackByLocation(paths[1]);
    EXPECT_EQ(second->name.value_or(""), "b side");
    EXPECT_EQ(second->album.value_or(""), "old album");
    EXPECT_FALSE(markedInPlayer(paths[1]));
    EXPECT_EQ(calls("IITTrack::put_Year"), std::vector<std::string>{"IITTrack::put_Year(1998)"});
    EXPECT_EQ(calls("IITTrack::put_Name"), std::vector<std::string>{"IITTrack::put_Name(b side)"});

    const std::string fn = GetParam().indexed ? (std::string(GetParam().version)[0] == '8'
                                                     ? "MusicIDApplyWorker::_undoUsingPersistentIds"
                                                     : "MusicIDApplyWorker::_undoRandomAccess")
                                              : "MusicIDApplyWorker::_undoIterative";
    EXPECT_EQ(world->home.logCount(fn + ": kept the user's values of TrackTitle on " + paths[0]),
              1);
    EXPECT_EQ(world->home.logCount(fn + ": kept the user's values of Year on " + paths[1]), 1);
    EXPECT_EQ(world->home.logCount("kept the user's values"), 2);
    for (const auto& p : paths) EXPECT_TRUE(hasRow(p, SQLiteDB::kStateApplied)) << p;
}

// The cover repair with "tagComments" adds a cover and the comment mark and
// changes no value: a track never cleaned stays never cleaned (its undo
// record follows the user's edits at the next import), one cleaned before
// keeps its applied values; the undo page offers both, and an undo takes the
// mark off and keeps the user's later edit.
TEST_P(UndoRules, TheCoverRepairLeavesTheUndoRecordAsItFoundIt) {
    build(GetParam());
    const std::string fresh = paths[0], cleaned = paths[1];
    // Identified on the same album, so that one repair takes both.
    matchAlbum({cleaned}, "old album", "someone");
    run("apply", tracksPayload({cleaned}, ""));
    ASSERT_EQ(row(cleaned, SQLiteDB::kStateApplied)["TrackTitle"], "old album 1");

    WorldEngineHost host(*world);
    KivoroControllerAlbumArt repair(host);
    world->receive("onApplyCoverArt",
                   "{\"albums\": [{\"albumId\": \"old_album_someone\", \"album\": \"old "
                   "album\", \"albumArtist\": \"\", \"artist\": \"someone\", \"coverArt\": \"" +
                       std::string(kCover) + "\"}]}");
    repair.ApplicationNotify(KivoroControllerAlbumArt::kApplyCoverArt);
    while (repair.isWorkerRunning() || repair.queuedRequests() > 0) juce::Thread::sleep(5);
    ASSERT_EQ(world->messages("tracksArtSaved").size(), 2u);
    for (const auto& m : world->messages("tracksArtSaved")) ASSERT_FALSE(hasError(m)) << m.payload;

    for (const std::string& path : {fresh, cleaned}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(embeddedCover(path).empty());
        EXPECT_TRUE(markedInPlayer(path));
        TrackRecordList pairs;
        EXPECT_TRUE(KivoroControllerMusicID::undoPairOf(world->db.get(), juce::String(path), pairs))
            << "the undo page offers it";
    }
    juce::StringArray unfinished;
    world->db->getUnfinishedTrackWrites(unfinished);
    EXPECT_TRUE(unfinished.isEmpty());
    EXPECT_FALSE(hasRow(fresh, SQLiteDB::kStateApplied)) << "never cleaned";
    EXPECT_EQ(row(cleaned, SQLiteDB::kStateApplied)["TrackTitle"], "old album 1");
    EXPECT_EQ(row(cleaned, SQLiteDB::kStateApplied)["Year"], "1959");

    // The user changes the titles; the next import takes the never-cleaned
    // track's new title into its undo record.
    editInPlayer(fresh, {{"TrackTitle", "later title"}});
    editInPlayer(cleaned, {{"TrackTitle", "later title too"}});
    ASSERT_TRUE(world->home.player().save());
    world->import();
    EXPECT_EQ(row(fresh, SQLiteDB::kStateImported)["TrackTitle"], "later title");

    world->clearMessages();
    run("undo", tracksPayload({fresh, cleaned}, ""));
    const auto undone = world->messages("remove");
    ASSERT_EQ(undone.size(), 2u);
    for (const auto& m : undone) EXPECT_FALSE(hasError(m)) << m.payload;
    EXPECT_EQ(playerTitle(fresh), "later title");
    EXPECT_EQ(playerTitle(cleaned), "later title too");
    for (const std::string& path : {fresh, cleaned}) EXPECT_FALSE(markedInPlayer(path)) << path;
    auto tags = probeTags(fresh);
    EXPECT_EQ(tags["title"], "later title");
    EXPECT_EQ(tags["date"].substr(0, 4), "1998");
    // The apply's other values of the cleaned track went back.
    const auto restored = world->home.player().trackByLocation(cleaned);
    EXPECT_EQ(restored->year, 2001);
    EXPECT_EQ(restored->genre.value_or(""), "Other");
}

// The program stopped in the middle of a group of tracks whose undo values
// were stored together: the first was written, the second and third were
// not yet begun (the second was never cleaned, and the user changed it
// before the next start; the third had applied values of an earlier
// clean-up), the fourth holds part of the write, and the fifth was begun
// and holds nothing the player shows (its file may hold it all). The next
// start takes the ones never begun back as if never begun, and offers the
// others to undo.
TEST_P(UndoRules, AWriteNeverBegunWhenTheProgramStoppedIsTakenBackAtTheNextStart) {
    build(GetParam(), 3);
    const std::string written = paths[0], fresh = paths[1], earlier = paths[2], part = paths[3],
                      begun = paths[4];
    matchAlbum({earlier}, "First Album");
    run("apply", tracksPayload({earlier}, ""));
    ASSERT_EQ(row(earlier, SQLiteDB::kStateApplied)["TrackTitle"], "First Album 1");

    // The group as the apply stores it, then the writes it got to.
    stopMidGroup(*matchAlbum(paths), {{written, Got::whole},
                                      {fresh, Got::nothing},
                                      {earlier, Got::nothing},
                                      {part, Got::title},
                                      {begun, Got::reached}});
    if (HasFatalFailure()) return;
    editInPlayer(fresh, {{"TrackTitle", "changed before the start"}});
    restart();

    juce::StringArray unfinished;
    world->db->getUnfinishedTrackWrites(unfinished);
    unfinished.sort(false);
    juce::StringArray expected{juce::String(part), juce::String(begun)};
    expected.sort(false);
    EXPECT_EQ(unfinished, expected);
    const std::string offered = offeredToUndo();
    EXPECT_NE(offered.find("\"" + written + "\""), std::string::npos);
    EXPECT_NE(offered.find("\"" + part + "\""), std::string::npos);
    EXPECT_NE(offered.find("\"" + begun + "\""), std::string::npos);
    EXPECT_TRUE(hasRow(begun, SQLiteDB::kStateApplied));
    EXPECT_EQ(offered.find("\"" + fresh + "\""), std::string::npos);
    EXPECT_EQ(offered.find("\"" + earlier + "\""), std::string::npos);

    EXPECT_EQ(row(written, SQLiteDB::kStateApplied)["TrackTitle"], "Kind of Blue 1");
    EXPECT_FALSE(hasRow(fresh, SQLiteDB::kStateApplied)) << "never cleaned";
    EXPECT_EQ(row(earlier, SQLiteDB::kStateApplied)["TrackTitle"], "First Album 1")
        << "the applied values of the earlier clean-up";
    for (const auto& p : paths) EXPECT_FALSE(hasRow(p, SQLiteDB::kStateAppliedBefore)) << p;
    EXPECT_EQ(world->home.logCount("was not yet written when the program stopped"), 2);

    // The never-cleaned track's undo record follows the user again.
    ASSERT_TRUE(world->home.player().save());
    world->import();
    EXPECT_EQ(row(fresh, SQLiteDB::kStateImported)["TrackTitle"], "changed before the start");
    // The earlier clean-up can still be undone.
    run("undo", tracksPayload({earlier}, ""));
    EXPECT_EQ(playerTitle(earlier), "extra 0");
}

// A power cut takes back the notes that the last writes of a group began
// (commits without a sync) while the files keep what the player synced; a
// kill keeps them. The next start trusts a track's note that its write was
// not reached when the machine has not restarted since its group was stored
// (values that agree with the write are then the user's). After a restart,
// or when the record does not say, such a track is settled as never written
// only when its values show nothing of the write, whatever the other
// tracks of its group show; otherwise it is offered to undo (should the
// user have typed the write's values, the undo brings back the track's
// values from before: a smaller harm than a written track no undo can
// take back). An undo gives every offered track back the values it had.
struct LostNotes {
    const char* name;
    Boot boot;
    std::vector<Got> got;  // the group's tracks, in the order of their writes
    int typedBy = -1;      // the track whose new values the user typed
    int putBackBy = -1;    // the track the user gave its old values again
    std::vector<bool> offered;
};
const LostNotes kLostNotes[] = {
    {"after a kill, the user typed the values of a track not begun",
     Boot::same,
     {Got::whole, Got::nothing, Got::nothing, Got::nothing, Got::nothing, Got::nothing},
     3,
     -1,
     {true, false, false, false, false, false}},
    {"after a kill before the first track, the user typed its values",
     Boot::same,
     {Got::nothing, Got::nothing, Got::nothing, Got::nothing, Got::nothing, Got::nothing},
     0,
     -1,
     {false, false, false, false, false, false}},
    {"after a power cut that took the last two notes, the user typed a later track's values",
     Boot::another,
     {Got::whole, Got::landed, Got::landed, Got::nothing, Got::nothing, Got::nothing},
     4,
     -1,
     {true, true, true, false, true, false}},
    {"after a power cut before the first track, the user typed its values",
     Boot::another,
     {Got::nothing, Got::nothing, Got::nothing, Got::nothing, Got::nothing, Got::nothing},
     0,
     -1,
     {true, false, false, false, false, false}},
    {"after a power cut that took every note, the user put the first track back",
     Boot::another,
     {Got::landed, Got::landed, Got::landed, Got::nothing, Got::nothing, Got::nothing},
     -1,
     0,
     {false, true, true, false, false, false}},
    {"a group of an older program, a note lost, the user put the first track back",
     Boot::unknown,
     {Got::landed, Got::landed, Got::nothing, Got::nothing, Got::nothing, Got::nothing},
     -1,
     0,
     {false, true, false, false, false, false}},
};

TEST_P(UndoRules, ATrackNotedAsNotReachedIsSettledByTheBootItWasNotedIn) {
    for (const LostNotes& c : kLostNotes) {
        SCOPED_TRACE(c.name);
        build(GetParam(), static_cast<int>(c.got.size()) - 2);
        if (HasFatalFailure()) return;
        std::map<std::string, juce::StringPairArray> original;
        for (const auto& p : paths)
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(juce::String(p), original[p]));
        std::map<std::string, Got> got;
        for (size_t i = 0; i < paths.size(); ++i) got[paths[i]] = c.got[i];
        stopMidGroup(*matchAlbum(paths), got);
        if (HasFatalFailure()) return;
        storedInBoot(c.boot);
        if (c.typedBy >= 0) {
            editInPlayer(paths[static_cast<size_t>(c.typedBy)],
                         {{"AlbumTitle", "Kind of Blue"},
                          {"TrackTitle", "Kind of Blue " + std::to_string(c.typedBy + 1)}});
        }
        if (c.putBackBy >= 0) {
            const std::string& p = paths[static_cast<size_t>(c.putBackBy)];
            putBackInPlayer(p, original[p]);
        }
        restart();

        const std::string offered = offeredToUndo();
        const std::string why = c.boot == Boot::same ? "whatever its values"
                                                     : "as its values show nothing of the write";
        const std::string restarted =
            c.boot == Boot::another
                ? "the machine restarted since its group was stored"
                : "whether the machine restarted since its group was stored is not known";
        std::vector<std::string> undone;
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& p = paths[i];
            SCOPED_TRACE(p);
            EXPECT_EQ(offered.find("\"" + p + "\"") != std::string::npos, c.offered[i]);
            // Every track of these groups that is not offered was noted as
            // not reached, and is settled as never written.
            EXPECT_EQ(world->home.logCount(p +
                                           " was not yet written when the program stopped "
                                           "(noted as not reached); settled as never "
                                           "cleaned, " +
                                           why),
                      c.offered[i] ? 0 : 1);
            const bool kept = c.offered[i] && c.got[i] != Got::whole;
            EXPECT_EQ(world->home.logCount(p + " is noted as not reached, and holds the write; " +
                                           restarted),
                      kept ? 1 : 0);
            if (c.offered[i]) undone.push_back(p);
        }

        if (!undone.empty()) run("undo", tracksPayload(undone, ""));
        for (const std::string& p : undone) {
            SCOPED_TRACE(p);
            juce::StringPairArray now;
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(juce::String(p), now));
            for (const juce::String& key : TrackWriteGuard::undoKeys())
                EXPECT_EQ(now[key], original[p][key]) << key;
            EXPECT_EQ(probeTags(p), before[p]) << "the file as it was";
        }
        if (c.typedBy >= 0 && !c.offered[static_cast<size_t>(c.typedBy)]) {
            EXPECT_EQ(playerTitle(paths[static_cast<size_t>(c.typedBy)]),
                      "Kind of Blue " + std::to_string(c.typedBy + 1))
                << "the user's values stay";
        }
        if (c.putBackBy >= 0) {
            const std::string& p = paths[static_cast<size_t>(c.putBackBy)];
            juce::StringPairArray now;
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(juce::String(p), now));
            for (const juce::String& key : TrackWriteGuard::undoKeys())
                EXPECT_EQ(now[key], original[p][key]) << key << " of the track put back";
        }
        juce::StringArray unfinished;
        world->db->getUnfinishedTrackWrites(unfinished);
        EXPECT_TRUE(unfinished.isEmpty()) << unfinished.joinIntoString(", ");
    }
}

// The music folder cannot be written (a read-only mount, which stops root
// too): the player refuses each change of every track, the cover and the
// comment mark included. The page hears "musicFileNotWritable" once; each
// track reports its refused write; no track keeps applied values or a mark
// of a write under way, so the next start neither says one stays marked nor
// offers one to undo. An undo refused the same way is told the same way and
// keeps the applied values, which the files still hold.
TEST_P(UndoRules, AMusicFolderThatCannotBeWrittenLeavesNoTrackApplied) {
    build(GetParam(), 1);
    const auto bytesOfFiles = [this] {
        std::map<std::string, std::string> bytes;
        for (const auto& p : paths) bytes[p] = readFile(p);
        return bytes;
    };
    // The request on the read-only folder: each track reported refused, its
    // file as it was, applied values kept only where the file holds them,
    // the log saying it is untouched, and the page told once.
    const auto onReadOnlyMusic = [&](const std::string& kind, const std::string& payload) {
        const bool apply = kind == "apply";
        const auto held = bytesOfFiles();
        const std::string untouched = " is untouched: the file or its folder is not writable";
        std::map<std::string, int> untouchedLines;
        for (const auto& p : paths) untouchedLines[p] = world->home.logCount(p + untouched);
        world->clearMessages();
        {
            ScopedMount mount = ScopedMount::readOnly(world->home.file("music"));
            ASSERT_TRUE(mount.mounted()) << mount.error();
            run(kind, payload);
        }
        const auto reports = world->messages(apply ? "tracksSaved" : "remove");
        ASSERT_EQ(reports.size(), paths.size());
        for (const std::string& path : paths) {
            SCOPED_TRACE(kind + " " + path);
            EXPECT_EQ(errorOf(*reportFor(reports, path)),
                      apply ? "iTunesSetCurrentMediaInfoError;" : "iTunesSetCurrentMediaInfoError");
            EXPECT_TRUE(readFile(path) == held.at(path)) << "written";
            EXPECT_EQ(hasRow(path, SQLiteDB::kStateApplied), !apply);
            EXPECT_EQ(world->home.logCount(path + untouched), untouchedLines[path] + 1);
        }
        EXPECT_EQ(world->messages("musicFileNotWritable").size(), 1u);
        EXPECT_EQ(world->home.logCount("may hold part"), 0);
    };

    matchAlbum(paths);
    onReadOnlyMusic("apply", tracksPayload(paths, kCover));
    juce::StringArray writing;
    ASSERT_EQ(world->db->getUnfinishedTrackWrites(writing), SQLiteDB::kDone);
    EXPECT_EQ(writing.joinIntoString(", "), "") << "marked as being written";
    restart();
    EXPECT_EQ(world->home.logCount("stays marked"), 0);
    EXPECT_EQ(offeredToUndo(), "");

    // Applied while the folder can be written; the undo refused, then, the
    // folder writable again, done.
    matchAlbum(paths);
    run("apply", tracksPayload(paths, kCover));
    for (const auto& m : world->messages("tracksSaved")) ASSERT_FALSE(hasError(m)) << m.payload;
    onReadOnlyMusic("undo", tracksPayload(paths, ""));
    world->clearMessages();
    run("undo", tracksPayload(paths, ""));
    for (const auto& m : world->messages("remove")) EXPECT_FALSE(hasError(m)) << m.payload;
    for (const std::string& path : paths) EXPECT_EQ(probeTags(path)["album"], "old album") << path;
}

INSTANTIATE_TEST_SUITE_P(Reaches, UndoRules, ::testing::ValuesIn(kReaches),
                         [](const auto& info) { return reachName(info.param); });

// A track cleaned twice whose second write the program never finished: one
// track of the second clean-up's group per row, stopped as the row says.
struct StoppedWrite {
    const char* name;
    Got got;
    // Before the next start, the user sets the title and album that the
    // second clean-up would have written.
    bool userTypesTheNewValues;
    const char* settled;  // what the next start's log says of the track
    bool offered;         // offered to undo at the next start
};
const StoppedWrite kStoppedWrites[] = {
    {"never begun", Got::nothing, false,
     "was not yet written when the program stopped (noted as not reached); settled back to its "
     "earlier clean-up",
     false},
    {"never begun, the user typed its values", Got::nothing, true,
     "was not yet written when the program stopped (noted as not reached); settled back to its "
     "earlier clean-up",
     false},
    {"begun, not landed", Got::reached, false,
     "shows nothing of the write begun when the program stopped; settled back to its earlier "
     "clean-up",
     true},
    {"landed in part", Got::title, false,
     "holds part of the write; it stays marked until it is undone", true},
    {"landed", Got::whole, false, "holds the whole write; settled as written", true},
};

class StoppedSecondCleanUp : public UndoRules {};

// The first clean-up writes its album with a composer, the second another
// album (other titles, the same artist and year) without one, and the
// program stops in the middle of the second's group; the user sets a year
// of their own on every track before the next start. Undone at the next
// start or after another one, every track gets back each value it held
// before the first clean-up, in the player and in its file, and keeps the
// user's values, which the log names, and no other.
TEST_P(StoppedSecondCleanUp, AnUndoTakesBackEveryCleanUpAndKeepsOnlyTheUsersValues) {
    for (const int starts : {1, 2}) {
        SCOPED_TRACE(starts == 1 ? "undone at the next start" : "undone after another start");
        build(GetParam(), static_cast<int>(std::size(kStoppedWrites)) - 2);
        if (HasFatalFailure()) return;
        std::map<std::string, juce::StringPairArray> original;  // the player's, before
        for (const auto& p : paths)
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(juce::String(p), original[p]));

        matchAlbum(paths, "First Album", "Miles Davis", "Teo Macero");
        run("apply", tracksPayload(paths, ""));
        for (const auto& m : world->messages("tracksSaved")) ASSERT_FALSE(hasError(m)) << m.payload;
        std::map<std::string, Got> got;
        for (size_t i = 0; i < paths.size(); ++i) got[paths[i]] = kStoppedWrites[i].got;
        stopMidGroup(*matchAlbum(paths), got);
        if (HasFatalFailure()) return;

        std::map<std::string, TrackValues> users;
        for (size_t i = 0; i < paths.size(); ++i) {
            TrackValues& values = users[paths[i]];
            values = {{"Year", "2020"}};
            if (kStoppedWrites[i].userTypesTheNewValues) {
                values.push_back({"AlbumTitle", "Kind of Blue"});
                values.push_back({"TrackTitle", "Kind of Blue " + std::to_string(i + 1)});
            }
            editInPlayer(paths[i], values);
        }
        restart();
        const std::string offered = offeredToUndo();
        for (size_t i = 0; i < paths.size(); ++i) {
            const StoppedWrite& c = kStoppedWrites[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(world->home.logCount(paths[i] + " " + c.settled), 1);
            EXPECT_EQ(offered.find("\"" + paths[i] + "\"") != std::string::npos, c.offered);
        }
        if (starts == 2) restart();

        world->clearMessages();
        run("undo", tracksPayload(paths, ""));
        ASSERT_EQ(world->messages("remove").size(), paths.size());
        for (const auto& m : world->messages("remove")) EXPECT_FALSE(hasError(m)) << m.payload;
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& p = paths[i];
            SCOPED_TRACE(std::string(kStoppedWrites[i].name) + ": " + p);
            std::map<std::string, std::string> expected;
            for (const juce::String& key : TrackWriteGuard::undoKeys())
                expected[key.toStdString()] = original[p][key].toStdString();
            juce::StringArray kept;  // in the order the log names them
            for (const auto& [key, value] : users[p]) expected[key] = value;
            for (const juce::String& key : TrackWriteGuard::undoKeys())
                for (const auto& user : users[p])
                    if (key == juce::String(user.first)) kept.add(key);
            juce::StringPairArray now;
            ASSERT_TRUE(world->home.connect()->GetMediaInfo(juce::String(p), now));
            for (const auto& [key, value] : expected)
                EXPECT_EQ(now[juce::String(key)].toStdString(), value) << key;
            EXPECT_FALSE(markedInPlayer(p));
            // The file itself: as before the first clean-up but for the
            // user's values.
            std::map<std::string, std::string> file = probeTags(p), was = before[p];
            for (const char* tag : {"date", "album", "title"}) {
                if (tag != std::string("date") && !kStoppedWrites[i].userTypesTheNewValues)
                    continue;
                file.erase(tag);
                was.erase(tag);
            }
            EXPECT_EQ(file, was);
            EXPECT_EQ(world->home.logCount("kept the user's values of " +
                                           kept.joinIntoString(", ").toStdString() + " on " + p),
                      1);
        }
        EXPECT_EQ(world->home.logCount("kept the user's values"), static_cast<int>(paths.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Reaches, StoppedSecondCleanUp, ::testing::ValuesIn(kReaches),
                         [](const auto& info) { return reachName(info.param); });

// The fields a file may lack, each file of the table lacking a set of them.
enum Lacks : unsigned {
    kNoTrackNumber = 1,
    kNoDiscNumber = 2,
    kNoYear = 4,
    kNoAlbumArtist = 8,
};
struct TagKind {
    const char* name;
    const char* format;
    int id3v2Version;
};
const TagKind kTagKinds[] = {
    {"mp3_id3v2_3", "mp3", 3},
    {"mp3_id3v2_4", "mp3", 4},
    {"m4a", "m4a", 0},
};
struct LackedFields {
    const char* name;
    unsigned lacks;
};
const LackedFields kLackedFields[] = {
    {"no_track_number", kNoTrackNumber},
    {"no_disc_number", kNoDiscNumber},
    {"no_year", kNoYear},
    {"no_album_artist", kNoAlbumArtist},
    {"none_of_them", kNoTrackNumber | kNoDiscNumber | kNoYear | kNoAlbumArtist},
};
void PrintTo(const TagKind& kind, std::ostream* out) {
    *out << kind.name;
}
void PrintTo(const LackedFields& lacked, std::ostream* out) {
    *out << lacked.name;
}

// A file another program tagged without some fields, applied (with a
// composer and the comment mark, which it lacks too) and undone: its tag
// holds the frames it held before, each with its value, and no frame more
// (an empty one neither, which ffprobe would not show), in the tag version
// it had; the player's track shows the fields it lacked as lacking again.
class AbsentFields : public ::testing::TestWithParam<std::tuple<TagKind, LackedFields>>,
                     protected CleanUps {};

TEST_P(AbsentFields, AnUndoLeavesNoFieldTheFileDidNotHave) {
    const auto& [kind, lacked] = GetParam();
    world = std::make_unique<CleanupWorld>(kReaches[0].version);
    world->preferences["tagComments"] = true;
    CleanupWorld::UserTrack values{"lacking",   kind.format, "old title", "someone",
                                   "old album", 3,           "Other",     1998};
    values.trackCount = 9;
    values.albumArtist = "old album artist";
    values.discNumber = 1;
    values.discCount = 2;
    values.id3v2Version = kind.id3v2Version;
    if (lacked.lacks & kNoTrackNumber) values.trackNumber = 0;
    if (lacked.lacks & kNoDiscNumber) values.discNumber = 0;
    if (lacked.lacks & kNoYear) values.year = 0;
    if (lacked.lacks & kNoAlbumArtist) values.albumArtist.clear();
    const std::string path = world->addUserFile(values);
    ASSERT_FALSE(path.empty());
    world->import();
    world->makeIndex(kReaches[0].indexed);
    controller = std::make_unique<KivoroControllerMusicID>(*world);
    const TagFrames before = tagFramesOf(path);
    ASSERT_EQ(before.tag, kind.id3v2Version ? "ID3v2." + std::to_string(kind.id3v2Version)
                                            : std::string("MP4"));
    const kv::player::StoredTrack inPlayer = *world->home.player().trackByLocation(path);
    const std::string audio = audioDigest(path);

    matchAlbum({path}, "Kind of Blue", "Miles Davis", "Teo Macero");
    run("apply", tracksPayload({path}, ""));
    for (const auto& m : world->messages("tracksSaved")) ASSERT_FALSE(hasError(m)) << m.payload;
    ASSERT_EQ(probeTags(path)["composer"], "Teo Macero") << "not applied";
    world->clearMessages();
    run("undo", tracksPayload({path}, ""));
    ASSERT_EQ(world->messages("remove").size(), 1u);
    ASSERT_FALSE(hasError(world->messages("remove").front()));

    EXPECT_EQ(tagFramesOf(path), before);
    EXPECT_EQ(audioDigest(path), audio);
    // Each field as the player's track holds it: a text as none, a number
    // as 0 where the file has none.
    const auto fields = [](const kv::player::StoredTrack& t) {
        return std::make_tuple(t.name, t.artist, t.albumArtist, t.album, t.genre, t.composer,
                               t.comment, t.year, t.trackNumber, t.trackCount, t.discNumber,
                               t.discCount);
    };
    EXPECT_EQ(fields(*world->home.player().trackByLocation(path)), fields(inPlayer));
}

INSTANTIATE_TEST_SUITE_P(TagKindsAndLackedFields, AbsentFields,
                         ::testing::Combine(::testing::ValuesIn(kTagKinds),
                                            ::testing::ValuesIn(kLackedFields)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The player refuses a track's file as a whole: the music disk is full, the
// file or its folder cannot be written, the player's own library folder is
// full or cannot be written, or another reason. The page hears all but the
// last once per request besides each track's error, the player's folder
// told apart from the music's; the log names the file and the cause, says
// the file is untouched, and blames no field.
class RefusedFiles : public UndoRules {};

TEST_F(RefusedFiles, ARefusedFileIsToldAsWhatItIs) {
    build(kReaches[0], 1);
    for (const WriteRefusal& r : kWriteRefusals) {
        for (const std::string kind : {"apply", "undo"}) {
            SCOPED_TRACE(std::string(r.name) + ", " + kind);
            matchAlbum(paths);
            if (kind == "undo") run("apply", tracksPayload(paths, ""));
            world->clearMessages();
            const std::string report = kind == "apply" ? "tracksSaved" : "remove";
            // From the second track on, the player answers the call that
            // writes a track's file (the first read after its changes) with
            // the code. An undo reads the track first: that read passes.
            world->onSend = [&, armed = false](const PageMessage& m) mutable {
                if (m.message != report || armed) return;
                armed = true;
                const auto code = kv::player::hresultFrom(r.code);
                if (kind == "apply")
                    world->home.player().failAlways("IITFileOrCDTrack::get_AlbumArtist", code);
                else
                    world->home.player().failOnce("IITFileOrCDTrack::get_AlbumArtist", code, 1);
            };
            const int partLines = world->home.logCount("may hold part");
            const int fieldLines = world->home.logCount("the player did not write AlbumArtist");
            run(kind, tracksPayload(paths, ""));
            world->onSend = nullptr;
            world->home.player().clearFailures();

            const auto reports = world->messages(report);
            ASSERT_EQ(reports.size(), paths.size());
            const size_t refused = kind == "apply" ? 2 : 1;
            size_t seen = 0;
            for (const std::string& path : paths) {
                const std::string error = errorOf(*reportFor(reports, path));
                if (error.empty()) continue;
                ++seen;
                EXPECT_EQ(error, kind == "apply" ? "iTunesSetCurrentMediaInfoError;"
                                                 : "iTunesSetCurrentMediaInfoError");
                EXPECT_GE(world->home.logCount("the player did not write the file " + path + ": " +
                                               r.said),
                          1);
                EXPECT_GE(world->home.logCount(path + " is untouched: " + r.said), 1);
            }
            EXPECT_EQ(seen, refused);
            for (const std::string event : kWriteRefusalEvents)
                EXPECT_EQ(world->messages(event).size(), r.event && event == r.event ? 1u : 0u)
                    << event;
            EXPECT_EQ(world->home.logCount("may hold part"), partLines);
            EXPECT_EQ(world->home.logCount("the player did not write AlbumArtist"), fieldLines);
            run("undo", tracksPayload(paths, ""));
        }
    }
}

}  // namespace
}  // namespace kvtest
