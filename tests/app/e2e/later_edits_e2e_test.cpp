// An undo takes back only what the program wrote; what the user changed
// since stays. KivoroApp and the player program kv_player run over the
// sample library, and the user edits tracks between the program's write and
// its undo:
//
// - after an apply, one track's title in the player, and another file's
//   title and comment with another tag editor (TagLib, the file only: the
//   player is not told). The undo puts back the applied fields the user
//   left alone and keeps the user's values, and the log says which it kept.
// - after a cover repair with "tagComments" on (which marks the comments of
//   tracks never cleaned), a title in the player; then the program imports
//   the library at its next start. The undo takes the comment mark back and
//   keeps the user's title.
// - after an apply, several genres saved with another tag editor over the
//   applied one (MP3s, then ID3v2.4, and M4As). The undo keeps them whole.
// - before an apply, files without a title touched by another program (the
//   player reads them again and shows them by their file's name). The undo
//   leaves them without a title.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/other_tag_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;
using kvtest::e2e::without;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Another tag editor's edit of the file alone.
bool editWithAnotherEditor(const std::string& file, const std::string& title,
                           const std::string& comment) {
    TagLib::FileRef ref(file.c_str());
    if (ref.isNull() || ref.tag() == nullptr) return false;
    ref.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    ref.tag()->setComment(TagLib::String(comment, TagLib::String::UTF8));
    return ref.save();
}

kv::player::ComText text(const std::string& utf8) {
    return kv::player::ComText::fromUtf8(utf8);
}

// Another program changes the file's inode (its mode set again as it was),
// not its bytes: its inode change time moves. False when it did not.
bool touchInode(const std::string& file) {
    struct stat was {};
    if (::stat(file.c_str(), &was) != 0) return false;
    return kvtest::waitUntil(
        [&] {
            struct stat now {};
            return ::chmod(file.c_str(), was.st_mode & 07777) == 0 &&
                   ::stat(file.c_str(), &now) == 0 &&
                   (now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != was.st_ctim.tv_nsec);
        },
        10s);
}

std::string joined(const std::vector<std::string>& values, const std::string& separator) {
    std::string out;
    for (const std::string& value : values) out += (out.empty() ? "" : separator) + value;
    return out;
}

class AppliedValuesAndLaterEdits : public BothPrograms {
protected:
    // Applies every shown album without covers; the files, in apply order.
    std::vector<std::string> applyEveryAlbum() {
        std::vector<pagescript::TrackChoice> choices;
        for (const auto& album : page_->shownAlbums())
            for (auto& choice : choicesOf(album)) choices.push_back(std::move(choice));
        const auto saved = page_->apply(choices);
        EXPECT_TRUE(saved) << page_->error() << program_->log();
        std::vector<std::string> files;
        if (!saved) return files;
        for (const auto& report : *saved) EXPECT_EQ(report.error, "") << report.trackId;
        for (const auto& choice : choices) files.push_back(choice.fileName);
        return files;
    }

    // The log's lines after `from` that name the file.
    std::vector<std::string> logLinesNaming(const std::string& file, size_t from) const {
        std::vector<std::string> lines;
        std::istringstream log(program_->log().substr(from));
        for (std::string line; std::getline(log, line);)
            if (line.find(file) != std::string::npos) lines.push_back(line);
        return lines;
    }
    // Whether one of them says that the undo kept (keeps, is keeping) the
    // user's title (the field by any of its names: title, TrackTitle, Name).
    static bool saysTitleKept(const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            const std::string l = lower(line);
            return l.find("kep") != std::string::npos &&
                   (l.find("title") != std::string::npos || l.find("name") != std::string::npos);
        });
    }
};

TEST_F(AppliedValuesAndLaterEdits, AnUndoKeepsWhatTheUserChangedSinceTheApply) {
    if (!startAndIdentify(/*tagComments=*/false)) return;
    const std::vector<std::string> applied = applyEveryAlbum();
    if (HasFailure()) return;

    // One MP3 edited in the player, one M4A with another tag editor.
    std::string inPlayer, inFile;
    for (const std::string& file : applied) {
        if (inPlayer.empty() && endsWith(file, ".mp3")) inPlayer = file;
        if (inFile.empty() && endsWith(file, ".m4a")) inFile = file;
    }
    ASSERT_FALSE(inPlayer.empty() || inFile.empty());
    ASSERT_NE(tagsOf(inPlayer), before_[inPlayer]) << "the apply did not change " << inPlayer;
    ASSERT_NE(tagsOf(inFile), before_[inFile]) << "the apply did not change " << inFile;
    ASSERT_EQ(tagsOf(inFile).count("comment"), 0u)
        << "the apply, without tagComments, wrote a comment";
    const std::string playerTitle = "Harbour Light (my edit)";
    ASSERT_EQ(editInThePlayer(inPlayer,
                              [&](kv::player::IITFileOrCDTrack& track) {
                                  return track.put_Name(text(playerTitle));
                              }),
              "");
    const std::string fileTitle = "Neon Nights (my edit)";
    const std::string fileComment = "ripped from my own CD";
    ASSERT_TRUE(editWithAnotherEditor(inFile, fileTitle, fileComment));
    ASSERT_EQ(tagsOf(inFile)["title"], fileTitle);

    const size_t undoFrom = program_->log().size();
    const auto reports = page_->undo({inPlayer, inFile});
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;

    // The applied fields go back; the user's values stay.
    Tags expected = before_[inPlayer];
    expected["title"] = playerTitle;
    EXPECT_EQ(tagsOf(inPlayer), expected) << inPlayer << ": edited in the player after the apply";
    expected = before_[inFile];
    expected["title"] = fileTitle;
    expected["comment"] = fileComment;
    EXPECT_EQ(tagsOf(inFile), expected) << inFile << ": edited with another tag editor";
    for (const std::string& file : {inPlayer, inFile}) {
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << file;
        EXPECT_TRUE(saysTitleKept(logLinesNaming(file, undoFrom)))
            << "the log does not say that the undo of " << file << " kept the user's title\n"
            << program_->log().substr(undoFrom);
    }

    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{});
}

TEST_F(AppliedValuesAndLaterEdits, ACoverRepairLeavesTheUndoValuesFollowingTheUser) {
    for (const std::string& file : files()) before_[file] = tagsOf(file);
    startBoth(/*tagComments=*/true);
    if (HasFatalFailure()) return;

    // The repair of an album without cover art: the sample files have none.
    const auto missing = page_->albumsMissingCoverArt();
    ASSERT_TRUE(missing) << page_->error() << program_->log();
    const auto album = std::find_if(missing->begin(), missing->end(), [](const auto& a) {
        return !a.album.empty() && a.trackIds.size() >= 2;
    });
    ASSERT_NE(album, missing->end()) << "no album of two tracks without cover art";
    const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
    ASSERT_FALSE(covers.empty());
    const auto repaired = page_->repairCoverArt(
        {{album->albumId, album->album, album->artist, album->artist, covers.begin()->second}},
        album->trackIds);
    ASSERT_TRUE(repaired) << page_->error() << program_->log();
    for (const auto& report : *repaired) ASSERT_EQ(report.error, "") << report.trackId;
    const std::string file = album->trackIds.front();
    ASSERT_NE(tagsOf(file)["comment"].find("Cleaned by Kivoro!"), std::string::npos)
        << "the repair did not mark the comment";
    ASSERT_NE(kvtest::embeddedCover(file), "");

    // The user retitles the track in the player; the next start of the
    // programs imports the library.
    const std::string userTitle = "My Own Title";
    ASSERT_EQ(editInThePlayer(file,
                              [&](kv::player::IITFileOrCDTrack& track) {
                                  return track.put_Name(text(userTitle));
                              }),
              "");
    ASSERT_TRUE(quitBoth()) << program_->log();
    startBoth(/*tagComments=*/true);
    if (HasFatalFailure()) return;

    // The undo takes the comment mark back and keeps the user's title.
    const auto reports = page_->undo({file});
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    Tags expected = before_[file];
    expected["title"] = userTitle;
    EXPECT_EQ(tagsOf(file), expected);
    EXPECT_TRUE(quitBoth()) << program_->log();
}

// Another tag editor saves several genres over the genre an apply wrote
// (the catalogue's genres have a second level, which an apply writes):
// "Jazz" and "Bebop", and the applied genre with "Bebop" after it (a player
// that gave a field's first value alone would show the applied genre there,
// unchanged, and the undo would write the old genre over both). The undo
// keeps the user's genres whole, says so, and takes every other field back.
TEST_F(AppliedValuesAndLaterEdits, AnUndoKeepsSeveralGenresTheUserSavedSinceTheApply) {
    const std::regex genreName("\"eng\": \\[\"([^\"]*)\"\\]");
    buildCatalogue(std::regex_replace(kvtest::readFile(samples() + "/albums.json"), genreName,
                                      "\"eng\": [\"$1\", \"$1 Revival\"]"));
    if (HasFatalFailure()) return;
    if (!startAndIdentify(/*tagComments=*/false)) return;
    const std::vector<std::string> applied = applyEveryAlbum();
    if (HasFailure()) return;
    // Two MP3s and two M4As, each kind with both edits.
    struct Edit {
        std::string file;
        std::vector<std::string> genres;
        std::string tagKind;  // as the other editor saved it
    };
    std::vector<Edit> edits;
    for (const char* kind : {".mp3", ".m4a"}) {
        int taken = 0;
        for (const std::string& file : applied) {
            if (!endsWith(file, kind) || taken == 2) continue;
            const std::string genre = tagsOf(file)["genre"];
            ASSERT_NE(genre, before_[file]["genre"]) << file << ": the apply did not change it";
            ASSERT_NE(genre, "") << file;
            edits.push_back({file, taken++ == 0 ? std::vector<std::string>{"Jazz", "Bebop"}
                                                : std::vector<std::string>{genre, "Bebop"}});
        }
        ASSERT_EQ(taken, 2) << "two applied files of kind " << kind;
    }
    std::vector<std::string> undone;
    for (Edit& edit : edits) {
        SCOPED_TRACE(edit.file);
        ASSERT_TRUE(kvtest::editTagsElsewhere(edit.file, {{"GENRE", edit.genres}}));
        if (endsWith(edit.file, ".mp3")) {
            ASSERT_EQ(kvtest::id3v2Version(edit.file), 4);
        }
        ASSERT_EQ(kvtest::valuesElsewhere(edit.file, "GENRE"), edit.genres);
        edit.tagKind = tagsOf(edit.file)["tag kind"];
        undone.push_back(edit.file);
    }

    const size_t undoFrom = program_->log().size();
    const auto reports = page_->undo(undone);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    const std::string log = program_->log().substr(undoFrom);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.file);
        EXPECT_EQ(kvtest::valuesElsewhere(edit.file, "GENRE"), edit.genres)
            << "the user's genres were not kept";
        Tags others = without(before_[edit.file], "genre");
        others["tag kind"] = edit.tagKind;
        EXPECT_EQ(without(tagsOf(edit.file), "genre"), others) << "the other fields are not back";
        EXPECT_EQ(kvtest::audioDigest(edit.file), audio_[edit.file]);
        EXPECT_NE(log.find("kept the user's values of Genre_2 on " + edit.file), std::string::npos)
            << "the log does not say that the undo kept the user's genres\n"
            << log;
    }

    EXPECT_TRUE(quitBoth()) << program_->log();
    // The player's library holds each field whole; ffprobe shows only the
    // first of several values.
    std::vector<std::string> expected;
    for (const std::string& file : files())
        for (const Edit& edit : edits)
            if (edit.file == file)
                expected.push_back(file + ": genre is \"" + joined(edit.genres, "; ") +
                                   "\" in the player's library, \"" + edit.genres.front() +
                                   "\" in the file");
    EXPECT_EQ(libraryDisagreements(), expected);
}

// Files without a title, an MP3 and an M4A, touched by another program
// after the identification (their inode change time moves, their bytes
// stay), so that the player reads them again and shows each by its file's
// name: the name the program keeps as the title to put back. The apply
// titles them; the undo leaves them without a title again, as ffprobe
// shows, and every other tag as it was.
TEST_F(AppliedValuesAndLaterEdits, AnUndoLeavesUntitledFilesReadAgainUntitled) {
    if (!startAndIdentify()) return;
    std::vector<std::string> untitled;
    for (const std::string& file : files())
        if (before_[file].count("title") == 0) untitled.push_back(file);
    for (const char* kind : {".mp3", ".m4a"})
        ASSERT_TRUE(std::any_of(untitled.begin(), untitled.end(),
                                [&](const std::string& file) { return endsWith(file, kind); }))
            << "no untitled file of kind " << kind;
    for (const std::string& file : untitled) ASSERT_TRUE(touchInode(file)) << file;

    const std::vector<std::string> applied = applyEveryAlbum();
    if (HasFailure()) return;
    for (const std::string& file : untitled) {
        SCOPED_TRACE(file);
        ASSERT_NE(std::find(applied.begin(), applied.end(), file), applied.end());
        EXPECT_EQ(tagsOf(file)["title"], right_[file].title) << "the apply did not title it";
        EXPECT_EQ(undoValue(file, "TrackTitle"), fs::path(file).stem().string())
            << "the title to put back is not the name the player showed";
    }

    const auto reports = page_->undo(applied);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : untitled)
        EXPECT_EQ(tagsOf(file).count("title"), 0u) << file << " has a title after the undo";
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]);
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]);
    }
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{});
}

}  // namespace
