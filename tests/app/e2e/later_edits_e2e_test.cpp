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
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/platform/player/media_probe.h"

namespace {

using kvtest::e2e::BothPrograms;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;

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

class AppliedValuesAndLaterEdits : public BothPrograms {
protected:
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
    startBoth(/*tagComments=*/false);
    if (HasFatalFailure()) return;
    identifyLibrary();
    if (HasFailure()) return;
    std::vector<pagescript::TrackChoice> choices;
    for (const auto& album : page_->shownAlbums())
        for (auto& choice : choicesOf(album)) choices.push_back(std::move(choice));
    const auto saved = page_->apply(choices);
    ASSERT_TRUE(saved) << page_->error() << program_->log();
    for (const auto& report : *saved) ASSERT_EQ(report.error, "") << report.trackId;

    // One MP3 edited in the player, one M4A with another tag editor.
    std::string inPlayer, inFile;
    for (const auto& choice : choices) {
        if (inPlayer.empty() && endsWith(choice.fileName, ".mp3")) inPlayer = choice.fileName;
        if (inFile.empty() && endsWith(choice.fileName, ".m4a")) inFile = choice.fileName;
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

}  // namespace
