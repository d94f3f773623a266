// The QuickTime metadata reader: keys and values of MP4 items as the
// callbacks receive them, stop requests, malformed files, and the writer
// that writes nothing.
#include <gtest/gtest.h>

#include <thread>

#include "library/media/media_readers.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "library/quicktime/qt_text.h"
#include "tests/library/media/media_log.h"
#include "tests/library/quicktime/recording_callbacks.h"
#include "tests/platform/quicktime/mp4_fixture.h"
#include "tests/platform/quicktime/wav_fixture.h"
#include "tests/support/temp_home.h"

using namespace qttest;

namespace {

// Gives value as four big-endian bytes through the fixture's be32 appender, for data payloads
// built inline.
Bytes be32bytes(uint32_t value) {
    Bytes out;
    be32(out, value);
    return out;
}

// Passed through byte for byte, so the expected AlbumArt call compares it whole.
const Bytes kPng = bytes("\x89PNG-bytes");

// One item list that touches each value type the reader handles; the order of the atoms is the
// order of the expected calls, and the atoms marked skipped or too short leave no call.
Bytes allItems() {
    return cat({
        atom(kCopy + "alb", data(1, bytes("Album"))),
        atom(kCopy + "nam", data(1, bytes("Caf\xC3\xA9"))),  // UTF-8
        atom(kCopy + "ART", data(3, bytes("Caf\x8E"))),      // Mac Roman é
        atom(kCopy + "day", data(1, bytes("1999"))),
        atom(kCopy + "trk", data(1, bytes("7"))),
        atom("trkn", data(0, Bytes{0, 0, 0, 5, 0, 12, 0, 0})),  // track 5 of 12
        atom("gnre", data(0, u16be(1))),
        atom("gnre", data(0, u16be(126))),
        atom("gnre", data(0, u16be(0))),
        atom("gnre", data(0, u16be(127))),
        atom("tmpo", data(21, u16be(120))),              // 16-bit signed
        atom("rtng", data(21, Bytes{0xFF})),             // -1 in one byte
        atom("plID", data(22, be32bytes(0xFFFFFFF0u))),  // above 2^31
        atom("covr", cat({data(14, kPng), data(13, bytes("JFIF"))})),
        atom("flot", data(23, be32bytes(0))),   // skipped
        atom("bin ", data(0, Bytes{1, 2, 3})),  // skipped
        atom("odd ", data(99, Bytes{1})),       // skipped
        atom("----",
             cat({atom("name", cat({Bytes(4, 0), bytes("Mood\x8E")})), data(1, bytes("calm"))})),
        atom("gnre", data(0, Bytes{1})),  // too short
    });
}

class MetaReader : public ::testing::Test {
protected:
    // A failed write is only an EXPECT, so the test goes on and fails later at the read.
    std::string m4a(const std::string& name, const Bytes& file) {
        const std::string path = home.file(name);
        EXPECT_TRUE(kvtest::writeFile(path, std::string(file.begin(), file.end())));
        return path;
    }
    kvtest::TempHome home;
    mediatest::MediaLog log{home};
};

TEST_F(MetaReader, DeliversEveryItemUnderItsTrackRecordKey) {
    const std::string path = m4a("all.m4a", m4aWithItems(allItems()));
    CKivoroQTMeta reader;
    RecordingMeta callback;
    bool aborted = true;
    EXPECT_TRUE(reader.ReadMetaData(path, callback, nullptr, &aborted));
    EXPECT_FALSE(aborted);
    // The Mac Roman artist arrives as the same UTF-8 as the title; trkn gives only its track
    // number 5, not the count 12; genres 1 and 126 become names while 0 and 127 fall back to their
    // numbers; tmpo, rtng and plID have no key and keep their atom names; rtng's byte 0xFF reads
    // as signed -1 and plID's 0xFFFFFFF0 as unsigned 4294967280; the cover's two data atoms give
    // two AlbumArt calls, PNG then JPEG; the freeform name is converted like the Mac Roman artist.
    const std::vector<std::string> expected = {
        "AlbumTitle=Album",
        "TrackTitle=Caf\xC3\xA9",
        "TrackArtist=Caf\xC3\xA9",
        "Year=1999",
        "TrackNumber=7",
        "TrackNumber=5",
        "Genre=Blues",
        "Genre=Dance Hall",
        "Genre=0",
        "Genre=127",
        "tmpo=120",
        "rtng=-1",
        "plID=4294967280",
        "AlbumArt=image/png:" + std::string(kPng.begin(), kPng.end()),
        "AlbumArt=image/jpeg:JFIF",
        "Mood\xC3\xA9=calm",
    };
    EXPECT_EQ(callback.calls, expected);
    // Like the audio callbacks, these run on a thread other than the test's.
    for (const auto& thread : callback.threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(log.has(5, "CQuickTimeJob_ReadMetaData::runJob: ignoring METADATA_FLOAT"));
    EXPECT_TRUE(log.has(7, "CQuickTimeJob_ReadMetaData::getValue: kQTMetaDataTypeBinary size = 3"));
    EXPECT_TRUE(log.has(5, "CQuickTimeJob_ReadMetaData::runJob: ignoring metadata with type 99"));
    EXPECT_TRUE(log.has(3, "CQuickTimeJob_ReadMetaData::getValue: unknown genre number 127"));
    EXPECT_TRUE(log.has(6, "unable to find key for atom \"tmpo\""));
    EXPECT_TRUE(log.has(7,
                        "getKey: atom \"\xC2\xA9"
                        "alb\", key \"AlbumTitle\""));
}

// Text items that JUCE's own check lets through (an overlong NUL, a
// surrogate) or that end inside a character are dropped, each with a log
// line; the items around them still arrive.
TEST_F(MetaReader, TextThatIsNotStrictUtf8IsDropped) {
    const std::string path =
        m4a("bad_text.m4a", m4aWithItems(cat({
                                atom(kCopy + "nam", data(1, bytes("ab\xC0\x80"))),
                                atom(kCopy + "ART", data(1, bytes("\xED\xA0\x80"))),
                                atom(kCopy + "alb", data(1, bytes("Album"))),
                                atom(kCopy + "gen", data(1, bytes("Trip\xE2\x82"))),
                            })));
    CKivoroQTMeta reader;
    RecordingMeta callback;
    bool aborted = true;
    // The return value is left unchecked; the test is only about which items get through.
    reader.ReadMetaData(path, callback, nullptr, &aborted);
    EXPECT_EQ(callback.calls, std::vector<std::string>{"AlbumTitle=Album"});
    EXPECT_TRUE(log.has(3, "CQuickTimeJob_ReadMetaData::getValue: metadata text is not UTF-8"));
}

// genreName gives null for 0 and 127, the bounds the expected calls above rely on to fall back to
// the number. The key lookup is reached by upper-case COVR and lower-case art, while the files
// spell the atoms covr and ART; an atom with no entry, like tmpo, gives null.
TEST(MetaText, GenreListAndKeyTable) {
    EXPECT_STREQ(kvqt::genreName(1), "Blues");
    EXPECT_STREQ(kvqt::genreName(41), "AlternRock");
    EXPECT_STREQ(kvqt::genreName(68), "Psychadelic");
    EXPECT_STREQ(kvqt::genreName(86), "Bebob");
    EXPECT_STREQ(kvqt::genreName(124), "A capella");
    EXPECT_STREQ(kvqt::genreName(126), "Dance Hall");
    EXPECT_EQ(kvqt::genreName(0), nullptr);
    EXPECT_EQ(kvqt::genreName(127), nullptr);
    EXPECT_STREQ(kvqt::_aacAtomToKey(juce::String::fromUTF8("\xC2\xA9"
                                                            "art")),
                 "TrackArtist");
    EXPECT_STREQ(kvqt::_aacAtomToKey("COVR"), "AlbumArt");
    EXPECT_EQ(kvqt::_aacAtomToKey("tmpo"), nullptr);
}

// stop = {1, success} makes the second call set abort, so exactly two calls are recorded;
// ReadMetaData returns the callback's success either way and sets aborted. The log line checked at
// the end comes from the run that stops with success false.
TEST_F(MetaReader, StopRequestEndsTheWalk) {
    const std::string path = m4a("stop.m4a", m4aWithItems(allItems()));
    CKivoroQTMeta reader;
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        RecordingMeta callback;
        callback.stop = {1, success};
        bool aborted = false;
        EXPECT_EQ(reader.ReadMetaData(path, callback, nullptr, &aborted), success);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(callback.calls.size(), 2u);
    }
    EXPECT_TRUE(log.has(5, "ReceiveStringData callback asked us to abort (success: no)"));
}

// cut holds a sound gnre 2 and then a trkn with empty data: only the genre arrives and the read
// still succeeds. pastEnd has an atom header appended after the whole file whose size field claims
// 4096 bytes though only its 8 header bytes exist; the title before it still arrives.
TEST_F(MetaReader, MalformedFilesDeliverWhatIsSoundWithoutCrashing) {
    Bytes cut = m4aWithItems(cat({atom("gnre", data(0, u16be(2))), atom("trkn", data(0, {}))}));
    Bytes pastEnd = m4aWithItems(atom(kCopy + "nam", data(1, bytes("ok"))));
    pastEnd.insert(pastEnd.end() - 0,
                   {0, 0, 0x10, 0, 'x', 'x', 'x', 'x'});  // trailing atom past EOF
    CKivoroQTMeta reader;
    RecordingMeta first;
    EXPECT_TRUE(reader.ReadMetaData(m4a("cut.m4a", cut), first, nullptr, nullptr));
    EXPECT_EQ(first.calls, (std::vector<std::string>{"Genre=Classic Rock"}));
    RecordingMeta second;
    EXPECT_TRUE(reader.ReadMetaData(m4a("past.m4a", pastEnd), second, nullptr, nullptr));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"TrackTitle=ok"}));
}

// The write creates a job, logged at level 7, yet answers false, and the file's bytes stay exactly
// as they were written.
TEST_F(MetaReader, WriteAnswersFalseAndLeavesTheFileAlone) {
    const Bytes file = m4aWithItems(allItems());
    const std::string path = m4a("keep.m4a", file);
    CKivoroQTMeta reader;
    juce::StringPairArray values;
    values.set("TrackTitle", "New");
    EXPECT_FALSE(reader.WriteMetaData(path, values));
    EXPECT_EQ(kvtest::readFile(path), std::string(file.begin(), file.end()));
    EXPECT_TRUE(
        log.has(7, "CKivoroQTMeta::StartWriteMetaData: WriteMetaData job(" + path + ") created"));
}

// installReaders makes the QuickTime readers reachable through the shared managers; the upper-case
// .M4A extension still reaches the metadata reader, and genre 19 resolves to Techno. The
// three-frame WAV takes one fill: format, one audio block, ended.
TEST_F(MetaReader, ManagersReachTheInstalledReaders) {
    kv::quicktime::installReaders();
    const std::string path = m4a("Song.M4A", m4aWithItems(atom("gnre", data(0, u16be(19)))));
    RecordingMeta meta;
    EXPECT_TRUE(kv::media::metaDataManager().ReadMetaData(path, meta, nullptr, nullptr));
    EXPECT_EQ(meta.calls, (std::vector<std::string>{"Genre=Techno"}));

    const std::string wav = home.file("tone.wav");
    ASSERT_TRUE(writeWav(wav, 11025, 2, 3));
    RecordingAudio audio;
    EXPECT_TRUE(kv::media::audioDataManager().ReadAudioData(wav, audio, nullptr, nullptr));
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"format 11025 16 2", "audio", "ended"}));
}

}  // namespace
