#pragma once
// Test helpers for talking to the installed stand-in player directly.
#include <gtest/gtest.h>

#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"

namespace kvtest {

// The calling thread's use of the object runtime, for the object's lifetime.
class ComThread {
public:
    ComThread() { kv::player::coInitialize(); }
    ~ComThread() { kv::player::coUninitialize(); }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
};

// A new application object of the installed player (the test fails when
// there is none).
inline kv::player::ComPtr<kv::player::IiTunes> connectToPlayer() {
    using namespace kv::player;
    void* raw = nullptr;
    EXPECT_EQ(coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw), kS_OK);
    return ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
}

// The track at `index` (from 1) of the installed player's library, through
// a new application object (the test fails when there is none).
inline kv::player::ComPtr<kv::player::IITTrack> libraryTrackAt(std::int32_t index) {
    using namespace kv::player;
    ComPtr<IiTunes> app = connectToPlayer();
    ComPtr<IITPlaylist> library;
    ComPtr<IITTrackCollection> tracks;
    ComPtr<IITTrack> track;
    if (!app) return track;
    EXPECT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
    if (library) {
        EXPECT_EQ(library->get_Tracks(tracks.put()), kS_OK);
    }
    if (tracks) {
        EXPECT_EQ(tracks->get_Item(index, track.put()), kS_OK);
    }
    return track;
}

}  // namespace kvtest
