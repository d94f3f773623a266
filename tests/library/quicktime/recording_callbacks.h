/*
 * Each callback class appends one text entry to calls for every call it gets, with the calling
 * thread, so a test can compare the whole sequence at once; the audio one also keeps the context,
 * each block's length and the samples. Both use the same stop rule: when the number of calls
 * already recorded equals stop.call, that call sets abort and the chosen success, and is still
 * recorded. Every note also checks that the reader handed in abort and success cleared.
 */
#pragma once
// Callbacks that record what reaches them, on which thread, and can ask
// the reader to stop at a given call.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/media/reader_callbacks.h"

namespace qttest {

struct StopAt {
    int call = -1;  // 0-based index over all callback calls; -1 never
    // What the stopping call reports back through success; it is used only on the call that
    // stop.call picks.
    bool success = false;
};

class RecordingAudio : public Callback_ReadAudioData {
public:
    void ReceivePCMFormat(void* context, int rate, int bits, int channels, bool& abort,
                          bool& success) override {
        note(context,
             "format " + std::to_string(rate) + " " + std::to_string(bits) + " " +
                 std::to_string(channels),
             abort, success);
    }
    void ReceivePCMAudio(void* context, const void* data, int length, bool& abort,
                         bool& success) override {
        // length counts bytes, so as 16-bit samples length / 2 values are appended: a 131072-byte
        // block adds 65536 samples.
        blocks.push_back(length);
        const auto* samples = static_cast<const int16_t*>(data);
        pcm.insert(pcm.end(), samples, samples + length / 2);
        note(context, "audio", abort, success);
    }
    void ReceivePCMEnded(void* context, bool& abort, bool& success) override {
        note(context, "ended", abort, success);
    }

    StopAt stop;
    std::vector<std::string> calls;
    std::vector<int> blocks;
    std::vector<int16_t> pcm;
    std::vector<std::thread::id> threads;
    std::vector<void*> contexts;

private:
    void note(void* context, const std::string& what, bool& abort, bool& success) {
        EXPECT_FALSE(abort);  // cleared by the reader before every call
        EXPECT_FALSE(success);
        threads.push_back(std::this_thread::get_id());
        contexts.push_back(context);
        // The count is taken before the push, so with stop.call 1 the first call passes, the
        // second one stops, and both end up in calls.
        if (int(calls.size()) == stop.call) {
            abort = true;
            success = stop.success;
        }
        calls.push_back(what);
    }
};

class RecordingMeta : public Callback_ReadMetaData {
public:
    void ReceiveStringData(void* context, const juce::String& key, const juce::String& value,
                           bool& abort, bool& success) override {
        note(context, key.toStdString() + "=" + value.toStdString(), abort, success);
    }
    void ReceiveImageData(void* context, const juce::String& key, const void* data, int length,
                          const juce::String& mime, bool& abort, bool& success) override {
        const auto* bytes = static_cast<const char*>(data);
        note(
            context,
            key.toStdString() + "=" + mime.toStdString() + ":" + std::string(bytes, size_t(length)),
            abort, success);
    }

    StopAt stop;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

private:
    // The same rule as the audio note, with the context left unrecorded.
    void note(void*, const std::string& what, bool& abort, bool& success) {
        EXPECT_FALSE(abort);
        EXPECT_FALSE(success);
        threads.push_back(std::this_thread::get_id());
        if (int(calls.size()) == stop.call) {
            abort = true;
            success = stop.success;
        }
        calls.push_back(what);
    }
};

}  // namespace qttest
