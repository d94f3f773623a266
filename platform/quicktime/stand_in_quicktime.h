#pragma once
// The toolkit's stand-in: movies are audio files, whatever their name says,
// that FFmpeg decodes (the formats of ffmpeg_audio.h: MP3, AAC and Apple
// Lossless in MP4/M4A, FLAC, Ogg Vorbis, WAV, AIFF), and MP4/M4A files,
// whose metadata items come from the atom reader. Every format is decoded
// by the one decoder. Audio is extracted as 16-bit signed packed
// interleaved PCM at the file's own rate (more than two channels are mixed
// down to stereo); other output formats are refused with paramErr. An MP4
// file without a decodable audio track opens for its metadata, and its
// extraction fails to begin (kQTPropertyNotSupportedErr). A file that
// breaks off part-way fails the extraction's next fill with invalidMovie.
// A movie keeps the decoder that opening it made for its first extraction,
// so a file is opened and probed once per read.
//
// Threads: single-threaded, like the toolkit. The thread that calls
// InitializeQTML owns it; calls from any other thread, and calls before
// InitializeQTML and EnterMovies, fail with kErrWrongThread or
// kErrNotInitialized. TerminateQTML releases the owner.
//
// Ownership: every handle it hands out is heap memory it owns until the
// matching Dispose/End/Release call.
//
// Failure injection: failNextInitialize(n) makes the next n InitializeQTML
// calls fail.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/quicktime/quicktime_api.h"

namespace qt {

class StandInQuickTime : public QuickTime {
public:
    StandInQuickTime();
    ~StandInQuickTime() override;
    StandInQuickTime(const StandInQuickTime&) = delete;
    StandInQuickTime& operator=(const StandInQuickTime&) = delete;

    void failNextInitialize(int count) { initializeFailures_.store(count); }

    OSErr InitializeQTML(int32_t flags) override;
    void TerminateQTML() override;
    OSErr Gestalt(OSType selector, int32_t* response) override;
    OSErr EnterMovies() override;
    OSErr QTNewDataReferenceFromFullPathCFString(const std::u16string& path, int pathStyle,
                                                 uint32_t flags, Handle* dataRef,
                                                 OSType* dataRefType) override;
    void DisposeHandle(Handle handle) override;
    OSErr NewMovieFromDataRef(Movie* movie, int16_t flags, int16_t* resourceId, Handle dataRef,
                              OSType dataRefType) override;
    void DisposeMovie(Movie movie) override;
    void SetMovieActive(Movie movie, bool active) override;
    OSErr MovieAudioExtractionBegin(Movie movie, uint32_t flags,
                                    MovieAudioExtractionRef* extraction) override;
    OSErr MovieAudioExtractionGetProperty(MovieAudioExtractionRef extraction, OSType propClass,
                                          OSType propId, uint32_t propValueSize, void* propValue,
                                          uint32_t* propValueSizeUsed) override;
    OSErr MovieAudioExtractionSetProperty(MovieAudioExtractionRef extraction, OSType propClass,
                                          OSType propId, uint32_t propValueSize,
                                          const void* propValue) override;
    OSErr MovieAudioExtractionFillBuffer(MovieAudioExtractionRef extraction, uint32_t* numFrames,
                                         AudioBufferList* buffers, uint32_t* flags) override;
    OSErr MovieAudioExtractionEnd(MovieAudioExtractionRef extraction) override;
    OSErr QTCopyMovieMetaData(Movie movie, QTMetaDataRef* metaData) override;
    OSErr QTMetaDataGetNextItem(QTMetaDataRef metaData, OSType metaDataFormat,
                                QTMetaDataItem currentItem, OSType metaDataKeyFormat,
                                const uint8_t* key, uint32_t keySize,
                                QTMetaDataItem* nextItem) override;
    OSErr QTMetaDataGetItemPropertyInfo(QTMetaDataRef metaData, QTMetaDataItem item,
                                        OSType propClass, OSType propId, OSType* propType,
                                        uint32_t* propValueSize, uint32_t* propFlags) override;
    OSErr QTMetaDataGetItemProperty(QTMetaDataRef metaData, QTMetaDataItem item, OSType propClass,
                                    OSType propId, uint32_t propValueSize, void* propValue,
                                    uint32_t* propValueSizeUsed) override;
    OSErr QTMetaDataGetItemValue(QTMetaDataRef metaData, QTMetaDataItem item, uint8_t* value,
                                 uint32_t valueSize, uint32_t* actualSize) override;
    void QTMetaDataRelease(QTMetaDataRef metaData) override;

private:
    // noErr when the calling thread may use the toolkit now.
    OSErr checkCaller(bool needMovies = true) const;

    mutable std::mutex ownerLock_;  // guards owner_, initialized_, moviesEntered_
    std::thread::id owner_;
    bool initialized_ = false;
    bool moviesEntered_ = false;
    std::atomic<int> initializeFailures_{0};
};

}  // namespace qt
