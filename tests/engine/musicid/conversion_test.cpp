// Converting the SDK's album answers into album results, the input-tag
// hand-over and the fingerprint feed, against a small fake SDK whose data
// objects are plain maps.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/musicid/gracenote_controls.h"
#include "engine/musicid/music_id_callbacks.h"
#include "engine/results/music_id_album_result.h"
#include "library/media/kivoro_audio_data.h"
#include "library/media/kivoro_meta_data.h"
#include "tests/engine/support/engine_home.h"

// The fake's data objects and file entries.
struct gnsdk_gdo_s {
    // The fake SDK's data handles point at this struct. The code under test reaches its fields
    // only through the function table below.
    std::string context;
    std::map<std::string, std::string> values;
    std::vector<std::string> genres;  // levels 1..3
    // Children are kept per context name and are fetched by 1-based position, as childGet does.
    std::map<std::string, std::vector<gnsdk_gdo_s*>> children;
};
struct gnsdk_musicidfile_fileinfo_s {
    std::string path;
    // Points at the fixture's MusicIDFileInfo for this entry, which userdataGet hands back.
    void* userData = nullptr;
    // Every metadata_set call, in the order made, including repeated keys.
    std::vector<std::pair<std::string, std::string>> metadataSet;
    int fingerprintBytes = 0;
    // Far above any test's input unless a test lowers it, so fingerprinting is otherwise never
    // reported complete.
    int completeAfterBytes = 1 << 30;
    bool begun = false, ended = false;
};

namespace {

struct FakeSdk {
    // Keyed by path for byPath. A second entry with the same path replaces the first.
    std::map<std::string, gnsdk_musicidfile_fileinfo_s*> files;
    std::string failValue;  // a value key whose read fails with an I/O error
    int released = 0;
};
// The fake functions receive no test context. They reach the current fixture's state through this
// pointer, which SetUp sets and TearDown clears.
FakeSdk* fake = nullptr;

gnsdk_error_t valueGet(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t key, gnsdk_uint32_t, gnsdk_uint32_t,
                       gnsdk_cstr_t* out) {
    // Checked before the lookup, so a key named in failValue fails even when the object has it. It
    // fails with a different code from a missing key.
    if (fake->failValue == key) return 0x80000004u;
    const auto found = gdo->values.find(key);
    if (found == gdo->values.end()) return 0x80000003u;
    *out = found->second.c_str();
    return 0;
}
gnsdk_error_t getContext(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t* out) {
    *out = gdo->context.c_str();
    return 0;
}
gnsdk_error_t childCount(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t context, gnsdk_uint32_t,
                         gnsdk_uint32_t* count) {
    *count = static_cast<gnsdk_uint32_t>(gdo->children[context].size());
    return 0;
}
gnsdk_error_t childGet(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t context, gnsdk_uint32_t n,
                       gnsdk_uint32_t, gnsdk_gdo_handle_t* child) {
    auto& list = gdo->children[context];
    // Positions are 1-based. For two children, n=1 gives list[0] and n=2 gives list[1], while n=0
    // or n=3 is an error.
    if (n < 1 || n > list.size()) return 0x80000003u;
    *child = list[n - 1];
    return 0;
}
gnsdk_error_t gdoRelease(gnsdk_gdo_handle_t) {
    // Only counted. The objects belong to the fixture and outlive the conversion.
    ++fake->released;
    return 0;
}
gnsdk_error_t genre(gnsdk_list_handle_t, gnsdk_gdo_handle_t gdo, gnsdk_uint32_t,
                    gnsdk_uint32_t level, gnsdk_cstr_t* out) {
    // A track with genres {"Pop"} answers level 1 and fails level 2.
    // TrackValuesFallBackToTheAlbums relies on this to get the album's level-2 genre.
    if (level < 1 || level > gdo->genres.size()) return 0x80000003u;
    *out = gdo->genres[level - 1].c_str();
    return 0;
}
gnsdk_error_t byPath(gnsdk_musicidfile_query_handle_t, gnsdk_cstr_t path,
                     gnsdk_musicidfile_fileinfo_handle_t* out) {
    const auto found = fake->files.find(path);
    // An unregistered path returns its own error code, different from the ones used for values.
    if (found == fake->files.end()) return 0x81000003u;
    *out = found->second;
    return 0;
}
gnsdk_error_t userdataGet(gnsdk_musicidfile_fileinfo_handle_t entry, void** out) {
    *out = entry->userData;
    return 0;
}
gnsdk_error_t metadataGet(gnsdk_musicidfile_fileinfo_handle_t entry, gnsdk_cstr_t,
                          gnsdk_cstr_t* out, const void*) {
    *out = entry->path.c_str();
    return 0;
}
gnsdk_error_t metadataSet(gnsdk_musicidfile_fileinfo_handle_t entry, gnsdk_cstr_t key,
                          gnsdk_cstr_t value) {
    entry->metadataSet.emplace_back(key, value);
    return 0;
}
gnsdk_error_t fpBegin(gnsdk_musicidfile_fileinfo_handle_t entry, gnsdk_uint32_t, gnsdk_uint32_t,
                      gnsdk_uint32_t) {
    entry->begun = true;
    return 0;
}
gnsdk_error_t fpWrite(gnsdk_musicidfile_fileinfo_handle_t entry, const void*, gnsdk_uint32_t size,
                      gnsdk_bool_t* complete) {
    entry->fingerprintBytes += static_cast<int>(size);
    *complete = entry->fingerprintBytes >= entry->completeAfterBytes ? GNSDK_TRUE : GNSDK_FALSE;
    return 0;
}
gnsdk_error_t fpEnd(gnsdk_musicidfile_fileinfo_handle_t entry) {
    entry->ended = true;
    return 0;
}

GnsdkFunctions fakeTable() {
    // Fills the table with the fake functions, so calls made through it land on the current
    // fixture's FakeSdk.
    GnsdkFunctions t;
    t.sdkmanager_gdo_value_get = valueGet;
    t.sdkmanager_gdo_get_context = getContext;
    t.sdkmanager_gdo_child_count = childCount;
    t.sdkmanager_gdo_child_get = childGet;
    t.sdkmanager_gdo_release = gdoRelease;
    t.sdkmanager_list_get_display_string_by_gdo = genre;
    t.musicidfile_query_fileinfo_get_by_filepath = byPath;
    t.musicidfile_fileinfo_userdata_get = userdataGet;
    t.musicidfile_fileinfo_metadata_get = metadataGet;
    t.musicidfile_fileinfo_metadata_set = metadataSet;
    t.musicidfile_fileinfo_fingerprint_begin = fpBegin;
    t.musicidfile_fileinfo_fingerprint_write = fpWrite;
    t.musicidfile_fileinfo_fingerprint_end = fpEnd;
    return t;
}

// Collects what the post-processor forwards.
class Receiver : public CMusicIDResultCallbacks {
public:
    void Start(bool&) override {}
    void Status(const juce::String&, int, int, int, int, bool&) override {}
    // Takes ownership of each album, so the test can inspect it after delivery.
    void ResultSet(CMusicIDAlbumResult* album, bool&) override { albums.emplace_back(album); }
    void NoMatch(const juce::String& file, int) override { notFound.add(file); }
    void Completed(bool s, bool a) override {
        succeeded = s;
        aborted = a;
    }
    // Counts end-of-run notices separately from Completed, which keeps only the last pair of
    // flags.
    void PostprocessingComplete(bool, bool) override { ++finished; }
    std::vector<std::unique_ptr<CMusicIDAlbumResult>> albums;
    juce::StringArray notFound;
    bool succeeded = false, aborted = false;
    int finished = 0;
};

class Conversion : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before anything else, so every fake call during the test reaches this fixture's sdk.
        fake = &sdk;
        table = fakeTable();
        controls = std::make_unique<GracenoteControls>(table);
        controls->runState().postprocessor.setTarget(&receiver);
        // Flags start at 0. FlagsRewriteTheAnswer sets other flags to check the rewritten answer.
        controls->runState().postprocessor.setFlags(0);
    }
    void TearDown() override {
        // receiver is declared after controls and so is destroyed first. Detaching it keeps
        // controls from holding a pointer to a destroyed receiver.
        controls->runState().postprocessor.setTarget(nullptr);
        fake = nullptr;
    }

    gnsdk_gdo_s* object(const std::string& context, std::map<std::string, std::string> values) {
        // Owned by objects, so the pointers handed out stay valid for the whole test however the
        // vector grows.
        objects.push_back(std::make_unique<gnsdk_gdo_s>());
        objects.back()->context = context;
        objects.back()->values = std::move(values);
        return objects.back().get();
    }
    gnsdk_gdo_s* album(const std::string& title) {
        return object("gnsdk_ctx_album", {{"gnsdk_val_albumartist", "Kite & Stone"},
                                          {"gnsdk_val_albumtitle", title},
                                          {"gnsdk_val_albumdate", "2001"}});
    }
    gnsdk_gdo_s* track(int number, const std::string& file, const char* confidence) {
        std::map<std::string, std::string> values{
            {"gnsdk_val_title", "Song " + std::to_string(number)},
            {"gnsdk_val_tracknumber", std::to_string(number)},
            {"gnsdk_val_productid", "P" + std::to_string(number)}};
        // An empty file leaves out the filename, which makes the track one that matched no file. A
        // null confidence leaves out the match confidence.
        if (!file.empty()) values["gnsdk_midf_val_filename"] = file;
        if (confidence != nullptr) values["gnsdk_midf_val_matchconf"] = confidence;
        return object("gnsdk_ctx_track", values);
    }
    gnsdk_musicidfile_fileinfo_s* entry(const std::string& path, int userValue = 0) {
        entries.push_back(std::make_unique<gnsdk_musicidfile_fileinfo_s>());
        entries.back()->path = path;
        infos.push_back(std::make_unique<MusicIDFileInfo>(userValue));
        // The user value travels with the entry through its userData. TwoAlbumsOfOneAnswer checks
        // that the value 7 comes back on the track.
        entries.back()->userData = infos.back().get();
        sdk.files[path] = entries.back().get();
        return entries.back().get();
    }
    gnsdk_gdo_s* response(std::vector<gnsdk_gdo_s*> albums) {
        // Wraps the albums as children of a response object, the shape the result callback reads.
        gnsdk_gdo_s* r = object("gnsdk_ctx_responsealbum", {});
        r->children["gnsdk_ctx_album"] = std::move(albums);
        return r;
    }
    bool deliver(gnsdk_gdo_s* r) {
        gnsdk_bool_t abort = GNSDK_FALSE;
        // The controls are passed as the callback's user data. The callback signals rejection by
        // setting abort.
        gn_result_available_callback(controls.get(), nullptr, r, 1, 1, &abort);
        return abort == GNSDK_FALSE;
    }

    kvtest::EngineHome home;
    FakeSdk sdk;
    GnsdkFunctions table;
    std::unique_ptr<GracenoteControls> controls;
    Receiver receiver;
    std::vector<std::unique_ptr<gnsdk_gdo_s>> objects;
    std::vector<std::unique_ptr<gnsdk_musicidfile_fileinfo_s>> entries;
    std::vector<std::unique_ptr<MusicIDFileInfo>> infos;
};

TEST_F(Conversion, TwoAlbumsOfOneAnswerArriveInOrderScoredAndSorted) {
    // The first entry carries user value 7 and a UTF-8 path.
    entry("/m/\xc3\xa9t\xc3\xa9 1.mp3", 7);
    entry("/m/b.mp3");
    gnsdk_gdo_s* first = album("First");
    // Track 2 comes first and has no file, so sorting must put track 1 ahead of it.
    first->children["gnsdk_ctx_track"] = {track(2, "", nullptr),
                                          track(1, "/m/\xc3\xa9t\xc3\xa9 1.mp3", "1")};
    gnsdk_gdo_s* second = album("Second");
    second->children["gnsdk_ctx_track"] = {track(1, "/m/b.mp3", "0")};
    // The response holds 2 albums and 3 tracks, which gives the 5 releases checked below.
    ASSERT_TRUE(deliver(response({first, second})));
    ASSERT_EQ(receiver.albums.size(), 2u);
    EXPECT_EQ(receiver.albums[0]->getValue("AlbumTitle"), "First");
    EXPECT_EQ(receiver.albums[1]->getValue("AlbumTitle"), "Second");

    const CMusicIDAlbumResult& a = *receiver.albums[0];
    EXPECT_EQ(a.getValue("TrackCount"), "2");
    ASSERT_EQ(a.getTrackCount(), 2);
    const CMusicIDTrackResult& mine = *a.getTrack(0);  // sorted: track 1 first
    EXPECT_EQ(mine.getValue("Filename"), juce::String::fromUTF8("/m/\xc3\xa9t\xc3\xa9 1.mp3"));
    EXPECT_EQ(mine.getMatchType(), KIVORO_MATCH_EXACT);
    EXPECT_EQ(mine.getUserValue(), 7);
    const CMusicIDTrackResult& extra = *a.getTrack(1);
    EXPECT_TRUE(extra.isExtra());
    EXPECT_FALSE(extra.getValues().containsKey("Filename"));
    EXPECT_EQ(extra.getMatchType(), KIVORO_MATCH_NONE);  // no confidence
    EXPECT_EQ(a.getLevel(), 1);  // one match among two tracks is forced to fuzzy
    // Confidence "0" gives a fuzzy match and "1" an exact one.
    EXPECT_EQ(receiver.albums[1]->getTrack(0)->getMatchType(), KIVORO_MATCH_FUZZY);
    EXPECT_EQ(sdk.released, 5);  // every album and track child released
}

TEST_F(Conversion, OfTwoFilesTheAnswerPutsOnOneTrackTheCloserFingerprintKeepsIt) {
    entry("/m/far.mp3");
    entry("/m/near.mp3");
    entry("/m/odd.mp3");
    auto onTrackOne = [this](const std::string& file, const char* bitErrorRate) {
        gnsdk_gdo_s* t = track(1, file, "1");
        t->values["gnsdk_midf_val_match_bit_error_rate"] = bitErrorRate;
        return t;
    };
    // Both orders are run, so the choice cannot depend on which claim comes first.
    for (const bool nearFirst : {false, true}) {
        SCOPED_TRACE(nearFirst ? "the closer file first" : "the closer file last");
        receiver.albums.clear();
        gnsdk_gdo_s* a = album("Day");
        // Bit error rates 0.12 and 0.03. The lower one is the closer fingerprint and keeps track
        // 1.
        gnsdk_gdo_s* far = onTrackOne("/m/far.mp3", "0.1200");
        gnsdk_gdo_s* near = onTrackOne("/m/near.mp3", "0.0300");
        // Not a share: the file counts as found by sound, closeness unknown.
        gnsdk_gdo_s* odd = onTrackOne("/m/odd.mp3", "-0.5");
        a->children["gnsdk_ctx_track"] = {odd, nearFirst ? near : far, nearFirst ? far : near};
        ASSERT_TRUE(deliver(response({a})));
        ASSERT_EQ(receiver.albums.size(), 1u);
        const CMusicIDAlbumResult& result = *receiver.albums[0];
        ASSERT_EQ(result.getTrackCount(), 1);
        EXPECT_EQ(result.getTrack(0)->getValue("Filename"), "/m/near.mp3");
        const auto displaced = result.getDisplacedFiles();
        // far.mp3 and odd.mp3 are both displaced, each recorded as held by near.mp3 for the same
        // recording.
        ASSERT_EQ(displaced.size(), 2u);
        for (const auto& file : displaced) {
            EXPECT_EQ(file.heldBy, "/m/near.mp3");
            EXPECT_EQ(file.why, CMusicIDAlbumResult::Displacement::SameRecording);
        }
    }
}

TEST_F(Conversion, TrackValuesFallBackToTheAlbums) {
    entry("/m/a.mp3");
    gnsdk_gdo_s* a = album("Day");
    a->genres = {"Rock", "Alternative", "Indie Rock"};
    a->values["gnsdk_val_albumtotalset"] = "2";
    a->values["gnsdk_val_albumdiscset"] = "1";
    gnsdk_gdo_s* t = track(1, "/m/a.mp3", "1");
    t->genres = {"Pop"};
    a->children["gnsdk_ctx_track"] = {t};
    // Genres are display texts of the genre list; the fake's list is any non-null handle.
    auto* genreList = reinterpret_cast<gnsdk_list_handle_t>(this);
    // Calls the album converter directly rather than through the result callback.
    std::unique_ptr<CMusicIDAlbumResult> converted = handle_album(table, nullptr, a, 1, genreList);
    ASSERT_NE(converted, nullptr);
    const CMusicIDAlbumResult& result = *converted;
    EXPECT_EQ(result.getValue("Genre_1"), "Rock");
    EXPECT_EQ(result.getValue("Genre_3"), "Indie Rock");
    // DisksInSet comes from the album's total-set value, and DiskNumber below comes from its
    // disc-set value.
    EXPECT_EQ(result.getValue("DisksInSet"), "2");
    const CMusicIDTrackResult& track = *result.getTrack(0);
    EXPECT_EQ(track.getValue("Year"), "2001");  // no track date: the album's
    EXPECT_EQ(track.getValue("Genre_1"), "Pop");
    // Level 1 is the track's own genre. Level 2, which the track lacks, comes from the album.
    EXPECT_EQ(track.getValue("Genre_2"), "Alternative");
    EXPECT_EQ(track.getValue("TrackArtist"), "Kite & Stone");  // no track artist: the album's
    EXPECT_EQ(track.getValue("DiskNumber"), "1");
    EXPECT_EQ(track.getValue("TrackCount"), "1");
}

TEST_F(Conversion, FlagsRewriteTheAnswer) {
    entry("/m/a.mp3");
    // Set for this answer only. The expected values below are what these flags make of "Hits Vol.
    // 3", "Kite & Stone" and "Nova featuring Rook".
    controls->runState().postprocessor.setFlags(0x1F);
    gnsdk_gdo_s* a = album("Hits Vol. 3");
    gnsdk_gdo_s* t = track(1, "/m/a.mp3", "1");
    t->values["gnsdk_val_artist"] = "Nova featuring Rook";
    a->children["gnsdk_ctx_track"] = {t};
    ASSERT_TRUE(deliver(response({a})));
    ASSERT_EQ(receiver.albums.size(), 1u);
    EXPECT_EQ(receiver.albums[0]->getValue("AlbumTitle"), "Hits (Volume 3)");
    EXPECT_EQ(receiver.albums[0]->getValue("AlbumArtist"), "Kite and Stone");
    EXPECT_EQ(receiver.albums[0]->getTrack(0)->getValue("TrackArtist"), "Nova");
}

// One way to spoil an otherwise valid answer of one album and one track. A null field leaves that
// part as the fixture makes it.
struct RejectCase {
    const char* name;
    const char* confidence;    // of the one track
    const char* missingValue;  // a required value left out
    const char* failingValue;  // a value whose read fails
    const char* context;       // of the response
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedAnswer : public Conversion, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedAnswer, AbortsTheRunAndDeliversNothing) {
    const RejectCase& c = GetParam();
    entry("/m/a.mp3");
    gnsdk_gdo_s* a = album("Day");
    gnsdk_gdo_s* t = track(1, "/m/a.mp3", c.confidence);
    // Erased from both the album and the track, so neither can stand in for the other.
    if (c.missingValue != nullptr) {
        a->values.erase(c.missingValue);
        t->values.erase(c.missingValue);
    }
    // The fake then fails every read of that key with an error rather than reporting it missing.
    if (c.failingValue != nullptr) sdk.failValue = c.failingValue;
    a->children["gnsdk_ctx_track"] = {t};
    gnsdk_gdo_s* r = response({a});
    // A response object carrying the album context in place of the response context must be
    // refused.
    if (c.context != nullptr) r->context = c.context;
    // Refusal shows as abort being set, with no album reaching the receiver.
    EXPECT_FALSE(deliver(r));
    EXPECT_TRUE(receiver.albums.empty());
}

// Confidences "2" and "high" are both refused, while "0" and "1" are accepted in the tests above.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedAnswer,
    ::testing::Values(RejectCase{"confidence_2", "2", nullptr, nullptr, nullptr},
                      RejectCase{"confidence_not_a_number", "high", nullptr, nullptr, nullptr},
                      RejectCase{"no_album_artist", "1", "gnsdk_val_albumartist", nullptr, nullptr},
                      RejectCase{"no_title", "1", "gnsdk_val_title", nullptr, nullptr},
                      RejectCase{"no_track_number", "1", "gnsdk_val_tracknumber", nullptr, nullptr},
                      RejectCase{"no_tag_id", "1", "gnsdk_val_productid", nullptr, nullptr},
                      RejectCase{"composer_read_fails", "1", nullptr, "gnsdk_val_composer",
                                 nullptr},
                      RejectCase{"unexpected_context", "1", nullptr, nullptr, "gnsdk_ctx_album"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST_F(Conversion, NotFoundAndCompletionReachTheReceiver) {
    gnsdk_musicidfile_fileinfo_s* e = entry("/m/\xc3\xbc.wav");
    gnsdk_bool_t abort = GNSDK_FALSE;
    // The not-found callback finds the path through the entry and passes it on decoded from UTF-8.
    gn_result_not_found_callback(controls.get(), nullptr, e, 1, 1, &abort);
    EXPECT_FALSE(abort);
    ASSERT_EQ(receiver.notFound.size(), 1);
    EXPECT_EQ(receiver.notFound[0], juce::String::fromUTF8("/m/\xc3\xbc.wav"));
    // An error status at completion is reported as not succeeded and aborted, followed by exactly
    // one post-processing notice.
    gn_musicid_complete_callback(controls.get(), nullptr, 0x810001A0u);
    EXPECT_FALSE(receiver.succeeded);
    EXPECT_TRUE(receiver.aborted);
    EXPECT_EQ(receiver.finished, 1);
}

// A metadata reader that delivers fixed values, as the ID3 reader does
// (UTF-8 bytes one character per byte) or as the MP4 reader does (text).
class FixedTags : public KivoroMetaData {
public:
    bool ReadMetaData(const juce::String&, Callback_ReadMetaData& callback, void* context,
                      bool*) override {
        bool abort = false, success = false;
        // Values go to the callback in the StringPairArray's order, each as a string item. ok is
        // returned whatever the callback says.
        for (int i = 0; i < values.size(); ++i)
            callback.ReceiveStringData(context, values.getAllKeys()[i], values.getAllValues()[i],
                                       abort, success);
        return ok;
    }
    bool WriteMetaData(const juce::String&, const juce::StringPairArray&) override { return false; }
    juce::StringPairArray values;
    bool ok = true;
};

TEST_F(Conversion, InputTagsHandOverOnlyNonEmptyValuesInOrder) {
    FixedTags tags;
    tags.values.set("TrackNumber", "4");
    tags.values.set("TrackTitle", "");
    // Genre is given but is not among the four values expected below, so it is not handed over.
    // The empty TrackTitle is dropped.
    tags.values.set("Genre", "Rock");
    // "ü" as the ID3 reader gives it: its two UTF-8 bytes, one per character.
    tags.values.set("TrackArtist",
                    juce::String::charToString(0xC3) + juce::String::charToString(0xBC));
    tags.values.set("AlbumTitle", juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));  // already text
    tags.values.set("AlbumArtist", "Kite");
    controls->runState().metaDataReader.store(&tags);
    gnsdk_musicidfile_fileinfo_s* e = entry("/m/a.mp3");
    gnsdk_bool_t abort = GNSDK_FALSE;
    gn_get_input_metadata_callback(controls.get(), nullptr, e, 1, 1, &abort);
    EXPECT_FALSE(abort);
    // The expected order (album artist, album title, track artist, track number) differs from the
    // order the tags were set in, so the order comes from the code under test. The two single-byte
    // characters become one UTF-8 "ü", while the title that is already text passes through as
    // UTF-8.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"gnsdk_midf_fileinfo_value_albumartist", "Kite"},
        {"gnsdk_midf_fileinfo_value_albumtitle", "\xc3\xa9t\xc3\xa9"},
        {"gnsdk_midf_fileinfo_value_trackartist", "\xc3\xbc"},
        {"gnsdk_midf_fileinfo_value_tracknumber", "4"}};
    EXPECT_EQ(e->metadataSet, expected);

    // Tags that cannot be read hand nothing over and do not stop the run.
    tags.ok = false;
    gnsdk_musicidfile_fileinfo_s* other = entry("/m/b.mp3");
    gn_get_input_metadata_callback(controls.get(), nullptr, other, 2, 2, &abort);
    EXPECT_FALSE(abort);
    EXPECT_TRUE(other->metadataSet.empty());
    // Cleared because tags is local and is destroyed when the test returns.
    controls->runState().metaDataReader.store(nullptr);
}

// Decodes "audio" in blocks until told to stop.
class BlockAudio : public KivoroAudioData {
public:
    bool ReadAudioData(const juce::String&, Callback_ReadAudioData& callback, void* context,
                       bool* aborted) override {
        bool abort = false, success = false;
        // A fixed format of 44100 Hz, 16 bits and 2 channels is announced first. An abort here
        // ends the read before any audio is sent.
        callback.ReceivePCMFormat(context, 44100, 16, 2, abort, success);
        if (abort) return success;
        std::vector<char> block(4096);
        // At most 100 blocks of 4096 bytes. blocks is left at the index of the block the read was
        // aborted on, so a stop on the tenth block leaves 9.
        for (blocks = 0; blocks < 100; ++blocks) {
            abort = success = false;
            callback.ReceivePCMAudio(context, block.data(), 4096, abort, success);
            if (abort) {
                // Reports the abort through the out flag but returns the callback's success, so a
                // stop with success does not count as a failure.
                if (aborted) *aborted = true;
                return success;
            }
        }
        abort = success = false;
        callback.ReceivePCMEnded(context, abort, success);
        // The read counts as good unless the end callback aborted without success.
        return !abort || success;
    }
    int blocks = 0;
};

TEST_F(Conversion, FingerprintThatIsCompleteStopsTheReadWithSuccess) {
    BlockAudio audio;
    controls->runState().audioReader.store(&audio);
    gnsdk_musicidfile_fileinfo_s* e = entry("/m/a.wav");
    // 10 × 4096 = 40960 bytes, so the tenth block completes the fingerprint and the feed stops the
    // read with success.
    e->completeAfterBytes = 10 * 4096;
    gnsdk_bool_t abort = GNSDK_FALSE;
    gn_get_fingerprint_callback(controls.get(), nullptr, e, 1, 1, &abort);
    EXPECT_FALSE(abort);
    EXPECT_TRUE(e->begun);
    EXPECT_TRUE(e->ended);  // finished although the file was not read to its end
    // Index 9 is the tenth block, the one on which the read was stopped.
    EXPECT_EQ(audio.blocks, 9);
    EXPECT_EQ(home.logCount("successfully calculated fingerprint for (/m/a.wav)"), 1);
    // Cleared because audio is local.
    controls->runState().audioReader.store(nullptr);
}

}  // namespace
