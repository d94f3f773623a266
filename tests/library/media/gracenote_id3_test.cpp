// The ID3 reader and writer: the values delivered, their order and form,
// the album-artist precedence, the stop contract, and writing records.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/id3/id3.h"
#include "library/media/byte_text.h"
#include "library/media/kivoro_gracenote_id3.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/library/media/media_log.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;
using Values = std::vector<std::pair<std::string, std::string>>;

// Records every value; can be told to stop at the n-th one.
class RecordingCallback : public Callback_ReadMetaData {
public:
    // Checks that the reader cleared abort and success before this call, then keeps the context,
    // the key, the value turned back into bytes and the value as given; when this value's
    // zero-based index equals stopAt it sets abort and reports successOnStop, so stopAt 3 ends the
    // read at the fourth value.
    void ReceiveStringData(void* context, const juce::String& key, const juce::String& value,
                           bool& abort, bool& success) override {
        EXPECT_FALSE(abort) << "cleared before the call";
        EXPECT_FALSE(success) << "cleared before the call";
        contexts.push_back(context);
        values.emplace_back(key.toStdString(), kv::media::charTextToBytes(value));
        texts.push_back(value);
        if (int(values.size()) - 1 == stopAt) {
            abort = true;
            success = successOnStop;
        }
    }
    // Images are only counted, so a test can assert that a tag without pictures delivers none.
    void ReceiveImageData(void*, const juce::String&, const void*, int, const juce::String&, bool&,
                          bool&) override {
        ++images;
    }
    Values values;
    std::vector<juce::String> texts;
    std::vector<void*> contexts;
    int images = 0;
    // -1 never equals a zero-based index, so by default the read runs to its end.
    int stopAt = -1;
    bool successOnStop = false;
};

// Only a UFID with this owner yields a TUID row; a UFID with any other owner yields nothing.
const std::string kOwner = ID3_UFID_OWNER;
const std::string kRead = "CKivoroGracenoteID3::ReadMetaData: ";
const std::string kWrite = "CKivoroGracenoteID3::WriteMetaData: ";

// The file descriptors this process holds open.
int openFileCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Every row, in delivery order, as the full fixtures hold them.
Values fullValues(const std::string& title) {
    // Frames holding two numbers become two rows: TRCK "3/12" gives TrackNumber 3 and TrackCount
    // 12, TPOS "1/2" gives DiskNumber 1 and DisksInSet 2; TYER "2004-05-01" keeps only 2004, and
    // the UFID's trailing 0 is dropped.
    return {{"TrackTitle", title}, {"TrackArtist", "Artist"}, {"AlbumTitle", "Album"},
            {"AlbumArtist", "Band"}, {"Year", "2004"}, {"RelYear", "1969"},
            {"TrackNumber", "3"}, {"TrackCount", "12"}, {"Genre", "(17)"},
            {"TUID", "TUI-42"}, {"DiskNumber", "1"}, {"DisksInSet", "2"},
            {"Composer", "Composer"}};
}

// The full fixture's frames, stored in another order than the one of delivery.
Bytes fullFrames(const std::string& title) {
    // Stored in an order unlike the delivery order, so a match with fullValues shows the reader
    // delivers in its own fixed order rather than file order.
    return cat({
        frame23("TCOM", latin1Text("Composer")),                       // composer
        frame23("TPOS", latin1Text("1/2")),                            // part of set
        frame23("UFID", cat({str(kOwner), {0}, str("TUI-42"), {0}})),   // service id
        frame23("TCON", latin1Text("(17)")),                           // genre, as stored
        frame23("TRCK", latin1Text("3/12")),                           // track
        frame23("TORY", latin1Text("1969")),                           // original year
        frame23("TYER", latin1Text("2004-05-01")),                     // year
        frame23("TPE2", latin1Text("Band")),                           // album artist
        frame23("TALB", latin1Text("Album")),                          // album
        frame23("TPE1", latin1Text("Artist")),                         // artist
        frame23("TIT2", latin1Text(title)),                            // title
    });
}

Bytes txxx(const std::string& description, const std::string& value) {
    // A Latin-1 TXXX body: encoding byte 0, the description, a 0 separator, then the value.
    return frame23("TXXX", cat({{0}, str(description), {0}, str(value)}));
}

class GracenoteId3Test : public ::testing::Test {
protected:
    std::string path() const { return home.file("song.mp3"); }
    // Writes the bytes to song.mp3 and reads them with the fixture's context, so callbacks can be
    // checked for it.
    bool read(const Bytes& file, RecordingCallback& callback, bool* aborted = nullptr) {
        EXPECT_TRUE(writeBytes(path(), file));
        return reader.ReadMetaData(path(), callback, &context, aborted);
    }
    Values readValues(const Bytes& file) {
        RecordingCallback callback;
        // Starts true so the check below proves a complete read clears it.
        bool aborted = true;
        EXPECT_TRUE(read(file, callback, &aborted));
        EXPECT_FALSE(aborted);
        return callback.values;
    }

    kvtest::TempHome home;
    mediatest::MediaLog log{home};
    CKivoroGracenoteID3 reader;
    // Only its address matters: it is the context handed to ReadMetaData.
    int context = 0;
};

TEST_F(GracenoteId3Test, DeliversTheRowsInTheirOrder) {
    const Bytes frames = fullFrames("Title");
    RecordingCallback callback;
    bool aborted = true;
    ASSERT_TRUE(read(makeTag(3, frames, 32), callback, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(callback.values, fullValues("Title"));
    // The context pointer reaches every call unchanged.
    for (void* c : callback.contexts) EXPECT_EQ(c, &context);
    EXPECT_EQ(callback.images, 0);
}

struct ArtistCase {
    const char* name;
    Bytes frames;
    const char* albumArtist;  // nullptr: not delivered
};


class AlbumArtistTest : public GracenoteId3Test, public ::testing::WithParamInterface<ArtistCase> {};

// Whichever frames supply an album artist, at most one AlbumArtist row may come out.
TEST_P(AlbumArtistTest, FollowsThePrecedence) {
    const Values values = readValues(makeTag(3, GetParam().frames, 8));
    const std::string* found = nullptr;
    int count = 0;
    for (const auto& [key, value] : values) {
        if (key == "AlbumArtist") {
            found = &value;
            ++count;
        }
    }
    if (GetParam().albumArtist == nullptr) {
        EXPECT_EQ(count, 0);
    } else {
        ASSERT_EQ(count, 1);
        EXPECT_EQ(*found, GetParam().albumArtist);
    }
}

// Precedence runs TXXX ALBUMARTIST, then TXXX ALBUM ARTIST, then TPE2; descriptions compare with
// case, the last of two equal descriptions wins, and a TXXX with an unknown encoding byte is
// passed over.
INSTANTIATE_TEST_SUITE_P(
    Frames, AlbumArtistTest,
    ::testing::Values(
        ArtistCase{"all_three",
                   cat({frame23("TPE2", latin1Text("Band")), txxx("ALBUM ARTIST", "Foo"),
                        txxx("ALBUMARTIST", "Gn")}),
                   "Gn"},
        ArtistCase{"spaced_over_band",
                   cat({txxx("ALBUM ARTIST", "Foo"), frame23("TPE2", latin1Text("Band"))}), "Foo"},
        ArtistCase{"band_alone", frame23("TPE2", latin1Text("Band")), "Band"},
        ArtistCase{"lower_case_ignored",
                   cat({txxx("albumartist", "no"), frame23("TPE2", latin1Text("Band"))}), "Band"},
        ArtistCase{"last_of_equal_descriptions",
                   cat({txxx("ALBUMARTIST", "first"), txxx("ALBUMARTIST", "last")}), "last"},
        ArtistCase{"invalid_txxx_skipped",
                   cat({frame23("TXXX", {0x05, 'x'}), txxx("ALBUMARTIST", "Gn")}), "Gn"},
        ArtistCase{"none", frame23("TIT2", latin1Text("t")), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* id;
    const char* text;
    Values expected;
};

class NumberRowTest : public GracenoteId3Test, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberRowTest, DeliversDecimalText) {
    // Each case holds a single frame, so the expected rows are all it may yield.
    EXPECT_EQ(readValues(makeTag(3, frame23(GetParam().id, latin1Text(GetParam().text)), 4)),
              GetParam().expected);
}

// A count without a number gives TrackNumber 0, an empty TRCK gives no row, and "2004-05-01" gives
// Year 2004 while "abc" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberRowTest,
    ::testing::Values(NumberCase{"track", "TRCK", "7", {{"TrackNumber", "7"}}},
                      NumberCase{"track_count", "TRCK", "7/12",
                                 {{"TrackNumber", "7"}, {"TrackCount", "12"}}},
                      NumberCase{"count_only", "TRCK", "/12",
                                 {{"TrackNumber", "0"}, {"TrackCount", "12"}}},
                      NumberCase{"empty_track", "TRCK", "", {}},
                      NumberCase{"disk", "TPOS", "2", {{"DiskNumber", "2"}}},
                      NumberCase{"year_date", "TYER", "2004-05-01", {{"Year", "2004"}}},
                      NumberCase{"year_letters", "TYER", "abc", {{"Year", "0"}}},
                      NumberCase{"original_year", "TORY", "1969", {{"RelYear", "1969"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xE9 is é in Latin-1; it arrives as its UTF-8 bytes C3 A9, one juce character per byte, so
// "Café" has length 5, and charTextToBytes in the callback turns such text back into those bytes.
TEST_F(GracenoteId3Test, TextsArriveOneCharacterPerUtf8Byte) {
    RecordingCallback callback;
    ASSERT_TRUE(read(makeTag(3, frame23("TIT2", {0x00, 'C', 'a', 'f', 0xE9}), 4), callback));
    ASSERT_EQ(callback.texts.size(), 1u);
    const juce::String& title = callback.texts[0];
    ASSERT_EQ(title.length(), 5);
    EXPECT_EQ(title[3], juce::juce_wchar(0xC3));
    EXPECT_EQ(title[4], juce::juce_wchar(0xA9));
}

// A UFID with a foreign owner gives nothing, and the identifier ends at its first 0 byte, so
// "ab\0cd" gives "ab".
TEST_F(GracenoteId3Test, UfidRules) {
    EXPECT_EQ(readValues(makeTag(3, frame23("UFID", cat({str("http://other"), {0}, str("x")})), 4)),
              Values{});
    EXPECT_EQ(readValues(makeTag(3, frame23("UFID", cat({str(kOwner), {0}, str("abc")})), 4)),
              (Values{{"TUID", "abc"}}));
    EXPECT_EQ(readValues(makeTag(3, frame23("UFID", cat({str(kOwner), {0}, str("ab"), {0},
                                                        str("cd")})), 4)),
              (Values{{"TUID", "ab"}}));
}

TEST_F(GracenoteId3Test, EmptyTextFrameIsAnEmptyValue) {
    const Bytes frames = cat({
        frame23("TIT2", {0x00}),                  // encoding byte only
        frame23("TPE1", latin1Text("Artist")),    // still read
    });
    // A text frame holding only its encoding byte yields an empty title, and the frames after it
    // are still read.
    EXPECT_EQ(readValues(makeTag(3, frames, 4)),
              (Values{{"TrackTitle", ""}, {"TrackArtist", "Artist"}}));
}

TEST_F(GracenoteId3Test, FilesWithoutTagOrFileAtAll) {
    RecordingCallback callback;
    bool aborted = true;
    // A file without an ID3 tag still counts as read: true, no rows, aborted cleared and a debug
    // line.
    EXPECT_TRUE(read(cat({str("RIFF"), zeros(40)}), callback, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(callback.values.empty());
    EXPECT_TRUE(log.has(utl::kLogDebug, kRead + "\"" + path() + "\" has no metadata"));

    const std::string missing = home.file("missing.mp3");
    // A missing file answers false and is logged as an error; the context may be null.
    EXPECT_FALSE(reader.ReadMetaData(missing, callback, nullptr, &aborted));
    EXPECT_TRUE(log.has(utl::kLogErr, kRead + "error opening \"" + missing + "\""));

    // A broken frame value ends the read with false after what came before.
    EXPECT_FALSE(read(makeTag(3, cat({frame23("TIT2", latin1Text("t")),
                                      frame23("TPE1", {0x02, 'x'})}), 4),
                      callback));
    // Rows delivered before the TPE1 frame with encoding byte 2 stay with the callback.
    EXPECT_EQ(callback.values, (Values{{"TrackTitle", "t"}}));
    EXPECT_TRUE(log.has(utl::kLogErr, kRead + "error (9103000f) reading lead performer frame: \"" +
                                          path() + "\": \"Unsupported functionality (0x00000F)\"."));

    // A tag that cannot be read at all.
    EXPECT_FALSE(read(cat({str("ID3"), {3, 0, 0}, {0, 0, 0x80, 0}}), callback));
    EXPECT_TRUE(log.has(utl::kLogErr, "error (91030101) reading tag from file \"" + path() +
                                          "\": \"Invalid ID3 tag or frame header (0x000101)\"."));
}

TEST_F(GracenoteId3Test, InvalidUserTextFrameIsSkippedWithANotice) {
    EXPECT_EQ(readValues(makeTag(3, cat({frame23("TXXX", {0x05, 'x'}),
                                         txxx("ALBUMARTIST", "Gn")}), 4)),
              (Values{{"AlbumArtist", "Gn"}}));
    // The notice names the skipped frame by its index in the tag, here 0.
    EXPECT_TRUE(log.has(utl::kLogNotice, kRead + "skipping invalid frame 0"));
}

struct StopCase {
    const char* name;
    int stopAt;
    bool success;
};

class StopTest : public GracenoteId3Test, public ::testing::WithParamInterface<StopCase> {};

// Whatever the callback answers, aborted is set, the return is the callback's success, exactly
// stopAt + 1 rows arrive and no file descriptor is left open.
TEST_P(StopTest, CallbackEndsTheRead) {
    const Bytes frames = cat({frame23("TIT2", latin1Text("Title")),
                              frame23("TPE1", latin1Text("Artist")),
                              frame23("TRCK", latin1Text("1/9"))});
    RecordingCallback callback;
    callback.stopAt = GetParam().stopAt;
    callback.successOnStop = GetParam().success;
    bool aborted = false;
    // Taken before the read, so a descriptor left open would raise the count afterwards.
    const int openBefore = openFileCount();
    EXPECT_EQ(read(makeTag(3, frames, 4), callback, &aborted), GetParam().success);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(int(callback.values.size()), GetParam().stopAt + 1);
    EXPECT_EQ(openFileCount(), openBefore) << "the file was closed";
}

// track_count stops at index 3: TRCK "1/9" yields both TrackNumber and TrackCount, and the stop
// falls on TrackCount.
INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         ::testing::Values(StopCase{"first_with_success", 0, true},
                                           StopCase{"first_without_success", 0, false},
                                           StopCase{"track_count", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GracenoteId3Test, NullAbortedFlagIsAllowed) {
    RecordingCallback callback;
    callback.stopAt = 0;
    callback.successOnStop = true;
    // With a null aborted pointer the read still ends at the stop and answers the callback's
    // success.
    EXPECT_TRUE(read(makeTag(3, frame23("TIT2", latin1Text("t")), 4), callback, nullptr));
    EXPECT_EQ(callback.values.size(), 1u);
}

// ---- the writer ----

class WriterTest : public GracenoteId3Test {
protected:
    // Each writer test checks that these bytes stay at the file's end, untouched by the tag
    // written before them.
    Bytes audio = str("\xFF\xFB\x90\x64 audio frames follow");
};

TEST_F(WriterTest, WritesARecordIntoAnUntaggedFileAndReadsItBack) {
    ASSERT_TRUE(writeBytes(path(), audio));
    juce::StringPairArray record;
    record.set("TrackTitle", juce::String::fromUTF8("Caf\xC3\xA9"));
    record.set("TrackArtist", "Artist");
    record.set("AlbumTitle", "Album");
    record.set("AlbumArtist", "Band");
    record.set("TrackNumber", "3");
    record.set("TrackCount", "12");
    record.set("Genre", "(17)");
    record.set("Year", "2004");
    record.set("RelYear", "1969");
    record.set("TUID", "TUI-42");
    record.set("DiskNumber", "1");
    record.set("DisksInSet", "2");
    record.set("Composer", "Composer");
    ASSERT_TRUE(reader.WriteMetaData(path(), record));

    const Bytes file = readBytes(path());
    // Byte 3 of an ID3v2 header is its major version.
    EXPECT_EQ(file[3], 3) << "a new ID3v2.3 tag";
    EXPECT_EQ(Bytes(file.end() - audio.size(), file.end()), audio);
    EXPECT_EQ(readValues(file), fullValues("Caf\xC3\xA9"));
    // The stored identifier ends with its 0 byte.
    OpenTag tag;
    ASSERT_EQ(tag.open(path()), 0u);
    unsigned char* id = nullptr;
    size_t count = 0;
    ASSERT_EQ(id3_get_unique_file_id(tag.tag, &id, &count), 0u);
    // Reading drops this 0, as the "TUI-42" in fullValues shows.
    EXPECT_EQ(Bytes(id, id + count), cat({str("TUI-42"), {0}}));
    // The buffer id3_get_unique_file_id hands back is released here with epal_free.
    epal_free(id);
}

TEST_F(WriterTest, SetterFailureLeavesTheFileUnchanged) {
    const Bytes original = cat({makeTag(3, frame23("TIT2", latin1Text("Old")), 64), audio});
    ASSERT_TRUE(writeBytes(path(), original));
    juce::StringPairArray record;
    record.set("TrackTitle", "New");
    record.set("TrackNumber", "100");
    // TrackNumber 100 is refused by its setter; the title set before it is not written either,
    // since the file stays byte for byte the same.
    EXPECT_FALSE(reader.WriteMetaData(path(), record));
    EXPECT_EQ(readBytes(path()), original);
    EXPECT_TRUE(log.has(utl::kLogErr,
                        "error (91030004) setting track number/count to \"100\" of \"\": "
                        "\"Invalid argument (0x000004)\"."));
}

TEST_F(WriterTest, RecordWithoutKnownKeys) {
    juce::StringPairArray record;
    record.set("Filename", "/music/song.mp3");
    const Bytes tagged = cat({makeTag(3, frame23("TIT2", latin1Text("Old")), 64), audio});
    ASSERT_TRUE(writeBytes(path(), tagged));
    // With a tag present, a record of unknown keys only logs a warning and answers true without
    // changing a byte.
    EXPECT_TRUE(reader.WriteMetaData(path(), record));
    EXPECT_EQ(readBytes(path()), tagged);
    EXPECT_TRUE(log.has(utl::kLogWarning, kWrite + "unknown tag: \"Filename\""));
    EXPECT_TRUE(log.has(utl::kLogDebug, kWrite + "writing metadata to \"" + path() + "\""));

    ASSERT_TRUE(writeBytes(path(), audio));
    EXPECT_FALSE(reader.WriteMetaData(path(), record)) << "the empty new tag answers not found";
    EXPECT_EQ(readBytes(path()), audio);
    // On an untagged file the same record fails, and the file keeps its bytes.
    EXPECT_TRUE(log.has(utl::kLogErr, "error (91030002) writing id3 tags  to \"" + path() +
                                          "\": \"Item not found (0x000002)\"."));
}

TEST_F(WriterTest, KeysCompareWithCaseAndReplaceEveryOldFrame) {
    const Bytes frames = cat({frame23("TIT2", latin1Text("one")),
                              frame23("TIT2", latin1Text("two")),
                              frame23("TRCK", latin1Text("5"))});
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 16), audio})));
    juce::StringPairArray record;
    record.set("TrackTitle", "three");
    record.set("tracknumber", "9");  // a key of its own, and not one the writer knows
    ASSERT_TRUE(reader.WriteMetaData(path(), record));
    // Both old TIT2 frames give way to one "three", while TRCK 5 stays because the lower-case key
    // was not applied.
    EXPECT_EQ(readValues(readBytes(path())),
              (Values{{"TrackTitle", "three"}, {"TrackNumber", "5"}}));
}

TEST_F(WriterTest, CompressedFramesAreWrittenBackWithZlib) {
    const Bytes body = latin1Text(std::string(400, 'c'));
    const Bytes packed = deflate(body);
    // A v2.3 compressed frame: the stored size counts the 4-byte decompressed size plus the zlib
    // data, and 0x80 in the second flag byte marks compression.
    const Bytes compressed = cat({
        str("TCOM"),                            // id
        be32(uint32_t(4 + packed.size())),      // size as stored
        {0x00, 0x80},                           // flags: compressed
        be32(uint32_t(body.size())),            // decompressed size
        packed,                                 // zlib data
    });
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, compressed, 0), audio})));
    juce::StringPairArray record;
    record.set("TrackTitle", "Title");
    ASSERT_TRUE(reader.WriteMetaData(path(), record));
    const Bytes file = readBytes(path());
    EXPECT_EQ(Bytes(file.end() - audio.size(), file.end()), audio);
    // The composer frame, not named in the record, reads back whole after the rewrite.
    EXPECT_EQ(readValues(file),
              (Values{{"TrackTitle", "Title"}, {"Composer", std::string(400, 'c')}}));
}

// A title change on a tag that holds a frame the library cannot read keeps
// every other value; the read says that part of the tag was not read.
TEST_F(WriterTest, TitleChangeAfterAnUnreadableFrameKeepsEveryOtherValue) {
    const Bytes broken = cat({
        str("TaLB"),          // id with a lower-case letter
        be32(6),              // size
        {0x00, 0x00},         // flags
        latin1Text("Album"),  // data
    });
    // The frames after the broken one are not read, but they stay.
    const Bytes readable =
        cat({frame23("TIT2", latin1Text("Old")), frame23("TPE1", latin1Text("Artist"))});
    const Bytes rest =
        cat({broken, frame23("TRCK", latin1Text("3/12")), frame23("TCON", latin1Text("(17)"))});
    const Bytes frames = cat({readable, rest});
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 32), audio})));
    EXPECT_EQ(readValues(readBytes(path())),
              (Values{{"TrackTitle", "Old"}, {"TrackArtist", "Artist"}}));
    // The byte count is rest.size() + 32: the unread frames plus the 32 extra bytes given to
    // makeTag.
    EXPECT_TRUE(log.has(utl::kLogNotice, kRead + "\"" + path() + "\": 0 frames and " +
                                             std::to_string(rest.size() + 32) +
                                             " bytes of the tag could not be read; they are kept "
                                             "as stored"));

    juce::StringPairArray record;
    record.set("TrackTitle", "New");
    ASSERT_TRUE(reader.WriteMetaData(path(), record));
    const Bytes file = readBytes(path());
    EXPECT_EQ(Bytes(file.end() - audio.size(), file.end()), audio);
    // The unread frames survive in the new file as one unchanged run of bytes.
    EXPECT_NE(std::search(file.begin(), file.end(), rest.begin(), rest.end()), file.end());
    EXPECT_EQ(readValues(file), (Values{{"TrackTitle", "New"}, {"TrackArtist", "Artist"}}));
}

// Several threads read different files at once, each with its own result.
TEST_F(GracenoteId3Test, ThreadsReadDifferentFilesAtOnce) {
    constexpr int kThreads = 8;
    for (int t = 0; t < kThreads; ++t) {
        // Odd threads read the full fixture and must succeed; even ones read a TPE1 with encoding
        // byte 2 and must fail, so results mixed up between threads would show.
        const Bytes file = t % 2 ? makeTag(3, fullFrames("Title " + std::to_string(t)), 16)
                                 : makeTag(3, frame23("TPE1", {0x02, 'x'}), 16);  // fails
        ASSERT_TRUE(writeBytes(home.file("t" + std::to_string(t) + ".mp3"), file));
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own reader and writes only wrong[t]; fifty rounds give successful
        // and failing reads many chances to overlap.
        threads.emplace_back([&, t] {
            CKivoroGracenoteID3 own;
            for (int round = 0; round < 50; ++round) {
                RecordingCallback callback;
                bool aborted = false;
                const bool ok = own.ReadMetaData(home.file("t" + std::to_string(t) + ".mp3"),
                                                 callback, nullptr, &aborted);
                const bool expected = t % 2 == 1;
                if (ok != expected) ++wrong[t];
                if (expected && callback.values != fullValues("Title " + std::to_string(t))) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// MP3 files where users keep them: deep folders with long names, and names
// with characters beyond U+FFFF. Written by ffmpeg, read and written here.
TEST(GracenoteId3Paths, FilesAtLongPathsAndWithEmojiNamesAreReadAndWritten) {
    kvtest::TempHome home;
    mediatest::MediaLog log{home};
    const auto logText = [&home] {
        return kvtest::readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log");
    };
    // Folder names of 120 and 100 bytes plus a long middle folder; with the 60-byte file name the
    // first path passes 400 bytes.
    const std::string deep = home.path() + "/" + std::string(120, 'F') + "/" +
                             "The Complete Recordings of a Band With a Very Long Name (Remastered "
                             "Deluxe Edition, Disc 1 of 12)/" +
                             std::string(100, 'g');
    const std::string emoji = "\xF0\x9F\x8E\xB5 Song \xF0\x9F\x98\x80";  // U+1F3B5, U+1F600
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"path of 400 bytes", deep + "/" + std::string(60, 'h') + ".mp3"},
        {"emoji name", home.path() + "/" + emoji + ".mp3"},
        {"emoji folder and long path", deep + "/\xF0\x9F\x8E\xB8 Guitar/" + emoji + ".mp3"},
    };
    ASSERT_GT(cases[0].path.size(), 400u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(std::filesystem::path(c.path).parent_path());
        ASSERT_EQ(gnsdktest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                         "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                                         "libmp3lame", "-metadata", "title=Long Way Home",
                                         "-metadata", "artist=Walker", "-metadata",
                                         "album=Roads", "-metadata", "track=4", c.path}),
                  0);
        // Built with fromUTF8 so each four-byte emoji becomes one character beyond U+FFFF rather
        // than one character per byte.
        const juce::String file = juce::String::fromUTF8(c.path.c_str());
        CKivoroGracenoteID3 reader;
        RecordingCallback read;
        bool aborted = true;
        const bool wasRead = reader.ReadMetaData(file, read, nullptr, &aborted);
        EXPECT_TRUE(wasRead) << logText();
        // Without a read, the write and reread below would fail for the same cause, so the case is
        // left after one failure.
        if (!wasRead) continue;
        EXPECT_FALSE(aborted);
        // Only these four rows arrive, in delivery order, from the tags ffmpeg wrote.
        EXPECT_EQ(read.values, (Values{{"TrackTitle", "Long Way Home"},
                                       {"TrackArtist", "Walker"},
                                       {"AlbumTitle", "Roads"},
                                       {"TrackNumber", "4"}}));

        juce::StringPairArray record;
        record.set("TrackTitle", "Longer Way Home");
        ASSERT_TRUE(reader.WriteMetaData(file, record)) << logText();
        RecordingCallback again;
        ASSERT_TRUE(reader.ReadMetaData(file, again, nullptr, &aborted));
        ASSERT_FALSE(again.values.empty());
        // The new title comes back as the first row.
        EXPECT_EQ(again.values[0], (std::pair<std::string, std::string>{"TrackTitle",
                                                                         "Longer Way Home"}));
    }
}

TEST(ByteText, RoundTripsEveryByte) {
    std::string bytes;
    // Every byte value but 0.
    for (int b = 1; b < 256; ++b) bytes.push_back(char(b));
    const juce::String text = kv::media::bytesToCharText(bytes.data(), bytes.size());
    EXPECT_EQ(text.length(), 255);
    // Each byte becomes the character of the same code, so 0xFF ends up at index 254.
    EXPECT_EQ(text[254], juce::juce_wchar(0xFF));
    EXPECT_EQ(kv::media::charTextToBytes(text), bytes);
}

}  // namespace
