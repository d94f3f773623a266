#pragma once
// FfmpegAudioDecoder: the best audio stream of a local file decoded to
// signed 16-bit interleaved PCM at the stream's own rate, with at most two
// channels (more are mixed down to stereo). It reads MP3, MP4/M4A (AAC,
// Apple Lossless), FLAC, Ogg (Vorbis, ...), WAV, AIFF and raw AAC files,
// found by their content; every other container is refused, and nothing
// but the file itself is opened.
//
// Threads: one decoder is used by one thread at a time. Ownership: it owns
// the FFmpeg contexts and closes the file when destroyed. Failures: open()
// gives null with a reason; read() gives -1 for a stream that breaks
// part-way (a damaged packet is skipped, as players do).
#include <cstdint>
#include <memory>
#include <string>

namespace qt {

class FfmpegAudioDecoder {
public:
    static std::unique_ptr<FfmpegAudioDecoder> open(const std::string& path, std::string* error);
    ~FfmpegAudioDecoder();
    FfmpegAudioDecoder(const FfmpegAudioDecoder&) = delete;
    FfmpegAudioDecoder& operator=(const FfmpegAudioDecoder&) = delete;

    int sampleRate() const;
    int channels() const;
    std::string codecName() const;  // FFmpeg's short name: "aac", "alac", "mp3", ...

    // Up to maxFrames frames into out (maxFrames * channels() samples);
    // the frames written, 0 at the end, -1 on a broken stream.
    long read(int16_t* out, long maxFrames);

    struct State;  // the FFmpeg contexts; defined beside the code

private:
    explicit FfmpegAudioDecoder(std::unique_ptr<State> state);
    bool refill();
    std::unique_ptr<State> state_;
};

}  // namespace qt
