// The reader managers: dispatch by extension, and the answer while a
// reader behind them is missing.
#include <gtest/gtest.h>

#include <string>

#include "library/media/kivoro_audio_data_mgr.h"
#include "library/media/kivoro_meta_data_mgr.h"
#include "library/media/media_readers.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/library/media/media_log.h"
#include "tests/support/temp_home.h"

namespace {

// A reader that records what reaches it and answers as told.
class RecordingMetaReader : public KivoroMetaData {
public:
    // Counts the call and keeps the path and context it was given, then copies setAborted into the
    // caller's flag and answers with result. It never calls the callback, so a nonzero callback
    // count in a test could only come from the manager itself.
    bool ReadMetaData(const juce::String& path, Callback_ReadMetaData&, void* context,
                      bool* aborted) override {
        ++reads;
        lastPath = path;
        lastContext = context;
        // The flag pointer may be null, as in the refusal test, so it is written only when one is
        // given.
        if (aborted) *aborted = setAborted;
        return result;
    }
    // Keeps the path and the values, so a test can see that a write reached this reader with the
    // caller's data.
    bool WriteMetaData(const juce::String& path, const juce::StringPairArray& values) override {
        ++writes;
        lastPath = path;
        lastValues = values;
        return result;
    }
    int reads = 0;
    int writes = 0;
    juce::String lastPath;
    void* lastContext = nullptr;
    juce::StringPairArray lastValues;
    // Both default to a successful read: true, with the flag cleared. The routed cases check this
    // against a flag that starts true.
    bool result = true;
    bool setAborted = false;
};

// Always sets the flag and answers false. A test can then tell this reader's answer apart from the
// audio manager's own false when no reader is installed, which leaves the flag alone.
class RecordingAudioReader : public KivoroAudioData {
public:
    bool ReadAudioData(const juce::String& path, Callback_ReadAudioData&, void* context,
                       bool* aborted) override {
        ++reads;
        lastPath = path;
        lastContext = context;
        if (aborted) *aborted = true;
        return false;
    }
    int reads = 0;
    juce::String lastPath;
    void* lastContext = nullptr;
};

// Counts every callback it receives. The recording readers never call it, so the tests expect
// zero.
class NoMetaCallback : public Callback_ReadMetaData {
public:
    void ReceiveStringData(void*, const juce::String&, const juce::String&, bool&, bool&) override {
        ++calls;
    }
    void ReceiveImageData(void*, const juce::String&, const void*, int, const juce::String&, bool&,
                          bool&) override {
        ++calls;
    }
    int calls = 0;
};

// Does the same counting for the three audio callbacks.
class NoAudioCallback : public Callback_ReadAudioData {
public:
    void ReceivePCMFormat(void*, int, int, int, bool&, bool&) override { ++calls; }
    void ReceivePCMAudio(void*, const void*, int, bool&, bool&) override { ++calls; }
    void ReceivePCMEnded(void*, bool&, bool&) override { ++calls; }
    int calls = 0;
};

// The reader a path should reach, or refused when the manager must answer false without calling
// either reader.
enum class Route { id3, quickTime, refused };

struct RouteCase {
    const char* name;
    const char* path;
    Route route;
};

// Each case builds its own manager and readers inside the test body; the fixture only supplies the
// home.
class MetaDispatchTest : public ::testing::TestWithParam<RouteCase> {
protected:
    kvtest::TempHome home;  // the refusal is logged
};

TEST_P(MetaDispatchTest, ReadsAndWritesGoByExtension) {
    RecordingMetaReader id3;
    RecordingMetaReader quickTime;
    // The first reader is taken by reference and the second by pointer. Later tests show that the
    // second may be absent and can be installed afterwards.
    KivoroMetaDataMgr manager(id3, &quickTime);
    NoMetaCallback callback;
    int context = 0;
    // Starting the flag at true lets one check cover both outcomes: a routed read must clear it
    // through the reader, and a refused read must leave it true.
    bool aborted = true;
    const bool read = manager.ReadMetaData(GetParam().path, callback, &context, &aborted);
    juce::StringPairArray values;
    // One value is enough to confirm, in the id3 case, that the written values arrive unchanged.
    values.set("TrackTitle", "x");
    const bool written = manager.WriteMetaData(GetParam().path, values);

    switch (GetParam().route) {
        case Route::id3:
            EXPECT_EQ(id3.reads, 1);
            EXPECT_EQ(id3.writes, 1);
            EXPECT_EQ(quickTime.reads + quickTime.writes, 0);
            EXPECT_EQ(id3.lastContext, &context);
            EXPECT_EQ(id3.lastValues["TrackTitle"], "x");
            break;
        case Route::quickTime:
            EXPECT_EQ(quickTime.reads, 1);
            EXPECT_EQ(quickTime.writes, 1);
            EXPECT_EQ(id3.reads + id3.writes, 0);
            EXPECT_EQ(quickTime.lastPath, GetParam().path);
            break;
        case Route::refused:
            EXPECT_FALSE(read);
            EXPECT_FALSE(written);
            EXPECT_EQ(id3.reads + id3.writes + quickTime.reads + quickTime.writes, 0);
            EXPECT_TRUE(aborted) << "the caller's flag is not touched";
            break;
    }
    if (GetParam().route != Route::refused) {
        EXPECT_TRUE(read);
        EXPECT_FALSE(aborted) << "the reader's flag reaches the caller";
        EXPECT_TRUE(written);
    }
    // Neither recording reader calls the callback, so zero here shows that the manager does not
    // call it either, on any route.
    EXPECT_EQ(callback.calls, 0);
}

// The rows show how matching works. The extension is compared without regard to case, and only the
// part after the last dot of the file name counts, so "song.mp3.wav" is refused. A dot in a folder
// name, or a name without any dot, gives no extension at all.
INSTANTIATE_TEST_SUITE_P(
    Paths, MetaDispatchTest,
    ::testing::Values(RouteCase{"mixed_case_mp3", "/music/a/Song.Mp3", Route::id3},
                      RouteCase{"upper_mp3", "/music/SONG.MP3", Route::id3},
                      RouteCase{"upper_m4a", "/music/Song.M4A", Route::quickTime},
                      RouteCase{"aac", "/music/song.aac", Route::quickTime},
                      RouteCase{"mp4", "/music/song.mp4", Route::quickTime},
                      RouteCase{"mp3_then_wav", "/music/song.mp3.wav", Route::refused},
                      RouteCase{"no_extension", "/music/song", Route::refused},
                      RouteCase{"name_is_mp3", "mp3", Route::refused},
                      RouteCase{"ending_without_dot", "/music/songmp3", Route::refused},
                      RouteCase{"folder_with_dot", "/music/a.mp3/song", Route::refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetaDispatch, RefusalIsLoggedWithTheExtension) {
    kvtest::TempHome home;
    // The log is set up after the home exists, because its constructor points the all-users folder
    // at that home before the log file is opened.
    mediatest::MediaLog log(home);
    RecordingMetaReader id3;
    KivoroMetaDataMgr manager(id3);
    NoMetaCallback callback;
    // Null context and flag pointers are accepted on the refusal path.
    EXPECT_FALSE(manager.ReadMetaData("/music/song.mp3.wav", callback, nullptr, nullptr));
    // The dot here sits in a folder name, so the logged extension is empty.
    EXPECT_FALSE(manager.WriteMetaData("/music/a.b/song", juce::StringPairArray()));
    EXPECT_TRUE(log.has(utl::kLogNotice,
                        "KivoroMetaDataMgr::ReadMetaData: unknown file extension: \".wav\""));
    EXPECT_TRUE(log.has(utl::kLogNotice,
                        "KivoroMetaDataMgr::WriteMetaData: unknown file extension: \"\""));
}

// The extension runs from the last dot after the last forward or back slash and includes the dot.
// A trailing dot alone gives ".", and a path whose last dot is in a folder gives "".
TEST(MetaDispatch, ExtensionInTheMessage) {
    EXPECT_EQ(KivoroMetaDataMgr::extensionOf("/music/song.mp3.wav"), ".wav");
    EXPECT_EQ(KivoroMetaDataMgr::extensionOf("/music/song"), "");
    EXPECT_EQ(KivoroMetaDataMgr::extensionOf("/music/a.b/song"), "");
    EXPECT_EQ(KivoroMetaDataMgr::extensionOf("C:\\music\\a.b\\song"), "");
    EXPECT_EQ(KivoroMetaDataMgr::extensionOf("song."), ".");
}

// Without the second reader, reads and writes of an m4a path answer false and leave the flag as it
// was, for both starting values. Neither falls back to the id3 reader.
TEST(MetaDispatch, MissingQuickTimeReaderAnswersFalseWithoutTouchingTheFlag) {
    kvtest::TempHome home;
    RecordingMetaReader id3;
    KivoroMetaDataMgr manager(id3);
    NoMetaCallback callback;
    for (bool initial : {false, true}) {
        bool aborted = initial;
        EXPECT_FALSE(manager.ReadMetaData("/music/song.m4a", callback, nullptr, &aborted));
        EXPECT_EQ(aborted, initial);
    }
    EXPECT_FALSE(manager.WriteMetaData("/music/song.m4a", juce::StringPairArray()));
    EXPECT_EQ(callback.calls, 0);
    EXPECT_EQ(id3.reads + id3.writes, 0);

    RecordingMetaReader quickTime;
    // Installing the reader afterwards makes the same path succeed on the same manager.
    manager.setQuickTimeReader(&quickTime);
    bool aborted = false;
    EXPECT_TRUE(manager.ReadMetaData("/music/song.m4a", callback, nullptr, &aborted));
    EXPECT_EQ(quickTime.reads, 1);
}

// The audio manager has no extension rules. Without a reader it answers false and leaves the flag
// alone; with one, every path goes to it, even a path with no extension.
TEST(AudioDispatch, EveryFileGoesToTheQuickTimeReader) {
    kvtest::TempHome home;
    NoAudioCallback callback;
    KivoroAudioDataMgr missing;
    bool aborted = false;
    EXPECT_FALSE(missing.ReadAudioData("/music/song.mp3", callback, nullptr, &aborted));
    // Here false is the manager's own answer; a reader would have set the flag.
    EXPECT_FALSE(aborted);
    EXPECT_EQ(callback.calls, 0);

    RecordingAudioReader quickTime;
    KivoroAudioDataMgr manager(&quickTime);
    int context = 0;
    for (const char* path : {"/music/song.mp3", "/music/song.m4a", "/music/song.wav", "noext"}) {
        aborted = false;
        EXPECT_FALSE(manager.ReadAudioData(path, callback, &context, &aborted));
        // This true comes from RecordingAudioReader, which proves that the reader's flag reaches
        // the caller.
        EXPECT_TRUE(aborted);
        EXPECT_EQ(quickTime.lastPath, path);
        EXPECT_EQ(quickTime.lastContext, &context);
    }
    // One call for each of the four paths.
    EXPECT_EQ(quickTime.reads, 4);
}

// The process-wide pair: MP3 files reach the real ID3 reader; the QuickTime
// readers answer only once installed.
TEST(ProcessWideReaders, ServeTheWholeProgram) {
    kvtest::TempHome home;
    using namespace id3test;
    const std::string path = home.file("song.mp3");
    // Writes a file holding a tag with one TIT2 text frame whose text is "Title"; the real ID3
    // reader should report it under its own key.
    ASSERT_TRUE(writeBytes(path, makeTag(3, frame23("TIT2", latin1Text("Title")), 8)));
    // Gathers each reported key and value as "key=value;", so the whole sequence can be compared
    // at once.
    class Titles : public NoMetaCallback {
    public:
        void ReceiveStringData(void*, const juce::String& key, const juce::String& value, bool&,
                               bool&) override {
            seen += key + "=" + value + ";";
        }
        juce::String seen;
    } callback;
    // The flag starts true so that the check below shows the real reader clears it.
    bool aborted = true;
    EXPECT_TRUE(kv::media::metaDataManager().ReadMetaData(path, callback, nullptr, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(callback.seen, "TrackTitle=Title;");

    // Before any reader is installed, the process-wide manager refuses m4a paths.
    EXPECT_FALSE(kv::media::metaDataManager().ReadMetaData(home.file("a.m4a"), callback, nullptr,
                                                           &aborted));
    RecordingMetaReader quickTime;
    RecordingAudioReader audio;
    // The audio reader is passed first and the metadata reader second.
    kv::media::installQuickTimeReaders(&audio, &quickTime);
    EXPECT_TRUE(kv::media::metaDataManager().ReadMetaData(home.file("a.m4a"), callback, nullptr,
                                                          &aborted));
    NoAudioCallback audioCallback;
    // The mp3 path also goes to the audio reader, since audio reads ignore the extension. Its
    // false answer is not checked.
    kv::media::audioDataManager().ReadAudioData(path, audioCallback, nullptr, &aborted);
    EXPECT_EQ(audio.reads, 1);
    // The managers are process-wide, and these readers live on this test's stack, so they are
    // uninstalled before they go out of scope.
    kv::media::installQuickTimeReaders(nullptr, nullptr);
    EXPECT_FALSE(kv::media::metaDataManager().ReadMetaData(home.file("a.m4a"), callback, nullptr,
                                                           &aborted));
    EXPECT_EQ(quickTime.reads, 1) << "an uninstalled reader is not called";
}

}  // namespace
