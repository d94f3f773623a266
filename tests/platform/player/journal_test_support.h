#pragma once
// Helpers of the tests of the player's media write journal: the journal
// files a folder holds, and the next opening of the player with what it
// says on its log.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/player/media_write_journal.h"
#include "platform/player/stand_in_player.h"

namespace kvtest {

inline std::size_t journalsIn(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().rfind(kv::player::kMediaJournalPrefix, 0) == 0;
    return count;
}

// Opens the player over `folder`, as the next start does; what it said on
// its log (standard error).
inline std::string openPlayerSaying(const std::string& folder) {
    ::testing::internal::CaptureStderr();
    const auto player = kv::player::StandInPlayer::open(folder);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(player);
    return said;
}

}  // namespace kvtest
