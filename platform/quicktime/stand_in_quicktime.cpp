#include "platform/quicktime/stand_in_quicktime.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

#include "platform/quicktime/ffmpeg_audio.h"
#include "platform/quicktime/mp4_atoms.h"

namespace qt {

// What a data reference handle points to: only the resolved file, with no check yet that it
// exists.
struct DataReferenceRecord {
    juce::File file;
};

// A movie's audio: files FFmpeg decodes (ffmpeg_audio.h), MP4/M4A files
// for their metadata items too. Every format goes through the one decoder.
struct MovieRecord {
    juce::File file;
    // Set by the MP4 probe when the movie opens; it decides whether a decoder is opened then or
    // only at the first extraction.
    bool isMp4 = false;
    double sampleRate = 0;  // known once a decoder has been opened
    // Zero until a decoder has been opened, like sampleRate; MovieAudioExtractionBegin treats a
    // zero rate on an MP4 movie as "never decoded".
    uint32_t channels = 0;
    // The decoder opened to tell whether the file is audio at all, kept for
    // the first extraction so that the file is opened and probed once.
    std::unique_ptr<FfmpegAudioDecoder> opened;
    // Filled only for MP4 files; QTCopyMovieMetaData copies it whole into each metadata handle.
    std::vector<Mp4MetaItem> items;
    bool active = false;
};

// One extraction: the movie is borrowed and must outlive it, the decoder is owned. Output starts
// as the float description until SetProperty accepts a 16-bit one, and only then does FillBuffer
// run.
struct MovieAudioExtractionRecord {
    MovieRecord* movie = nullptr;
    std::unique_ptr<FfmpegAudioDecoder> source;
    AudioStreamBasicDescription output{};
    bool outputIsPcm16 = false;
};

// A snapshot of the movie's items. Item ids are 1-based, so id n reads items[n-1].
struct QTMetaDataRecord {
    std::vector<Mp4MetaItem> items;
};

namespace {

// The toolkit's own description of decoded audio before the caller picks a
// format: 32-bit float, one buffer per channel.
AudioStreamBasicDescription sourceDescription(const MovieRecord& movie) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = movie.sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // With the non-interleaved flag, the byte counts describe one channel's buffer: one 4-byte
    // float per frame.
    d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4;
    d.mChannelsPerFrame = movie.channels;
    d.mBitsPerChannel = 32;
    return d;
}

// Accepts only 16-bit signed, packed, little-endian, interleaved PCM with the movie's own rate and
// channel count. For a stereo file that means mBytesPerFrame and mBytesPerPacket of 4; a mono
// request for that file, or one at another rate, is refused. mFramesPerPacket may be 0 or 1.
bool isPcm16For(const AudioStreamBasicDescription& d, const MovieRecord& movie) {
    const uint32_t wantedFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const uint32_t refusedFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsNonInterleaved;
    return d.mFormatID == kAudioFormatLinearPCM && (d.mFormatFlags & wantedFlags) == wantedFlags &&
           (d.mFormatFlags & refusedFlags) == 0 && d.mBitsPerChannel == 16 &&
           d.mChannelsPerFrame == movie.channels && d.mBytesPerFrame == 2 * movie.channels &&
           d.mBytesPerPacket == d.mBytesPerFrame && d.mFramesPerPacket <= 1 &&
           d.mSampleRate == movie.sampleRate;
}

// Maps a 1-based id to its item, or nullptr for a null handle, the uninitialized id or an id past
// the count: with three items, ids 1 to 3 give indices 0 to 2 and id 4 gives nullptr.
const Mp4MetaItem* itemAt(const QTMetaDataRecord* metaData, QTMetaDataItem item) {
    if (metaData == nullptr || item == kQTMetaDataItemUninitialized ||
        item > metaData->items.size())
        return nullptr;
    return &metaData->items[size_t(item - 1)];
}

// Long-form items are the ones coded "----"; they are keyed by their name string instead of their
// four-char code.
bool isLongForm(const Mp4MetaItem& item) {
    return item.code == fourCharCode("----");
}

}  // namespace

StandInQuickTime::StandInQuickTime() = default;
StandInQuickTime::~StandInQuickTime() = default;

// Not-initialized is tested before the thread, so a call from any thread before InitializeQTML
// gets kErrNotInitialized. Pass false for the calls allowed before EnterMovies.
OSErr StandInQuickTime::checkCaller(bool needMovies) const {
    std::lock_guard<std::mutex> hold(ownerLock_);
    if (!initialized_ || (needMovies && !moviesEntered_)) return kErrNotInitialized;
    return owner_ == std::this_thread::get_id() ? noErr : kErrWrongThread;
}

OSErr StandInQuickTime::InitializeQTML(int32_t) {
    // Injected failures are used up first, one per call, each returning memFullErr without
    // touching the owner or the flags.
    if (initializeFailures_.load() > 0) {
        initializeFailures_.fetch_sub(1);
        return memFullErr;
    }
    std::lock_guard<std::mutex> hold(ownerLock_);
    // A repeat call from the owner succeeds; one from another thread fails and leaves ownership
    // where it is.
    if (initialized_) return owner_ == std::this_thread::get_id() ? noErr : kErrWrongThread;
    initialized_ = true;
    owner_ = std::this_thread::get_id();
    return noErr;
}

void StandInQuickTime::TerminateQTML() {
    // Only the owner can terminate; calls from other threads are ignored. Both flags are cleared,
    // so after a new InitializeQTML, EnterMovies is needed again.
    if (checkCaller(false) != noErr) return;
    std::lock_guard<std::mutex> hold(ownerLock_);
    initialized_ = false;
    moviesEntered_ = false;
    owner_ = std::thread::id();
}

OSErr StandInQuickTime::Gestalt(OSType selector, int32_t* response) {
    if (const OSErr err = checkCaller(false)) return err;
    // Only the QuickTime version selector is answered; any other selector gets paramErr.
    if (selector != gestaltQuickTimeVersion || response == nullptr) return paramErr;
    *response = 0x07608000;
    return noErr;
}

// Needs only initialization; calling it again changes nothing.
OSErr StandInQuickTime::EnterMovies() {
    if (const OSErr err = checkCaller(false)) return err;
    std::lock_guard<std::mutex> hold(ownerLock_);
    moviesEntered_ = true;
    return noErr;
}

OSErr StandInQuickTime::QTNewDataReferenceFromFullPathCFString(const std::u16string& path,
                                                               int pathStyle, uint32_t,
                                                               Handle* dataRef,
                                                               OSType* dataRefType) {
    if (const OSErr err = checkCaller()) return err;
    // Only Windows-style paths are accepted.
    if (dataRef == nullptr || dataRefType == nullptr || pathStyle != kQTWindowsPathStyle)
        return paramErr;
    const juce::String text(juce::CharPointer_UTF16(
        reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(path.c_str())));
    // Relative paths are refused here, but whether the file exists is first checked by
    // NewMovieFromDataRef (fnfErr). The new record belongs to the caller until DisposeHandle.
    if (!juce::File::isAbsolutePath(text)) return couldNotResolveDataRef;
    *dataRef = new DataReferenceRecord{juce::File(text)};
    *dataRefType = fourCharCode("alis");
    return noErr;
}

void StandInQuickTime::DisposeHandle(Handle handle) {
    delete handle;
}

// Clears *movie before any other check of the file, so each later failure leaves the caller with
// null.
OSErr StandInQuickTime::NewMovieFromDataRef(Movie* movie, int16_t, int16_t*, Handle dataRef,
                                            OSType) {
    if (const OSErr err = checkCaller()) return err;
    if (movie == nullptr || dataRef == nullptr) return paramErr;
    *movie = nullptr;
    const juce::File& file = dataRef->file;
    if (!file.existsAsFile()) return fnfErr;
    auto record = std::make_unique<MovieRecord>();
    record->file = file;
    // If the file cannot be opened as a stream, it is treated as non-MP4 and must then pass the
    // decoder.
    if (auto in = file.createInputStream()) {
        record->isMp4 = looksLikeMp4(*in);
        if (record->isMp4) record->items = readMp4MetaItems(*in);
    }
    // An MP4 file opens for its items whatever its audio; its audio is
    // opened when it is extracted. Any other file must be audio.
    if (!record->isMp4) {
        std::string reason;
        record->opened = FfmpegAudioDecoder::open(file.getFullPathName().toStdString(), &reason);
        // On failure the unique_ptr frees the record; the decoder's reason text is dropped.
        if (record->opened == nullptr) return noMovieFound;
        record->sampleRate = record->opened->sampleRate();
        record->channels = uint32_t(record->opened->channels());
    }
    *movie = record.release();
    return noErr;
}

void StandInQuickTime::DisposeMovie(Movie movie) {
    delete movie;
}

void StandInQuickTime::SetMovieActive(Movie movie, bool active) {
    // A wrong-thread call or a null movie is ignored silently.
    if (checkCaller() == noErr && movie != nullptr) movie->active = active;
}

OSErr StandInQuickTime::MovieAudioExtractionBegin(Movie movie, uint32_t,
                                                  MovieAudioExtractionRef* extraction) {
    if (const OSErr err = checkCaller()) return err;
    if (movie == nullptr || extraction == nullptr) return paramErr;
    auto record = std::make_unique<MovieAudioExtractionRecord>();
    // The decoder kept from opening serves the first extraction; it is moved out, so every later
    // extraction reopens the file.
    record->source = std::move(movie->opened);
    if (record->source == nullptr) {
        std::string reason;
        record->source =
            FfmpegAudioDecoder::open(movie->file.getFullPathName().toStdString(), &reason);
        // A zero rate marks an MP4 movie never decoded, which gets kQTPropertyNotSupportedErr. An
        // MP4 that decoded before, or any other file, gets invalidMovie.
        if (record->source == nullptr)
            // An MP4 file without audio that can be decoded; any other file
            // changed or went away since the movie was opened.
            return movie->isMp4 && movie->sampleRate == 0 ? kQTPropertyNotSupportedErr
                                                          : invalidMovie;
        // A reopened file must still match what was recorded: a file that decoded at 44100 Hz and
        // now opens at 48000 Hz gives invalidMovie.
        if (movie->sampleRate != 0 &&
            (record->source->sampleRate() != movie->sampleRate ||
             uint32_t(record->source->channels()) != movie->channels))
            return invalidMovie;
        // For an MP4's first extraction this records the rate and channels that isPcm16For later
        // checks against.
        movie->sampleRate = record->source->sampleRate();
        movie->channels = uint32_t(record->source->channels());
    }
    record->movie = movie;
    // The extraction begins with the float description, so the caller must set a 16-bit output
    // before filling.
    record->output = sourceDescription(*movie);
    *extraction = record.release();
    return noErr;
}

OSErr StandInQuickTime::MovieAudioExtractionGetProperty(MovieAudioExtractionRef extraction,
                                                        OSType propClass, OSType propId,
                                                        uint32_t propValueSize, void* propValue,
                                                        uint32_t* propValueSizeUsed) {
    if (const OSErr err = checkCaller()) return err;
    if (extraction == nullptr || propValue == nullptr) return paramErr;
    if (propClass != kQTPropertyClass_MovieAudioExtraction_Audio ||
        propId != kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription)
        return kQTPropertyNotSupportedErr;
    // A larger buffer is accepted; exactly one description's size is written and reported.
    if (propValueSize < sizeof(AudioStreamBasicDescription)) return paramErr;
    std::memcpy(propValue, &extraction->output, sizeof(AudioStreamBasicDescription));
    if (propValueSizeUsed) *propValueSizeUsed = sizeof(AudioStreamBasicDescription);
    return noErr;
}

OSErr StandInQuickTime::MovieAudioExtractionSetProperty(MovieAudioExtractionRef extraction,
                                                        OSType propClass, OSType propId,
                                                        uint32_t propValueSize,
                                                        const void* propValue) {
    if (const OSErr err = checkCaller()) return err;
    if (extraction == nullptr || propValue == nullptr) return paramErr;
    if (propClass != kQTPropertyClass_MovieAudioExtraction_Audio ||
        propId != kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription)
        return kQTPropertyNotSupportedErr;
    // Unlike the getter, the size must match exactly.
    if (propValueSize != sizeof(AudioStreamBasicDescription)) return paramErr;
    AudioStreamBasicDescription wanted;
    std::memcpy(&wanted, propValue, sizeof wanted);
    // A refused description leaves the current output and the 16-bit flag unchanged.
    if (!isPcm16For(wanted, *extraction->movie)) return paramErr;
    extraction->output = wanted;
    extraction->outputIsPcm16 = true;
    return noErr;
}

OSErr StandInQuickTime::MovieAudioExtractionFillBuffer(MovieAudioExtractionRef extraction,
                                                       uint32_t* numFrames,
                                                       AudioBufferList* buffers, uint32_t* flags) {
    if (const OSErr err = checkCaller()) return err;
    // Only a single interleaved buffer with memory is accepted.
    if (extraction == nullptr || numFrames == nullptr || buffers == nullptr || flags == nullptr ||
        buffers->mNumberBuffers != 1 || buffers->mBuffers[0].mData == nullptr)
        return paramErr;
    if (!extraction->outputIsPcm16) return kQTPropertyNotSupportedErr;
    const uint32_t bytesPerFrame = extraction->output.mBytesPerFrame;
    AudioBuffer& out = buffers->mBuffers[0];
    // The 64-bit product cannot wrap: 1024 stereo frames need 4096 bytes, which must fit
    // mDataByteSize.
    if (uint64_t(*numFrames) * bytesPerFrame > out.mDataByteSize) return paramErr;

    *flags = 0;
    // The decoder writes 16-bit samples straight into the caller's buffer and returns frames read,
    // zero at the end, or a negative value on error.
    const long frames =
        extraction->source->read(static_cast<int16_t*>(out.mData), long(*numFrames));
    if (frames < 0) return invalidMovie;
    // The end of data is reported as success with no frames, no bytes and the complete flag.
    if (frames == 0) {
        *numFrames = 0;
        out.mDataByteSize = 0;
        *flags = kQTMovieAudioExtractionComplete;
        return noErr;
    }
    *numFrames = uint32_t(frames);
    // The byte size is rewritten to what was actually filled: 300 stereo frames give 1200 bytes.
    out.mDataByteSize = uint32_t(frames) * bytesPerFrame;
    return noErr;
}

OSErr StandInQuickTime::MovieAudioExtractionEnd(MovieAudioExtractionRef extraction) {
    if (const OSErr err = checkCaller()) return err;
    if (extraction == nullptr) return paramErr;
    // Frees the extraction and its decoder; the movie stays open.
    delete extraction;
    return noErr;
}

OSErr StandInQuickTime::QTCopyMovieMetaData(Movie movie, QTMetaDataRef* metaData) {
    if (const OSErr err = checkCaller()) return err;
    if (movie == nullptr || metaData == nullptr) return paramErr;
    *metaData = new QTMetaDataRecord{movie->items};
    return noErr;
}

OSErr StandInQuickTime::QTMetaDataGetNextItem(QTMetaDataRef metaData, OSType,
                                              QTMetaDataItem currentItem, OSType metaDataKeyFormat,
                                              const uint8_t* key, uint32_t keySize,
                                              QTMetaDataItem* nextItem) {
    if (const OSErr err = checkCaller()) return err;
    // Keyed searches are refused: the key must be null and its size zero. The format argument is
    // ignored.
    if (metaData == nullptr || nextItem == nullptr || key != nullptr || keySize != 0 ||
        currentItem > metaData->items.size())
        return paramErr;
    // Either accepted key format walks every item, long-form ones included.
    if (metaDataKeyFormat != kQTMetaDataKeyFormatCommon &&
        metaDataKeyFormat != kQTMetaDataKeyFormatiTunesShortForm)
        return kQTPropertyNotSupportedErr;
    // Ids run from 1 to the count: with two items, 0 gives 1, 1 gives 2, and 2 gives
    // kQTMetaDataNoMoreItemsErr.
    if (currentItem == metaData->items.size()) return kQTMetaDataNoMoreItemsErr;
    *nextItem = currentItem + 1;
    return noErr;
}

OSErr StandInQuickTime::QTMetaDataGetItemPropertyInfo(QTMetaDataRef metaData, QTMetaDataItem item,
                                                      OSType propClass, OSType propId,
                                                      OSType* propType, uint32_t* propValueSize,
                                                      uint32_t* propFlags) {
    if (const OSErr err = checkCaller()) return err;
    const Mp4MetaItem* found = itemAt(metaData, item);
    if (found == nullptr) return paramErr;
    if (propClass != kQTPropertyClass_MetaDataItem) return kQTPropertyNotSupportedErr;
    OSType type = 0;
    // Codes take 4 bytes. A long-form key's size is its name length with no terminator, matching
    // what QTMetaDataGetItemProperty copies.
    uint32_t size = 4;
    if (propId == kQTMetaDataItemPropertyID_KeyFormat) {
        type = kQTPropertyTypeCode;
    } else if (propId == kQTMetaDataItemPropertyID_Key) {
        type = isLongForm(*found) ? kQTPropertyTypeCString : kQTPropertyTypeCode;
        if (isLongForm(*found)) size = uint32_t(found->name.size());
    } else if (propId == kQTMetaDataItemPropertyID_DataType) {
        type = fourCharCode("uint");
    } else {
        return kQTPropertyNotSupportedErr;
    }
    if (propType) *propType = type;
    if (propValueSize) *propValueSize = size;
    if (propFlags) *propFlags = 1;  // readable
    return noErr;
}

OSErr StandInQuickTime::QTMetaDataGetItemProperty(QTMetaDataRef metaData, QTMetaDataItem item,
                                                  OSType propClass, OSType propId,
                                                  uint32_t propValueSize, void* propValue,
                                                  uint32_t* propValueSizeUsed) {
    if (const OSErr err = checkCaller()) return err;
    const Mp4MetaItem* found = itemAt(metaData, item);
    if (found == nullptr || propValue == nullptr) return paramErr;
    if (propClass != kQTPropertyClass_MetaDataItem) return kQTPropertyNotSupportedErr;
    std::vector<uint8_t> bytes;
    // The code is copied in host byte order.
    auto putCode = [&bytes](uint32_t code) {
        bytes.resize(4);
        std::memcpy(bytes.data(), &code, 4);
    };
    if (propId == kQTMetaDataItemPropertyID_KeyFormat) {
        // Key formats are reported as the iTunes long or short form, never the common format that
        // GetNextItem also accepts.
        putCode(isLongForm(*found) ? kQTMetaDataKeyFormatiTunesLongForm
                                   : kQTMetaDataKeyFormatiTunesShortForm);
    } else if (propId == kQTMetaDataItemPropertyID_Key) {
        if (isLongForm(*found))
            bytes.assign(found->name.begin(), found->name.end());
        else
            putCode(found->code);
    } else if (propId == kQTMetaDataItemPropertyID_DataType) {
        putCode(found->dataType);
    } else {
        return kQTPropertyNotSupportedErr;
    }
    // A buffer smaller than the value gets paramErr, and nothing is written.
    if (propValueSize < bytes.size()) return paramErr;
    // An empty long-form name writes nothing and reports size 0.
    if (!bytes.empty()) std::memcpy(propValue, bytes.data(), bytes.size());
    if (propValueSizeUsed) *propValueSizeUsed = uint32_t(bytes.size());
    return noErr;
}

OSErr StandInQuickTime::QTMetaDataGetItemValue(QTMetaDataRef metaData, QTMetaDataItem item,
                                               uint8_t* value, uint32_t valueSize,
                                               uint32_t* actualSize) {
    if (const OSErr err = checkCaller()) return err;
    const Mp4MetaItem* found = itemAt(metaData, item);
    if (found == nullptr) return paramErr;
    const uint32_t size = uint32_t(found->value.size());
    if (actualSize) *actualSize = size;
    // A null value or zero size is a size query: only actualSize is set.
    if (value == nullptr || valueSize == 0) return noErr;
    // A buffer too small for the value gets paramErr, with nothing copied.
    if (valueSize < size) return paramErr;
    if (size > 0) std::memcpy(value, found->value.data(), size);
    return noErr;
}

void StandInQuickTime::QTMetaDataRelease(QTMetaDataRef metaData) {
    delete metaData;
}

// The process's toolkit.
namespace {
// Read on every quickTime() call, so a replacement takes effect at once.
std::atomic<QuickTime*> replacement{nullptr};
}

QuickTime& quickTime() {
    if (QuickTime* chosen = replacement.load()) return *chosen;
    // Never destroyed: readers built before it may still shut it down at exit.
    static StandInQuickTime* const standIn = new StandInQuickTime;
    return *standIn;
}

void setQuickTimeForTesting(QuickTime* chosen) {
    // Only the pointer is stored, with no ownership taken; the caller keeps the object alive while
    // it is installed.
    replacement.store(chosen);
}

}  // namespace qt
