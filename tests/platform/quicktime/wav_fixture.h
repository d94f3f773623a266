#pragma once
// WAV fixtures written with JUCE: 16-bit samples whose value tells their
// frame and channel, so that order and content can be checked exactly.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qttest {

// Sample of a frame and channel: distinct for the first 16384 frames per channel.
inline int16_t sampleAt(int frame, int channel) {
    return int16_t(((frame * 2 + channel) % 32768) - 16384);
}

inline bool writeWav(const std::string& path, double rate, int channels, int frames) {
    juce::File file(path);
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
    if (out == nullptr) return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), rate, unsigned(channels), 16, {}, 0));
    if (writer == nullptr) return false;
    out.release();  // the writer owns it now
    // Integer samples, left-justified in 32 bits, are written exactly.
    std::vector<std::vector<int>> samples(size_t(channels), std::vector<int>(size_t(frames), 0));
    std::vector<const int*> pointers;
    for (int channel = 0; channel < channels; ++channel) {
        for (int frame = 0; frame < frames; ++frame)
            samples[size_t(channel)][size_t(frame)] = int(uint32_t(sampleAt(frame, channel)) << 16);
        pointers.push_back(samples[size_t(channel)].data());
    }
    pointers.push_back(nullptr);
    return writer->write(pointers.data(), frames);
}

}  // namespace qttest
