#pragma once
// The clean-up page's script, as the program's page runs it, played from
// another process through the browser's page console: each operation is one
// thing the user does on the page (start the analysis, start a clean-up of
// the dropped files, apply the albums, repair cover art, undo), sent as the
// page's own message, and waits for the program's answers.
//
// What the page shows is rebuilt from the console's history, so a script
// started later (a new process) sees what an earlier one did. Every wait is
// bounded by the patience given; a step that times out or is refused says
// why in error().
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "tools/kv_page_script/page_payloads.h"

namespace pagescript {

// What the page shows for one of the events of writeProblemsSince ("the
// music disk is full", ...); null for any other message.
const char* writeProblemWords(const std::string& event);

class CleanupPageScript {
public:
    CleanupPageScript(xre::console::ConsoleClient& console, std::chrono::milliseconds patience);

    const std::string& error() const { return error_; }
    // The newest line the console has delivered.
    std::int64_t mark() const;

    // Waits for the newest page whose address contains text to be loaded and
    // linked, and, when `after` is given, loaded after a page whose address
    // contains that; the page's messages are read from its load on.
    bool waitForPage(const std::string& text, const std::string& after = "");
    // The program's start page as it shows it once it is connected to the
    // service: the window opens with the start page, goes to the connecting
    // page at once, and shows the start page again on its next tick after
    // the login; what is sent to the page before then is lost with it.
    bool waitForStartPage();
    const std::string& pageAddress() const { return pageAddress_; }
    // "onNavigate" to a page of the map ("analyzer", "cleanUp", ...).
    bool navigate(const std::string& page);

    // "onStartAnalyzing", then the analyzer's counts once every track of the
    // collection was analysed.
    std::optional<std::map<std::string, int>> analyze();

    // Drops the paths on the main window of the program with process id
    // `pid` as the user's file manager does, and returns the files the
    // program took into its processing bin. The page changes on the
    // program's next tick, and a drop before that lands on the old page,
    // which ignores it without a word: so a drop that the program does not
    // answer soon is made again.
    std::optional<std::vector<std::string>> drop(long pid, const std::vector<std::string>& paths);
    // The files the program took from a drop made after `since`: its
    // "filesDropped" and the processing bin it shows; none when the drop
    // ends ("stopClean") without adding any.
    std::optional<std::vector<std::string>> waitForDrop(std::int64_t since);
    // "onStartClean", then waits for the run's "stopClean".
    bool identify();

    // The page now: albums by bin and id, the processing and pending bins.
    std::vector<ShownAlbum> shownAlbums() const;
    std::vector<std::string> processingBin() const;
    std::vector<std::string> pendingBin() const;
    // The tracks the page offers to undo: those the program added to its
    // undo bin and whose undo it has not reported yet.
    std::vector<std::string> undoBin() const;
    // Every album shown since the page loaded, removed ones too, newest
    // payload of each id.
    std::vector<ShownAlbum> albumsEverShown() const;

    // "onApply": one report ("tracksSaved") per track.
    std::optional<std::vector<TrackReport>> apply(const std::vector<TrackChoice>& tracks);
    // "onApply" without waiting for what comes of it (a program that will
    // not answer); false when it could not be sent.
    bool requestApply(const std::vector<TrackChoice>& tracks);
    // "onUndo": one report ("remove" of the undo bin) per track.
    std::optional<std::vector<TrackReport>> undo(const std::vector<std::string>& files);
    // "onUndo" without waiting for what comes of it.
    bool requestUndo(const std::vector<std::string>& files);
    // The "getAlbumsMissingCoverArt" call, answered after a library import.
    std::optional<std::vector<MissingArtAlbum>> albumsMissingCoverArt();
    // "onApplyCoverArt": one "tracksArtSaved" for each of the albums' files.
    std::optional<std::vector<TrackReport>> repairCoverArt(const std::vector<CoverChoice>& albums,
                                                           const std::vector<std::string>& files);
    // "onApplyCoverArt" without waiting for what comes of it.
    bool requestCoverArtRepair(const std::vector<CoverChoice>& albums);
    // The events after `since` that tell why the player refused to write
    // the user's files ("musicDiskFull", "musicFileNotWritable",
    // "playerLibraryFull", "playerLibraryNotWritable"), each once, in the
    // order they came.
    std::vector<std::string> writeProblemsSince(std::int64_t since) const;

    // "onSetPreferences": the values the user set on the preferences page.
    // With "serialNumber", the account key the user typed, the program logs
    // in and brings back the clean-up of earlier runs.
    bool setPreferences(const std::map<std::string, std::string>& values);

private:
    struct Message {
        std::int64_t seq;
        std::string name, payload;
    };
    // The program's messages to the page since its load.
    std::vector<Message> messages() const;
    // The track ids of one of the page's bins of tracks, as "add" and
    // "remove" left it.
    std::vector<std::string> trackBin(const std::string& name) const;
    std::int64_t send(const std::string& message, const std::string& payload);
    // Waits for a message after `since` that `accept` takes; null on time-out.
    template <class Accept>
    std::optional<Message> waitForMessage(std::int64_t since, const std::string& what,
                                          Accept accept);
    // Collects reports of `name` (in `bin`) after `since` until every id of
    // `expected` was reported.
    std::optional<std::vector<TrackReport>> collectReports(std::int64_t since,
                                                           const std::string& name,
                                                           const std::string& bin,
                                                           std::vector<std::string> expected);
    bool fail(std::string why);

    xre::console::ConsoleClient& console_;
    const std::chrono::milliseconds patience_;
    std::int64_t pageSeq_ = 0;
    std::string pageAddress_;
    int nextCallId_ = 1;
    std::string error_;
};

}  // namespace pagescript
