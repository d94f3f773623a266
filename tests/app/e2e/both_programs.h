#pragma once
// KivoroApp and the player program kv_player (with the real plug-in) as a
// user's session runs them, over the sample library: started, ended by a
// signal as a logout, a keyboard break or a power cut ends them, and started
// again. And what a user would find afterwards: the player's library against
// the tags of the files (read with ffprobe, not with the tag library the
// player writes with), copies the player's writes left in the music folder,
// and what a later write through the player does to them.
//
// The page is driven through its console; the test opens the player's
// library itself (as a third opening of its folder) where the player's side
// is needed: reading its library, or a user's edit in the player.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "tests/app/e2e/player_program.h"
#include "tests/app/e2e/sample_library_program.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace kvtest::e2e {

// Tags without one of them.
Tags without(Tags tags, const std::string& key);

// One edit of a track through the player.
using PlayerEdit = std::function<kv::player::HRESULT(kv::player::IITFileOrCDTrack&)>;

// The player's playlists and playlist folders as the user sees them: each
// by where it is, its folders' names and its own joined by "/" (a folder's
// ending in "/"), with the files it holds in order; sorted, two of one name
// both there.
using PlayerPlaylists = std::vector<std::pair<std::string, std::vector<std::string>>>;

class BothPrograms : public SampleLibraryProgram {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts KivoroApp, then the player program, and waits for the page
    // (on the clean-up page, the account key entered, cleaned files marked
    // in their comment when tagComments) and for the import at start-up.
    void startBoth(bool tagComments = true);
    // The first start's drop of the music folder and its identification;
    // keeps each file's tags and audio as they were before (before_,
    // audio_). The albums shown.
    std::vector<pagescript::ShownAlbum> identifyLibrary();
    // Both, then the identification; false when either failed.
    bool startAndIdentify(bool tagComments = true);
    // Every track of the shown albums, with the cover the page offers
    // (the sample's covers by album title), except for the albums named.
    std::vector<pagescript::TrackChoice> everyShownTrack(
        const std::vector<std::string>& withoutCover = {}) const;

    // Sends the signal to the program, then to the player, as a session's
    // end does.
    void signalBoth(int signal);
    struct Ends {
        int program = -1;       // exit code, -1 when a signal ended it
        int programSignal = 0;  // the signal that ended it, 0 when none did
        int player = -1;        // exit code, -1 when a signal ended it
    };
    Ends waitForBoth();
    // The user quits the player, which ends the program; true when both
    // ended with 0.
    bool quitBoth();
    // Both programs again (after an end that left writes unfinished); waits
    // until the start has settled every write the database holds unfinished
    // (each is named in the log once settled, or once offered as it is).
    void startAndSettle();
    // The files whose writes the database holds unfinished.
    std::vector<std::string> unfinishedFiles() const;
    // The first column of each row, read without a change to the database's
    // files: the last connection's close would fold the log into the file,
    // outside what a power cut sees (a read-only connection cannot take a
    // log over after a cut at all).
    std::vector<std::string> fromTheDatabase(const std::string& sql) const;
    // The end of each library import of the program, counted in its log.
    int importsEnded() const;
    void waitForImportAfter(int ended);
    // The payloads of the page's messages of this name since the console
    // connected.
    std::vector<std::string> pageMessages(const std::string& name) const;

    // Files whose name ends in ".kvwrite" anywhere under the samples folder.
    std::vector<std::string> leftoverCopies() const;
    // Where the player's library (read by the player's code, in an opening
    // of its own) and the files' tags differ, one line each.
    std::vector<std::string> libraryDisagreements() const;
    // The same for the player's library file, its export for other
    // programs, as it is on disk.
    std::vector<std::string> libraryFileDisagreements() const;
    // Edits the file's track through an opening of the player's library of
    // the test's own, as the user does in the player, and reads a value
    // back so the player writes the file; the player's library file is
    // written when the opening closes. Empty, or what failed.
    std::string editInThePlayer(const std::string& file, const PlayerEdit& edit) const;

    // The player's playlists: as its store holds them now (read beside the
    // running programs, without an opening of the test's own, which would
    // write the library file); as an opening of the test's own gives them;
    // and as its library file lists them.
    PlayerPlaylists playlistsInTheStore() const;
    PlayerPlaylists playlistsOfThePlayer() const;
    PlayerPlaylists playlistsInTheLibraryFile() const;

    // The files the database holds applied values of or is still writing,
    // read while the program is down.
    std::vector<std::string> appliedOrWritingFiles() const;
    // The value of the file's undo record in the database (its column:
    // "TrackTitle", "Genre", ...), which an undo puts back.
    std::string undoValue(const std::string& file, const std::string& column) const;

    std::unique_ptr<PlayerProgram> playerProgram_;
    std::unique_ptr<xre::console::ConsoleClient> console_;
    std::unique_ptr<pagescript::CleanupPageScript> page_;
    std::map<std::string, Tags> before_;
    std::map<std::string, std::string> audio_;

private:
    void connectPage(bool tagComments);
    // Where the tracks `trackOf` gives (none: the file has no track there)
    // and the files' tags differ; `where` names them.
    std::vector<std::string> disagreementsWith(
        const std::string& where,
        const std::function<std::optional<kv::player::StoredTrack>(const std::string&)>& trackOf)
        const;
    // Both programs have ended: their windows are gone from the desktop.
    void forgetWindows();
    int starts_ = 0;
};

}  // namespace kvtest::e2e
