#pragma once
// The fixture of the tests of the stand-in player's store: a library folder
// of two tracks that openings of the test and child players
// (kv_player_write_child, killed through KV_PLAYER_KILL_POINTS) share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/com_text.h"
#include "platform/player/library_file.h"
#include "platform/player/media_journal_entry.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace kv::player {

// One values record of an earlier player's change log, as that player wrote
// it: "KVCL", kind 2, the payload's size, its time, the payload's fields
// (the track's persistent id, and one text field: 10 the name, 11 the
// artist), and the sum.
inline std::string earlierPlayersValuesRecord(std::uint64_t persistentId, std::uint8_t textField,
                                              const std::string& text, std::uint64_t timeNs) {
    const auto littleEndian = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    const auto field = [&](std::uint8_t number, const std::string& bytes) {
        return std::string(1, static_cast<char>(number)) + littleEndian(bytes.size(), 4) + bytes;
    };
    const std::string payload = field(1, littleEndian(persistentId, 8)) + field(textField, text);
    std::string record = std::string("KVCL") + '\x02' + littleEndian(payload.size(), 4) +
                         littleEndian(timeNs, 8) + payload;
    return record + littleEndian(mediaJournalHash(record.data(), record.size()), 8);
}

// A library of two tracks: a FLAC file, whose values only the library holds
// (the player writes no tags into it), and an MP3 file, whose tags it
// writes.
constexpr std::int32_t kFlac = 1, kMp3 = 2;  // the tracks' positions in the library

class SharedLibrary : public ::testing::Test {
protected:
    SharedLibrary() {
        std::filesystem::create_directories(home.file("music"));
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 2.0);
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav, {"-c:a", "flac"}, path(kFlac)));
        EXPECT_TRUE(gnsdktest::runFfmpeg(
            wav,
            {"-metadata", "title=old name", "-metadata", "artist=old artist", "-c:a", "libmp3lame"},
            path(kMp3)));
        auto player = open();
        for (const std::int32_t track : {kFlac, kMp3}) {
            NewTrack added;
            added.location = path(track);
            added.name = "old name";
            added.artist = "old artist";
            ids.push_back(player->addTrack(added));
        }
    }

    std::string folder() const { return home.file("lib"); }
    std::string path(std::int32_t track) const {
        return home.file(track == kFlac ? "music/song.flac" : "music/song.mp3");
    }

    std::shared_ptr<StandInPlayer> open() {
        std::string error;
        auto player = StandInPlayer::open(folder(), &error);
        EXPECT_TRUE(player) << error;
        return player;
    }

    // Writes one field of the track through `player` and answers the read
    // that ends the set.
    static HRESULT write(const std::shared_ptr<StandInPlayer>& player, std::int32_t track,
                         const std::string& field, const std::string& value) {
        installComServer(player);
        ComPtr<IITTrack> object = kvtest::libraryTrackAt(track);
        installComServer(nullptr);
        return writeThrough(object.get(), field, value);
    }
    static HRESULT writeThrough(IITTrack* track, const std::string& field,
                                const std::string& value) {
        if (track == nullptr) return kE_POINTER;
        const ComText text = ComText::fromUtf8(value);
        EXPECT_EQ(field == "name" ? track->put_Name(text) : track->put_Artist(text), kS_OK);
        ComText read;
        return track->get_Name(&read);
    }

    // A child player that writes `field` and is killed at `killPoint`.
    void childWrites(std::int32_t track, const std::string& field, const std::string& value,
                     const std::string& killPoint) {
        setenv("KV_PLAYER_KILL_POINTS", killPoint.c_str(), 1);
        kvtest::ChildProcess child({KV_PLAYER_WRITE_CHILD, folder(), "--track",
                                    std::to_string(track), "--" + field, value});
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), -1) << "killed at " << killPoint;
    }

    // What a fresh opening holds of the track, what its library file says,
    // and (for the MP3) what the file says: all three agree on `name` and
    // `artist`.
    void expectEverywhere(std::int32_t track, const std::string& name, const std::string& artist) {
        {
            auto player = open();
            ASSERT_TRUE(player);
            const std::optional<StoredTrack> stored = player->track(idOf(track));
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->name.value_or(""), name) << "in the store";
            EXPECT_EQ(stored->artist.value_or(""), artist) << "in the store";
        }
        LibraryModel exported;
        std::string error;
        ASSERT_TRUE(exported.load(folder(), &error)) << error;
        const StoredTrack* inFile = exported.trackById(idOf(track));
        ASSERT_TRUE(inFile);
        EXPECT_EQ(inFile->name.value_or(""), name) << "in the library file";
        EXPECT_EQ(inFile->artist.value_or(""), artist) << "in the library file";
        if (track == kMp3) {
            auto tags = kvtest::probeTags(path(kMp3));
            EXPECT_EQ(tags["title"], name) << "in the file";
            EXPECT_EQ(tags["artist"], artist) << "in the file";
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.file("music")))
            EXPECT_NE(entry.path().extension(), ".kvwrite") << "a copy left: " << entry.path();
    }

    std::int32_t idOf(std::int32_t track) const { return ids.at(static_cast<size_t>(track - 1)); }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::vector<std::int32_t> ids;  // of the tracks, by position
};

}  // namespace kv::player
