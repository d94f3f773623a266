#pragma once
// The audio and metadata toolkit, as the program's readers call it: open a
// movie from a file data reference, extract its audio as linear PCM in
// chunks, and walk its metadata items.
//
// The calls keep the toolkit's names and shapes (status codes, four-char
// property classes, out-arguments) so that the readers read as they would
// against the real toolkit. Every handle is opaque and owned by the toolkit;
// the caller gives each one back with the matching Dispose/End/Release call.
//
// Threads: the toolkit is single-threaded. The caller initialises it on one
// thread and makes every further call on that same thread; the stand-in
// refuses calls from any other thread with kErrWrongThread.
//
// The process uses one toolkit (quickTime()); tests put a recording or
// failing one in its place with setQuickTimeForTesting() while no reader
// has initialised it.
#include <cstdint>
#include <string>

namespace qt {

using OSErr = int32_t;
using OSType = uint32_t;
using QTMetaDataItem = uint64_t;

constexpr OSType fourCharCode(const char (&code)[5]) {
    return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) |
           (OSType(uint8_t(code[2])) << 8) | OSType(uint8_t(code[3]));
}

// Status codes.
constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr fnfErr = -43;
constexpr OSErr memFullErr = -108;
constexpr OSErr couldNotResolveDataRef = -2000;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr noMovieFound = -2048;
constexpr OSErr kQTPropertyNotSupportedErr = -2195;
constexpr OSErr kQTMetaDataNoMoreItemsErr = -2177;
constexpr OSErr kErrNotInitialized = -2;
constexpr OSErr kErrWrongThread = -3;

constexpr int kQTWindowsPathStyle = 2;
constexpr OSType gestaltQuickTimeVersion = fourCharCode("qtim");

// Audio extraction properties and flags.
constexpr OSType kQTPropertyClass_MovieAudioExtraction_Audio = fourCharCode("xaud");
constexpr OSType kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription =
    fourCharCode("asbd");
constexpr OSType kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatFlagIsFloat = 1;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 2;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
constexpr uint32_t kAudioFormatFlagIsPacked = 8;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 32;
constexpr uint32_t kQTMovieAudioExtractionComplete = 1;

// Metadata properties, key formats and well-known data types.
constexpr OSType kQTPropertyClass_MetaDataItem = fourCharCode("mdit");
constexpr OSType kQTMetaDataItemPropertyID_KeyFormat = fourCharCode("keyf");
constexpr OSType kQTMetaDataItemPropertyID_Key = fourCharCode("key ");
constexpr OSType kQTMetaDataItemPropertyID_DataType = fourCharCode("dtyp");
constexpr OSType kQTMetaDataStorageFormatWildcard = 0;
constexpr OSType kQTMetaDataKeyFormatCommon = fourCharCode("comn");
constexpr OSType kQTMetaDataKeyFormatiTunesShortForm = fourCharCode("itsk");
constexpr OSType kQTMetaDataKeyFormatiTunesLongForm = fourCharCode("itlk");
constexpr OSType kQTPropertyTypeCode = fourCharCode("code");
constexpr OSType kQTPropertyTypeCString = fourCharCode("cbuf");
constexpr QTMetaDataItem kQTMetaDataItemUninitialized = 0;

enum : uint32_t {
    kQTMetaDataTypeBinary = 0,
    kQTMetaDataTypeUTF8 = 1,
    kQTMetaDataTypeMacEncodedText = 3,
    kQTMetaDataTypeJPEGImage = 13,
    kQTMetaDataTypePNGImage = 14,
    kQTMetaDataTypeSignedIntegerBE = 21,
    kQTMetaDataTypeUnsignedIntegerBE = 22,
    kQTMetaDataTypeFloat32BE = 23,
    kQTMetaDataTypeFloat64BE = 24,
    kQTMetaDataTypeBMPImage = 27,
};

// 40 bytes, as the toolkit lays it out.
struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40, "the description is 40 bytes");

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};
struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct DataReferenceRecord;
struct MovieRecord;
struct MovieAudioExtractionRecord;
struct QTMetaDataRecord;
using Handle = DataReferenceRecord*;
using Movie = MovieRecord*;
using MovieAudioExtractionRef = MovieAudioExtractionRecord*;
using QTMetaDataRef = QTMetaDataRecord*;

class QuickTime {
public:
    virtual ~QuickTime() = default;

    // Set-up and shut-down; every other call needs a successful
    // InitializeQTML and EnterMovies first.
    virtual OSErr InitializeQTML(int32_t flags) = 0;
    virtual void TerminateQTML() = 0;
    virtual OSErr Gestalt(OSType selector, int32_t* response) = 0;
    virtual OSErr EnterMovies() = 0;

    // A data reference for a full path (UTF-16 characters); released with
    // DisposeHandle.
    virtual OSErr QTNewDataReferenceFromFullPathCFString(const std::u16string& path, int pathStyle,
                                                         uint32_t flags, Handle* dataRef,
                                                         OSType* dataRefType) = 0;
    virtual void DisposeHandle(Handle handle) = 0;

    // A movie from a data reference; released with DisposeMovie.
    virtual OSErr NewMovieFromDataRef(Movie* movie, int16_t flags, int16_t* resourceId,
                                      Handle dataRef, OSType dataRefType) = 0;
    virtual void DisposeMovie(Movie movie) = 0;
    virtual void SetMovieActive(Movie movie, bool active) = 0;

    // Audio extraction; ended with MovieAudioExtractionEnd.
    virtual OSErr MovieAudioExtractionBegin(Movie movie, uint32_t flags,
                                            MovieAudioExtractionRef* extraction) = 0;
    virtual OSErr MovieAudioExtractionGetProperty(MovieAudioExtractionRef extraction,
                                                  OSType propClass, OSType propId,
                                                  uint32_t propValueSize, void* propValue,
                                                  uint32_t* propValueSizeUsed) = 0;
    virtual OSErr MovieAudioExtractionSetProperty(MovieAudioExtractionRef extraction,
                                                  OSType propClass, OSType propId,
                                                  uint32_t propValueSize,
                                                  const void* propValue) = 0;
    // *numFrames in: frames wanted; out: frames written. *flags out: bit 0
    // set when the extraction is complete.
    virtual OSErr MovieAudioExtractionFillBuffer(MovieAudioExtractionRef extraction,
                                                 uint32_t* numFrames, AudioBufferList* buffers,
                                                 uint32_t* flags) = 0;
    virtual OSErr MovieAudioExtractionEnd(MovieAudioExtractionRef extraction) = 0;

    // Metadata; released with QTMetaDataRelease.
    virtual OSErr QTCopyMovieMetaData(Movie movie, QTMetaDataRef* metaData) = 0;
    virtual OSErr QTMetaDataGetNextItem(QTMetaDataRef metaData, OSType metaDataFormat,
                                        QTMetaDataItem currentItem, OSType metaDataKeyFormat,
                                        const uint8_t* key, uint32_t keySize,
                                        QTMetaDataItem* nextItem) = 0;
    virtual OSErr QTMetaDataGetItemPropertyInfo(QTMetaDataRef metaData, QTMetaDataItem item,
                                                OSType propClass, OSType propId, OSType* propType,
                                                uint32_t* propValueSize, uint32_t* propFlags) = 0;
    virtual OSErr QTMetaDataGetItemProperty(QTMetaDataRef metaData, QTMetaDataItem item,
                                            OSType propClass, OSType propId, uint32_t propValueSize,
                                            void* propValue, uint32_t* propValueSizeUsed) = 0;
    // With value null (or valueSize 0) only *actualSize is filled in.
    virtual OSErr QTMetaDataGetItemValue(QTMetaDataRef metaData, QTMetaDataItem item,
                                         uint8_t* value, uint32_t valueSize,
                                         uint32_t* actualSize) = 0;
    virtual void QTMetaDataRelease(QTMetaDataRef metaData) = 0;
};

// The process's toolkit: the stand-in unless a test has put another in its
// place. Borrowed; the replacement must outlive every use.
QuickTime& quickTime();
void setQuickTimeForTesting(QuickTime* replacement);

}  // namespace qt
