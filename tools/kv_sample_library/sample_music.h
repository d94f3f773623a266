#pragma once
// Short pieces of music, one per seed: distinct enough that their audio
// fingerprints tell every track apart, and the same for a seed every time.
#include <string>

namespace sample {

constexpr int kMusicSampleRate = 44100;

// Writes `seconds` of the seed's music as 16-bit stereo PCM WAV.
bool writeMusic(const std::string& path, unsigned seed, double seconds);

}  // namespace sample
