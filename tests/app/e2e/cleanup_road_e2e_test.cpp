// The clean-up road in the running program, as a user walks it: KivoroApp
// runs as its own process, docked at the player; the test is the player, the
// user's file manager (a drag onto the program's window) and the page's
// script (through the browser's page console). The library is generated
// music with messy tags; the web service stand-in serves the start page, the
// identification catalogue and the albums' covers.
//
// Drop -> identification -> albums with their confidence -> restart of the
// program with files still waiting -> restore -> apply with covers -> cover
// repair of the album that got none -> undo of one album. The files are
// read back with ffprobe, not with the tag library the player writes with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "tests/app/e2e/sample_library_program.h"
#include "tests/library/media/damaged_cover_files.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/damaged_database.h"
#include "tests/support/temp_home.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace {

using namespace std::chrono_literals;
using kvtest::e2e::kAccountKey;
using kvtest::e2e::RightTags;
using kvtest::e2e::sqliteCount;
using kvtest::e2e::trackNumber;
using pagescript::ShownAlbum;

class CleanupRoadInTheProgram : public kvtest::e2e::SampleLibraryProgram {};

TEST_F(CleanupRoadInTheProgram, DropIdentifyRestartRestoreApplyRepairCoversAndUndo) {
    std::map<std::string, kvtest::e2e::Tags> before;
    std::map<std::string, std::string> audio;
    for (const std::string& file : files()) {
        before[file] = kvtest::e2e::tagsOf(file);
        audio[file] = kvtest::audioDigest(file);
        ASSERT_FALSE(audio[file].empty()) << file;
        ASSERT_EQ(kvtest::embeddedCover(file), "") << "the sample files have no artwork";
    }

    {
        xre::console::ConsoleClient console;
        pagescript::CleanupPageScript page(console, 120s);
        startWithPage(console, page);
        if (HasFatalFailure()) return;

        // The user drags the library's folder onto the clean-up page; the
        // ripper left a cover, a cue sheet, a log and an info file beside
        // the music.
        for (const char* name : {"folder.jpg", "album.cue", "rip.log", "info.nfo"})
            ASSERT_TRUE(kvtest::writeFile(musicFolder() + "/" + name, "not music"));
        ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
        const auto taken = page.drop(program_->pid(), {musicFolder()});
        ASSERT_TRUE(taken) << page.error() << program_->log();
        std::vector<std::string> sortedTaken = *taken;
        std::sort(sortedTaken.begin(), sortedTaken.end());
        EXPECT_EQ(sortedTaken, files()) << "every music file of the folder, once";
        // Nothing of the drop was looked for in the library in vain: no
        // re-import, nothing reported as missing from the player.
        EXPECT_EQ(program_->log().find("tracks dropped not in db"), std::string::npos)
            << program_->log();

        ASSERT_TRUE(page.identify()) << page.error() << program_->log();
        const std::vector<ShownAlbum> albums = page.shownAlbums();
        ASSERT_EQ(albums.size(), 3u) << program_->log();
        std::set<std::string> placed;
        for (const ShownAlbum& album : albums) {
            SCOPED_TRACE(title(album));
            // Every file of the library was found by its audio: "sure".
            EXPECT_EQ(album.bin, "sureResults");
            EXPECT_EQ(album.confidence, 100);
            for (const auto& track : album.tracks) {
                if (!track.inCollection) continue;
                ASSERT_TRUE(right_.count(track.trackId)) << track.trackId;
                EXPECT_EQ(album.clean.at("album"), right_[track.trackId].album);
                EXPECT_EQ(track.clean.at("trackTitle"), right_[track.trackId].title);
                placed.insert(track.trackId);
            }
        }
        EXPECT_EQ(placed.size() + page.pendingBin().size(), 10u);

        // Two files dropped again wait in the processing bin when the
        // program ends.
        const std::vector<std::string> waiting{files()[0], files()[1]};
        ASSERT_TRUE(page.drop(program_->pid(), waiting)) << page.error();
    }
    ASSERT_TRUE(endProgram()) << program_->log();

    // The next start: the user enters the account key on the page and asks
    // for cleaned files to be marked in their comment; the program logs in
    // and brings back what was left.
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout2.txt")));
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, 120s);
    ASSERT_TRUE(page.waitForStartPage()) << page.error() << program_->log();
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    ASSERT_TRUE(page.setPreferences({{"serialNumber", kAccountKey}, {"tagComments", "1"}}))
        << page.error();
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return page.shownAlbums().size() == 3 && page.processingBin().size() == 2; }, 60s,
        idling()))
        << program_->log();
    const std::vector<ShownAlbum> albums = page.shownAlbums();
    for (const ShownAlbum& album : albums) EXPECT_EQ(album.confidence, 100);

    // Apply every album with the cover the page's cover search finds for it;
    // the user picks none for "Winter Pieces".
    const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
    ASSERT_EQ(covers.size(), 3u);
    const ShownAlbum* winter = albumTitled(albums, "Winter Pieces");
    const ShownAlbum* night = albumTitled(albums, "Night Drives, Vol. 2");
    ASSERT_TRUE(winter && night);
    std::vector<pagescript::TrackChoice> choices;
    for (const ShownAlbum& album : albums)
        for (const auto& track : album.tracks)
            if (track.inCollection)
                choices.push_back({track.trackId, track.trackId,
                                   &album == winter ? std::string() : covers.at(title(album))});
    const auto saved = page.apply(choices);
    ASSERT_TRUE(saved) << page.error() << program_->log();
    for (const auto& report : *saved) EXPECT_EQ(report.error, "") << report.trackId;

    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.fileName);
        auto tags = kvtest::probeTags(choice.fileName);
        const RightTags& right = right_[choice.fileName];
        EXPECT_EQ(tags.at("title"), right.title);
        EXPECT_EQ(tags.at("album"), right.album);
        EXPECT_EQ(tags.at("artist"), right.artist);
        EXPECT_EQ(trackNumber(tags.at("track")), right.track);
        EXPECT_NE(tags["comment"].find("Cleaned by Kivoro!"), std::string::npos)
            << "the comment mark";
        EXPECT_EQ(kvtest::embeddedCover(choice.fileName).empty(), choice.coverArt.empty());
        EXPECT_EQ(kvtest::audioDigest(choice.fileName), audio[choice.fileName]);
    }
    EXPECT_EQ(sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 1"),
              static_cast<int>(choices.size()));
    // The player writes its library file once its writes pause.
    EXPECT_TRUE(kvtest::waitUntil(
        [&] {
            return kvtest::readFile(libraryFolder() + "/iTunes Music Library.xml")
                       .find("Kivoro: Cleaned") != std::string::npos;
        },
        10s, idling()))
        << "the applied tracks are filed in the cleaned playlist";
    EXPECT_TRUE(page.shownAlbums().empty()) << "applied albums leave the page";

    // The cover repair finds the album without art and takes the cover the
    // user picks.
    const auto missing = page.albumsMissingCoverArt();
    ASSERT_TRUE(missing) << page.error() << program_->log();
    const auto lacking = std::find_if(missing->begin(), missing->end(), [](const auto& album) {
        return album.album == "Winter Pieces";
    });
    ASSERT_NE(lacking, missing->end());
    const auto repaired = page.repairCoverArt({{lacking->albumId, lacking->album, lacking->artist,
                                                lacking->artist, covers.at("Winter Pieces")}},
                                              lacking->trackIds);
    ASSERT_TRUE(repaired) << page.error() << program_->log();
    for (const auto& report : *repaired) EXPECT_EQ(report.error, "") << report.trackId;
    for (const auto& track : winter->tracks) {
        if (track.inCollection) {
            EXPECT_NE(kvtest::embeddedCover(track.trackId), "") << track.trackId;
        }
    }

    // Undo one album: its files hold the user's own values again.
    std::vector<std::string> undone;
    for (const auto& track : night->tracks)
        if (track.inCollection) undone.push_back(track.trackId);
    const auto reports = page.undo(undone);
    ASSERT_TRUE(reports) << page.error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : undone) EXPECT_EQ(kvtest::e2e::tagsOf(file), before[file]);
    for (const std::string& file : files())
        EXPECT_EQ(kvtest::audioDigest(file), audio[file]) << file << ": audio untouched";

    EXPECT_TRUE(endProgram()) << program_->log();
}

// The program's messages to its page with this name, and their payloads.
std::vector<std::string> repliesNamed(const xre::console::ConsoleClient& console,
                                      const std::string& name) {
    std::vector<std::string> payloads;
    for (const auto& line : console.lines())
        if (line.kind == xre::console::kind::kReply && line.fields.size() == 2 &&
            line.fields[0] == name)
            payloads.push_back(line.fields[1]);
    return payloads;
}

// The identification service answers nothing at its address: no file was
// looked up, so none is "not found". The files stay to be identified, and
// the page and the log say that the service failed.
TEST_F(CleanupRoadInTheProgram, AnIdentificationServiceThatFailsLeavesTheFilesToIdentify) {
    setenv("KIVORO_GNSDK_SERVICE_URL", (service_->baseUrl() + "/gcsp/gone").c_str(), 1);
    xre::console::ConsoleClient console;
    pagescript::CleanupPageScript page(console, 120s);
    startWithPage(console, page);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    const auto taken = page.drop(program_->pid(), {musicFolder()});
    ASSERT_TRUE(taken) << page.error() << program_->log();
    ASSERT_EQ(taken->size(), 10u);

    ASSERT_TRUE(page.identify()) << page.error() << program_->log();
    EXPECT_EQ(repliesNamed(console, "serviceNotAvailable").size(), 1u);
    EXPECT_TRUE(page.shownAlbums().empty());
    EXPECT_TRUE(page.pendingBin().empty()) << "nothing was looked up, so nothing is not found";
    EXPECT_EQ(page.processingBin().size(), 10u);
    EXPECT_EQ(sqliteCount(database(), "SELECT count(*) FROM processing_tracks WHERE state = 8"),
              10);
    EXPECT_EQ(sqliteCount(database(), "SELECT count(*) FROM processing_tracks WHERE state = 16"),
              0);
    EXPECT_TRUE(program_->logHas(
        "KivoroControllerMusicID::endRun: identification failed; 10 files stay in the processing "
        "bin"))
        << program_->log();
    EXPECT_TRUE(endProgram()) << program_->log();
}

// Files of the user's library whose embedded cover is damaged (each kind of
// container and picture) are read during the identification without harm:
// the program keeps running, and every dropped file comes back on an album
// or among the files not found.
TEST_F(CleanupRoadInTheProgram, FilesWithDamagedCoversAreIdentifiedWithoutHarm) {
    std::vector<std::string> damaged;
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        const std::string suffix = std::string(".") + kind.container;
        for (const std::string& file : files()) {
            const bool free = std::find(damaged.begin(), damaged.end(), file) == damaged.end();
            if (!free || file.size() < suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            SCOPED_TRACE(file);
            const auto tags = kvtest::probeTags(file);
            const auto tag = [&](const char* key) {
                return tags.count(key) ? tags.at(key) : std::string();
            };
            const std::string wav = home_.file("cover" + std::to_string(damaged.size()) + ".wav");
            ASSERT_TRUE(gnsdktest::runFfmpeg(file, {"-codec:a", "pcm_s16le"}, wav));
            ASSERT_EQ(kvtest::writeDamagedCoverFile(
                          wav, file, kind,
                          {tag("title"), tag("artist"), tag("album"), tag("track")}),
                      "");
            ASSERT_NE(kvtest::embeddedCover(file), "");
            damaged.push_back(file);
            break;
        }
    }
    ASSERT_EQ(damaged.size(), kvtest::damagedCoverCases().size()) << "one file for each kind";

    xre::console::ConsoleClient console;
    pagescript::CleanupPageScript page(console, 120s);
    startWithPage(console, page);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    const auto taken = page.drop(program_->pid(), {musicFolder()});
    ASSERT_TRUE(taken) << page.error() << program_->log();
    ASSERT_EQ(taken->size(), files().size());

    ASSERT_TRUE(page.identify()) << page.error() << program_->log();
    size_t placed = 0;
    for (const ShownAlbum& album : page.shownAlbums())
        for (const auto& track : album.tracks) placed += track.inCollection ? 1 : 0;
    EXPECT_EQ(placed + page.pendingBin().size(), files().size()) << program_->log();
    // A program that crashed on a cover would not end cleanly here.
    EXPECT_TRUE(endProgram()) << program_->log();
}

// A damaged database is named as such: the work of earlier runs cannot be
// brought back, dropped files cannot be looked up and an undo has no undo
// record to read. None of it is shown as files unknown to the player.
TEST_F(CleanupRoadInTheProgram, ADamagedDatabaseIsNamedNotShownAsUnknownFiles) {
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const std::string& file : files()) before[file] = kvtest::probeTags(file);
    {
        xre::console::ConsoleClient console;
        pagescript::CleanupPageScript page(console, 120s);
        startWithPage(console, page);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(endProgram()) << program_->log();
    ASSERT_TRUE(kvtest::damageSqliteTables(database()));

    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout2.txt")));
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, 60s);
    ASSERT_TRUE(page.waitForStartPage()) << page.error() << program_->log();
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();

    // The account key entered again brings back earlier work: it cannot.
    ASSERT_TRUE(page.setPreferences({{"serialNumber", kAccountKey}})) << page.error();
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return repliesNamed(console, "cannotAccessDatabase").size() == 1; }, 60s,
        idling()))
        << program_->log();

    // The library's folder dropped: no file can be looked up.
    const auto taken = page.drop(program_->pid(), {musicFolder()});
    ASSERT_TRUE(taken) << page.error() << program_->log();
    EXPECT_TRUE(taken->empty());
    const auto said = repliesNamed(console, "cannotAccessDatabase");
    ASSERT_EQ(said.size(), 2u) << program_->log();
    std::vector<std::string> named;
    for (const auto& report : pagescript::trackReports(said[1], "")) named.push_back(report.trackId);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, files());
    EXPECT_TRUE(repliesNamed(console, "tracksNotInItunes").empty());
    EXPECT_TRUE(program_->logHas("KivoroControllerMusicID::_handleCleanDrop: the database cannot "
                                 "be read; 10 dropped files were not looked up"))
        << program_->log();

    // An undo finds no undo record to write back: each file says why, and
    // keeps its values.
    const std::vector<std::string> undone{files()[0], files()[1]};
    const auto reports = page.undo(undone);
    ASSERT_TRUE(reports) << page.error() << program_->log();
    ASSERT_EQ(reports->size(), 2u);
    for (const auto& report : *reports) EXPECT_EQ(report.error, "cannotAccessDatabase");
    for (const std::string& file : undone) EXPECT_EQ(kvtest::probeTags(file), before[file]);
    EXPECT_TRUE(endProgram()) << program_->log();
}

}  // namespace
