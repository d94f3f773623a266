/*
 * Decides which of a list of files the player holds cover art for. Each path is first checked on
 * disk, then read at its library position through the caller's iterator. Paths that cannot be
 * placed or read collect in a sorted set, and one walk of the whole library matches each record's
 * "Filename" against that set. Results reach the caller only through the ArtworkCheck callbacks,
 * and shouldStop is asked before every step.
 */
#include "library/analyzer/artwork_check.h"

#include <sys/stat.h>

#include <set>

#include "library/analyzer/path_order.h"
#include "library/itunes_xml/number_text.h"
#include "library/player/kivoro_player_iterator.h"
#include "utl/log/syslog.h"

namespace {

bool hasArtwork(const juce::StringPairArray& record) {
    // Art counts only when the "AlbumArt" value reads as a number above zero.
    return kv::itunes::int32OrZero(record["AlbumArt"]) > 0;
}

// What juce::File::existsAsFile answers, asked of the system once: it asks
// twice (whether the path exists, then whether it is a folder, by the
// folder bit of its mode), and the check asks it for every file.
bool existsAsFile(const juce::String& path) {
    struct stat info;
    const juce::String full = juce::File(path).getFullPathName();
    // A failed stat, as for a missing file, gives false, and so does a path whose folder bit is
    // set.
    return full.isNotEmpty() && ::stat(full.toRawUTF8(), &info) == 0 &&
           (info.st_mode & S_IFDIR) == 0;
}

}  // namespace

void checkArtworkByPosition(CKivoroPlayerIterator& iterator, const std::vector<juce::String>& paths,
                            const ArtworkCheck& check, const char* fn) {
    // Ordered by PathOrder, so a walk record's "Filename" matches only the exact bytes of an open
    // path, with case counting.
    std::set<juce::String, PathOrder> open;
    int scanned = 0;
    for (const juce::String& path : paths) {
        if (check.shouldStop()) return;
        if (++scanned % 100 == 0)
            utl::syslog(utl::kLogDebug, "%s: scanned %d tracks (by random-access)", fn, scanned);
        if (!juce::File::isAbsolutePath(path) || !existsAsFile(path)) {
            utl::syslog(utl::kLogDebug, "%s: track '%s' not found.", fn, path.toRawUTF8());
            check.missingFile(path);
            continue;
        }
        const int position = check.trackOrder(path);
        // A file with no position is not reported missing: it stays open for the walk.
        if (position < 0) {
            utl::syslog(utl::kLogDebug, "%s: unable to get track order for %s", fn,
                        path.toRawUTF8());
            open.insert(path);
            continue;
        }
        juce::StringPairArray record;
        if (!iterator.GetMediaInfo(position, record)) {
            utl::syslog(utl::kLogDebug, "%s: cannot access track %s in iTunes", fn,
                        path.toRawUTF8());
            open.insert(path);
        } else if (hasArtwork(record)) {
            check.artworkFound(path);
        }
    }
    // With nothing left open, the walk of the whole library is skipped.
    if (open.empty() || check.shouldStop()) return;

    utl::syslog(utl::kLogDebug, "%s: after random-access sweep, %d tracks still unknown", fn,
                static_cast<int>(open.size()));
    const int count = iterator.GetCount();
    // The walk ends early once every open file has been found.
    for (int call = 0; call < count && !open.empty() && !check.shouldStop(); ++call) {
        if (call > 0 && call % 100 == 0)
            utl::syslog(utl::kLogDebug, "%s: iterated over %d tracks", fn, call);
        juce::StringPairArray record;
        if (!iterator.GetNextArtworkInfo(record)) {
            utl::syslog(utl::kLogErr, "%s: failed to get media info for track %d", fn, call);
            continue;
        }
        const auto file = open.find(record["Filename"]);
        // Erasing a found path means a second library record for the same file never reports it
        // again, while a record without art leaves the path open.
        if (file == open.end() || !hasArtwork(record)) continue;
        const juce::String path = *file;
        open.erase(file);
        check.artworkFound(path);
    }
}
