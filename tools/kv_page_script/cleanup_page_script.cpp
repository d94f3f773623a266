/*
 * Plays the clean-up page's messages to another program through a console client. Each operation
 * sends one message with send(), whose result marks the point after which replies count, and
 * waitForMessage then blocks up to patience_ for a "reply" line that its predicate accepts.
 * waitForPage sets pageSeq_ to the page's load. From then on, the waits and the history replays
 * ignore earlier lines. Bins and album lists are rebuilt on demand by replaying "add" and "remove"
 * replies from the console history. Failures store a reason through fail() and surface as false,
 * -1 or an empty optional.
 */
#include "tools/kv_page_script/cleanup_page_script.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/desktop_drop/desktop_drop.h"

namespace pagescript {

namespace {

using xre::console::ConsoleLine;

// A reply carries the message name in fields[0] and its payload in fields[1]; shorter lines are
// skipped so those indexes exist.
bool isReply(const ConsoleLine& line) {
    return line.kind == "reply" && line.fields.size() >= 2;
}

// A bin of tracks the page keeps in the order they arrived.
void addTracks(std::vector<std::string>& bin, const std::vector<std::string>& ids) {
    // Each id enters once, at its first arrival; a repeated add keeps the old position.
    for (const std::string& id : ids)
        if (std::find(bin.begin(), bin.end(), id) == bin.end()) bin.push_back(id);
}
void removeTracks(std::vector<std::string>& bin, const std::vector<std::string>& ids) {
    // Every occurrence goes; ids not in the bin change nothing.
    for (const std::string& id : ids) bin.erase(std::remove(bin.begin(), bin.end(), id), bin.end());
}

}  // namespace

const char* writeProblemWords(const std::string& event) {
    // The player's own library folder is told apart from the music's.
    static const std::pair<const char*, const char*> kProblems[] = {
        {"musicDiskFull", "the music disk is full"},
        {"musicFileNotWritable", "a music file or its folder is not writable"},
        {"playerLibraryFull", "the player's library folder is full"},
        {"playerLibraryNotWritable", "the player's library folder is not writable"},
    };
    // Linear search over the four names; writeProblemsSince uses a null result to skip other
    // messages.
    for (const auto& [name, words] : kProblems)
        if (event == name) return words;
    return nullptr;
}

CleanupPageScript::CleanupPageScript(xre::console::ConsoleClient& console,
                                     std::chrono::milliseconds patience)
    : console_(console), patience_(patience) {}

// Returning false lets callers write `return fail(...)`; a later failure overwrites the earlier
// reason.
bool CleanupPageScript::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

std::int64_t CleanupPageScript::mark() const {
    const auto lines = console_.lines();
    // 0 when the console has delivered nothing yet.
    return lines.empty() ? 0 : lines.back().seq;
}

std::int64_t CleanupPageScript::send(const std::string& message, const std::string& payload) {
    try {
        // The result serves as the `since` of the wait that follows; a ConsoleError becomes -1
        // with the reason kept in error_.
        return console_.send(message, payload);
    } catch (const xre::console::ConsoleError& e) {
        fail("the page could not send \"" + message + "\": " + e.what());
        return -1;
    }
}

std::vector<CleanupPageScript::Message> CleanupPageScript::messages() const {
    std::vector<Message> out;
    for (const ConsoleLine& line : console_.lines())
        if (line.seq > pageSeq_ && isReply(line))
            out.push_back({line.seq, line.fields[0], line.fields[1]});
    return out;
}

template <class Accept>
std::optional<CleanupPageScript::Message> CleanupPageScript::waitForMessage(std::int64_t since,
                                                                            const std::string& what,
                                                                            Accept accept) {
    // The maximum keeps a reply to an earlier page from satisfying the wait even when `since`
    // predates the load.
    const std::int64_t after = std::max(since, pageSeq_);
    const auto line = console_.waitFor(
        [&](const ConsoleLine& l) { return isReply(l) && accept(l.fields[0], l.fields[1]); },
        patience_, after);
    if (!line) {
        // Patience is shown in whole seconds rounded down: 1500 ms reads "1 s", 500 ms "0 s".
        fail("no " + what + " from the program within " + std::to_string(patience_.count() / 1000) +
             " s");
        return std::nullopt;
    }
    return Message{line->seq, line->fields[0], line->fields[1]};
}

bool CleanupPageScript::waitForPage(const std::string& text, const std::string& after) {
    // Builds a predicate for "load" lines whose first field contains the given address text.
    const auto loadOf = [](const std::string& address) {
        return [address](const ConsoleLine& line) {
            return line.kind == "load" && !line.fields.empty() &&
                   line.fields[0].find(address) != std::string::npos;
        };
    };
    const auto loaded = loadOf(text);
    std::int64_t from = 0;
    // With `after`, the earlier page is found first (searched from the start of the history) and
    // only loads after it count. This is how waitForStartPage skips the start page shown before
    // the connecting page.
    if (!after.empty()) {
        const auto earlier = console_.waitFor(loadOf(after), patience_, 0);
        if (!earlier) return fail("no page \"" + after + "\" was loaded");
        from = earlier->seq;
    }
    // The newest such page, when it is there already: first the whole
    // history the console had written when this script connected.
    try {
        // Syncing pulls in the history so a page already loaded is found without waiting.
        console_.sync();
    } catch (const xre::console::ConsoleError& e) {
        return fail(e.what());
    }
    const auto lines = console_.lines();
    // Newest first, stopping at `from`, so the latest matching load wins.
    for (auto it = lines.rbegin(); it != lines.rend() && it->seq > from; ++it)
        if (loaded(*it)) {
            pageSeq_ = it->seq;
            pageAddress_ = it->fields[0];
            return true;
        }
    // No matching load yet, so wait for one after `from`.
    const auto line = console_.waitFor(loaded, patience_, from);
    if (!line) return fail("no page \"" + text + "\" was loaded");
    pageSeq_ = line->seq;
    pageAddress_ = line->fields[0];
    return true;
}

bool CleanupPageScript::waitForStartPage() {
    return waitForPage("/html/kivoro.html", "/html/connecting_");
}

bool CleanupPageScript::navigate(const std::string& page) {
    return send("onNavigate", "'" + page + "'") >= 0;
}

std::optional<std::map<std::string, int>> CleanupPageScript::analyze() {
    // A negative value means the send failed and error_ holds why.
    const std::int64_t since = send("onStartAnalyzing", "");
    if (since < 0) return std::nullopt;
    std::map<std::string, int> counts;
    const auto done = waitForMessage(
        since, "end of the analysis", [&](const std::string& name, const std::string& payload) {
            if (name != "analyzing") return false;
            // Each "analyzing" message replaces the counts, so the result is the accepted
            // message's counts. total > 0 keeps an empty collection (0 >= 0) from ending the wait;
            // with 120 tracks, 119 analysed is rejected and 120 accepted.
            counts = analyzerCounts(payload);
            const int total = counts["numberOfTracksInCollection"];
            return total > 0 && counts["numberOfTracksAnalyzed"] >= total;
        });
    if (!done) return std::nullopt;
    return counts;
}

std::optional<std::vector<std::string>> CleanupPageScript::drop(
    long pid, const std::vector<std::string>& paths) {
    desktopdrop::DropTarget window;
    window.pid = pid;
    window.name = "Kivoro";  // the main window, not the program's hidden ones
    constexpr int kAttempts = 5;
    constexpr std::chrono::seconds kAnswer{2};
    // A refused drop ends at once, while a drop that is accepted but unanswered within 2 s is
    // retried, up to 5 times.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Taken before each drop, so only answers to this attempt count.
        const std::int64_t since = mark();
        const auto dropped = desktopdrop::dropFiles(window, paths, patience_);
        if (!dropped.accepted()) {
            fail("the drop on the program's window failed: " + dropped.error);
            return std::nullopt;
        }
        const auto taken = console_.waitFor(
            [](const ConsoleLine& l) { return isReply(l) && l.fields[0] == "DragDropInProcess"; },
            kAnswer, std::max(since, pageSeq_));
        // The `since` of the answered attempt makes the earlier unanswered attempts' effects count
        // too.
        if (taken) return waitForDrop(since);
    }
    fail("the program took none of " + std::to_string(kAttempts) + " drops");
    return std::nullopt;
}

std::optional<std::vector<std::string>> CleanupPageScript::waitForDrop(std::int64_t since) {
    // Both waits start from `since`, so the bin's "add" may also come before "filesDropped".
    if (!waitForMessage(since, "\"filesDropped\"", [](const std::string& name, const std::string&) {
            return name == "filesDropped";
        }))
        return std::nullopt;
    // The files come to the processing bin; a drop that adds none (files
    // unknown, or waiting already) ends with "stopClean".
    std::vector<std::string> taken;
    const auto bin = waitForMessage(since, "processing bin or the drop's end",
                                    [&](const std::string& name, const std::string& payload) {
                                        // "stopClean" ends the wait with `taken` empty; an "add"
                                        // without processing tracks is passed over.
                                        if (name == "stopClean") return true;
                                        if (name != "add") return false;
                                        taken = trackIdsIn(payload, "processing");
                                        return !taken.empty();
                                    });
    if (!bin) return std::nullopt;
    return taken;
}

bool CleanupPageScript::identify() {
    // A negative value means the send failed.
    const std::int64_t since = send("onStartClean", "");
    if (since < 0) return false;
    return waitForMessage(
               since, "end of the identification (\"stopClean\")",
               [](const std::string& name, const std::string&) { return name == "stopClean"; })
        .has_value();
}

std::vector<ShownAlbum> CleanupPageScript::shownAlbums() const {
    std::vector<ShownAlbum> shown;
    const auto same = [](const ShownAlbum& a, const std::string& bin, const std::string& id) {
        return a.bin == bin && a.albumId == id;
    };
    // Replays the history: an "add" replaces an album with the same bin and id in place or appends
    // it, and a "remove" deletes the matches in that bin.
    for (const Message& m : messages()) {
        if (m.name == "add") {
            for (ShownAlbum& album : albumsAdded(m.payload)) {
                auto at = std::find_if(shown.begin(), shown.end(), [&](const ShownAlbum& a) {
                    return same(a, album.bin, album.albumId);
                });
                if (at != shown.end())
                    *at = std::move(album);
                else
                    shown.push_back(std::move(album));
            }
        } else if (m.name == "remove") {
            for (const auto& [bin, id] : albumsRemoved(m.payload))
                shown.erase(std::remove_if(shown.begin(), shown.end(),
                                           [&](const ShownAlbum& a) { return same(a, bin, id); }),
                            shown.end());
        }
    }
    return shown;
}

std::vector<ShownAlbum> CleanupPageScript::albumsEverShown() const {
    std::vector<ShownAlbum> ever;
    for (const Message& m : messages()) {
        if (m.name != "add") continue;
        for (ShownAlbum& album : albumsAdded(m.payload)) {
            // Keyed by album id alone across bins, and removals are never applied.
            auto at = std::find_if(ever.begin(), ever.end(),
                                   [&](const ShownAlbum& a) { return a.albumId == album.albumId; });
            if (at != ever.end())
                *at = std::move(album);
            else
                ever.push_back(std::move(album));
        }
    }
    return ever;
}

std::vector<std::string> CleanupPageScript::trackBin(const std::string& name) const {
    std::vector<std::string> bin;
    for (const Message& m : messages()) {
        // When one message both adds and removes, the add is applied first.
        if (m.name == "add") addTracks(bin, trackIdsIn(m.payload, name));
        if (m.name == "remove") removeTracks(bin, trackIdsIn(m.payload, name));
    }
    return bin;
}

std::vector<std::string> CleanupPageScript::processingBin() const {
    return trackBin("processing");
}

std::vector<std::string> CleanupPageScript::pendingBin() const {
    return trackBin("pending");
}

std::vector<std::string> CleanupPageScript::undoBin() const {
    return trackBin("undo");
}

std::optional<std::vector<TrackReport>> CleanupPageScript::collectReports(
    std::int64_t since, const std::string& name, const std::string& bin,
    std::vector<std::string> expected) {
    std::vector<TrackReport> reports;
    // Duplicate ids collapse; an empty list returns at once without waiting, and reports for ids
    // not expected are still kept.
    std::set<std::string> open(expected.begin(), expected.end());
    std::int64_t after = since;
    while (!open.empty()) {
        const auto report =
            waitForMessage(after, "\"" + name + "\" for every track",
                           [&](const std::string& n, const std::string&) { return n == name; });
        if (!report) return std::nullopt;
        // Moving past each report keeps the same message from being read twice.
        after = report->seq;
        for (TrackReport& track : trackReports(report->payload, bin)) {
            open.erase(track.trackId);
            reports.push_back(std::move(track));
        }
    }
    return reports;
}

std::optional<std::vector<TrackReport>> CleanupPageScript::apply(
    const std::vector<TrackChoice>& tracks) {
    const std::int64_t since = send("onApply", tracksPayload(tracks));
    if (since < 0) return std::nullopt;
    std::vector<std::string> ids;
    // Reports are matched by track id, which here is each track's fileName.
    for (const TrackChoice& track : tracks) ids.push_back(track.fileName);
    return collectReports(since, "tracksSaved", "", ids);
}

bool CleanupPageScript::requestApply(const std::vector<TrackChoice>& tracks) {
    return send("onApply", tracksPayload(tracks)) >= 0;
}

namespace {

std::string undoPayload(const std::vector<std::string>& files) {
    std::vector<TrackChoice> tracks;
    // Each file fills the first two fields of its choice, with the third left empty.
    for (const std::string& file : files) tracks.push_back({file, file, ""});
    return tracksPayload(tracks);
}

}  // namespace

std::optional<std::vector<TrackReport>> CleanupPageScript::undo(
    const std::vector<std::string>& files) {
    const std::int64_t since = send("onUndo", undoPayload(files));
    if (since < 0) return std::nullopt;
    // Undo reports arrive as "remove" messages of the "undo" bin.
    return collectReports(since, "remove", "undo", files);
}

bool CleanupPageScript::requestUndo(const std::vector<std::string>& files) {
    return send("onUndo", undoPayload(files)) >= 0;
}

std::optional<std::vector<MissingArtAlbum>> CleanupPageScript::albumsMissingCoverArt() {
    // The per-object counter plus the current mark, e.g. "kv-page-script-1-42", keeps a response
    // to an earlier call from matching this one.
    const std::string id =
        "kv-page-script-" + std::to_string(nextCallId_++) + "-" + std::to_string(mark());
    const std::int64_t since =
        send("methodCall", methodCallPayload(id, "getAlbumsMissingCoverArt"));
    if (since < 0) return std::nullopt;
    const auto answer =
        waitForMessage(since, "answer to \"getAlbumsMissingCoverArt\"",
                       [&](const std::string& name, const std::string& payload) {
                           return name == "methodResponse" && methodResponseId(payload) == id;
                       });
    if (!answer) return std::nullopt;
    return missingArtAlbums(answer->payload);
}

std::optional<std::vector<TrackReport>> CleanupPageScript::repairCoverArt(
    const std::vector<CoverChoice>& albums, const std::vector<std::string>& files) {
    const std::int64_t since = send("onApplyCoverArt", coverArtPayload(albums));
    if (since < 0) return std::nullopt;
    // One report is expected per file, not per album.
    return collectReports(since, "tracksArtSaved", "", files);
}

bool CleanupPageScript::requestCoverArtRepair(const std::vector<CoverChoice>& albums) {
    return send("onApplyCoverArt", coverArtPayload(albums)) >= 0;
}

std::vector<std::string> CleanupPageScript::writeProblemsSince(std::int64_t since) const {
    std::vector<std::string> problems;
    for (const Message& m : messages()) {
        // `since` narrows the messages already limited to the current page.
        if (m.seq <= since) continue;
        if (writeProblemWords(m.name) == nullptr) continue;
        // Each event name is kept once, in order of first appearance.
        if (std::find(problems.begin(), problems.end(), m.name) == problems.end())
            problems.push_back(m.name);
    }
    return problems;
}

bool CleanupPageScript::setPreferences(const std::map<std::string, std::string>& values) {
    // A negative value means the send failed.
    return send("onSetPreferences", preferencesPayload(values)) >= 0;
}

}  // namespace pagescript
