#pragma once
// What the identification SDK calls back on its own thread while a library
// identification runs: progress, the audio of each file for its fingerprint,
// the tags already in it, album answers, files without a match and the end
// of the run. Album answers are converted into album results, scored, and
// passed through the post-processor, which sorts and normalises them and
// forwards everything to the run's receiver.
//
// Threads: every callback runs on the SDK's thread; the readers' callbacks
// on the reader's thread (the QuickTime job thread) while the SDK's thread
// waits. They share only the run state, written before the run starts and
// read-only while it runs. No exception leaves a callback.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/musicid/gnsdk_functions.h"
#include "engine/musicid/music_id_result_callbacks.h"
#include "library/media/reader_callbacks.h"

class CMusicIDAlbumResult;
class CMusicIDTrackResult;
class GracenoteControls;
class KivoroAudioData;
class KivoroMetaData;

// The object attached to every file entry of a query as its user data; the
// SDK owns it once attached and deletes it with delete_fileinfo.
class MusicIDFileInfo {
public:
    explicit MusicIDFileInfo(int userValue = 0) : userValue_(userValue) {}
    virtual ~MusicIDFileInfo() = default;
    int getUserData() const { return userValue_; }
    void setUserData(int value);

private:
    int userValue_;
};
extern "C" void delete_fileinfo(void* fileInfo);

// Sorts and normalises each album result, then forwards everything to the
// run's receiver (the target).
class Postprocessor : public CMusicIDResultCallbacks {
public:
    void setTarget(CMusicIDResultCallbacks* target) { target_.store(target); }
    void setFlags(std::uint32_t flags);
    std::uint32_t getFlags() const { return flags_.load(); }

    void Start(bool& abort) override;
    void Status(const juce::String& file, int userValue, int status, int number, int count,
                bool& stop) override;
    void ResultSet(CMusicIDAlbumResult* album, bool& stop) override;
    void NoMatch(const juce::String& file, int userValue) override;
    void Completed(bool succeeded, bool aborted) override;
    void PostprocessingComplete(bool succeeded, bool aborted) override;

private:
    std::atomic<CMusicIDResultCallbacks*> target_{nullptr};
    std::atomic<std::uint32_t> flags_{0};
};

// Everything the callbacks of one run read, set before the run starts.
struct MusicIDRunState {
    std::atomic<KivoroAudioData*> audioReader{nullptr};
    std::atomic<KivoroMetaData*> metaDataReader{nullptr};
    Postprocessor postprocessor;
};

// The callback table handed to every query, in slot order.
const gnsdk_musicidfile_callbacks_t& musicid_callback_table();

// The six callbacks; user data is the GracenoteControls of the query.
extern "C" {
void gn_status_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                        gnsdk_musicidfile_fileinfo_handle_t fileInfo, gnsdk_uint32_t status,
                        gnsdk_uint32_t number, gnsdk_uint32_t count, gnsdk_bool_t* abort);
void gn_get_fingerprint_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                 gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                 gnsdk_uint32_t number, gnsdk_uint32_t count, gnsdk_bool_t* abort);
void gn_get_input_metadata_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                    gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                    gnsdk_uint32_t number, gnsdk_uint32_t count,
                                    gnsdk_bool_t* abort);
void gn_result_available_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                  gnsdk_gdo_handle_t response, gnsdk_uint32_t number,
                                  gnsdk_uint32_t count, gnsdk_bool_t* abort);
void gn_result_not_found_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                  gnsdk_musicidfile_fileinfo_handle_t fileInfo,
                                  gnsdk_uint32_t number, gnsdk_uint32_t count, gnsdk_bool_t* abort);
void gn_musicid_complete_callback(void* userData, gnsdk_musicidfile_query_handle_t query,
                                  gnsdk_error_t completeError);
}

// An album answer as a new album result the caller owns; null (logged) when
// a required value is missing or a call fails.
std::unique_ptr<CMusicIDAlbumResult> handle_album(const GnsdkFunctions& sdk,
                                                  gnsdk_musicidfile_query_handle_t query,
                                                  gnsdk_gdo_handle_t album, int albumNumber,
                                                  gnsdk_list_handle_t genreList);

// The values gathered for one track of an album answer.
struct TrackValues {
    bool hasFile = false;
    juce::String file;
    int fileUserValue = 0;
    bool hasConfidence = false;
    juce::String confidence;
    // Of a match by fingerprint: the share of differing bits; -1 when the
    // answer does not say.
    double bitErrorRate = -1;
    juce::String trackNumber, title, artist, date, releaseDate, composer;
    juce::String genres[3];
    bool hasGenre[3] = {false, false, false};
    // The album's
    juce::String trackCount, albumArtist, albumTitle, albumDate, albumReleaseDate, albumComposer;
    juce::String discInSet, totalInSet;
    juce::String albumGenres[3];
    bool hasAlbumGenre[3] = {false, false, false};
};
std::unique_ptr<CMusicIDTrackResult> build_track_result(const TrackValues& values);

std::unique_ptr<CMusicIDAlbumResult> alloc_album_result();
std::unique_ptr<CMusicIDTrackResult> alloc_track_result();

// Feeds decoded audio into the file entry's fingerprint (context: the entry).
class CMusicID_ReadAudioData : public Callback_ReadAudioData {
public:
    explicit CMusicID_ReadAudioData(const GnsdkFunctions& sdk) : sdk_(sdk) {}
    void ReceivePCMFormat(void* context, int sampleRate, int bitsPerSample, int channels,
                          bool& abort, bool& success) override;
    void ReceivePCMAudio(void* context, const void* data, int lengthBytes, bool& abort,
                         bool& success) override;
    void ReceivePCMEnded(void* context, bool& abort, bool& success) override;

private:
    void finish(void* context, bool& abort, bool& success);

    const GnsdkFunctions& sdk_;
    bool ended_ = false;
};

// Collects a file's tag values (keys compared without regard to case).
// Pictures are judged and logged, never kept: nothing reads them.
class CMusicID_ReadMetaData : public Callback_ReadMetaData {
public:
    CMusicID_ReadMetaData();
    ~CMusicID_ReadMetaData() override;
    void ReceiveStringData(void* context, const juce::String& key, const juce::String& value,
                           bool& abort, bool& success) override;
    void ReceiveImageData(void* context, const juce::String& key, const void* data, int lengthBytes,
                          const juce::String& mimeType, bool& abort, bool& success) override;
    juce::String getValue(const juce::String& key) const;

private:
    juce::StringPairArray values_{true};
};

// A tag text as the SDK takes it: texts that carry UTF-8 one byte per
// character (as the ID3 reader gives them) go as those bytes, any other
// text as its UTF-8.
std::string tagTextForSdk(const juce::String& value);
