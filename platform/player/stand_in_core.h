#pragma once
// Inside the stand-in player: the state every object of one player shares,
// and the object factory functions. Not part of the public interface.
//
// Lock: PlayerCore::mutex guards every field below it. Each interface call
// takes it once, for its whole length; objects never call each other while
// holding it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"

namespace kv::player {

struct FaultRule {
    std::string call;
    HRESULT result = kE_FAIL;
    int skip = 0;
    bool always = false;
};

struct PlayerCore {
    std::atomic<int> liveObjects{0};

    mutable std::mutex mutex;
    LibraryModel library;
    std::string version = "8.2.0.23";
    std::int32_t playerState = kPlayerStateStopped;
    std::int32_t currentTrackId = 0;     // 0: none
    std::int32_t currentPlaylistId = 0;  // 0: none
    bool miniPlayer = false;
    bool shuffle = false;
    std::int32_t songRepeat = kRepeatOff;
    std::vector<FaultRule> faults;
    bool recording = false;
    std::vector<std::string> calls;

    // Every call begins here (lock held): records it and answers an injected
    // failure, or S_OK.
    HRESULT enter(const std::string& call, const std::string& detail = std::string());
    // Writes the library file after a change.
    HRESULT commit();
    // The play state (player state, current track and playlist) is kept in
    // the file "Player State.txt" beside the library, so that every process
    // that opens this player's folder sees the same playback, as every
    // connection to a real player reaches the one running player. Read
    // before each use, written after each change; a missing or unreadable
    // file reads as stopped.
    void loadPlayState();
    void savePlayState();
    // The version gates of the player's features.
    bool versionAtLeast(int major, int minor, int patch) const;
};

// Factories of the stand-in's objects; each returns one new reference.
IiTunes* newApplication(std::shared_ptr<PlayerCore> core);
IITPlaylist* newPlaylist(std::shared_ptr<PlayerCore> core, std::int32_t playlistId);
IITTrack* newTrack(std::shared_ptr<PlayerCore> core, std::int32_t trackId, std::int32_t playlistId);

}  // namespace kv::player
