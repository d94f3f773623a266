#pragma once
// TrackIndexStore: the track index's tables, kept compact because a library
// may hold hundreds of thousands of tracks: file path -> (track ID,
// persistent ID) in one array sorted by path, the paths' bytes in one
// buffer, and track ID -> position in a second sorted array.
//
// Entries come in through add* while a parse runs and are merged in by
// settle(), in the order they came: a later entry for the same path or
// track ID overwrites the earlier one, except that a track without a
// persistent ID keeps the one it had. Nothing is ever removed. Lookups see
// only settled entries. Not thread-safe: the index's lock guards it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/player/persistent_id.h"

namespace kv::itunes {

class TrackIndexStore {
public:
    // persistentId (0, 0): the track has none.
    void addTrack(std::string_view path, std::int32_t trackId, PersistentId persistentId);
    void addPosition(std::int32_t trackId, std::int32_t position);
    // Merges the entries added since the last settle.
    void settle();

    std::optional<std::int32_t> trackId(std::string_view path) const;
    std::optional<PersistentId> persistentId(std::string_view path) const;
    std::optional<std::int32_t> position(std::int32_t trackId) const;

    size_t trackCount() const { return tracks_.size(); }
    // The heap the settled tables take.
    size_t heapBytes() const;

private:
    struct Track {
        std::uint32_t pathOffset;
        std::uint32_t pathLength;
        std::int32_t trackId;
        PersistentId persistentId;
    };
    struct Position {
        std::int32_t trackId;
        std::int32_t position;
    };

    static std::string_view pathIn(const std::string& bytes, const Track& track) {
        return std::string_view(bytes).substr(track.pathOffset, track.pathLength);
    }
    const Track* find(std::string_view path) const;
    void settleTracks();
    void settlePositions();

    std::vector<Track> tracks_;  // sorted by path, one per path
    std::string pathBytes_;
    std::vector<Position> positions_;  // sorted by track ID, one per ID

    std::vector<Track> addedTracks_;  // in the order they came
    std::string addedPathBytes_;
    std::vector<Position> addedPositions_;
};

}  // namespace kv::itunes
