#pragma once
// The callbacks through which media readers push what they find.
//
// Every call receives the read's context value first (the reader never looks
// at it) and two out-flags last: abort and success. The reader sets both to
// false before every call; a callback that sets abort stops the read, and
// its success becomes the read's result. Bytes handed to a callback are
// valid only during the call.
//
// Threads: the callbacks run on the thread that performs the read (the
// asking thread for ID3 tags, the QuickTime job thread for QuickTime reads).
#include <juce_core/juce_core.h>

class Callback_ReadAudioData {
public:
    virtual ~Callback_ReadAudioData() = default;
    // Once, before any audio: rate in Hz, bits per sample (always 16), channels.
    virtual void ReceivePCMFormat(void* context, int sampleRate, int bitsPerSample, int channels,
                                  bool& abort, bool& success) = 0;
    // Once per decoded block, in file order: signed 16-bit interleaved
    // samples in the machine's byte order, a whole number of frames.
    virtual void ReceivePCMAudio(void* context, const void* data, int lengthBytes, bool& abort,
                                 bool& success) = 0;
    // Once at the end of every read whose file could be opened for decoding.
    virtual void ReceivePCMEnded(void* context, bool& abort, bool& success) = 0;
};

class Callback_ReadMetaData {
public:
    virtual ~Callback_ReadMetaData() = default;
    // Once per value found, keyed as the track record is keyed.
    virtual void ReceiveStringData(void* context, const juce::String& key, const juce::String& value,
                                   bool& abort, bool& success) = 0;
    // Once per picture found.
    virtual void ReceiveImageData(void* context, const juce::String& key, const void* data,
                                  int lengthBytes, const juce::String& mimeType, bool& abort,
                                  bool& success) = 0;
};
