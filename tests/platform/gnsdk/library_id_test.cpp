// Library identification through the SDK stand-in: a catalogue built from
// generated music, files re-encoded, cut, unknown or known only by tags,
// and runs that finish, are cancelled, aborted or made to fail.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "platform/quicktime/ffmpeg_audio.h"
#include "platform/service/stand_in_service.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/gnsdk/sdk_library.h"
#include "tests/support/temp_home.h"

namespace {

using gnsdktest::Sdk;

// Keeps only the error-code part of a packed SDK error value, so the tests can compare against
// GNSDKERR_* codes whatever other bits the value carries.
constexpr gnsdk_uint32_t code(gnsdk_error_t error) {
    return GNSDKERR_ERROR_CODE(error);
}

// Returns the part after the last slash; with no slash, rfind gives npos and npos + 1 wraps to 0,
// so the whole string comes back (e.g. "a.mp3" stays "a.mp3").
std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Album "Harbour Lights" (seeds 101-103 and a track without audio) and
// "Night Garden" (seeds 201-202).
std::string description() {
    // Each album track's file is the WAV rendering of its seed; the fingerprints read from
    // re-encoded, cut or tagged copies are matched against these.
    auto file = [](unsigned seed) { return gnsdktest::musicFile(seed, "wav"); };
    // Raw strings are spliced with the generated file paths. The fourth track of the first album
    // has no "file", the second track overrides artist, genre and date, the second album has
    // neither genre nor cover art, and "NG-1" is the product id that the tag-id case looks up.
    return R"({
  "genres": [ { "id": 5, "names": { "eng": ["Electronic", "Ambient", "Dark Ambient"],
                                     "ger": ["Elektronik", "Ambient", "Dark Ambient"] } },
              { "id": 6, "names": { "eng": ["Jazz", "Cool Jazz"] } } ],
  "albums": [ {
    "title": "Harbour Lights", "artist": "Mira Holm", "date": "2004", "genre": 5,
    "disc": "1", "discs": "1", "coverart_url": "http://127.0.0.1:9/art/harbour.jpg",
    "tracks": [
      { "number": 1, "title": "Low Tide", "file": ")" +
           file(101) + R"(" },
      { "number": 2, "title": "Gulls", "artist": "Mira Holm & Ode", "genre": 6,
        "date": "2003", "file": ")" +
           file(102) + R"(" },
      { "number": 3, "title": "Pier", "file": ")" +
           file(103) + R"(" },
      { "number": 4, "title": "Unreleased Demo" } ] },
  { "title": "Night Garden", "artist": "Ode", "date": "2011",
    "tracks": [
      { "number": 1, "title": "Moth", "file": ")" +
           file(201) + R"(", "product_id": "NG-1" },
      { "number": 2, "title": "Second Light", "file": ")" +
           file(202) + R"(" } ] } ]
})";
}

// Built once per process by the static initialiser; the EXPECT reports a build failure in
// whichever test first gets here, and the empty result then fails SetUp's non-empty check in that
// test and every later one.
const std::string& catalogueJson() {
    static const std::string json = [] {
        std::string out;
        std::string error;
        EXPECT_TRUE(gnsdk::buildCatalogue(description(), "/", &out, &error)) << error;
        return out;
    }();
    return json;
}

// One track of an answer, as the test reads it back.
struct TrackSeen {
    // Every string field holds "-" when the SDK reports the value as not found, because value()
    // and genre() map NotFound to "-".
    std::string number, title, artist, file, confidence, matchType, genre1;
    // The user data attached in add(), looked up again through the track's file path; it stays
    // null for a track without a file.
    void* userdata = nullptr;
};
// One result callback's album; current is the index of the file whose result this was.
struct AlbumSeen {
    std::string title, artist, date, coverart, genre1, genre2, genre3;
    gnsdk_uint32_t current = 0;
    std::vector<TrackSeen> tracks;
};

// Drives one query: feeds each file's audio and tags through the SDK's
// callbacks and records everything the SDK says, in order.
class QueryRun {
public:
    // The SDK hands the callbacks the data pointer given to handle_create, which SetUp sets to
    // this object; the static callbacks recover it with self().
    explicit QueryRun(const Sdk* sdk) : sdk_(sdk) {}

    const Sdk* sdk_;
    // Created and released by the fixture; set back to null once a test releases it itself, so
    // TearDown does not release it twice.
    gnsdk_musicidfile_query_handle_t query = nullptr;
    gnsdk_list_handle_t genres = nullptr;
    // Filled by add() on the test thread before a run and read by the metadata callback on the
    // SDK's thread; a path with no entry gets an empty map.
    std::map<std::string, std::map<std::string, std::string>> tags;  // path -> key -> value

    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    // Event strings in the order the SDK's thread produced them; the tests compare whole sequences
    // against them.
    std::vector<std::string> events;
    std::vector<AlbumSeen> albums;
    // The id of every thread a callback ran on, so a test can check that all callbacks came from
    // one thread other than its own.
    std::set<std::thread::id> threads;
    bool completed = false;
    gnsdk_error_t completeError = 0;
    // Test hooks, called on the SDK's thread.
    std::function<void(const std::string& event, gnsdk_bool_t* abort)> onEvent;

    // Appends under the lock and notifies after releasing it. The hook runs only when the SDK
    // passed an abort flag, so the completion callback, which records with a null one, never
    // reaches it.
    void record(const std::string& event, gnsdk_bool_t* abort) {
        {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(event);
            threads.insert(std::this_thread::get_id());
        }
        changed.notify_all();
        if (onEvent && abort != nullptr) onEvent(event, abort);
    }

    // Every callback names its file through this; a failed lookup is reported and yields "" rather
    // than a null string.
    std::string pathOf(gnsdk_musicidfile_fileinfo_handle_t file) {
        gnsdk_cstr_t path = nullptr;
        EXPECT_EQ(sdk_->metadata_get(file, GNSDK_MIDF_FILEINFO_VALUE_FILENAME, &path, nullptr),
                  GNSDK_SUCCESS);
        return path != nullptr ? path : "";
    }

    static QueryRun* self(void* data) { return static_cast<QueryRun*>(data); }

    static void status(void* data, gnsdk_musicidfile_query_handle_t,
                       gnsdk_musicidfile_fileinfo_handle_t file, gnsdk_uint32_t status,
                       gnsdk_uint32_t current, gnsdk_uint32_t total, gnsdk_bool_t* abort) {
        self(data)->record("status " + std::to_string(status) + " " + std::to_string(current) +
                               "/" + std::to_string(total) + " " +
                               baseName(self(data)->pathOf(file)),
                           abort);
    }

    static void metadata(void* data, gnsdk_musicidfile_query_handle_t,
                         gnsdk_musicidfile_fileinfo_handle_t file, gnsdk_uint32_t current,
                         gnsdk_uint32_t, gnsdk_bool_t* abort) {
        QueryRun* run = self(data);
        // Sets the tags stored for this path before recording the event, so when the SDK moves on
        // the file already carries them.
        for (const auto& [key, value] : run->tags[run->pathOf(file)])
            EXPECT_EQ(run->sdk_->metadata_set(file, key.c_str(), value.c_str()), GNSDK_SUCCESS);
        run->record("metadata " + std::to_string(current), abort);
    }

    // Feeds the file's PCM as the program does: begin, write until the SDK
    // has enough, end.
    static void fingerprint(void* data, gnsdk_musicidfile_query_handle_t,
                            gnsdk_musicidfile_fileinfo_handle_t file, gnsdk_uint32_t current,
                            gnsdk_uint32_t, gnsdk_bool_t* abort) {
        QueryRun* run = self(data);
        std::string error;
        // A path that cannot be opened, such as the /nonexistent files, skips fingerprinting
        // altogether; the event is still recorded and the SDK must match by tags alone.
        auto decoder = qt::FfmpegAudioDecoder::open(run->pathOf(file), &error);
        if (decoder != nullptr &&
            run->sdk_->fingerprint_begin(file, gnsdk_uint32_t(decoder->sampleRate()), 16,
                                         gnsdk_uint32_t(decoder->channels())) == GNSDK_SUCCESS) {
            // Room for 4096 frames of interleaved 16-bit samples, e.g. 8192 values for stereo.
            std::vector<int16_t> pcm(size_t(4096) * size_t(decoder->channels()));
            long frames = 0;
            gnsdk_bool_t complete = GNSDK_FALSE;
            // Stops as soon as the SDK says it has enough or the decoder returns no more frames;
            // each write passes frames × channels × 2 bytes, e.g. 4096 stereo frames give 16384
            // bytes.
            while (!complete && (frames = decoder->read(pcm.data(), 4096)) > 0)
                EXPECT_EQ(run->sdk_->fingerprint_write(
                              file, pcm.data(), gnsdk_uint32_t(frames * decoder->channels() * 2),
                              &complete),
                          GNSDK_SUCCESS);
            // End is called whenever begin succeeded, whether the loop stopped on completion or on
            // end of audio.
            EXPECT_EQ(run->sdk_->fingerprint_end(file), GNSDK_SUCCESS);
        }
        run->record("fingerprint " + std::to_string(current), abort);
    }

    static void result(void* data, gnsdk_musicidfile_query_handle_t query,
                       gnsdk_gdo_handle_t response, gnsdk_uint32_t current, gnsdk_uint32_t,
                       gnsdk_bool_t* abort) {
        QueryRun* run = self(data);
        // The response is read outside the lock, since reading it makes further SDK calls; only
        // the push into albums is guarded.
        AlbumSeen seen = run->readResponse(query, response);
        seen.current = current;
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->albums.push_back(seen);
        }
        // Recorded after the album is stored, so a test that sees the "result" event can already
        // find the album.
        run->record("result " + std::to_string(current) + " " + seen.title, abort);
    }

    static void notFound(void* data, gnsdk_musicidfile_query_handle_t,
                         gnsdk_musicidfile_fileinfo_handle_t file, gnsdk_uint32_t current,
                         gnsdk_uint32_t, gnsdk_bool_t* abort) {
        self(data)->record(
            "not found " + std::to_string(current) + " " + baseName(self(data)->pathOf(file)),
            abort);
    }

    // The event is recorded first, then completed is set under the lock with a second notify;
    // waitCompleted's predicate looks at completed, so it wakes on this second notify, not the
    // first.
    static void complete(void* data, gnsdk_musicidfile_query_handle_t, gnsdk_error_t error) {
        QueryRun* run = self(data);
        run->record("complete", nullptr);
        std::lock_guard<std::mutex> hold(run->lock);
        run->completed = true;
        run->completeError = error;
        run->changed.notify_all();
    }

    // Asks for ordinal 1 of the key; a NotFound answer becomes "-" without failing the test, any
    // other error is reported with the key's name.
    std::string value(gnsdk_gdo_handle_t gdo, const char* key, gnsdk_uint32_t flags = 1) {
        gnsdk_cstr_t text = nullptr;
        const gnsdk_error_t e = sdk_->gdo_value_get(gdo, key, 1, flags, &text);
        if (code(e) == GNSDKERR_NotFound) return "-";
        EXPECT_EQ(e, GNSDK_SUCCESS) << key;
        return text != nullptr ? text : "";
    }

    // Reads the genre at the given level (1 to 3) through the list retrieved in SetUp, so the
    // names come in that list's language; NotFound becomes "-".
    std::string genre(gnsdk_gdo_handle_t gdo, gnsdk_uint32_t level) {
        gnsdk_cstr_t text = nullptr;
        const gnsdk_error_t e = sdk_->list_get_display_string_by_gdo(genres, gdo, 1, level, &text);
        if (code(e) == GNSDKERR_NotFound) return "-";
        EXPECT_EQ(e, GNSDK_SUCCESS);
        return text != nullptr ? text : "";
    }

    // Checks the response's shape: an album-response context holding exactly one album. If that
    // album cannot be fetched the returned record stays empty.
    AlbumSeen readResponse(gnsdk_musicidfile_query_handle_t query, gnsdk_gdo_handle_t response) {
        AlbumSeen seen;
        gnsdk_cstr_t context = nullptr;
        EXPECT_EQ(sdk_->gdo_get_context(response, &context), GNSDK_SUCCESS);
        EXPECT_STREQ(context, GNSDK_GDO_CONTEXT_RESPONSE_ALBUM);
        gnsdk_uint32_t count = 0;
        EXPECT_EQ(sdk_->gdo_child_count(response, GNSDK_GDO_CONTEXT_ALBUM, 1, &count),
                  GNSDK_SUCCESS);
        EXPECT_EQ(count, 1u);
        gnsdk_gdo_handle_t album = nullptr;
        if (sdk_->gdo_child_get(response, GNSDK_GDO_CONTEXT_ALBUM, 1, 1, &album) != GNSDK_SUCCESS)
            return seen;
        seen.title = value(album, GNSDK_GDO_VALUE_ALBUM_TITLE);
        seen.artist = value(album, GNSDK_GDO_VALUE_ALBUM_ARTIST);
        seen.date = value(album, GNSDK_GDO_VALUE_ALBUM_DATE);
        seen.coverart = value(album, GNSDK_GDO_VALUE_ALBUM_COVERART_URL);
        seen.genre1 = genre(album, 1);
        seen.genre2 = genre(album, 2);
        seen.genre3 = genre(album, 3);
        gnsdk_uint32_t tracks = 0;
        EXPECT_EQ(sdk_->gdo_child_count(album, GNSDK_GDO_CONTEXT_TRACK, 1, &tracks), GNSDK_SUCCESS);
        // Track children are numbered from 1, so the loop runs 1..tracks inclusive; each track
        // handle is released before the next is fetched.
        for (gnsdk_uint32_t n = 1; n <= tracks; ++n) {
            gnsdk_gdo_handle_t track = nullptr;
            EXPECT_EQ(sdk_->gdo_child_get(album, GNSDK_GDO_CONTEXT_TRACK, n, 1, &track),
                      GNSDK_SUCCESS);
            TrackSeen t;
            t.number = value(track, GNSDK_GDO_VALUE_TRACK_NUMBER);
            t.title = value(track, GNSDK_GDO_VALUE_TITLE);
            t.artist = value(track, GNSDK_GDO_VALUE_ARTIST);
            t.file = value(track, GNSDK_MIDF_GDO_VALUE_FILENAME);
            t.confidence = value(track, GNSDK_MIDF_GDO_VALUE_MATCH_CONFIDENCE);
            t.matchType = value(track, GNSDK_MIDF_GDO_VALUE_MATCH_TYPE, 0);
            t.genre1 = genre(track, 1);
            // Each listed track, with or without a file, must carry a product id.
            EXPECT_NE(value(track, GNSDK_GDO_VALUE_PRODUCT_ID), "-");
            if (t.file != "-") {
                // The file's entry and user data are found by the path.
                gnsdk_musicidfile_fileinfo_handle_t entry = nullptr;
                // The lookup needs the full path, so the name is shortened to its base name only
                // after the entry and its user data have been fetched.
                EXPECT_EQ(sdk_->get_by_filepath(query, t.file.c_str(), &entry), GNSDK_SUCCESS);
                EXPECT_EQ(sdk_->userdata_get(entry, &t.userdata), GNSDK_SUCCESS);
                t.file = baseName(t.file);
            }
            seen.tracks.push_back(t);
            EXPECT_EQ(sdk_->gdo_release(track), GNSDK_SUCCESS);
        }
        EXPECT_EQ(sdk_->gdo_release(album), GNSDK_SUCCESS);
        return seen;
    }

    // The members must appear in the order of the SDK's callback structure; swapping two would
    // route the SDK's calls to the wrong handler.
    static gnsdk_musicidfile_callbacks_t callbacks() {
        return {&QueryRun::status, &QueryRun::fingerprint, &QueryRun::metadata,
                &QueryRun::result, &QueryRun::notFound,    &QueryRun::complete};
    }

    // Returns false if completion has not been signalled within the limit, which the tests turn
    // into a failed assertion instead of a hang.
    bool waitCompleted(int seconds = 60) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(seconds), [this] { return completed; });
    }
    // Starts-with test (rfind at position 0) over all events so far, so an event recorded before
    // the wait began also counts.
    bool waitForEvent(const std::string& prefix, int seconds = 60) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
            for (const std::string& e : events)
                if (e.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    std::vector<std::string> eventsCopy() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

// Atomic because the deleter can run on the SDK's thread as well as the test's; SetUp resets it
// and TearDown compares it with the number of user data values added.
std::atomic<int> deletedUserData{0};
void deleteUserData(void* data) {
    ++deletedUserData;
    delete static_cast<int*>(data);
}

class LibraryId : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sdk_ = gnsdktest::loadSdk(&error);
        ASSERT_NE(sdk_, nullptr) << error;
        ASSERT_FALSE(catalogueJson().empty());
        service_ =
            std::make_unique<kvservice::StandInService>(kvservice::StandInService::Options{});
        ASSERT_TRUE(service_->start(&error)) << error;
        service_->setPage("/gcsp/1.0/catalogue", "application/json", catalogueJson());
        ASSERT_EQ(sdk_->initialize(&manager_), GNSDK_SUCCESS);
        ASSERT_EQ(sdk_->midf_initialize(manager_), GNSDK_SUCCESS);
        ASSERT_EQ(sdk_->client_create("4419821", "6C21E0A1", "1.0", &client_), GNSDK_SUCCESS);
        ASSERT_EQ(sdk_->client_option_set(client_, GNSDK_CONFIG_SERVICE_URL,
                                          (service_->baseUrl() + "/gcsp/1.0").c_str()),
                  GNSDK_SUCCESS);
        ASSERT_EQ(sdk_->user_register_new(client_, &user_), GNSDK_SUCCESS);
        run_ = std::make_unique<QueryRun>(sdk_);
        // The genre list is fetched in German ("ger"), which is why album genres read back in
        // German.
        ASSERT_EQ(sdk_->list_retrieve(GNSDK_LIST_TYPE_GENRES, "ger", GNSDK_LIST_REGION_US,
                                      GNSDK_LIST_DESCRIPTOR_DETAILED, client_, user_, nullptr,
                                      nullptr, &run_->genres),
                  GNSDK_SUCCESS);
        const gnsdk_musicidfile_callbacks_t callbacks = QueryRun::callbacks();
        ASSERT_EQ(sdk_->handle_create(client_, user_, &callbacks, run_.get(), &run_->query),
                  GNSDK_SUCCESS);
        // Thread priority "1" is accepted here; QueriesCheckTheirArguments shows that "9" is
        // refused.
        ASSERT_EQ(sdk_->query_option_set(run_->query, GNSDK_MIDF_OPTION_THREAD_PRIORITY, "1"),
                  GNSDK_SUCCESS);
        deletedUserData = 0;
    }

    // Injected failures are cleared first so the releases below succeed; the handles go in reverse
    // order of creation, and the final counts prove that nothing leaked, no SDK thread survived
    // and every user data value was deleted.
    void TearDown() override {
        if (sdk_ == nullptr) return;
        sdk_->test_clear_failures();
        if (run_ != nullptr && run_->query != nullptr) {
            EXPECT_EQ(sdk_->query_release(run_->query), GNSDK_SUCCESS);
        }
        if (run_ != nullptr && run_->genres != nullptr) {
            EXPECT_EQ(sdk_->list_release(run_->genres), GNSDK_SUCCESS);
        }
        if (user_ != nullptr) {
            EXPECT_EQ(sdk_->user_release(user_), GNSDK_SUCCESS);
        }
        if (client_ != nullptr) {
            EXPECT_EQ(sdk_->client_release(client_), GNSDK_SUCCESS);
        }
        EXPECT_EQ(sdk_->midf_shutdown(), GNSDK_SUCCESS);
        EXPECT_EQ(sdk_->shutdown(), GNSDK_SUCCESS);
        EXPECT_EQ(sdk_->test_live_handles(nullptr), 0u) << "a handle was not released";
        EXPECT_EQ(sdk_->test_live_threads(), 0u) << "an SDK thread was not joined";
        EXPECT_EQ(deletedUserData.load(), addedUserData_) << "user data not deleted";
    }

    // Registers the file with the query, attaches a heap int holding its order of addition (1, 2,
    // ...) as user data with the counting deleter, and keeps the tags for the metadata callback.
    gnsdk_musicidfile_fileinfo_handle_t add(const std::string& path,
                                            std::map<std::string, std::string> tags = {}) {
        EXPECT_FALSE(path.empty()) << "fixture not made";
        gnsdk_musicidfile_fileinfo_handle_t file = nullptr;
        EXPECT_EQ(
            sdk_->fileinfo_create(run_->query, path.c_str(), nullptr, nullptr, nullptr, &file),
            GNSDK_SUCCESS);
        EXPECT_EQ(sdk_->userdata_set(file, new int(++addedUserData_), &deleteUserData),
                  GNSDK_SUCCESS);
        run_->tags[path] = std::move(tags);
        return file;
    }

    const Sdk* sdk_ = nullptr;
    std::unique_ptr<kvservice::StandInService> service_;
    gnsdk_manager_handle_t manager_ = nullptr;
    gnsdk_client_handle_t client_ = nullptr;
    gnsdk_user_handle_t user_ = nullptr;
    std::unique_ptr<QueryRun> run_;
    int addedUserData_ = 0;
};

TEST_F(LibraryId, GroupsFilesIntoAlbumsByFingerprintAndTags) {
    using gnsdktest::musicFile;
    // The first album's first track, re-encoded to MP3 and tagged with a wrong title: the
    // fingerprint, not the tag, must decide the match.
    const std::string a1 = musicFile(101, "mp3", 96);
    // Audio from a seed absent from the catalogue, tagged with an unknown title, so it ends as
    // "not found".
    const std::string unknown = musicFile(301, "mp3", 128);
    const std::string b1 = musicFile(201, "alac");
    const std::string a3cut = musicFile(103, "mp3", 160, 3, 8);
    const std::string a2 = musicFile(102, "aac", 64);
    // The tags match the second album's second track only after case and surrounding spaces are
    // ignored.
    const std::string tagged = musicFile(302, "aac", 96);  // other audio, right tags
    add(a1, {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "Wrong Title"}});
    add(unknown, {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "Nothing Like It"}});
    add(b1);
    add(a3cut);
    add(a2);
    add(tagged, {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "second light"},
                 {GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST, " ODE "}});

    // The test's message below ties 0x200 to listing tracks that have no file.
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    // Starts at a non-zero value so the check below proves wait_for_complete wrote a result.
    gnsdk_error_t runError = 1;
    ASSERT_EQ(sdk_->wait_for_complete(run_->query, 1000, &runError), GNSDK_SUCCESS);
    EXPECT_EQ(runError, GNSDK_SUCCESS);
    EXPECT_EQ(run_->completeError, GNSDK_SUCCESS);

    // Callbacks on one thread that is not the test's.
    EXPECT_EQ(run_->threads.size(), 1u);
    EXPECT_EQ(run_->threads.count(std::this_thread::get_id()), 0u);

    // Each file is processed in turn (status, metadata, fingerprint, status); then one result per
    // album in order of its first file, each followed by a status per matched file, then "not
    // found" for the unmatched file, then completion.
    const std::vector<std::string> expected = {"status 256 1/6 " + baseName(a1),
                                               "metadata 1",
                                               "fingerprint 1",
                                               "status 336 1/6 " + baseName(a1),
                                               "status 256 2/6 " + baseName(unknown),
                                               "metadata 2",
                                               "fingerprint 2",
                                               "status 336 2/6 " + baseName(unknown),
                                               "status 256 3/6 " + baseName(b1),
                                               "metadata 3",
                                               "fingerprint 3",
                                               "status 336 3/6 " + baseName(b1),
                                               "status 256 4/6 " + baseName(a3cut),
                                               "metadata 4",
                                               "fingerprint 4",
                                               "status 336 4/6 " + baseName(a3cut),
                                               "status 256 5/6 " + baseName(a2),
                                               "metadata 5",
                                               "fingerprint 5",
                                               "status 336 5/6 " + baseName(a2),
                                               "status 256 6/6 " + baseName(tagged),
                                               "metadata 6",
                                               "fingerprint 6",
                                               "status 336 6/6 " + baseName(tagged),
                                               "result 1 Harbour Lights",
                                               "status 409 1/6 " + baseName(a1),
                                               "status 409 4/6 " + baseName(a3cut),
                                               "status 409 5/6 " + baseName(a2),
                                               "result 3 Night Garden",
                                               "status 409 3/6 " + baseName(b1),
                                               "status 409 6/6 " + baseName(tagged),
                                               "not found 2 " + baseName(unknown),
                                               "status 409 2/6 " + baseName(unknown),
                                               "complete"};
    EXPECT_EQ(run_->eventsCopy(), expected);

    ASSERT_EQ(run_->albums.size(), 2u);
    const AlbumSeen& harbour = run_->albums[0];
    EXPECT_EQ(harbour.artist, "Mira Holm");
    EXPECT_EQ(harbour.date, "2004");
    EXPECT_EQ(harbour.coverart, "http://127.0.0.1:9/art/harbour.jpg");
    EXPECT_EQ(harbour.genre1, "Elektronik") << "the German list was retrieved";
    EXPECT_EQ(harbour.genre3, "Dark Ambient");
    // Four tracks although only three files matched: the track without audio is listed too.
    ASSERT_EQ(harbour.tracks.size(), 4u) << "mode 0x200 lists the track without a file";
    struct Row {
        const char *number, *title, *artist, *confidence, *matchType, *genre1;
        std::string file;
    };
    // The "-" entries are values the SDK reported as not found, e.g. a track with no artist of its
    // own or the fileless track with no confidence or match type.
    const Row rows[] = {
        {"1", "Low Tide", "-", "1", "7", "-", baseName(a1)},
        {"2", "Gulls", "Mira Holm & Ode", "1", "7", "Jazz", baseName(a2)},
        {"3", "Pier", "-", "1", "7", "-", baseName(a3cut)},
        {"4", "Unreleased Demo", "-", "-", "-", "-", "-"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TrackSeen& t = harbour.tracks[i];
        EXPECT_EQ(t.number, rows[i].number);
        EXPECT_EQ(t.title, rows[i].title);
        EXPECT_EQ(t.artist, rows[i].artist);
        EXPECT_EQ(t.file, rows[i].file);
        EXPECT_EQ(t.confidence, rows[i].confidence);
        EXPECT_EQ(t.matchType, rows[i].matchType);
        EXPECT_EQ(t.genre1, rows[i].genre1) << "only a track's own genre";
    }
    // Track 1 matched the first file added and track 2 the fifth, so their user data hold 1 and 5.
    EXPECT_EQ(*static_cast<int*>(harbour.tracks[0].userdata), 1);
    EXPECT_EQ(*static_cast<int*>(harbour.tracks[1].userdata), 5);

    const AlbumSeen& garden = run_->albums[1];
    EXPECT_EQ(garden.genre1, "-") << "an album without a genre";
    ASSERT_EQ(garden.tracks.size(), 2u);
    EXPECT_EQ(garden.tracks[0].file, baseName(b1));
    EXPECT_EQ(garden.tracks[0].confidence, "1");
    EXPECT_EQ(garden.tracks[1].file, baseName(tagged));
    // The tagged file with other audio matched on tags alone, so its confidence is "0" against "1"
    // for fingerprint matches.
    EXPECT_EQ(garden.tracks[1].confidence, "0") << "a match by tags is weaker";
    EXPECT_EQ(garden.tracks[1].matchType, "4");
}

TEST_F(LibraryId, WithoutAllTracksOnlyMatchedTracksAreListed) {
    // Only the second track of the first album is added.
    add(gnsdktest::musicFile(102, "mp3", 128));
    // Without the flag that lists every track, the album comes back with just the track that
    // matched.
    ASSERT_EQ(sdk_->libraryid(run_->query, GNSDK_MIDF_LIBRARYID_RESPONSE_BEST), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    ASSERT_EQ(run_->albums.size(), 1u);
    ASSERT_EQ(run_->albums[0].tracks.size(), 1u);
    EXPECT_EQ(run_->albums[0].tracks[0].title, "Gulls");
}

TEST_F(LibraryId, FilesFoundByTagsAloneOrNotAtAll) {
    // Missing audio: no fingerprint; the tags decide.
    struct Case {
        const char* name;
        std::map<std::string, std::string> tags;
        // Null means the file must produce a "not found" event and appear in no album.
        const char* album;  // null: not found
        const char* matchType;
    };
    const Case cases[] = {
        {"title-and-artist",
         {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "PIER"},
          {GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST, "mira holm"}},
         "Harbour Lights",
         "4"},
        {"album-and-number",
         {{GNSDK_MIDF_FILEINFO_VALUE_ALBUMTITLE, "Night Garden"},
          {GNSDK_MIDF_FILEINFO_VALUE_TRACKNUMBER, "2/2"},
          {GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST, "Ode"}},
         "Night Garden",
         "3"},
        {"tag-id", {{GNSDK_MIDF_FILEINFO_VALUE_TAGID, "NG-1"}}, "Night Garden", "10"},
        {"title-only", {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "Pier"}}, nullptr, ""},
        {"wrong-artist",
         {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "Pier"},
          {GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST, "Somebody"}},
         nullptr,
         ""},
        {"no-tags", {}, nullptr, ""},
    };
    // Files are added in case order, so case i is the (i+1)-th file in the SDK's events; the paths
    // do not exist, so no fingerprint is taken.
    for (const Case& c : cases) add(std::string("/nonexistent/") + c.name + ".mp3", c.tags);
    // The whole file name, not a track title, ties each case to its result.
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x001), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(run_->completeError, GNSDK_SUCCESS);
    const auto events = run_->eventsCopy();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".mp3";
        const TrackSeen* found = nullptr;
        std::string album;
        for (const AlbumSeen& a : run_->albums)
            for (const TrackSeen& t : a.tracks)
                if (t.file == file) {
                    found = &t;
                    album = a.title;
                }
        // Matches the exact "not found" event this case's file would produce.
        const bool notFound =
            std::find(events.begin(), events.end(),
                      "not found " + std::to_string(i + 1) + " " + file) != events.end();
        if (c.album == nullptr) {
            EXPECT_EQ(found, nullptr);
            EXPECT_TRUE(notFound);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(album, c.album);
            // Every match found without audio has confidence "0".
            EXPECT_EQ(found->confidence, "0");
            EXPECT_EQ(found->matchType, c.matchType);
            EXPECT_FALSE(notFound);
        }
    }
}

TEST_F(LibraryId, AnEmptyQueryCompletesAtOnce) {
    // No files: the run must go straight to completion with no other callback.
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(run_->completeError, GNSDK_SUCCESS);
    EXPECT_EQ(run_->eventsCopy(), std::vector<std::string>{"complete"});
}

// The hook holds the SDK's thread inside the first result callback until the test opens the gate,
// freezing the run mid-way.
TEST_F(LibraryId, WaitAnswersBusyUntilTheCompletionHasReturned) {
    add(gnsdktest::musicFile(101, "mp3", 128));
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    run_->onEvent = [&](const std::string& event, gnsdk_bool_t*) {
        if (event.rfind("result", 0) != 0) return;
        std::unique_lock<std::mutex> hold(gate);
        opened.wait(hold, [&] { return open; });
    };
    gnsdk_error_t runError = 0;
    // Before any run has started, waiting is refused as an invalid call, not answered as busy.
    EXPECT_EQ(code(sdk_->wait_for_complete(run_->query, 0, &runError)), GNSDKERR_InvalidCall)
        << "no run started yet";
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitForEvent("result"));
    // While the run is held, a zero and a 50 ms wait both answer busy, and both starting a second
    // run and adding a file are refused.
    EXPECT_EQ(code(sdk_->wait_for_complete(run_->query, 0, &runError)), GNSDKERR_Busy);
    EXPECT_EQ(code(sdk_->wait_for_complete(run_->query, 50, &runError)), GNSDKERR_Busy);
    EXPECT_EQ(code(sdk_->libraryid(run_->query, 0x201)), GNSDKERR_Busy);
    gnsdk_musicidfile_fileinfo_handle_t late = nullptr;
    EXPECT_EQ(
        code(sdk_->fileinfo_create(run_->query, "/late.mp3", nullptr, nullptr, nullptr, &late)),
        GNSDKERR_Busy);
    {
        std::lock_guard<std::mutex> hold(gate);
        open = true;
    }
    opened.notify_all();
    // Once the gate opens the wait succeeds, and by then the completion callback has already set
    // completed.
    EXPECT_EQ(sdk_->wait_for_complete(run_->query, 30000, &runError), GNSDK_SUCCESS);
    EXPECT_EQ(runError, GNSDK_SUCCESS);
    EXPECT_TRUE(run_->completed) << "finished means the completion callback has returned";

    // The same query runs again.
    run_->completed = false;
    // The same query runs again; albums is not cleared, so the second run's album makes two.
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(run_->albums.size(), 2u);
}

TEST_F(LibraryId, CancelEndsTheRunWithAbortedAndReleaseWaitsForTheCallback) {
    // Three files; the hook stalls in the second file's fingerprint callback for 300 ms.
    for (unsigned seed : {101u, 102u, 103u}) add(gnsdktest::musicFile(seed, "mp3", 128));
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackReturned{false};
    run_->onEvent = [&](const std::string& event, gnsdk_bool_t*) {
        if (event != "fingerprint 2") return;
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        callbackReturned = true;
    };
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    while (!inCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sdk_->query_cancel(run_->query), GNSDK_SUCCESS);
    // Released while the SDK's thread is still inside the callback.
    EXPECT_EQ(sdk_->query_release(run_->query), GNSDK_SUCCESS);
    // Release returned only after the 300 ms sleep finished, so it waited for the SDK's thread.
    EXPECT_TRUE(callbackReturned.load()) << "release joined the SDK's thread";
    // Already released, so TearDown must not release it again.
    run_->query = nullptr;
    EXPECT_EQ(code(run_->completeError), GNSDKERR_Aborted);
    const auto events = run_->eventsCopy();
    EXPECT_EQ(events.back(), "complete");
    // The second file's closing status must never appear: the run ended right after the callback
    // that was running.
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "status 336 2/3 " + baseName(gnsdktest::musicFile(102, "mp3", 128))),
              0)
        << "nothing after the callback that was running";
    EXPECT_TRUE(run_->albums.empty());
    // Release deleted the user data of all three files.
    EXPECT_EQ(deletedUserData.load(), 3);
}

TEST_F(LibraryId, ACallbackThatSetsAbortEndsTheRun) {
    add(gnsdktest::musicFile(101, "mp3", 128));
    add(gnsdktest::musicFile(201, "mp3", 128));
    // Setting the abort flag in the first result ends the run before the second album's result.
    run_->onEvent = [](const std::string& event, gnsdk_bool_t* abort) {
        if (event.rfind("result", 0) == 0) *abort = GNSDK_TRUE;
    };
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(code(run_->completeError), GNSDKERR_Aborted);
    EXPECT_EQ(run_->albums.size(), 1u) << "no second result after abort";
    gnsdk_error_t runError = 0;
    // After an aborted run, waiting succeeds and hands back the aborted error.
    EXPECT_EQ(sdk_->wait_for_complete(run_->query, 1000, &runError), GNSDK_SUCCESS);
    EXPECT_EQ(code(runError), GNSDKERR_Aborted);
}

TEST_F(LibraryId, ReleaseFromTheSdksOwnCallbackIsRefused) {
    add(gnsdktest::musicFile(101, "mp3", 128));
    gnsdk_error_t fromCallback = 0;
    run_->onEvent = [&](const std::string& event, gnsdk_bool_t*) {
        // Release is tried from inside a callback on the SDK's thread; it must be refused, and the
        // run still completes.
        if (event == "metadata 1") fromCallback = sdk_->query_release(run_->query);
    };
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(code(fromCallback), GNSDKERR_InvalidCall);
}

TEST_F(LibraryId, AnUnreachableServiceEndsTheRunWithCommFailed) {
    kvtest::TempHome home;
    // Logs to a file in a temporary home so the service URL and the completion code can be checked
    // afterwards.
    ASSERT_EQ(sdk_->logging_enable(home.file("midf.log").c_str(), 255, 15, 0, 0, 1), GNSDK_SUCCESS);
    add(gnsdktest::musicFile(101, "mp3", 128));
    service_->stop();
    ASSERT_EQ(sdk_->libraryid(run_->query, 0x201), GNSDK_SUCCESS);
    ASSERT_TRUE(run_->waitCompleted());
    EXPECT_EQ(code(run_->completeError), GNSDKERR_CommFailed);
    // Only the completion event arrives: not even the first file's status callback runs.
    EXPECT_EQ(run_->eventsCopy(), std::vector<std::string>{"complete"});
    const std::string log = kvtest::readFile(home.file("midf.log"));
    EXPECT_NE(log.find("libraryid: service: http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("libraryid: complete (0x90810040)"), std::string::npos) << log;
}

TEST_F(LibraryId, QueriesCheckTheirArguments) {
    // Adds one file with user data 1; the checks below rely on that count.
    gnsdk_musicidfile_fileinfo_handle_t file = add("/music/a.mp3");
    gnsdk_musicidfile_fileinfo_handle_t other = nullptr;
    EXPECT_EQ(
        code(sdk_->fileinfo_create(run_->query, "/music/a.mp3", nullptr, nullptr, nullptr, &other)),
        GNSDKERR_InvalidArg)
        << "a path is added once";
    // A non-null value in the second argument is refused.
    EXPECT_EQ(
        code(sdk_->fileinfo_create(run_->query, "/music/b.mp3", "x", nullptr, nullptr, &other)),
        GNSDKERR_InvalidArg);
    EXPECT_EQ(code(sdk_->get_by_filepath(run_->query, "/music/c.mp3", &other)), GNSDKERR_NotFound);
    // This key is not one a file's metadata may be set with.
    EXPECT_EQ(code(sdk_->metadata_set(file, "gnsdk_midf_fileinfo_value_genre", "Rock")),
              GNSDKERR_InvalidArg);
    gnsdk_cstr_t text = nullptr;
    // A tag never set reads as not found.
    EXPECT_EQ(code(sdk_->metadata_get(file, GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, &text, nullptr)),
              GNSDKERR_NotFound);
    // Mode 0x400 is refused as unsupported; 0x001, 0x201 and BEST are accepted elsewhere.
    EXPECT_EQ(code(sdk_->libraryid(run_->query, 0x400)), GNSDKERR_Unsupported);
    EXPECT_EQ(code(sdk_->query_option_set(run_->query, GNSDK_MIDF_OPTION_THREAD_PRIORITY, "9")),
              GNSDKERR_InvalidArg);

    // User data: replaced data is deleted at once, removed entries take theirs.
    EXPECT_EQ(sdk_->userdata_set(file, new int(++addedUserData_), &deleteUserData), GNSDK_SUCCESS);
    // Replacing the user data deleted the first value at once.
    EXPECT_EQ(deletedUserData.load(), 1);
    EXPECT_EQ(sdk_->fileinfo_remove(run_->query, file), GNSDK_SUCCESS);
    // Removing the file deleted the replacement, making two deletions to match the two additions
    // checked in TearDown.
    EXPECT_EQ(deletedUserData.load(), 2);
    // With a null out-pointer the call reports a bad argument; with a real one it reports that the
    // removed handle is no longer valid.
    EXPECT_EQ(code(sdk_->userdata_get(file, nullptr)), GNSDKERR_InvalidArg);
    void* data = nullptr;
    EXPECT_EQ(code(sdk_->userdata_get(file, &data)), GNSDKERR_HandleInvalid);
}

TEST_F(LibraryId, FingerprintCallsCheckTheirOrderAndFormat) {
    gnsdk_musicidfile_fileinfo_handle_t file = add("/music/a.mp3");
    const std::vector<int16_t> pcm(4096, 100);
    // Starts as true so the check below proves a refused write still resets it to false.
    gnsdk_bool_t complete = GNSDK_TRUE;
    EXPECT_EQ(code(sdk_->fingerprint_write(file, pcm.data(), 8192, &complete)),
              GNSDKERR_InvalidCall)
        << "write before begin";
    EXPECT_EQ(complete, GNSDK_FALSE);
    EXPECT_EQ(code(sdk_->fingerprint_end(file)), GNSDKERR_InvalidCall);
    // Only 16-bit samples are accepted, and six channels are refused.
    EXPECT_EQ(code(sdk_->fingerprint_begin(file, 44100, 8, 2)), GNSDKERR_Unsupported);
    EXPECT_EQ(code(sdk_->fingerprint_begin(file, 44100, 16, 6)), GNSDKERR_Unsupported);
    ASSERT_EQ(sdk_->fingerprint_begin(file, 44100, 16, 2), GNSDK_SUCCESS);
    // Three bytes is not a whole frame; 16-bit stereo frames are four bytes each.
    EXPECT_EQ(code(sdk_->fingerprint_write(file, pcm.data(), 3, &complete)), GNSDKERR_InvalidArg)
        << "not whole frames";
    // 8192 bytes are 2048 stereo frames, about 46 ms at 44100 Hz, so the fingerprint stays
    // incomplete and end reports bad data.
    EXPECT_EQ(sdk_->fingerprint_write(file, pcm.data(), 8192, &complete), GNSDK_SUCCESS);
    EXPECT_EQ(complete, GNSDK_FALSE);
    EXPECT_EQ(code(sdk_->fingerprint_end(file)), GNSDKERR_BadData) << "far too little audio";

    // Enough audio completes the fingerprint.
    const auto music = gnsdktest::makeMusic({7, 10.0, 11025, 1});
    // complete is still false from the last write, so the loop starts; the cap of 30 writes keeps
    // it from spinning if completion never comes.
    ASSERT_EQ(sdk_->fingerprint_begin(file, 11025, 16, 1), GNSDK_SUCCESS);
    int writes = 0;
    while (!complete && writes < 30) {
        ASSERT_EQ(sdk_->fingerprint_write(file, music.data(), gnsdk_uint32_t(music.size() * 2),
                                          &complete),
                  GNSDK_SUCCESS);
        ++writes;
    }
    EXPECT_TRUE(complete);
    // Completion after twelve buffers; by the message's two minutes, each buffer counts as ten
    // seconds.
    EXPECT_EQ(writes, 12) << "two minutes of audio";
    EXPECT_EQ(sdk_->fingerprint_end(file), GNSDK_SUCCESS);
}

// Every call the run makes, made to fail once: the run still ends, with no
// handle or thread left (checked in TearDown). (A release that fails keeps
// its handle, as it must: that one is left out.)
TEST_F(LibraryId, AFailureInjectedIntoAnyCallLeavesNothingBehind) {
    // Each named SDK entry point is made to fail once in turn while one file is identified.
    const char* const calls[] = {
        "gnsdk_musicidfile_libraryid",
        "gnsdk_musicidfile_fileinfo_metadata_get",
        "gnsdk_musicidfile_fileinfo_metadata_set",
        "gnsdk_musicidfile_fileinfo_fingerprint_begin",
        "gnsdk_musicidfile_fileinfo_fingerprint_write",
        "gnsdk_musicidfile_fileinfo_fingerprint_end",
        "gnsdk_musicidfile_query_fileinfo_get_by_filepath",
        "gnsdk_musicidfile_fileinfo_userdata_get",
        "gnsdk_sdkmanager_gdo_get_context",
        "gnsdk_sdkmanager_gdo_child_get",
        "gnsdk_sdkmanager_gdo_value_get",
        "gnsdk_sdkmanager_list_get_display_string_by_gdo",
    };
    // The file carries a tag so the metadata-set call is part of the run.
    add(gnsdktest::musicFile(101, "mp3", 128), {{GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE, "x"}});
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        ASSERT_EQ(sdk_->test_fail(call, GNSDK_TEST_FAIL_ONCE, 0, 0), GNSDK_SUCCESS);
        {
            // Each run starts from fresh state; completed and albums are reset under the lock
            // because the SDK's thread writes them.
            std::lock_guard<std::mutex> hold(run_->lock);
            run_->completed = false;
            run_->albums.clear();
        }
        const gnsdk_error_t started = sdk_->libraryid(run_->query, 0x201);
        // Only a failure of the starting call itself may keep the run from starting, and then no
        // SDK thread may be left.
        if (started != GNSDK_SUCCESS) {
            EXPECT_EQ(std::string(call), "gnsdk_musicidfile_libraryid");
            EXPECT_EQ(sdk_->test_live_threads(), 0u);
            continue;
        }
        // Expectation failures raised on any thread during the run, including the callbacks' own
        // EXPECTs that now see the injected error, are collected here instead of failing the test.
        testing::TestPartResultArray ignored;
        {
            // The test's own callbacks expect success; here they see the failure.
            testing::ScopedFakeTestPartResultReporter quiet(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &ignored);
            ASSERT_TRUE(run_->waitCompleted());
            gnsdk_error_t runError = 0;
            ASSERT_EQ(sdk_->wait_for_complete(run_->query, 30000, &runError), GNSDK_SUCCESS);
        }
        // Failures are cleared before the next call is armed; each run must leave no result object
        // unreleased.
        sdk_->test_clear_failures();
        EXPECT_EQ(sdk_->test_live_handles("gnsdk_gdo"), 0u);
    }
}

}  // namespace
