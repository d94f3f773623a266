/*
 * Collects entries in append-only staging buffers during a parse and merges them into sorted
 * settled tables in settle(). Track paths live as offset and length into one byte buffer, so each
 * Track is a fixed-size record and the buffer is rebuilt whole on each merge. Lookups
 * binary-search the settled arrays by path bytes or by track ID.
 */
#include "library/itunes_xml/track_index_store.h"

#include <algorithm>

namespace kv::itunes {

// The path's bytes are copied into addedPathBytes_, so the caller's view need not outlive the
// call; offset and length are kept as 32-bit values.
void TrackIndexStore::addTrack(std::string_view path, std::int32_t trackId,
                               PersistentId persistentId) {
    addedTracks_.push_back(Track{static_cast<std::uint32_t>(addedPathBytes_.size()),
                                 static_cast<std::uint32_t>(path.size()), trackId, persistentId});
    addedPathBytes_.append(path);
}

void TrackIndexStore::addPosition(std::int32_t trackId, std::int32_t position) {
    addedPositions_.push_back(Position{trackId, position});
}

void TrackIndexStore::settle() {
    // Each table is rebuilt only when something was added to it.
    if (!addedTracks_.empty()) settleTracks();
    if (!addedPositions_.empty()) settlePositions();
}

void TrackIndexStore::settleTracks() {
    // Sorted by path, equal paths in the order they came.
    std::stable_sort(addedTracks_.begin(), addedTracks_.end(),
                     [this](const Track& a, const Track& b) {
                         return pathIn(addedPathBytes_, a) < pathIn(addedPathBytes_, b);
                     });
    // A two-way merge of the sorted settled tracks with the sorted additions into new arrays;
    // paths are copied again, so the new buffer holds only the paths that remain.
    std::vector<Track> merged;
    merged.reserve(tracks_.size() + addedTracks_.size());
    std::string bytes;
    bytes.reserve(pathBytes_.size() + addedPathBytes_.size());
    auto append = [&](std::string_view path, const Track& values) {
        merged.push_back(Track{static_cast<std::uint32_t>(bytes.size()),
                               static_cast<std::uint32_t>(path.size()), values.trackId,
                               values.persistentId});
        bytes.append(path);
    };
    size_t old = 0;
    for (size_t added = 0; added < addedTracks_.size();) {
        const std::string_view path = pathIn(addedPathBytes_, addedTracks_[added]);
        // Settled paths that sort before the current added path are copied unchanged.
        while (old < tracks_.size() && pathIn(pathBytes_, tracks_[old]) < path) {
            append(pathIn(pathBytes_, tracks_[old]), tracks_[old]);
            ++old;
        }
        Track values = addedTracks_[added];
        // A settled entry with the same path is replaced, but its persistent ID survives when the
        // added one has none.
        if (old < tracks_.size() && pathIn(pathBytes_, tracks_[old]) == path) {
            if (values.persistentId.isNotFound()) values.persistentId = tracks_[old].persistentId;
            ++old;
        }
        // Further additions of the same path follow in arrival order; each takes over the track
        // ID, and the persistent ID only when it has one. Settled /a (5, P) with added /a (7,
        // none) then /a (9, Q) gives /a (9, Q); with /a (7, none) alone, /a (7, P).
        for (++added;
             added < addedTracks_.size() && pathIn(addedPathBytes_, addedTracks_[added]) == path;
             ++added) {
            values.trackId = addedTracks_[added].trackId;
            if (!addedTracks_[added].persistentId.isNotFound())
                values.persistentId = addedTracks_[added].persistentId;
        }
        append(path, values);
    }
    // Settled paths after the last added one are copied as they are.
    for (; old < tracks_.size(); ++old) append(pathIn(pathBytes_, tracks_[old]), tracks_[old]);
    merged.shrink_to_fit();
    bytes.shrink_to_fit();
    tracks_.swap(merged);
    pathBytes_.swap(bytes);
    // Swapping with empty temporaries gives the staging memory back instead of only clearing it.
    std::vector<Track>().swap(addedTracks_);
    std::string().swap(addedPathBytes_);
}

void TrackIndexStore::settlePositions() {
    // The stable sort keeps arrival order within one track ID, so the last arrival is the one left
    // in merged.
    std::stable_sort(addedPositions_.begin(), addedPositions_.end(),
                     [](const Position& a, const Position& b) { return a.trackId < b.trackId; });
    std::vector<Position> merged;
    merged.reserve(positions_.size() + addedPositions_.size());
    size_t old = 0;
    for (size_t added = 0; added < addedPositions_.size(); ++added) {
        const Position& entry = addedPositions_[added];
        while (old < positions_.size() && positions_[old].trackId < entry.trackId)
            merged.push_back(positions_[old++]);
        // A settled entry for the same ID is dropped in favour of the addition.
        if (old < positions_.size() && positions_[old].trackId == entry.trackId) ++old;
        if (!merged.empty() && merged.back().trackId == entry.trackId)
            merged.back() = entry;  // a later entry for the same track wins
        else
            merged.push_back(entry);
    }
    // Settled entries with IDs above every added one keep their order at the end.
    merged.insert(merged.end(), positions_.begin() + static_cast<std::ptrdiff_t>(old),
                  positions_.end());
    merged.shrink_to_fit();
    positions_.swap(merged);
    std::vector<Position>().swap(addedPositions_);
}

const TrackIndexStore::Track* TrackIndexStore::find(std::string_view path) const {
    // Uses the same byte-wise < on paths as the sort; the equality test then turns the insertion
    // point into a hit or a miss.
    const auto found = std::lower_bound(tracks_.begin(), tracks_.end(), path,
                                        [this](const Track& track, std::string_view key) {
                                            return pathIn(pathBytes_, track) < key;
                                        });
    return found != tracks_.end() && pathIn(pathBytes_, *found) == path ? &*found : nullptr;
}

std::optional<std::int32_t> TrackIndexStore::trackId(std::string_view path) const {
    const Track* track = find(path);
    return track ? std::optional<std::int32_t>(track->trackId) : std::nullopt;
}

std::optional<PersistentId> TrackIndexStore::persistentId(std::string_view path) const {
    const Track* track = find(path);
    if (!track || track->persistentId.isNotFound()) return std::nullopt;
    return track->persistentId;
}

std::optional<std::int32_t> TrackIndexStore::position(std::int32_t trackId) const {
    const auto found = std::lower_bound(
        positions_.begin(), positions_.end(), trackId,
        [](const Position& entry, std::int32_t key) { return entry.trackId < key; });
    return found != positions_.end() && found->trackId == trackId
               ? std::optional<std::int32_t>(found->position)
               : std::nullopt;
}

size_t TrackIndexStore::heapBytes() const {
    // Counts capacity, not size; each merge calls shrink_to_fit, which asks to trim capacity down
    // to size.
    return tracks_.capacity() * sizeof(Track) + pathBytes_.capacity() +
           positions_.capacity() * sizeof(Position);
}

}  // namespace kv::itunes
