#pragma once
// Helpers of the tests of the player's media write journal: the journal
// entries a library folder holds (noted in its store, or in the journal
// files of earlier players), an opening's journal kept in the store as the
// player keeps it, and the next opening of the player with what it says on
// its log.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/player/file_identity.h"
#include "platform/player/store/library_store.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/stand_in_player.h"
#include "platform/player/store_journal_keeper.h"

namespace kvtest {

// Journal entries of writes in place that `folder` holds: noted in its
// store and not ended, and in journal files an earlier player left.
inline std::size_t journalsIn(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().rfind(kv::player::kMediaJournalPrefix, 0) == 0;
    std::string error;
    if (std::filesystem::exists(folder + "/" + kv::player::kLibraryStoreName))
        if (auto store = kv::player::LibraryStore::attach(folder, &error))
            for (const kv::player::MediaWriteIntent& note : store->mediaWrites())
                count += !note.journal.empty();
    return count;
}

// An opening's media write journal, kept in the store of `folder` as the
// player keeps it: each write through it is noted before the file is
// touched, and its note ended as the player ends it once the write is over,
// but for a write whose torn tag could not be put back.
class StoreJournal {
public:
    explicit StoreJournal(const std::string& folder)
        : store_(kv::player::LibraryStore::open(folder, nullptr, nullptr)),
          keeper_(*store_, lock_),
          journal_(keeper_) {}

    kv::player::HRESULT write(const kv::player::StoredTrack& track,
                              const kv::player::MediaWrite& write, std::string* reason = nullptr,
                              kv::player::FileIdentity* written = nullptr) {
        next();
        const kv::player::HRESULT answer =
            kv::player::writeMediaFile(track, write, reason, &journal_, written);
        if (!journal_.refusedLast()) endNote();
        return answer;
    }
    // The journal, for the next write (of a track the library does not hold).
    kv::player::MediaWriteJournal& next() {
        keeper_.beginWrite(0, kv::player::FileIdentity{}, {});
        return journal_;
    }
    // The last write is over: its note ends, as the player ends it with the
    // values written.
    void endNote() {
        if (keeper_.noteId() == 0) return;
        std::lock_guard<std::mutex> lock(lock_);
        store_->abandonMediaWrite(keeper_.noteId());
    }
    kv::player::MediaWriteJournal& journal() { return journal_; }
    kv::player::LibraryStore& store() { return *store_; }

private:
    std::unique_ptr<kv::player::LibraryStore> store_;
    std::mutex lock_;
    kv::player::StoreJournalKeeper keeper_;
    kv::player::MediaWriteJournal journal_;
};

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
