/*
 * Runs the identification over the files and folders named as inputs and prints a report. Inputs
 * are resolved and expanded into one list without duplicates. The run manager is then started and
 * polled until it stops or the time limit passes. Its results are copied and merged by album key,
 * and every input file not on an album and not in the not-found list is listed as pending with a
 * reason. The exit status is 2 when there are no files, 1 when the run cannot start or times out,
 * and 0 after a report.
 */
#include "engine/tools/kv_identify/identify_folder.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_mgr.h"
#include "engine/results/music_id_album_list.h"
#include "engine/results/music_id_util.h"
#include "library/quicktime/kivoro_qt_readers.h"

namespace kv::identify {
namespace {

// The run manager, also keeping the files nothing matched.
class Collector : public CMusicIDResultMgr {
public:
    // The base handling runs first, then the file is recorded under this class's own mutex, which
    // is separate from any lock the base manager keeps.
    void NoMatch(const juce::String& file, int userValue) override {
        CMusicIDResultMgr::NoMatch(file, userValue);
        const std::lock_guard<std::mutex> hold(lock_);
        notFound_.add(file);
    }
    // Returns a copy taken under the mutex, so the caller can iterate it without holding the lock.
    juce::StringArray notFound() {
        const std::lock_guard<std::mutex> hold(lock_);
        return notFound_;
    }

private:
    std::mutex lock_;
    juce::StringArray notFound_;
};

// Relative paths resolve against the working directory. Anything that is not a directory,
// including a path that does not exist, is added as a file and left for the identification to
// report. Directories are searched recursively and sorted so the file order is the same between
// runs, and hidden files are skipped.
void addInput(const std::string& input, CMusicIDList& files) {
    const juce::File item(juce::File::getCurrentWorkingDirectory().getChildFile(
        juce::String::fromUTF8(input.c_str())));
    if (!item.isDirectory()) {
        files.add(item.getFullPathName());
        return;
    }
    juce::Array<juce::File> found = item.findChildFiles(juce::File::findFiles, true, "*");
    found.sort();
    for (const juce::File& file : found)
        if (!file.isHidden()) files.add(file.getFullPathName());
}

// Why a file that lost its track to another file is pending.
juce::String displacedReason(const CMusicIDAlbumResult::DisplacedFile& displaced) {
    // SameTags falls through to the return after the switch, which also covers any value outside
    // the three named ones.
    switch (displaced.why) {
        case CMusicIDAlbumResult::Displacement::SameRecording:
            return "the same recording as " + displaced.heldBy;
        case CMusicIDAlbumResult::Displacement::CloserMatch:
            return "another file matched this track more closely: " + displaced.heldBy;
        case CMusicIDAlbumResult::Displacement::SameTags:
            break;
    }
    return "another file's tags name this track too: " + displaced.heldBy;
}

// Only levels 2 and 1 have names; every other value, negatives included, prints as none.
const char* levelName(int level) {
    return level == 2 ? "exact" : (level == 1 ? "fuzzy" : "none");
}

}  // namespace

int identifyFiles(const Options& options, std::ostream& out, std::ostream& err) {
    CMusicIDList files;
    for (const std::string& input : options.inputs) addInput(input, files);
    // Duplicates are dropped before the count, so a path named twice is identified once.
    files.removeDuplicates();
    if (files.size() == 0) {
        err << "kv_identify: no files to identify\n";
        return 2;
    }
    kv::quicktime::installReaders();

    Collector manager;
    if (!manager.StartMusicID(files, options.flags, options.clientId, options.clientTag,
                              options.language)) {
        err << "kv_identify: the identification could not start (see the log)\n";
        return 1;
    }
    // The deadline is fixed once on the steady clock, so the wait lasts at most timeoutSeconds
    // plus one 50 ms poll.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (manager.IsMusicIDRunning()) {
        if (std::chrono::steady_clock::now() > end) {
            // On timeout the run is stopped and no partial report is printed.
            manager.StopMusicID();
            err << "kv_identify: the identification did not finish in time\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Group the results as the clean-up does: copies merged by album key.
    CMusicIDAlbumList albums;
    for (int i = 0; i < manager.getResultCount(); ++i) {
        auto copy = std::make_unique<CMusicIDAlbumResult>();
        // Each result is deep-copied so the merged list shares no tracks with the manager; a
        // result whose tracks cannot be copied is skipped without a message.
        if (!copy->CopyFrom(*manager.getResult(i))) continue;
        int index = -1;
        juce::String oldDigest;
        // A failed placement leaves copy owned here, so it is deleted at the end of the iteration;
        // its files then fall through to pending below.
        if (!MusicIDUtil::AddAlbumToArray(albums, copy, index, oldDigest))
            err << "kv_identify: could not place album "
                << manager.getResult(i)->getValue("AlbumTitle") << "\n";
    }
    // The manager's results are released only after every copy is placed, because the error
    // message above reads them.
    manager.clearResults();

    // Every file handed in comes back once: on an album, pending (another
    // file holds its track, or no answer came for it) or not found.
    std::set<juce::String> placed;
    // Only a file on one of an album's own tracks counts as placed here; extra tracks have no user
    // file.
    for (int i = 0; i < albums.size(); ++i)
        for (int t = 0; t < albums.get(i)->getTrackCount(); ++t)
            if (const CMusicIDTrackResult* track = albums.get(i)->getTrack(t))
                if (!track->isExtra()) placed.insert(track->getValue("Filename"));
    const juce::StringArray notFound = manager.notFound();
    // Not-found files count as placed so they appear only under the not-found heading.
    placed.insert(notFound.begin(), notFound.end());
    std::vector<std::pair<juce::String, juce::String>> pending;  // file, why
    for (int i = 0; i < albums.size(); ++i) {
        const CMusicIDAlbumResult& album = *albums.get(i);
        // A displaced file that is already on an album, already not found or already pending is
        // skipped, because insert returns false for it.
        for (const auto& displaced : album.getDisplacedFiles())
            if (placed.insert(displaced.file).second)
                pending.emplace_back(displaced.file, displacedReason(displaced) + " on " +
                                                         album.getValue("AlbumArtist") + " - " +
                                                         album.getValue("AlbumTitle"));
    }
    juce::String path;
    // files.get returns false past the end, which ends the loop; an input still unplaced at this
    // point got no answer at all.
    for (int i = 0; files.get(i, path); ++i)
        if (placed.insert(path).second)
            pending.emplace_back(path, "the identification gave no answer for it");

    out << files.size() << " file(s), " << albums.size() << " album(s), " << pending.size()
        << " pending, " << notFound.size() << " not found\n";
    for (int i = 0; i < albums.size(); ++i) {
        const CMusicIDAlbumResult& album = *albums.get(i);
        out << "\n" << album.getValue("AlbumArtist") << " - " << album.getValue("AlbumTitle");
        if (album.getValue("Year").isNotEmpty()) out << " (" << album.getValue("Year") << ")";
        out << "  [" << levelName(album.getLevel()) << ", confidence " << album.getConfidence()
            << "]\n";
        for (int t = 0; t < album.getTrackCount(); ++t) {
            const CMusicIDTrackResult& track = *album.getTrack(t);
            out << "  " << track.getValue("TrackNumber") << ". " << track.getValue("TrackTitle");
            if (track.isExtra())
                out << "  (not among the files)";
            else
                out << "  <- " << track.getValue("Filename")
                    << (track.getMatchType() == KIVORO_MATCH_EXACT ? "" : "  (by tags)");
            out << "\n";
        }
    }
    if (!pending.empty()) {
        out << "\npending:\n";
        for (const auto& [file, why] : pending) out << "  " << file << "  (" << why << ")\n";
    }
    if (!notFound.isEmpty()) {
        out << "\nnot found:\n";
        for (const juce::String& file : notFound) out << "  " << file << "\n";
    }
    return 0;
}

}  // namespace kv::identify
