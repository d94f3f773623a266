// MusicID-File: queries of files identified as a library on an SDK thread of
// their own, exported by ordinal.
//
// A query's thread: libraryid starts it, it makes every callback of the run
// and ends after the completion callback; release (or the next libraryid)
// joins it. The query's lock guards its file list and run state; no lock is
// held while a callback runs, so callbacks may call back into the query.
// A file entry's lock guards its values, user data and fingerprint.
#include <atomic>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/gnsdk/catalogue/catalogue.h"
#include "platform/gnsdk/catalogue/fingerprint.h"
#include "platform/gnsdk/sdk/sdk_internal.h"

// Marks the ordinal lookup at the end of this file as a C symbol that stays visible from the built
// library, so callers can find it by name.
#define GNSDK_EXPORT extern "C" __attribute__((visibility("default")))

using gnsdk::Fingerprinter;

// One file entry of a query. It is owned by the query's file list, so releasing or removing the
// entry destroys it together with its user data.
struct gnsdk_musicidfile_fileinfo_s {
    // Back pointer to the owning query, set once at creation. Removal uses it to refuse an entry
    // that belongs to another query.
    gnsdk_musicidfile_query_s* query = nullptr;
    std::string path;
    std::mutex lock;  // guards everything below
    std::map<std::string, std::string> values;
    void* userdata = nullptr;
    gnsdk_userdata_delete_fn deleter = nullptr;
    // Created by fingerprint_begin and reset by fingerprint_end. Write and end return InvalidCall
    // while this is null.
    std::unique_ptr<Fingerprinter> fingerprinter;  // between begin and end
    int channels = 0;
    bool fingerprintComplete = false;
    // Cleared by begin and filled only when finish produced items. The run copies it and treats an
    // empty vector as "no fingerprint", falling back to matching by tags.
    std::vector<uint32_t> fingerprint;  // after a successful end

    // Runs the program's deleter only when both the deleter and the data are set. This happens on
    // release or removal, with no query lock held.
    ~gnsdk_musicidfile_fileinfo_s() {
        if (deleter != nullptr && userdata != nullptr) deleter(userdata);
    }
};

// Idle until the first successful libraryid. Running from then until runThread has made the
// completion callback. Done after that, until the next libraryid.
enum class RunState { Idle, Running, Done };

// A query handle. client, user, callbacks and callbackData are written once by handle_create and
// then only read, so the run thread reads them without the lock.
struct gnsdk_musicidfile_query_s {
    gnsdk_client_handle_t client = nullptr;
    gnsdk_user_handle_t user = nullptr;
    gnsdk_musicidfile_callbacks_t callbacks{};
    void* callbackData = nullptr;

    std::mutex lock;  // guards everything below
    std::condition_variable finished;
    std::vector<std::unique_ptr<gnsdk_musicidfile_fileinfo_s>> files;
    // Stored by option_set as one character from '0' to '2'.
    std::string threadPriority = "0";
    RunState state = RunState::Idle;
    // The result the run passed to the completion callback, handed out by wait_for_complete once
    // state is Done.
    gnsdk_error_t completeError = 0;
    uint32_t mode = 0;
    std::thread thread;
    // Identifies the run thread, so that wait_for_complete and release can tell when they are
    // being called from inside a callback.
    std::thread::id threadId;

    // Atomic so that cancel and release can set it without the lock while the run thread polls it
    // between callbacks.
    std::atomic<bool> cancelRequested{false};
};

namespace gnsdk {
namespace {

// Every error code this file returns is tagged with the MusicID-File package through fail().
constexpr uint32_t kPackage = GNSDKPKG_MUSICIDFILE;

gnsdk_error_t fail(uint32_t code) {
    return makeError(kPackage, code);
}

std::atomic<bool> initialized{false};

// Opening of every entry point except initialize and the version queries. An injected test failure
// is checked before the initialized flag, so it wins even before initialize.
#define MIDF_ENTER(name)                                                   \
    do {                                                                   \
        gnsdk_error_t injected_ = 0;                                       \
        if (injectedFailure(name, kPackage, &injected_)) return injected_; \
        if (!initialized.load()) return fail(GNSDKERR_NotInited);          \
    } while (0)

// A handle counts as live only while it is registered under the expected kind. A fileinfo passed
// as a query, or a freed handle, fails this check.
bool liveQuery(gnsdk_musicidfile_query_handle_t query) {
    return isLiveHandle(query, HandleKind::Query);
}

bool liveFile(gnsdk_musicidfile_fileinfo_handle_t fileinfo) {
    return isLiveHandle(fileinfo, HandleKind::FileInfo);
}

// Trims ASCII whitespace at both ends and lowercases the rest. For example, "  The Band " becomes
// "the band".
std::string folded(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// ------------------------------------------------------------ matching

struct TrackRef {
    // -1 in album means "not found". Both fields index the catalogue vectors, not track numbers.
    int album = -1;
    int track = -1;
};

// One entry per query file, in file order, so index i matches files[i] and paths[i].
struct FileMatch {
    TrackRef ref;
    int matchType = GNSDK_MIDF_MATCH_TYPE_NONE;
    // Stays "0" unless the file matched by fingerprint, which sets it to "1".
    const char* confidence = "0";
    // Negative means "not a fingerprint match", and the answer then carries no bit error rate
    // value.
    double bitErrorRate = -1;  // of a match by fingerprint
};

// Fixed four decimals. For example, 0.125 gives "0.1250".
std::string shareText(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", share);
    return text;
}

// A blank or whitespace-only tag never matches, even against a blank catalogue value. Otherwise
// the comparison ignores case and outer whitespace.
bool sameText(const std::string& given, const std::string& known) {
    const std::string a = folded(given);
    return !a.empty() && a == folded(known);
}

// The weaker match by the tags the program handed in.
TrackRef matchByTags(const Catalogue& catalogue, const std::map<std::string, std::string>& tags,
                     int* matchType) {
    // A missing tag yields an empty string, which sameText treats as no evidence.
    auto tag = [&tags](const char* key) {
        const auto found = tags.find(key);
        return found == tags.end() ? std::string() : found->second;
    };
    const std::string tagId = tag(GNSDK_MIDF_FILEINFO_VALUE_TAGID);
    const std::string title = tag(GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE);
    const std::string artist = tag(GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST);
    const std::string albumArtist = tag(GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST);
    const std::string albumTitle = tag(GNSDK_MIDF_FILEINFO_VALUE_ALBUMTITLE);
    const std::string number = tag(GNSDK_MIDF_FILEINFO_VALUE_TRACKNUMBER);
    // "3", "03" and "3/12" all name track 3.
    const int trackNumber = std::atoi(number.c_str());
    // The first track in catalogue order that meets any rule wins. A text match on an earlier
    // album beats a tag ID match on a later one, because the tag ID is tested track by track
    // rather than in a separate pass.
    for (size_t a = 0; a < catalogue.albums.size(); ++a) {
        const CatalogueAlbum& album = catalogue.albums[a];
        for (size_t t = 0; t < album.tracks.size(); ++t) {
            const CatalogueTrack& track = album.tracks[t];
            // An empty tag ID is skipped, so tracks without a product ID cannot match a file that
            // has no tag ID.
            if (!tagId.empty() && tagId == track.productId) {
                *matchType = GNSDK_MIDF_MATCH_TYPE_TAGID;
                return {int(a), int(t)};
            }
            // A track with no artist of its own inherits the album artist.
            const std::string& trackArtist = track.artist.empty() ? album.artist : track.artist;
            // Requires the title plus one of four supporting tags. For example, the title "Song"
            // with only an album title tag that matches is enough.
            const bool byTitle =
                sameText(title, track.title) &&
                (sameText(artist, trackArtist) || sameText(artist, album.artist) ||
                 sameText(albumArtist, album.artist) || sameText(albumTitle, album.title));
            // Requires album title and track number plus one artist. A missing or non-numeric
            // number tag gives 0 from atoi, which matches only a track numbered 0.
            const bool byPosition =
                sameText(albumTitle, album.title) && trackNumber == track.number &&
                (sameText(albumArtist, album.artist) || sameText(artist, trackArtist));
            // When both rules hold, the stronger text type is reported.
            if (byTitle || byPosition) {
                *matchType =
                    byTitle ? GNSDK_MIDF_MATCH_TYPE_TXT : GNSDK_MIDF_MATCH_TYPE_ALBUM_AND_TITLE;
                return {int(a), int(t)};
            }
        }
    }
    // Default ref of -1/-1 means not found. matchType is then left at whatever the caller passed
    // in.
    return {};
}

// ------------------------------------------------------------- answers

void putValue(GdoNode* node, const char* key, const std::string& value) {
    // Empty catalogue fields are left out of the node rather than stored as empty strings.
    if (!value.empty()) node->values[key] = value;
}

// Builds the track node used both for matched files and for the extra tracks added in all-tracks
// mode.
std::shared_ptr<GdoNode> trackNode(const CatalogueAlbum& album, size_t albumIndex,
                                   const CatalogueTrack& track) {
    auto node = std::make_shared<GdoNode>();
    node->context = GNSDK_GDO_CONTEXT_TRACK;
    putValue(node.get(), GNSDK_GDO_VALUE_ARTIST, track.artist);
    putValue(node.get(), GNSDK_GDO_VALUE_TITLE, track.title);
    // The track number is always present, even when it is 0.
    node->values[GNSDK_GDO_VALUE_TRACK_NUMBER] = std::to_string(track.number);
    putValue(node.get(), GNSDK_GDO_VALUE_TRACK_DATE, track.date);
    putValue(node.get(), GNSDK_GDO_VALUE_TRACK_DATE_RELEASED, track.dateReleased);
    putValue(node.get(), GNSDK_GDO_VALUE_COMPOSER, track.composer);
    // A track with no product ID gets one made from its 1-based album position and track number.
    // For example, album index 0, track 5 gives "KV-1-5".
    node->values[GNSDK_GDO_VALUE_PRODUCT_ID] =
        track.productId.empty()
            ? "KV-" + std::to_string(albumIndex + 1) + "-" + std::to_string(track.number)
            : track.productId;
    node->genre = track.genre;
    (void)album;
    return node;
}

// Builds a response with one album node whose children follow the album's track order. matches and
// paths must be index-aligned with the query's files.
std::shared_ptr<const GdoNode> albumResponse(const Catalogue& catalogue, int albumIndex,
                                             const std::vector<FileMatch>& matches,
                                             const std::vector<std::string>& paths,
                                             bool allTracks) {
    const CatalogueAlbum& album = catalogue.albums[size_t(albumIndex)];
    auto albumNode = std::make_shared<GdoNode>();
    albumNode->context = GNSDK_GDO_CONTEXT_ALBUM;
    GdoNode* a = albumNode.get();
    putValue(a, GNSDK_GDO_VALUE_ALBUM_ARTIST, album.artist);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_TITLE, album.title);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_TOTAL_IN_SET, album.discs);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_DISC_IN_SET, album.disc);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_DATE, album.date);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_DATE_RELEASED, album.dateReleased);
    putValue(a, GNSDK_GDO_VALUE_COMPOSER, album.composer);
    putValue(a, GNSDK_GDO_VALUE_ALBUM_COVERART_URL, album.coverartUrl);
    a->genre = album.genre;
    for (size_t t = 0; t < album.tracks.size(); ++t) {
        bool matched = false;
        // Each file matched to this track adds its own child, so two files matched to the same
        // track yield two children that differ only in filename and match details.
        for (size_t f = 0; f < matches.size(); ++f) {
            if (matches[f].ref.album != albumIndex || matches[f].ref.track != int(t)) continue;
            auto node = trackNode(album, size_t(albumIndex), album.tracks[t]);
            node->values[GNSDK_MIDF_GDO_VALUE_FILENAME] = paths[f];
            node->values[GNSDK_MIDF_GDO_VALUE_MATCH_CONFIDENCE] = matches[f].confidence;
            node->values[GNSDK_MIDF_GDO_VALUE_MATCH_TYPE] = std::to_string(matches[f].matchType);
            if (matches[f].bitErrorRate >= 0)
                node->values[GNSDK_MIDF_GDO_VALUE_MATCH_BIT_ERROR_RATE] =
                    shareText(matches[f].bitErrorRate);
            a->children.push_back(std::move(node));
            matched = true;
        }
        // A track no file matched appears only in all-tracks mode, and then without filename or
        // match values.
        if (!matched && allTracks)
            a->children.push_back(trackNode(album, size_t(albumIndex), album.tracks[t]));
    }
    // The album node is wrapped in a response-album root before it is handed to the callback.
    auto response = std::make_shared<GdoNode>();
    response->context = GNSDK_GDO_CONTEXT_RESPONSE_ALBUM;
    response->children.push_back(std::move(albumNode));
    return response;
}

// ------------------------------------------------------------- the run

class Run {
public:
    // Holds a raw pointer. The query outlives the run because release and libraryid join the
    // thread before deleting or restarting it.
    explicit Run(gnsdk_musicidfile_query_s* query) : q_(query) {}

    // Runs a whole identification on the run thread. It loads the catalogue, then for each file
    // makes the begin, metadata, fingerprint and query callbacks and matches the file. It then
    // reports one result per matched album and a not-found callback for each other file. Any abort
    // or cancel ends it with Aborted.
    gnsdk_error_t identify() {
        std::string text;
        std::string reason;
        // The catalogue is fetched and parsed again on every run; only its text comes from the
        // client's service.
        if (!fetchCatalogueText(clientServiceUrl(q_->client), &text, &reason)) {
            sdkLog("libraryid: service: " + reason);
            return fail(GNSDKERR_CommFailed);
        }
        Catalogue catalogue;
        if (!parseCatalogue(text, &catalogue, &reason)) {
            sdkLog("libraryid: bad catalogue: " + reason);
            return fail(GNSDKERR_BadData);
        }
        // Indexes only tracks that carry a fingerprint. refs maps the index's ids back to album
        // and track.
        FingerprintIndex index;
        std::vector<TrackRef> refs;
        for (size_t a = 0; a < catalogue.albums.size(); ++a)
            for (size_t t = 0; t < catalogue.albums[a].tracks.size(); ++t)
                if (!catalogue.albums[a].tracks[t].fingerprint.empty()) {
                    // The index keeps a pointer into the catalogue, so the catalogue must stay
                    // unchanged for as long as the index is used.
                    index.add(int(refs.size()), &catalogue.albums[a].tracks[t].fingerprint);
                    refs.push_back({int(a), int(t)});
                }

        // The file list is copied under the lock so no lock is held during callbacks. The pointers
        // stay valid because create and remove return Busy while the state is Running.
        std::vector<gnsdk_musicidfile_fileinfo_s*> files;
        {
            std::lock_guard<std::mutex> hold(q_->lock);
            for (const auto& file : q_->files) files.push_back(file.get());
        }
        // total and the 1-based current number are what every callback receives as its progress
        // pair.
        const auto total = gnsdk_uint32_t(files.size());
        std::vector<FileMatch> matches(files.size());
        std::vector<std::string> paths;
        // Paths are read without the entry lock because a path is set once at creation.
        for (auto* file : files) paths.push_back(file->path);

        for (size_t i = 0; i < files.size(); ++i) {
            const gnsdk_uint32_t current = gnsdk_uint32_t(i + 1);
            gnsdk_musicidfile_fileinfo_s* file = files[i];
            // The metadata and fingerprint callbacks run here on the run thread, and that is where
            // the program sets tags and feeds audio into the entry. They must finish before the
            // values are read below.
            if (!call(q_->callbacks.callback_status, file, GNSDK_MIDF_STATUS_PROCESSING_BEGIN,
                      current, total) ||
                !call(q_->callbacks.callback_get_metadata, file, current, total) ||
                !call(q_->callbacks.callback_get_fingerprint, file, current, total))
                return fail(GNSDKERR_Aborted);
            std::vector<uint32_t> fingerprint;
            std::map<std::string, std::string> tags;
            {
                std::lock_guard<std::mutex> hold(file->lock);
                fingerprint = file->fingerprint;
                tags = file->values;
            }
            FileMatch& match = matches[i];
            Alignment alignment;
            // A fingerprint match is tried first. Tags are used only when there is no fingerprint
            // or the index finds nothing.
            const int found = fingerprint.empty() ? -1 : index.find(fingerprint, &alignment);
            if (found >= 0) {
                match.ref = refs[size_t(found)];
                match.matchType = GNSDK_MIDF_MATCH_TYPE_WF;
                match.confidence = "1";
                match.bitErrorRate = alignment.bitErrorRate;
            } else {
                // When tags find nothing too, matchType stays NONE from the FileMatch default.
                match.ref = matchByTags(catalogue, tags, &match.matchType);
            }
            // One log line per file. The track number logged is the 1-based position in the album,
            // not the catalogue's track number.
            sdkLog("libraryid: " + file->path + ": " +
                   (fingerprint.empty() ? "no fingerprint, " : "") +
                   (match.ref.album < 0
                        ? std::string("not found")
                        : "album \"" + catalogue.albums[size_t(match.ref.album)].title +
                              "\" track " + std::to_string(match.ref.track + 1) + " (match type " +
                              std::to_string(match.matchType) +
                              (match.bitErrorRate >= 0
                                   ? ", bit error rate " + shareText(match.bitErrorRate)
                                   : std::string()) +
                              ")"));
            if (!call(q_->callbacks.callback_status, file, GNSDK_MIDF_STATUS_QUERY, current, total))
                return fail(GNSDKERR_Aborted);
        }

        // One answer per album, in the order of the albums' first files.
        std::vector<int> albumOrder;
        // Records the first file index of each album. For example, albums [2, -1, 0, 2] give the
        // order [2, 0], and results report current values 1 and 3.
        std::map<int, size_t> firstFile;
        for (size_t i = 0; i < matches.size(); ++i) {
            const int album = matches[i].ref.album;
            if (album >= 0 && firstFile.emplace(album, i).second) albumOrder.push_back(album);
        }
        // The only mode bit the run reads. RESPONSE_BEST is accepted by libraryid but changes
        // nothing here.
        const bool allTracks = (q_->mode & GNSDK_MIDF_LIBRARYID_RETURN_ALL_TRACKS) != 0;
        for (const int album : albumOrder) {
            // No per-file callback runs between albums, so cancellation is checked explicitly
            // here.
            if (cancelled()) return fail(GNSDKERR_Aborted);
            const auto response = albumResponse(catalogue, album, matches, paths, allTracks);
            if (q_->callbacks.callback_result_available != nullptr) {
                // The response gets a GDO handle only for the callback's duration and is released
                // right after it. A program that wants the result past the callback must take its
                // own reference.
                gnsdk_gdo_handle_t handle = newGdo(response);
                gnsdk_bool_t abort = GNSDK_FALSE;
                q_->callbacks.callback_result_available(q_->callbackData, q_, handle,
                                                        gnsdk_uint32_t(firstFile[album] + 1), total,
                                                        &abort);
                releaseGdo(handle);
                if (abort) return fail(GNSDKERR_Aborted);
            }
            // After an album's result, PROCESSING_COMPLETE goes to each of its files in file
            // order.
            for (size_t i = 0; i < matches.size(); ++i)
                if (matches[i].ref.album == album &&
                    !call(q_->callbacks.callback_status, files[i],
                          GNSDK_MIDF_STATUS_PROCESSING_COMPLETE, gnsdk_uint32_t(i + 1), total))
                    return fail(GNSDKERR_Aborted);
        }
        // Files without a match are reported only after every album, each with not-found followed
        // by complete.
        for (size_t i = 0; i < matches.size(); ++i) {
            if (matches[i].ref.album >= 0) continue;
            const gnsdk_uint32_t current = gnsdk_uint32_t(i + 1);
            if (!call(q_->callbacks.callback_result_not_found, files[i], current, total) ||
                !call(q_->callbacks.callback_status, files[i],
                      GNSDK_MIDF_STATUS_PROCESSING_COMPLETE, current, total))
                return fail(GNSDKERR_Aborted);
        }
        return GNSDK_SUCCESS;
    }

private:
    // Read without the lock; set by cancel and release.
    bool cancelled() const { return q_->cancelRequested.load(); }

    // False when the run must stop: cancelled before the call, or the
    // callback set abort.
    template <typename Callback, typename... Args>
    bool call(Callback callback, gnsdk_musicidfile_fileinfo_s* file, Args... args) {
        // A cancel stops the run even before a null callback, so a query with no callbacks still
        // notices cancellation.
        if (cancelled()) return false;
        if (callback == nullptr) return true;
        gnsdk_bool_t abort = GNSDK_FALSE;
        callback(q_->callbackData, q_, file, args..., &abort);
        // Cancellation is checked again afterwards, so a cancel issued inside the callback itself
        // ends the run at once.
        return abort == GNSDK_FALSE && !cancelled();
    }

    gnsdk_musicidfile_query_s* q_;
};

// Body of the run thread. It runs the identification, reports the result to the completion
// callback, and only then marks the query Done and wakes waiters.
void runThread(gnsdk_musicidfile_query_s* query) {
    gnsdk_error_t result = Run(query).identify();
    // A cancel that arrives after the last check still turns a success or another error into
    // Aborted. This way a cancelled run never reports success.
    if (GNSDKERR_ERROR_CODE(result) != GNSDKERR_Aborted && query->cancelRequested.load())
        result = fail(GNSDKERR_Aborted);
    char line[64];
    std::snprintf(line, sizeof line, "libraryid: complete (0x%08X)", unsigned(result));
    sdkLog(line);
    // The state is still Running during this callback, so wait_for_complete returns Busy and
    // release returns InvalidCall when called from inside it.
    if (query->callbacks.callback_musicid_complete != nullptr)
        query->callbacks.callback_musicid_complete(query->callbackData, query, result);
    // The lock is taken only after the callback, which lets the callback call query functions that
    // take the same lock.
    std::lock_guard<std::mutex> hold(query->lock);
    query->state = RunState::Done;
    query->completeError = result;
    query->finished.notify_all();
}

// Joins a finished or cancelled run; the caller holds no lock.
void joinRun(gnsdk_musicidfile_query_s* query) {
    // The thread is moved out under the lock and joined without it. The run thread takes that lock
    // at its end, so joining while holding it would deadlock.
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(query->lock);
        thread = std::move(query->thread);
    }
    if (thread.joinable()) {
        thread.join();
        // Paired with threadStarted in libraryid; called once per joined thread.
        threadEnded();
    }
}

}  // namespace
}  // namespace gnsdk

using namespace gnsdk;

namespace {

// Sets the flag every other entry point checks. Only a live manager handle is accepted.
gnsdk_error_t midf_initialize(gnsdk_manager_handle_t manager) {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_musicidfile_initialize", kPackage, &injected)) return injected;
    if (!isLiveHandle(manager, HandleKind::Manager)) return fail(GNSDKERR_NotInited);
    initialized.store(true);
    return GNSDK_SUCCESS;
}

// Only clears the flag. Queries and their handles are left as they are.
gnsdk_error_t midf_shutdown() {
    MIDF_ENTER("gnsdk_musicidfile_shutdown");
    initialized.store(false);
    return GNSDK_SUCCESS;
}

// Returns null on an injected failure, since this entry point has no error code to return.
gnsdk_cstr_t midf_get_version() {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_musicidfile_get_version", kPackage, &injected)) return nullptr;
    return "3.0.0-standin";
}

gnsdk_cstr_t midf_get_build_date() {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_musicidfile_get_build_date", kPackage, &injected)) return nullptr;
    return __DATE__;
}

// Creates a query bound to a live client and user. Without callbacks the run still works but
// reports nothing except through wait_for_complete.
gnsdk_error_t midf_handle_create(gnsdk_client_handle_t client, gnsdk_user_handle_t user,
                                 const gnsdk_musicidfile_callbacks_t* callbacks,
                                 void* callback_data, gnsdk_musicidfile_query_handle_t* p_query) {
    MIDF_ENTER("gnsdk_musicidfile_handle_create");
    if (p_query == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_query = nullptr;
    if (!isLiveHandle(client, HandleKind::Client) || !isLiveHandle(user, HandleKind::User))
        return fail(GNSDKERR_HandleInvalid);
    auto* query = new gnsdk_musicidfile_query_s;
    query->client = client;
    query->user = user;
    // The callback table is copied, so the caller's struct need not outlive this call.
    if (callbacks != nullptr) query->callbacks = *callbacks;
    query->callbackData = callback_data;
    registerHandle(query, HandleKind::Query);
    *p_query = query;
    return GNSDK_SUCCESS;
}

// Only the thread priority option is known. Any other key returns Unsupported, and values other
// than a single "0", "1" or "2" return InvalidArg.
gnsdk_error_t midf_query_option_set(gnsdk_musicidfile_query_handle_t query, gnsdk_cstr_t option_key,
                                    gnsdk_cstr_t option_value) {
    MIDF_ENTER("gnsdk_musicidfile_query_option_set");
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    if (option_key == nullptr || option_value == nullptr) return fail(GNSDKERR_InvalidArg);
    if (std::string(option_key) != GNSDK_MIDF_OPTION_THREAD_PRIORITY)
        return fail(GNSDKERR_Unsupported);
    const std::string value = option_value;
    if (value.size() != 1 || value[0] < '0' || value[0] > '2') return fail(GNSDKERR_InvalidArg);
    std::lock_guard<std::mutex> hold(query->lock);
    query->threadPriority = value;
    return GNSDK_SUCCESS;
}

// Adds a file entry to the query. The three reserved pointers must be null, and the path must be
// non-empty and not already present in this query.
gnsdk_error_t midf_fileinfo_create(gnsdk_musicidfile_query_handle_t query, gnsdk_cstr_t file_path,
                                   const void* reserved_a, const void* reserved_b,
                                   const void* reserved_c,
                                   gnsdk_musicidfile_fileinfo_handle_t* p_fileinfo) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_create");
    if (p_fileinfo == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_fileinfo = nullptr;
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    if (file_path == nullptr || *file_path == '\0' || reserved_a != nullptr ||
        reserved_b != nullptr || reserved_c != nullptr)
        return fail(GNSDKERR_InvalidArg);
    std::lock_guard<std::mutex> hold(query->lock);
    // The run thread walks a snapshot of the list, so the list must not change while a run is in
    // progress.
    if (query->state == RunState::Running) return fail(GNSDKERR_Busy);
    // Paths are compared byte for byte, so "a.mp3" and "A.mp3" count as different files.
    for (const auto& file : query->files)
        if (file->path == file_path) return fail(GNSDKERR_InvalidArg);
    auto file = std::make_unique<gnsdk_musicidfile_fileinfo_s>();
    file->query = query;
    file->path = file_path;
    registerHandle(file.get(), HandleKind::FileInfo);
    *p_fileinfo = file.get();
    query->files.push_back(std::move(file));
    return GNSDK_SUCCESS;
}

gnsdk_error_t midf_query_fileinfo_remove(gnsdk_musicidfile_query_handle_t query,
                                         gnsdk_musicidfile_fileinfo_handle_t fileinfo) {
    MIDF_ENTER("gnsdk_musicidfile_query_fileinfo_remove");
    if (!liveQuery(query) || !liveFile(fileinfo) || fileinfo->query != query)
        return fail(GNSDKERR_HandleInvalid);
    // The entry is destroyed when removed goes out of scope, after the lock is released, so its
    // user data deleter runs with no query lock held.
    std::unique_ptr<gnsdk_musicidfile_fileinfo_s> removed;
    {
        std::lock_guard<std::mutex> hold(query->lock);
        if (query->state == RunState::Running) return fail(GNSDKERR_Busy);
        for (auto it = query->files.begin(); it != query->files.end(); ++it)
            if (it->get() == fileinfo) {
                removed = std::move(*it);
                query->files.erase(it);
                break;
            }
    }
    // Unregistered after it leaves the list, so later calls with this handle fail as invalid.
    unregisterHandle(fileinfo);
    return GNSDK_SUCCESS;  // the entry and its user data go with `removed`
}

// Exact byte match on the path. Returns NotFound when no entry has it.
gnsdk_error_t midf_query_fileinfo_get_by_filepath(gnsdk_musicidfile_query_handle_t query,
                                                  gnsdk_cstr_t file_path,
                                                  gnsdk_musicidfile_fileinfo_handle_t* p_fileinfo) {
    MIDF_ENTER("gnsdk_musicidfile_query_fileinfo_get_by_filepath");
    if (p_fileinfo == nullptr || file_path == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_fileinfo = nullptr;
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    std::lock_guard<std::mutex> hold(query->lock);
    for (const auto& file : query->files)
        if (file->path == file_path) {
            *p_fileinfo = file.get();
            return GNSDK_SUCCESS;
        }
    return fail(GNSDKERR_NotFound);
}

// The six tag keys the program may set. The matcher reads all six.
bool isInputTag(const std::string& key) {
    static const std::set<std::string> keys = {
        GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST, GNSDK_MIDF_FILEINFO_VALUE_TAGID,
        GNSDK_MIDF_FILEINFO_VALUE_ALBUMTITLE,  GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE,
        GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST, GNSDK_MIDF_FILEINFO_VALUE_TRACKNUMBER};
    return keys.count(key) != 0;
}

// Accepts only the input tag keys; a later call for the same key replaces the value.
gnsdk_error_t midf_fileinfo_metadata_set(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                         gnsdk_cstr_t value_key, gnsdk_cstr_t value) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_metadata_set");
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    if (value_key == nullptr || value == nullptr || !isInputTag(value_key))
        return fail(GNSDKERR_InvalidArg);
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    fileinfo->values[value_key] = value;
    return GNSDK_SUCCESS;
}

// Returns a pointer into the entry's own storage; the caller does not own it.
gnsdk_error_t midf_fileinfo_metadata_get(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                         gnsdk_cstr_t value_key, gnsdk_cstr_t* p_value,
                                         const void* reserved) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_metadata_get");
    if (p_value == nullptr || value_key == nullptr || reserved != nullptr)
        return fail(GNSDKERR_InvalidArg);
    *p_value = nullptr;
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    // The filename key is answered from the path set at creation rather than from the value map.
    if (std::string(value_key) == GNSDK_MIDF_FILEINFO_VALUE_FILENAME) {
        *p_value = fileinfo->path.c_str();
        return GNSDK_SUCCESS;
    }
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    const auto found = fileinfo->values.find(value_key);
    if (found == fileinfo->values.end()) return fail(GNSDKERR_NotFound);
    *p_value = found->second.c_str();
    return GNSDK_SUCCESS;
}

// Swaps in new user data, then runs the old deleter outside the entry lock, so the deleter may
// call back into this entry.
gnsdk_error_t midf_fileinfo_userdata_set(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                         void* userdata, gnsdk_userdata_delete_fn deleter) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_userdata_set");
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    void* old = nullptr;
    gnsdk_userdata_delete_fn oldDeleter = nullptr;
    {
        std::lock_guard<std::mutex> hold(fileinfo->lock);
        old = fileinfo->userdata;
        oldDeleter = fileinfo->deleter;
        fileinfo->userdata = userdata;
        fileinfo->deleter = deleter;
    }
    // Setting the same pointer again does not delete it. A null deleter means the old data is left
    // to its owner.
    if (old != nullptr && old != userdata && oldDeleter != nullptr) oldDeleter(old);
    return GNSDK_SUCCESS;
}

gnsdk_error_t midf_fileinfo_userdata_get(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                         void** p_userdata) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_userdata_get");
    if (p_userdata == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_userdata = nullptr;
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    *p_userdata = fileinfo->userdata;
    return GNSDK_SUCCESS;
}

// Starts a fresh fingerprint. Any fingerprinter in progress and any finished fingerprint on this
// entry are discarded.
gnsdk_error_t midf_fingerprint_begin(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                     gnsdk_uint32_t sample_rate, gnsdk_uint32_t bits_per_sample,
                                     gnsdk_uint32_t channels) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_fingerprint_begin");
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    // Only 16-bit PCM is accepted, which the write path relies on when it reads the data as
    // int16_t samples.
    if (bits_per_sample != 16) return fail(GNSDKERR_Unsupported);
    auto fingerprinter = std::make_unique<Fingerprinter>();
    // Rates above 384000 are refused before the fingerprinter sees them; other limits are whatever
    // start accepts.
    if (sample_rate > 384000 || !fingerprinter->start(int(sample_rate), int(channels)))
        return fail(GNSDKERR_Unsupported);
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    fileinfo->fingerprinter = std::move(fingerprinter);
    fileinfo->channels = int(channels);
    fileinfo->fingerprintComplete = false;
    fileinfo->fingerprint.clear();
    return GNSDK_SUCCESS;
}

// Feeds interleaved 16-bit PCM. *p_complete reports whether the fingerprinter has had enough
// audio.
gnsdk_error_t midf_fingerprint_write(gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                     const void* audio_data, gnsdk_uint32_t audio_data_size,
                                     gnsdk_bool_t* p_complete) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_fingerprint_write");
    if (p_complete != nullptr) *p_complete = GNSDK_FALSE;
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    if (audio_data == nullptr && audio_data_size > 0) return fail(GNSDKERR_InvalidArg);
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    if (fileinfo->fingerprinter == nullptr) return fail(GNSDKERR_InvalidCall);
    // A frame is one 16-bit sample per channel. For example, with 2 channels a frame is 4 bytes,
    // and 4410 bytes are rejected because 4410 % 4 is 2.
    const size_t frameBytes = 2 * size_t(fileinfo->channels);
    if (audio_data_size % frameBytes != 0) return fail(GNSDKERR_InvalidArg);
    // Once complete, further audio is accepted and ignored, and empty writes just report the
    // current state.
    if (!fileinfo->fingerprintComplete && audio_data_size > 0) {
        // The PCM may sit at any address: only samples at an odd one are
        // copied to aligned memory first.
        const auto* samples = static_cast<const int16_t*>(audio_data);
        std::vector<int16_t> aligned;
        if (reinterpret_cast<uintptr_t>(audio_data) % alignof(int16_t) != 0) {
            aligned.resize(audio_data_size / 2);
            std::memcpy(aligned.data(), audio_data, audio_data_size);
            samples = aligned.data();
        }
        // The sample count passed is bytes / 2, covering all channels together.
        fileinfo->fingerprintComplete =
            fileinfo->fingerprinter->feed(samples, audio_data_size / 2);
    }
    if (p_complete != nullptr)
        *p_complete = fileinfo->fingerprintComplete ? GNSDK_TRUE : GNSDK_FALSE;
    return GNSDK_SUCCESS;
}

// Finishes the fingerprint. Afterwards the entry holds the fingerprint, or stays empty if finish
// could not make one.
gnsdk_error_t midf_fingerprint_end(gnsdk_musicidfile_fileinfo_handle_t fileinfo) {
    MIDF_ENTER("gnsdk_musicidfile_fileinfo_fingerprint_end");
    if (!liveFile(fileinfo)) return fail(GNSDKERR_HandleInvalid);
    std::lock_guard<std::mutex> hold(fileinfo->lock);
    if (fileinfo->fingerprinter == nullptr) return fail(GNSDKERR_InvalidCall);
    std::vector<uint32_t> items;
    const bool made = fileinfo->fingerprinter->finish(&items);
    // The fingerprinter is dropped even when finish fails, so another attempt needs a new begin.
    fileinfo->fingerprinter.reset();
    if (!made) return fail(GNSDKERR_BadData);  // too little audio
    fileinfo->fingerprint = std::move(items);
    return GNSDK_SUCCESS;
}

// Starts a run on a new thread and returns at once. The results arrive through the callbacks on
// that thread.
gnsdk_error_t midf_libraryid(gnsdk_musicidfile_query_handle_t query,
                             gnsdk_uint32_t libraryid_mode) {
    MIDF_ENTER("gnsdk_musicidfile_libraryid");
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    constexpr uint32_t known =
        GNSDK_MIDF_LIBRARYID_RESPONSE_BEST | GNSDK_MIDF_LIBRARYID_RETURN_ALL_TRACKS;
    // Any bit outside the two known flags makes the whole call Unsupported.
    if ((libraryid_mode & ~known) != 0) return fail(GNSDKERR_Unsupported);
    {
        std::lock_guard<std::mutex> hold(query->lock);
        if (query->state == RunState::Running) return fail(GNSDKERR_Busy);
    }
    // Done here, without the lock, because the finished thread's std::thread must be joined before
    // a new one can be assigned.
    joinRun(query);  // the previous run of this query, when there was one
    std::lock_guard<std::mutex> hold(query->lock);
    query->mode = libraryid_mode;
    // The cancel flag is reset for the new run. A cancel issued before this call has no effect on
    // it.
    query->cancelRequested.store(false);
    query->state = RunState::Running;
    query->completeError = 0;
    // If the thread cannot be created the query returns to Idle, so wait_for_complete then reports
    // InvalidCall.
    try {
        query->thread = std::thread(runThread, query);
    } catch (const std::system_error&) {
        query->state = RunState::Idle;
        return fail(GNSDKERR_NoMemory);
    }
    // Set under the same lock the run thread takes at its end, so readers that hold the lock see
    // the id.
    query->threadId = query->thread.get_id();
    threadStarted();
    return GNSDK_SUCCESS;
}

// Only raises the flag. The run stops at its next check and reports Aborted through the completion
// callback.
gnsdk_error_t midf_query_cancel(gnsdk_musicidfile_query_handle_t query) {
    MIDF_ENTER("gnsdk_musicidfile_query_cancel");
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    query->cancelRequested.store(true);
    return GNSDK_SUCCESS;
}

// Waits up to timeout_ms for the run to finish. A timeout of 0 only polls, and Busy means the run
// is still going.
gnsdk_error_t midf_query_wait_for_complete(gnsdk_musicidfile_query_handle_t query,
                                           gnsdk_uint32_t timeout_ms,
                                           gnsdk_error_t* p_complete_error) {
    MIDF_ENTER("gnsdk_musicidfile_query_wait_for_complete");
    if (p_complete_error == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_complete_error = 0;
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    std::unique_lock<std::mutex> hold(query->lock);
    if (query->state == RunState::Idle) return fail(GNSDKERR_InvalidCall);
    // On the run thread itself there is no wait, since that thread cannot finish while blocked
    // here; it returns Busy at once.
    if (query->state == RunState::Running && timeout_ms > 0 &&
        std::this_thread::get_id() != query->threadId)
        query->finished.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [query] { return query->state != RunState::Running; });
    // Reached on timeout as well as on a zero timeout or a call from inside a callback.
    if (query->state == RunState::Running) return fail(GNSDKERR_Busy);
    *p_complete_error = query->completeError;
    return GNSDK_SUCCESS;
}

// Cancels any run, joins its thread, then frees the query with all its entries. The handle and its
// entries' handles are invalid afterwards.
gnsdk_error_t midf_query_release(gnsdk_musicidfile_query_handle_t query) {
    MIDF_ENTER("gnsdk_musicidfile_query_release");
    if (!liveQuery(query)) return fail(GNSDKERR_HandleInvalid);
    {
        std::lock_guard<std::mutex> hold(query->lock);
        // Joining from the run thread would be a self-join, so release is refused inside any
        // callback of a running query.
        if (query->state == RunState::Running && std::this_thread::get_id() == query->threadId)
            return fail(GNSDKERR_InvalidCall);
    }
    // Makes a running query stop at its next check, so the join below does not wait for the whole
    // run.
    query->cancelRequested.store(true);
    joinRun(query);
    unregisterHandle(query);
    // The file list is read without the lock, which relies on the thread having been joined first.
    for (const auto& file : query->files) unregisterHandle(file.get());
    delete query;  // deletes the entries and their user data
    return GNSDK_SUCCESS;
}

}  // namespace

// Maps each MusicID-File ordinal to its entry point as a void pointer. The caller must cast it
// back to the matching signature, and unknown ordinals give null.
GNSDK_EXPORT void* gnsdk_export_by_ordinal(gnsdk_uint32_t ordinal) {
    switch (ordinal) {
        case GNSDK_MIDF_ORDINAL_INITIALIZE:
            return reinterpret_cast<void*>(&midf_initialize);
        case GNSDK_MIDF_ORDINAL_SHUTDOWN:
            return reinterpret_cast<void*>(&midf_shutdown);
        case GNSDK_MIDF_ORDINAL_GET_VERSION:
            return reinterpret_cast<void*>(&midf_get_version);
        case GNSDK_MIDF_ORDINAL_GET_BUILD_DATE:
            return reinterpret_cast<void*>(&midf_get_build_date);
        case GNSDK_MIDF_ORDINAL_HANDLE_CREATE:
            return reinterpret_cast<void*>(&midf_handle_create);
        case GNSDK_MIDF_ORDINAL_LIBRARYID:
            return reinterpret_cast<void*>(&midf_libraryid);
        case GNSDK_MIDF_ORDINAL_QUERY_CANCEL:
            return reinterpret_cast<void*>(&midf_query_cancel);
        case GNSDK_MIDF_ORDINAL_QUERY_WAIT_FOR_COMPLETE:
            return reinterpret_cast<void*>(&midf_query_wait_for_complete);
        case GNSDK_MIDF_ORDINAL_QUERY_OPTION_SET:
            return reinterpret_cast<void*>(&midf_query_option_set);
        case GNSDK_MIDF_ORDINAL_QUERY_RELEASE:
            return reinterpret_cast<void*>(&midf_query_release);
        case GNSDK_MIDF_ORDINAL_FILEINFO_CREATE:
            return reinterpret_cast<void*>(&midf_fileinfo_create);
        case GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_REMOVE:
            return reinterpret_cast<void*>(&midf_query_fileinfo_remove);
        case GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_GET_BY_FILEPATH:
            return reinterpret_cast<void*>(&midf_query_fileinfo_get_by_filepath);
        case GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_SET:
            return reinterpret_cast<void*>(&midf_fileinfo_metadata_set);
        case GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_GET:
            return reinterpret_cast<void*>(&midf_fileinfo_metadata_get);
        case GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_SET:
            return reinterpret_cast<void*>(&midf_fileinfo_userdata_set);
        case GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_GET:
            return reinterpret_cast<void*>(&midf_fileinfo_userdata_get);
        case GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_BEGIN:
            return reinterpret_cast<void*>(&midf_fingerprint_begin);
        case GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_END:
            return reinterpret_cast<void*>(&midf_fingerprint_end);
        case GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_WRITE:
            return reinterpret_cast<void*>(&midf_fingerprint_write);
        default:
            return nullptr;
    }
}
