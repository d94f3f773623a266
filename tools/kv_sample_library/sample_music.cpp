/*
 * Renders a seed's music and stores it as a WAV file. compose seeds one Mersenne Twister with the
 * seed and draws a key and a beat length. It then adds one decaying note with three harmonics and
 * a bass sine per beat, then noise clicks on every second beat. writeMusic turns that mono mix
 * into 16-bit stereo behind a 44-byte header and writes it in one piece. Every random choice comes
 * from that one engine in a fixed order, so in a given build a seed and a length give the same
 * bytes.
 */
#include "tools/kv_sample_library/sample_music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace sample {
namespace {

void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// An arpeggio over a chord progression of the seed's key, with a bass note
// per chord and a click on every beat.
std::vector<double> compose(unsigned seed, double seconds) {
    std::mt19937 random(seed);
    // Frames are truncated: 2.5 s gives 110250.
    const int frames = int(seconds * kMusicSampleRate);
    std::vector<double> mix(size_t(frames), 0.0);
    const double twoPi = 6.283185307179586;
    // A note number from 45 to 56, on the scale where 69 is 440 Hz.
    const int key = 45 + int(random() % 12);
    // Beat length of 0.18 to 0.28 s in steps of 0.02.
    const double beat = 0.18 + 0.02 * double(random() % 6);
    static const int kChordRoots[] = {0, 5, 7, 9, 3, 10, 2};
    static const int kShapes[][4] = {{0, 4, 7, 12}, {0, 3, 7, 10}, {0, 4, 9, 14}, {0, 5, 7, 11}};
    int step = 0;
    for (double start = 0; start < seconds; start += beat, ++step) {
        if (step % 8 == 0) random.discard(1);
        // The chord changes every eight beats; for seed 101 the first chord uses (0 + 101) % 7 =
        // 3, so its root is the key plus 9.
        const int root = key + kChordRoots[(step / 8 + int(seed)) % 7];
        // For seed 101, 101 / 3 = 33 and 33 % 4 = 1 picks the shape {0, 3, 7, 10}.
        const int* shape = kShapes[(step / 8 + int(seed / 3)) % 4];
        const int note = root + 12 + shape[random() % 4];
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const double bass = 440.0 * std::pow(2.0, (root - 12 - 69) / 12.0);
        const int first = int(start * kMusicSampleRate);
        const int last = std::min(frames, int((start + beat) * kMusicSampleRate));
        for (int i = first; i < last; ++i) {
            const double t = double(i - first) / kMusicSampleRate;
            // Rises to full over the first 1/300 s (147 frames), then decays: at 0.25 s it is
            // about 0.37.
            const double envelope = std::exp(-4.0 * t) * std::min(1.0, t * 300.0);
            double v = std::sin(twoPi * f * t) + 0.4 * std::sin(twoPi * 2 * f * t) +
                       0.2 * std::sin(twoPi * 3 * f * t);
            // The bass uses time from the start of the piece, so its wave runs on across beats
            // instead of restarting at each note.
            v += 0.5 * std::sin(twoPi * bass * (start + t));
            // The sines peak at 1 + 0.4 + 0.2 + 0.5 = 2.1, times 0.28 about 0.59; with a 0.06
            // click the mix stays under 1 before clamping.
            mix[size_t(i)] += 0.28 * envelope * v;
        }
    }
    // Clicks are drawn after all notes from the same engine, so their noise depends on how many
    // numbers the notes used.
    std::uniform_real_distribution<double> click(-1.0, 1.0);
    for (double start = 0; start < seconds; start += 2 * beat) {
        const int first = int(start * kMusicSampleRate);
        // A click lasts 44100 / 40 = 1102 frames, about 25 ms, fading linearly toward zero.
        const int last = std::min(frames, first + kMusicSampleRate / 40);
        for (int i = first; i < last; ++i)
            mix[size_t(i)] += 0.06 * click(random) * double(last - i) / double(last - first);
    }
    return mix;
}

}  // namespace

// False when the file cannot be opened, is not written in full or fails to close.
bool writeMusic(const std::string& path, unsigned seed, double seconds) {
    const std::vector<double> mix = compose(seed, seconds);
    // Four bytes a frame, two 16-bit channels: 2 s is 88200 frames, 352800 bytes.
    const uint32_t dataBytes = uint32_t(mix.size() * 4);
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    for (char c : std::string("RIFF")) out.push_back(uint8_t(c));
    // Counts everything after these 8 bytes: 4 for WAVE, 24 for the fmt chunk, 8 for the data
    // header, then the samples.
    putLittleEndian(out, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2);  // PCM
    putLittleEndian(out, 2, 2);  // stereo
    putLittleEndian(out, kMusicSampleRate, 4);
    putLittleEndian(out, kMusicSampleRate * 4, 4);
    putLittleEndian(out, 4, 2);
    putLittleEndian(out, 16, 2);
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    putLittleEndian(out, dataBytes, 4);
    for (const double v : mix) {
        // Scaled to 30000 rather than 32767; the right channel gets 85 % of the left, so the two
        // channels differ.
        const auto left = int16_t(std::clamp(v, -1.0, 1.0) * 30000);
        const auto right = int16_t(std::clamp(v * 0.85, -1.0, 1.0) * 30000);
        // Casting to uint16_t keeps the two's-complement bits, so -1 is written as FF FF.
        putLittleEndian(out, uint16_t(left), 2);
        putLittleEndian(out, uint16_t(right), 2);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose is checked as well, since buffered bytes are written out there.
    return std::fclose(file) == 0 && written;
}

}  // namespace sample
