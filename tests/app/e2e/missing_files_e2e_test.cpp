// Music that is away while the program writes it: the music folder moved
// away (as an unmounted drive or a renamed folder leaves it), or one file of
// an album moved away, under KivoroApp and the player program kv_player over
// the sample library. An undo, an apply and a cover repair report each track
// whose file is away as failed and change no file, and the album's other
// tracks are done; the undo record of a track that failed stays. Once the
// music is back, an undo brings every file back to its tags from before,
// and the player's library and its library file agree with the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/platform/player/media_probe.h"

namespace {

namespace fs = std::filesystem;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;
using Strings = std::vector<std::string>;

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class MusicAway : public BothPrograms {
protected:
    // Where a file of the music folder is while the folder is away.
    std::string awayFolder() const { return musicFolder() + " (away)"; }
    std::string inAwayFolder(const std::string& file) const {
        return awayFolder() + file.substr(musicFolder().size());
    }
    // The title the program keeps as the file's undo value: its title, or
    // the file's name for an untitled file, as the player shows it.
    std::string shownTitle(const std::string& file) const {
        const Tags& tags = before_.at(file);
        const auto title = tags.find("title");
        return title == tags.end() ? fs::path(file).stem().string() : title->second;
    }
};

TEST_F(MusicAway, ATrackWhoseFileIsAwayFailsAndIsUndoneOnceItIsBack) {
    if (!startAndIdentify()) return;
    const auto missingArt = page_->albumsMissingCoverArt();
    ASSERT_TRUE(missingArt) << page_->error() << program_->log();
    const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
    ASSERT_FALSE(covers.empty());

    enum class Step { repair, apply, undo };
    struct Case {
        const char* name;
        Step step;
        bool musicFolderAway;  // else the album's second file is away
        const char* album;     // identified; none: the first album without cover art
    };
    const Case cases[] = {
        {"a cover repair, one file of the album away", Step::repair, false, nullptr},
        {"an undo, the music folder away", Step::undo, true, "Harbour Songs"},
        {"an undo, one file of the album away", Step::undo, false, "Night Drives, Vol. 2"},
        {"an apply, one file of the album away", Step::apply, false, "Winter Pieces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The album: its files, and its tracks as the page chose them.
        std::vector<pagescript::TrackChoice> choices;
        pagescript::MissingArtAlbum bare;
        Strings album;
        if (c.step == Step::repair) {
            const auto found = std::find_if(
                missingArt->begin(), missingArt->end(),
                [](const auto& a) { return !a.album.empty() && a.trackIds.size() >= 2; });
            ASSERT_NE(found, missingArt->end()) << "no album of two tracks without cover art";
            bare = *found;
            album = bare.trackIds;
        } else {
            const auto shown = page_->shownAlbums();
            const auto* identified = albumTitled(shown, c.album);
            ASSERT_TRUE(identified) << c.album;
            choices = choicesOf(*identified);
            for (const auto& choice : choices) album.push_back(choice.fileName);
        }
        ASSERT_GE(album.size(), 2u);
        if (c.step == Step::undo) {
            const auto applied = page_->apply(choices);
            ASSERT_TRUE(applied) << page_->error() << program_->log();
            for (const auto& report : *applied) ASSERT_EQ(report.error, "") << report.trackId;
        }

        const Strings away = c.musicFolderAway ? album : Strings{album[1]};
        std::map<std::string, std::string> awayAt;
        for (const std::string& file : away)
            awayAt[file] = c.musicFolderAway ? inAwayFolder(file)
                                             : home_.file(fs::path(file).filename().string());
        std::map<std::string, Tags> held;
        std::map<std::string, std::string> heldCover;
        for (const std::string& file : away) {
            held[file] = tagsOf(file);
            heldCover[file] = kvtest::embeddedCover(file);
        }
        if (c.musicFolderAway)
            fs::rename(musicFolder(), awayFolder());
        else
            fs::rename(away.front(), awayAt[away.front()]);

        std::optional<std::vector<pagescript::TrackReport>> reports;
        if (c.step == Step::repair)
            reports = page_->repairCoverArt(
                {{bare.albumId, bare.album, bare.artist, bare.artist, covers.begin()->second}},
                album);
        else if (c.step == Step::apply)
            reports = page_->apply(choices);
        else
            reports = page_->undo(album);
        ASSERT_TRUE(reports) << page_->error() << program_->log();
        for (const auto& report : *reports) {
            if (contains(away, report.trackId)) {
                EXPECT_NE(report.error, "") << report.trackId << ": away, and reported done";
            } else {
                EXPECT_EQ(report.error, "") << report.trackId;
            }
        }
        for (const std::string& file : away) {
            SCOPED_TRACE(file);
            EXPECT_EQ(tagsOf(awayAt[file]), held[file]) << "written while away";
            EXPECT_TRUE(kvtest::embeddedCover(awayAt[file]) == heldCover[file])
                << "its cover changed while away";
            // The undo record of the track stays: an undo takes back what a
            // clean-up wrote, or, never cleaned, it follows the player.
            EXPECT_EQ(undoValue(file, "TrackTitle"), shownTitle(file));
            EXPECT_EQ(contains(appliedOrWritingFiles(), file), c.step == Step::undo)
                << (c.step == Step::undo ? "its undo record was spent"
                                         : "offered to undo, and never written");
        }
        for (const std::string& file : album) {
            if (contains(away, file)) continue;
            SCOPED_TRACE(file);
            if (c.step == Step::repair) {
                EXPECT_NE(kvtest::embeddedCover(file), "") << "the others get the cover";
            } else if (c.step == Step::apply) {
                EXPECT_EQ(stateOf(file, before_[file]), kvtest::e2e::FileState::applied);
            } else {
                EXPECT_EQ(tagsOf(file), before_[file]) << "the others are undone";
            }
        }

        // The music back: an undo brings every file of the album back.
        if (c.musicFolderAway)
            fs::rename(awayFolder(), musicFolder());
        else
            fs::rename(awayAt[away.front()], away.front());
        const auto undone = page_->undo(album);
        ASSERT_TRUE(undone) << page_->error() << program_->log();
        for (const auto& report : *undone) EXPECT_EQ(report.error, "") << report.trackId;
        for (const std::string& file : album) {
            SCOPED_TRACE(file);
            EXPECT_EQ(tagsOf(file), before_[file]) << "not back as it was";
            EXPECT_EQ(kvtest::audioDigest(file), audio_[file]);
        }
    }

    EXPECT_EQ(leftoverCopies(), Strings{});
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryFileDisagreements(), Strings{});
    EXPECT_EQ(libraryDisagreements(), Strings{});
}

}  // namespace
