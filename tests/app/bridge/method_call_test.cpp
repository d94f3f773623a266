// KivoroXpcomMethodCall with a recording application: every method of the
// table, its answers and errors, page data files, the player's release on
// every path, and the pending cover-art call.
#include <gtest/gtest.h>

#include <thread>

#include "app/json/json_array.h"
#include "app/json/json_parser.h"
#include "tests/app/bridge/bridge_fakes.h"
#include "tests/app/json/page_log.h"

namespace kvtest {
namespace {

// Calls KivoroXpcomMethodCall::handleMethodCall directly, with RecordingServices as the
// application. The app data folder is placed under the log's home folder, so data files stay
// inside the test's folder.
class MethodCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_.appDataFolder = juce::File(juce::String::fromUTF8(log_.home().path().c_str()))
                                      .getChildFile("appdata");
    }

    // Runs one call whose value is the given JSON object text; returns the
    // answers sent.
    std::vector<std::string> call(const char* name, const char* id, const char* value = "{}") {
        // Records are cleared first, so the answers returned belong to this call only.
        services_.clearRecords();
        JSONObject parsed, object;
        // The value text is parsed as JSON, and the call receives the object found under
        // JSONParser::RESULT.
        EXPECT_EQ(JSONParser::parse(value, parsed), 0) << value;
        EXPECT_TRUE(parsed.getObject(JSONParser::RESULT, object)) << value;
        KivoroXpcomMethodCall::handleMethodCall(name, id, object);
        return services_.responses();
    }
    // Data methods keep their files two fixed folder levels below the app data folder.
    juce::File dataFolder() const {
        return services_.appDataFolder.getChildFile("KivoroWorks").getChildFile("uiData");
    }

    PageLog log_;
    RecordingServices services_;
};

using Answers = std::vector<std::string>;

// Answers are compared as exact text, spacing and key order included.
TEST_F(MethodCallTest, GetVersionAnswersTheVersionObject) {
    EXPECT_EQ(call("getVersion", "v1"),
              Answers{R"({ "name": "getVersion", "id": "v1", "value": { "fileVersion": "1.0.0.1",)"
                      R"( "buildDate": "Mon Sep 22 15:55:49 PDT 2008" } })"});
}

// In mini player mode, a record of the mode follows the answer.
TEST_F(MethodCallTest, GetVersionInMiniPlayerModeAlsoSendsTheMode) {
    services_.miniPlayerMode = true;
    const auto answers = call("getVersion", "v1");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], "miniPlayerMode true");
}

// The tab preference is reported in the page's spelling, languagePreference is reported under
// "language", and every boolean left unset comes back false.
TEST_F(MethodCallTest, GetPreferencesReportsTheTabInThePagesSpelling) {
    services_.stringPreferences["defaultTab"] = "PipeCleanupTab";
    services_.stringPreferences["languagePreference"] = "de-AT";
    services_.boolPreferences["normalizeAnd"] = true;
    services_.boolPreferences["hideTips"] = true;
    EXPECT_EQ(call("getPreferences", "p"),
              Answers{R"({ "name": "getPreferences", "id": "p", "value": { "defaultTab": "PipeCleanUpTab",)"
                      R"( "language": "de-AT", "normalizeFeaturing": false, "normalizeAnd": true,)"
                      R"( "normalizeAlbumTitle": false, "tagSinglesWithOriginalAlbumYear": false,)"
                      R"( "autoApplySureResults": false, "continuousAutoClean": false,)"
                      R"( "emailNotifications": false, "hideTips": true } })"});
}

// The value object is passed to the application after being written out again, with normalised
// spacing. The answer carries no value.
TEST_F(MethodCallTest, SetPreferencesHandsTheValueToTheApplication) {
    EXPECT_EQ(call("setPreferences", "s", R"({"hideTips": true, "language": "fr"})"),
              Answers{R"({ "name": "setPreferences", "id": "s" })"});
    EXPECT_EQ(services_.pagePreferences,
              std::vector<std::string>{R"({ "hideTips": true, "language": "fr" })"});
}

// An unknown method sends nothing and is logged with its quoted name and its id.
TEST_F(MethodCallTest, AnUnknownMethodIsLoggedAndNotAnswered) {
    EXPECT_TRUE(call("formatDisk", "9").empty());
    EXPECT_TRUE(log_.contains(
        "KivoroXpcomMethodCall::handleMethodCall: received an unknown UI method call: 'formatDisk', 9"))
        << log_.text();
}

// An empty id still runs the method; only the answer is skipped.
TEST_F(MethodCallTest, ACallWithoutIdRunsButIsNotAnswered) {
    EXPECT_TRUE(call("storeData", "", R"({"name": "silent", "value": "kept"})").empty());
    EXPECT_EQ(dataFolder().getChildFile("silent").loadFileAsString(), "kept");
}

TEST_F(MethodCallTest, StoredDataLoadsBackAndClears) {
    EXPECT_EQ(call("storeData", "1", R"({"name": "layout", "value": "{\"cols\": 3} \u00e9"})"),
              Answers{R"({ "id": "1", "name": "layout", "value": "OK" })"});
    EXPECT_EQ(call("loadData", "2", R"({"name": "layout"})"),
              Answers{"{ \"id\": \"2\", \"name\": \"layout\", \"value\": \"{\\\"cols\\\": 3} \xc3\xa9\" }"});
    // Storing an empty text removes the value.
    EXPECT_EQ(call("storeData", "3", R"({"name": "layout", "value": ""})"),
              Answers{R"({ "id": "3", "name": "layout", "value": "OK" })"});
    // The file is removed, not left empty.
    EXPECT_FALSE(dataFolder().getChildFile("layout").exists());
    EXPECT_EQ(call("loadData", "4", R"({"name": "layout"})"),
              Answers{R"({ "name": "loadData", "id": "4", "error": { "name": "loadDataError",)"
                      R"( "message": "error loading data for name: layout" } })"});
    EXPECT_TRUE(log_.contains("KivoroXpcomMethodCall::_loadData: error reading value of layout from "))
        << log_.text();
    // Clearing a name that was never stored still answers OK.
    EXPECT_EQ(call("clearData", "5", R"({"name": "neverStored"})"),
              Answers{R"({ "id": "5", "name": "neverStored", "value": "OK" })"});
}

// The shorter second value must leave no tail of the first one, so a store replaces the whole
// file.
TEST_F(MethodCallTest, StoringReplacesTheWholeEarlierValue) {
    call("storeData", "1", R"({"name": "n", "value": "a long first value"})");
    call("storeData", "2", R"({"name": "n", "value": "short"})");
    EXPECT_EQ(call("loadData", "3", R"({"name": "n"})"),
              Answers{R"({ "id": "3", "name": "n", "value": "short" })"});
}

// Each data method answers a missing name with an emptyName error, and the error's "name" key
// holds the method.
TEST_F(MethodCallTest, AMissingDataNameIsAnError) {
    for (const char* method : {"storeData", "loadData", "clearData"})
        EXPECT_EQ(call(method, "e", R"({"value": "v"})"),
                  Answers{std::string(R"({ "name": ")") + method +
                          R"(", "id": "e", "error": { "name": "emptyName", "message": "missing data name" } })"})
            << method;
}

// Data names become file names; names that could leave the data folder or
// hide a file are refused, and nothing is written outside the folder.
struct UnsafeName {
    // The first field only labels the generated test; the second is placed in the call's JSON text
    // as it stands.
    const char* name;
    const char* json;  // the JSON text of the name
    friend void PrintTo(const UnsafeName& c, std::ostream* os) { *os << c.name; }
};

class UnsafeDataNameTest : public MethodCallTest, public ::testing::WithParamInterface<UnsafeName> {};

// For each unsafe name, all three data methods answer with their own error, and the refusal is
// logged.
TEST_P(UnsafeDataNameTest, IsRefusedByEveryDataMethod) {
    const juce::String name = GetParam().json;
    const auto store = call("storeData", "1",
                            ("{\"name\": " + name + ", \"value\": \"x\"}").toRawUTF8());
    ASSERT_EQ(store.size(), 1u);
    EXPECT_NE(store[0].find("\"storeDataError\""), std::string::npos) << store[0];
    const auto load = call("loadData", "2", ("{\"name\": " + name + "}").toRawUTF8());
    ASSERT_EQ(load.size(), 1u);
    EXPECT_NE(load[0].find("\"loadDataError\""), std::string::npos) << load[0];
    const auto clear = call("clearData", "3", ("{\"name\": " + name + "}").toRawUTF8());
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_NE(clear[0].find("\"clearDataError\""), std::string::npos) << clear[0];
    EXPECT_TRUE(log_.contains("refusing data name")) << log_.text();

    // Nothing landed beside or above the data folder.
    juce::Array<juce::File> files;
    // The search is recursive and matches "*", so hidden entries and anything outside the data
    // folder are found too. Only the data folder and its parent may exist.
    services_.appDataFolder.findChildFiles(files, juce::File::findFilesAndDirectories, true, "*");
    for (const auto& f : files)
        EXPECT_TRUE(f == dataFolder() || f == dataFolder().getParentDirectory())
            << f.getFullPathName();
}

// Besides slashes and backslashes, ".." anywhere in a name, a lone dot and a leading dot are
// refused. The nul case decodes to a NUL followed by climbing path parts, and it is refused as
// well.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeDataNameTest,
    ::testing::Values(UnsafeName{"slash", R"("../../escape")"},
                      UnsafeName{"inner_slash", R"("a/b")"},
                      UnsafeName{"backslash", R"("a\\b")"},
                      UnsafeName{"parent", R"("..")"},
                      UnsafeName{"dots_inside", R"("a..b")"},
                      UnsafeName{"dot", R"(".")"},
                      UnsafeName{"hidden", R"(".profile")"},
                      UnsafeName{"nul", R"("safe\u0000/../../escape")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dot inside, a leading tilde, a space and non-ASCII UTF-8 all pass the check and the store.
// Each file appears directly inside the data folder.
TEST_F(MethodCallTest, OrdinaryNamesWithDotsAndTildesAreFine) {
    for (const char* name : {"prefs.json", "~home", "a b", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_TRUE(KivoroXpcomMethodCall::isSafeDataName(name)) << name;
        EXPECT_TRUE(KivoroXpcomMethodCall::_storeData(name, "v")) << name;
        // Joined by hand: getChildFile would take "~home" for the home folder.
        const juce::File stored(dataFolder().getFullPathName() + "/" + juce::String::fromUTF8(name));
        EXPECT_TRUE(stored.existsAsFile()) << name;
    }
}

// A plain file where the app data folder belongs makes creating the folder fail, so storing
// returns false and logs.
TEST_F(MethodCallTest, AFolderThatCannotBeCreatedIsLoggedAndStoringFails) {
    services_.appDataFolder.replaceWithText("a file where the folder belongs");
    EXPECT_FALSE(KivoroXpcomMethodCall::_storeData("n", "v"));
    EXPECT_TRUE(log_.contains("KivoroXpcomMethodCall::_getDataStoreDir: error creating directory: "))
        << log_.text();
    // Tried again on the next use, which succeeds once the way is clear.
    services_.appDataFolder.deleteFile();
    // The failure is not remembered, so once the file is gone the next store creates the folder.
    EXPECT_TRUE(KivoroXpcomMethodCall::_storeData("n", "v"));
}

// "playAudio" and friends, each case with the player's state and what the
// page hears; every path must have released its player.
struct AudioCase {
    const char* name;
    const char* method;
    const char* value;
    // These fields map onto the fake player's connected, playing, operationsSucceed and
    // currentTrackReadable. current is the file it reports, calls is the exact sequence of player
    // calls expected, and answerTail is what follows the id.
    bool connected, playing, succeed, readable;
    const char* current;
    std::vector<std::string> calls;
    const char* answerTail;  // the answer after "id": ...
    friend void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }
};

class AudioTest : public MethodCallTest, public ::testing::WithParamInterface<AudioCase> {};

// The answer is assembled from the method name, the id "a" and the case's tail, then compared as
// exact text.
TEST_P(AudioTest, AnswersAndReleasesThePlayer) {
    const AudioCase& c = GetParam();
    services_.player.connected = c.connected;
    services_.player.playing = c.playing;
    services_.player.operationsSucceed = c.succeed;
    services_.player.currentTrackReadable = c.readable;
    services_.player.currentFile = c.current;
    const auto answers = call(c.method, "a", c.value);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0],
              std::string("{ \"name\": \"") + c.method + "\", \"id\": \"a\"" + c.answerTail + " }");
    EXPECT_EQ(services_.player.calls, c.calls);
    // The fake's open count must return to zero on every path, whether it succeeds or fails.
    EXPECT_EQ(services_.player.open, 0) << "a player was not released";
}

// The error tail shared by every failing playAudio case.
const char* kPlayFailed = R"(, "error": { "name": "playAudioFailed", "message": "_playAudio() failed" })";

// Without tracks, with an empty array or with a non-array value, playAudio resumes with Play.
// Otherwise only the first trackId is played, and while the player is playing, the current media
// is read first. The same file, or a current track that cannot be read, fails with no PlayFile.
// Without a connected player no calls are made; isAudioPlaying then answers false rather than an
// error.
INSTANTIATE_TEST_SUITE_P(
    Player, AudioTest,
    ::testing::Values(
        AudioCase{"play_resumes_without_tracks", "playAudio", "{}", true, false, true, true, "",
                  {"Play"}, ""},
        AudioCase{"play_resumes_with_empty_tracks", "playAudio", R"({"tracks": []})", true, false,
                  true, true, "", {"Play"}, ""},
        AudioCase{"play_with_tracks_of_the_wrong_type_resumes", "playAudio",
                  R"({"tracks": "/m/a.mp3"})", true, false, true, true, "", {"Play"}, ""},
        AudioCase{"play_a_file_while_stopped", "playAudio",
                  R"({"tracks": [{"trackId": "/m/a.mp3"}, {"trackId": "/m/b.mp3"}]})", true, false,
                  true, true, "", {"isPlaying", "PlayFile /m/a.mp3"}, ""},
        AudioCase{"play_another_file_while_playing", "playAudio",
                  R"({"tracks": [{"trackId": "/m/a.mp3"}]})", true, true, true, true, "/m/z.mp3",
                  {"isPlaying", "GetCurrentMediaInfo", "PlayFile /m/a.mp3"}, ""},
        AudioCase{"play_the_file_already_playing", "playAudio",
                  R"({"tracks": [{"trackId": "/m/a.mp3"}]})", true, true, true, true, "/m/a.mp3",
                  {"isPlaying", "GetCurrentMediaInfo"}, kPlayFailed},
        AudioCase{"play_when_the_current_track_is_unreadable", "playAudio",
                  R"({"tracks": [{"trackId": "/m/a.mp3"}]})", true, true, true, false, "",
                  {"isPlaying", "GetCurrentMediaInfo"}, kPlayFailed},
        AudioCase{"play_failing", "playAudio", R"({"tracks": [{"trackId": "/m/a.mp3"}]})", true,
                  false, false, true, "", {"isPlaying", "PlayFile /m/a.mp3"}, kPlayFailed},
        AudioCase{"play_without_player", "playAudio", "{}", false, false, true, true, "", {},
                  kPlayFailed},
        AudioCase{"stop", "stopAudio", "{}", true, true, true, true, "", {"Stop"}, ""},
        AudioCase{"stop_failing", "stopAudio", "{}", true, true, false, true, "", {"Stop"},
                  R"(, "error": { "name": "stopAudioFailed", "message": "_stopAudio() failed" })"},
        AudioCase{"stop_without_player", "stopAudio", "{}", false, true, true, true, "", {},
                  R"(, "error": { "name": "stopAudioFailed", "message": "_stopAudio() failed" })"},
        AudioCase{"pause", "pauseAudio", "{}", true, true, true, true, "", {"Pause"}, ""},
        AudioCase{"pause_without_player", "pauseAudio", "{}", false, true, true, true, "", {},
                  R"(, "error": { "name": "pauseAudioFailed", "message": "_pauseAudio() failed" })"},
        AudioCase{"is_playing", "isAudioPlaying", "{}", true, true, true, true, "", {"isPlaying"},
                  R"(, "value": true)"},
        AudioCase{"is_not_playing", "isAudioPlaying", "{}", true, false, true, true, "",
                  {"isPlaying"}, R"(, "value": false)"},
        AudioCase{"is_playing_without_player", "isAudioPlaying", "{}", false, true, true, true, "",
                  {}, R"(, "value": false)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each cover-art call starts a library import and sends no answer. The later id replaces the
// earlier one, so the single response carries "second".
TEST_F(MethodCallTest, CoverArtCallIsAnsweredLaterOnceAndOnlyTheLastId) {
    EXPECT_TRUE(call("getAlbumsMissingCoverArt", "first").empty());
    EXPECT_TRUE(call("getAlbumsMissingCoverArt", "second").empty());
    EXPECT_EQ(services_.libraryImports, 2);

    JSONArray albums;
    JSONObject album;
    album.putString("albumId", "k1");
    albums.addObject(album);
    KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(albums);
    EXPECT_EQ(services_.responses(),
              Answers{R"({ "name": "getAlbumsMissingCoverArt", "id": "second", "value": [ { "albumId": "k1" } ] })"});

    KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(albums);  // no call pending now
    // The count stays at one: with nothing pending, the second response sends nothing.
    EXPECT_EQ(services_.responses().size(), 1u);
    EXPECT_TRUE(log_.contains("sendAlbumsMissingCoverArtResponse: called without method name."))
        << log_.text();
}

// Without an id the import still runs, but the later response has no id to answer and only logs.
TEST_F(MethodCallTest, ACoverArtCallWithoutIdIsNeverAnswered) {
    EXPECT_TRUE(call("getAlbumsMissingCoverArt", "").empty());
    EXPECT_EQ(services_.libraryImports, 1);  // the import still runs
    KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(JSONArray());
    EXPECT_TRUE(services_.responses().empty());
    EXPECT_TRUE(log_.contains("sendAlbumsMissingCoverArtResponse: called without method id."))
        << log_.text();
}

// The album-art controller answers from its own thread while the page may
// ask again on the main thread; the pending call is never torn.
TEST_F(MethodCallTest, CoverArtAnswersFromAnotherThreadStayWhole) {
    // Responses from another thread race handleMethodCall on this one. Each answer that goes out
    // must parse, name the method and carry an id from this loop, never a mix of two calls.
    constexpr int kRounds = 200;
    std::thread controller([] {
        JSONArray none;
        for (int i = 0; i < kRounds; ++i)
            KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(none);
    });
    JSONObject empty;
    for (int i = 0; i < kRounds; ++i)
        KivoroXpcomMethodCall::handleMethodCall("getAlbumsMissingCoverArt",
                                                juce::String("id") + juce::String(i), empty);
    controller.join();
    // The number of answers is not checked, because it depends on how the two threads interleave.
    for (const auto& answer : services_.responses()) {
        JSONObject parsed, object;
        ASSERT_EQ(JSONParser::parse(answer, parsed), 0) << answer;
        ASSERT_TRUE(parsed.getObject(JSONParser::RESULT, object));
        EXPECT_EQ(object.getString("name"), "getAlbumsMissingCoverArt") << answer;
        EXPECT_TRUE(object.getString("id").startsWith("id")) << answer;
    }
}

}  // namespace
}  // namespace kvtest
