// libFuzzer target for whole-file audio decoding (the one decoder every
// format goes through: MP3, AAC and Apple Lossless in MP4/M4A, FLAC, Ogg,
// WAV, AIFF). Every input is written to a file, as the decoder reads files,
// opened and decoded to its end. A crash, a hang or a sanitizer report is a
// finding; a file that does not open or breaks off part-way is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/quicktime/ffmpeg_audio.h"

namespace {

// Enough for minutes of audio; a tiny input that claims hours stops here.
constexpr long kMaxFrames = 8 * 1000 * 1000;

const std::string& scratchFile() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string name = std::string(folder != nullptr ? folder : "/tmp") +
                           "/kv_ffmpeg_audio_fuzz_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::string error;
    auto decoder = qt::FfmpegAudioDecoder::open(path, &error);
    if (decoder == nullptr) return 0;
    if (decoder->sampleRate() <= 0 || decoder->channels() < 1 || decoder->channels() > 2)
        std::abort();
    std::vector<int16_t> pcm(4096 * size_t(decoder->channels()));
    long total = 0;
    for (long frames; total < kMaxFrames && (frames = decoder->read(pcm.data(), 4096)) > 0;) {
        if (frames > 4096) std::abort();
        total += frames;
    }
    return 0;
}
