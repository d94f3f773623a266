/*
 * Generates seeded test music, writes it as 16-bit PCM WAV, and derives encoded or cut copies by
 * spawning ffmpeg. makeMusic mixes the piece in doubles, then clamps and interleaves it. writeWav
 * writes a 44-byte RIFF header through little-endian helpers. runProgram spawns without a shell
 * and waits; runFfmpeg counts a run as good only if the output file is non-empty. musicFile ties
 * these together through cachedFixture, which builds each file once in the build folder under a
 * per-process temporary name and renames it, so the WAV is cached first and every encoded variant
 * is then made from it.
 */
#include "tests/platform/gnsdk/audio_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace gnsdktest {

// The piece depends only on the seed and the shape, since mt19937 is deterministic; the
// distributions' output can differ between standard libraries.
std::vector<int16_t> makeMusic(const MusicShape& shape) {
    std::mt19937 random(shape.seed);
    // Truncated to whole frames: 12 s at 44100 Hz gives 529200 frames.
    const int frames = int(shape.seconds * shape.sampleRate);
    std::vector<double> mix(size_t(frames), 0.0);
    const double pi = 3.14159265358979323846;
    // A melody of notes from a chromatic range, each 0.2 to 0.6 s.
    std::uniform_int_distribution<int> pitch(48, 84);
    std::uniform_real_distribution<double> length(0.2, 0.6);
    // Notes follow each other with no gap or overlap until start passes the length; the last note
    // is cut off at the end of the buffer.
    for (double start = 0; start < shape.seconds;) {
        const double duration = length(random);
        const int note = pitch(random);
        // Two octaves below the melody note, lowered a further 0 to 4 semitones.
        const int bass = note - 24 - int(random() % 5);
        // Equal temperament: note 69 is 440 Hz and each step is a semitone, so note 81 gives 880
        // Hz.
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const double fb = 440.0 * std::pow(2.0, (bass - 69) / 12.0);
        const int first = int(start * shape.sampleRate);
        const int last = std::min(frames, int((start + duration) * shape.sampleRate));
        for (int i = first; i < last; ++i) {
            const double t = double(i - first) / shape.sampleRate;
            // A linear attack reaches 1 after 5 ms (t * 200), then the note decays as exp(-3t), to
            // about 0.55 at 0.2 s.
            const double envelope = std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
            double v = 0;
            // Four harmonics at amplitude 1/h, whose peaks sum to about 2.08.
            for (int h = 1; h <= 4; ++h) v += std::sin(2 * pi * f * h * t) / h;
            v += 0.6 * std::sin(2 * pi * fb * t);
            // The bass adds up to 0.6, so a note peaks near 0.25 * 2.68 = 0.67, leaving headroom
            // for the noise beats.
            mix[size_t(i)] += 0.25 * envelope * v;
        }
        start += duration;
    }
    // Noise beats every half second.
    std::normal_distribution<double> noise(0.0, 1.0);
    // Beats start at 0, 0.5, 1.0 s and so on, which makes 24 beats for 12 s.
    for (int beat = 0; beat * 0.5 < shape.seconds; ++beat) {
        const int first = int(beat * 0.5 * shape.sampleRate);
        // Each burst lasts sampleRate / 20 frames, i.e. 50 ms or 2205 frames at 44100 Hz; min
        // keeps the final burst inside the buffer.
        const int last = std::min(frames, first + shape.sampleRate / 20);
        // The noise fades linearly from full to zero across the burst.
        for (int i = first; i < last; ++i)
            mix[size_t(i)] += 0.08 * noise(random) * (1.0 - double(i - first) / (last - first));
    }
    // Interleaved: channel c of frame i is stored at i * channels + c.
    std::vector<int16_t> samples(size_t(frames) * size_t(shape.channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < shape.channels; ++c) {
            // Channels after the first are scaled by 0.9 so they differ. Clamping to [-1, 1]
            // before scaling by 32000 keeps every value inside the int16_t range.
            const double v = std::clamp(mix[size_t(i)] * (c == 0 ? 1.0 : 0.9), -1.0, 1.0);
            samples[size_t(i) * size_t(shape.channels) + size_t(c)] = int16_t(v * 32000);
        }
    return samples;
}

namespace {

// Low byte first, the byte order RIFF files use.
void put32(FILE* file, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

void put16(FILE* file, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
}

}  // namespace

// Writes a 44-byte header, then the samples. The RIFF size is 36 + data, i.e. the file size minus
// the 8 bytes of "RIFF" and the size field itself. For 12 s of stereo audio at 44100 Hz, the data
// is 1058400 samples, or 2116800 bytes. The return value comes from fclose alone.
bool writeWav(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
              int channels) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, file);
    put32(file, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(file, 16);
    put16(file, 1);  // PCM
    put16(file, uint16_t(channels));
    put32(file, uint32_t(sampleRate));
    // Byte rate: 44100 * 2 channels * 2 bytes = 176400.
    put32(file, uint32_t(sampleRate * channels * 2));
    // Block align: the bytes in one frame, 4 for stereo.
    put16(file, uint16_t(channels * 2));
    put16(file, 16);
    std::fwrite("data", 1, 4, file);
    put32(file, dataBytes);
    // The cast keeps the two's complement bits, so negative samples are written correctly.
    for (const int16_t sample : samples) put16(file, uint16_t(sample));
    return std::fclose(file) == 0;
}

bool writeMusicWav(const std::string& path, const MusicShape& shape) {
    return writeWav(path, makeMusic(shape), shape.sampleRate, shape.channels);
}

// The arguments are copied because posix_spawnp takes non-const char pointers. The argv array ends
// with the null pointer that exec requires.
int runProgram(const std::vector<std::string>& arguments, const std::string& errorPath) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child as descriptor 2 and truncated, so each run replaces what the
    // previous run wrote.
    if (!errorPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // An empty argument list leaves argv[0] null and returns -1 without spawning anything.
    const bool spawned = argv[0] != nullptr &&
                         posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    // Destroyed on both the success and the failure path.
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return -1;
    int status = 0;
    // A child killed by a signal, or a failed wait, is reported as -1, the same as a failure to
    // spawn.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool runFfmpeg(const std::string& input, const std::vector<std::string>& arguments,
               const std::string& output) {
    // -nostdin keeps ffmpeg from reading the terminal, and -y overwrites the output. The caller's
    // arguments come after -i, so they apply to the output file.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(output);
    struct stat info {};
    // An exit status of 0 with an empty or absent output still counts as failure.
    return runProgram(args) == 0 && stat(output.c_str(), &info) == 0 && info.st_size > 0;
}

bool encodeMp3(const std::string& input, int kbps, const std::string& output) {
    return runFfmpeg(input, {"-codec:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k"}, output);
}

bool encodeAac(const std::string& input, int kbps, const std::string& output) {
    return runFfmpeg(input, {"-codec:a", "aac", "-b:a", std::to_string(kbps) + "k"}, output);
}

bool encodeAlac(const std::string& input, const std::string& output) {
    return runFfmpeg(input, {"-codec:a", "alac"}, output);
}

// "%g" drops trailing zeros: 12 gives "12" and 0.5 gives "0.5".
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// For "/a/b.c.mp3", slash is 2 and dot is 6, giving "b.c". With no slash, npos + 1 wraps to 0. If
// the last dot comes before the last slash, as in "/x.y/z", dot - slash - 1 wraps to a huge
// length, so the whole name "z" is kept.
std::string fileStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return path.substr(slash + 1, dot == std::string::npos ? std::string::npos : dot - slash - 1);
}

// mkdir results are ignored, so folders that already exist are fine.
std::string cachedFixture(const std::string& name,
                          const std::function<bool(const std::string& path)>& make) {
    const std::string folder = std::string(KV_BINARY_DIR) + "/test-audio/gnsdk";
    mkdir((std::string(KV_BINARY_DIR) + "/test-audio").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    struct stat info {};
    // A zero-length file left by an earlier run is not reused; it is made again.
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
    // Another test process may make the same file: each writes its own
    // temporary and the rename keeps one whole copy.
    const std::string temporary = folder + "/." + std::to_string(getpid()) + "-" + name;
    if (!make(temporary)) {
        std::remove(temporary.c_str());
        return std::string();
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return std::string();
    return path;
}

// next++ is an atomic fetch-add, so each index goes to exactly one thread and each thread stops
// once the counter passes count. make must therefore be safe to call concurrently. Joining before
// returning keeps the captured references alive for the threads' whole run.
void onFourThreads(size_t count, const std::function<void(size_t)>& make) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) make(i);
        });
    for (std::thread& thread : threads) thread.join();
}

// Example names: seed 11 at 12 s is "music-v1-11-12s.wav"; as MP3 at 128 kbps it is
// "music-v1-11-12s-mp3128.mp3"; cut with 3 and 9 it is "music-v1-11-12s-mp3128-cut3+9.mp3". A
// format other than mp3, aac or alac gets ".m4a", but nothing encodes it, so the result is empty.
std::string musicFile(unsigned seed, const std::string& format, int kbps, double cutStart,
                      double keepSeconds, double seconds) {
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%g", seconds);
    // The "v1" names this generator: change it when the music changes.
    const std::string base = "music-v1-" + std::to_string(seed) + "-" + secondsText + "s";
    // Only the seed and length are set; the sample rate and channel count keep their MusicShape
    // defaults.
    const std::string wav = cachedFixture(base + ".wav", [&](const std::string& path) {
        MusicShape shape;
        shape.seed = seed;
        shape.seconds = seconds;
        return writeMusicWav(path, shape);
    });
    // If the WAV could not be made, every format returns empty.
    if (wav.empty() || format == "wav") return wav;
    const std::string extension = format == "mp3" ? ".mp3" : ".m4a";
    std::string name = base + "-" + format + std::to_string(kbps);
    if (keepSeconds > 0) {
        char cut[64];
        std::snprintf(cut, sizeof cut, "-cut%g+%g", cutStart, keepSeconds);
        name += cut;
    }
    // The encoder writes to the temporary path plus the extension. That file is renamed onto the
    // temporary, and cachedFixture then renames the temporary into place.
    return cachedFixture(name + extension, [&](const std::string& path) {
        // ffmpeg picks the container by extension: keep it on the temporary.
        const std::string out = path + extension;
        bool made = false;
        std::string source = wav;
        std::string cutWav;
        if (keepSeconds > 0) {
            // Named after the per-process temporary, so concurrent builders never share a cut
            // file.
            cutWav = path + ".cut.wav";
            if (!cutCopy(wav, cutStart, keepSeconds, cutWav)) return false;
            source = cutWav;
        }
        if (format == "mp3")
            made = encodeMp3(source, kbps, out);
        else if (format == "aac")
            made = encodeAac(source, kbps, out);
        else if (format == "alac")
            made = encodeAlac(source, out);
        // The intermediate cut is removed whether or not encoding succeeded.
        if (!cutWav.empty()) std::remove(cutWav.c_str());
        made = made && std::rename(out.c_str(), path.c_str()) == 0;
        if (!made) std::remove(out.c_str());
        return made;
    });
}

// Placed after -i, -ss and -t act on the decoded input. std::to_string writes 3 as "3.000000",
// which ffmpeg accepts as seconds.
bool cutCopy(const std::string& input, double startSeconds, double keepSeconds,
             const std::string& output) {
    return runFfmpeg(
        input, {"-ss", std::to_string(startSeconds), "-t", std::to_string(keepSeconds)}, output);
}

}  // namespace gnsdktest
