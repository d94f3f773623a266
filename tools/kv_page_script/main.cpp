// kv_page_script --console PATH [--timeout SECONDS] [--covers FILE] STEP [ARGS]
//
// Plays one step of the clean-up page's script in the running program,
// through the browser's page console (KivoroApp started with
// KV_PAGE_CONSOLE=PATH), and prints what the page shows after it:
//
//   page TEXT             waits until the page whose address holds TEXT is up
//   analyze               starts the library analysis, prints its counts
//   clean-up PID FOLDER   opens the clean-up page, drops FOLDER on the
//                         program's window (process PID) as a file manager
//                         does, identifies the files and prints the albums
//                         with their confidence
//   apply [--no-cover TITLE]...
//                         applies every shown album with the cover the page
//                         offers, except for the albums named
//   repair-covers         asks for the albums still without cover art and
//                         gives each the cover the page offers for it
//   undo TITLE            undoes the album of that title
//
// The page offers the cover that the program showed with an album or, when
// it showed none, the one its cover search finds by the album's title: here
// the "coverart_url" of that title in the albums description FILE.
//
// Exit codes: 0 done, 1 the step failed (the reason is printed), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace {

using pagescript::CleanupPageScript;
using pagescript::ShownAlbum;

int usage() {
    std::fprintf(stderr,
                 "usage: kv_page_script --console PATH [--timeout SECONDS] [--covers FILE] "
                 "page TEXT | analyze | clean-up PID FOLDER | apply [--no-cover TITLE]... | "
                 "repair-covers | undo TITLE\n");
    return 2;
}

int failed(const std::string& step, const std::string& why) {
    std::fprintf(stderr, "kv_page_script: %s: %s\n", step.c_str(), why.c_str());
    return 1;
}

std::string value(const std::map<std::string, std::string>& values, const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

std::string title(const ShownAlbum& album) {
    return value(album.clean, "album");
}

const char* binName(const std::string& bin) {
    if (bin == "sureResults") return "sure";
    if (bin == "prettySureResults") return "pretty sure";
    return "pending";
}

void printAlbums(const std::vector<ShownAlbum>& albums, const std::vector<std::string>& pending) {
    for (const ShownAlbum& album : albums) {
        int own = 0;
        for (const auto& track : album.tracks) own += track.inCollection ? 1 : 0;
        std::printf(
            "    album %s: \"%s\" by %s (%s), confidence %d (%s), %d of %zu tracks in "
            "the library, cover %s\n",
            album.albumId.c_str(), title(album).c_str(), value(album.clean, "artist").c_str(),
            value(album.clean, "year").c_str(), album.confidence, binName(album.bin), own,
            album.tracks.size(), album.coverArt.empty() ? "none" : album.coverArt.c_str());
    }
    for (const std::string& file : pending) std::printf("    pending: %s\n", file.c_str());
}

// The covers the page's cover search finds, by album title.
using Covers = std::map<std::string, std::string>;

std::string offeredCover(const ShownAlbum& album, const Covers& covers) {
    if (!album.coverArt.empty()) return album.coverArt;
    const auto found = covers.find(title(album));
    return found == covers.end() ? std::string() : found->second;
}

// The reports without an error.
size_t good(const std::vector<pagescript::TrackReport>& reports) {
    size_t ok = 0;
    for (const auto& report : reports) ok += report.error.empty() ? 1 : 0;
    return ok;
}

// What the page says when the player refused to write the user's files.
void printWriteProblems(const CleanupPageScript& page, std::int64_t since) {
    for (const std::string& problem : page.writeProblemsSince(since))
        std::printf("    %s\n", pagescript::writeProblemWords(problem));
}

// Each track as `done`, or with its error.
void printReports(const std::vector<pagescript::TrackReport>& reports, const char* done) {
    for (const auto& report : reports) {
        if (report.error.empty())
            std::printf("    %s: %s\n", done, report.trackId.c_str());
        else
            std::printf("    failed: %s: %s\n", report.trackId.c_str(), report.error.c_str());
    }
}

const ShownAlbum* everShown(const CleanupPageScript& page, const std::string& albumTitle,
                            std::vector<ShownAlbum>& keep) {
    keep = page.albumsEverShown();
    for (const ShownAlbum& album : keep)
        if (title(album) == albumTitle) return &album;
    return nullptr;
}

int cleanUp(CleanupPageScript& page, long pid, const std::string& folder) {
    if (!page.navigate("cleanUp")) return failed("clean-up", page.error());
    const auto taken = page.drop(pid, {folder});
    if (!taken) return failed("clean-up", page.error());
    std::printf("dropped %s: the program took %zu files\n", folder.c_str(), taken->size());
    if (!page.identify()) return failed("clean-up", page.error());
    const auto albums = page.shownAlbums();
    std::printf("identified: %zu albums, %zu files pending\n", albums.size(),
                page.pendingBin().size());
    printAlbums(albums, page.pendingBin());
    return 0;
}

int applyShown(CleanupPageScript& page, const Covers& covers,
               const std::set<std::string>& noCover) {
    std::vector<pagescript::TrackChoice> choices;
    for (const ShownAlbum& album : page.shownAlbums()) {
        if (album.bin == "pending") continue;
        const std::string cover = noCover.count(title(album)) ? "" : offeredCover(album, covers);
        for (const auto& track : album.tracks)
            if (track.inCollection) choices.push_back({track.trackId, track.trackId, cover});
    }
    if (choices.empty()) return failed("apply", "no album is shown");
    const std::int64_t since = page.mark();
    const auto reports = page.apply(choices);
    if (!reports) return failed("apply", page.error());
    std::printf("applied: %zu of %zu tracks saved\n", good(*reports), choices.size());
    printWriteProblems(page, since);
    printReports(*reports, "saved");
    return 0;
}

int repairCovers(CleanupPageScript& page, const Covers& covers) {
    const auto missing = page.albumsMissingCoverArt();
    if (!missing) return failed("repair-covers", page.error());
    std::printf("albums without cover art: %zu\n", missing->size());
    std::vector<pagescript::CoverChoice> choices;
    std::vector<std::string> files;
    std::vector<ShownAlbum> keep;
    for (const auto& album : *missing) {
        // The cover of the album the clean-up showed under that title, else
        // what the cover search finds for the title.
        const ShownAlbum* shown = everShown(page, album.album, keep);
        std::string cover = shown != nullptr ? offeredCover(*shown, covers) : std::string();
        if (cover.empty() && covers.count(album.album)) cover = covers.at(album.album);
        if (cover.empty()) {
            std::printf("    \"%s\": no cover to offer\n", album.album.c_str());
            continue;
        }
        std::printf("    \"%s\" (%zu tracks): cover %s\n", album.album.c_str(),
                    album.trackIds.size(), cover.c_str());
        choices.push_back({album.albumId, album.album, album.artist, album.artist, cover});
        files.insert(files.end(), album.trackIds.begin(), album.trackIds.end());
    }
    if (choices.empty()) return 0;
    const std::int64_t since = page.mark();
    const auto reports = page.repairCoverArt(choices, files);
    if (!reports) return failed("repair-covers", page.error());
    std::printf("covers repaired: %zu of %zu tracks\n", good(*reports), files.size());
    printWriteProblems(page, since);
    printReports(*reports, "cover");
    return 0;
}

int undo(CleanupPageScript& page, const std::string& albumTitle) {
    std::vector<ShownAlbum> keep;
    const ShownAlbum* album = everShown(page, albumTitle, keep);
    if (album == nullptr) return failed("undo", "no album \"" + albumTitle + "\" was shown");
    std::vector<std::string> files;
    for (const auto& track : album->tracks)
        if (track.inCollection) files.push_back(track.trackId);
    const std::int64_t since = page.mark();
    const auto reports = page.undo(files);
    if (!reports) return failed("undo", page.error());
    std::printf("undone \"%s\": %zu of %zu tracks restored\n", albumTitle.c_str(), good(*reports),
                files.size());
    printWriteProblems(page, since);
    printReports(*reports, "restored");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string console, coversFile;
    long seconds = 120;
    size_t at = 0;
    for (; at + 1 < args.size() && args[at].rfind("--", 0) == 0; at += 2) {
        if (args[at] == "--console")
            console = args[at + 1];
        else if (args[at] == "--covers")
            coversFile = args[at + 1];
        else if (args[at] == "--timeout")
            seconds = std::strtol(args[at + 1].c_str(), nullptr, 10);
        else
            return usage();
    }
    if (console.empty() || at >= args.size() || seconds <= 0) return usage();
    const std::string step = args[at];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());

    Covers covers;
    if (!coversFile.empty()) {
        std::ifstream in(coversFile);
        if (!in) return failed(step, "cannot read " + coversFile);
        covers = pagescript::albumCovers(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    xre::console::ConsoleClient client;
    try {
        client.connect(console, std::chrono::seconds(seconds));
    } catch (const xre::console::ConsoleError& e) {
        return failed(step, "no page console at " + console + ": " + e.what());
    }
    CleanupPageScript page(client, std::chrono::seconds(seconds));

    if (step == "page") {
        if (rest.size() != 1) return usage();
        if (!page.waitForPage(rest[0])) return failed(step, page.error());
        std::printf("page: %s\n", page.pageAddress().c_str());
        return 0;
    }
    // Every other step works on the program's start page, once it is
    // connected.
    if (!page.waitForStartPage()) return failed(step, page.error());
    if (step == "analyze") {
        if (!page.navigate("analyzer")) return failed(step, page.error());
        const auto counts = page.analyze();
        if (!counts) return failed(step, page.error());
        std::printf("analysis:");
        for (const auto& [name, count] : *counts) std::printf(" %s=%d", name.c_str(), count);
        std::printf("\n");
        return 0;
    }
    if (step == "clean-up" && rest.size() == 2)
        return cleanUp(page, std::strtol(rest[0].c_str(), nullptr, 10), rest[1]);
    if (step == "apply") {
        std::set<std::string> noCover;
        for (size_t i = 0; i < rest.size(); i += 2) {
            if (rest[i] != "--no-cover" || i + 1 >= rest.size()) return usage();
            noCover.insert(rest[i + 1]);
        }
        return applyShown(page, covers, noCover);
    }
    if (step == "repair-covers" && rest.empty()) return repairCovers(page, covers);
    if (step == "undo" && rest.size() == 1) return undo(page, rest[0]);
    return usage();
}
