#pragma once
// Generated audio for tests of identification: a short piece of "music"
// (a melody with harmonics, a bass line and noise beats) that differs for
// every seed, written as WAV and encoded with the ffmpeg program into MP3,
// M4A (AAC or Apple Lossless) at a chosen bit rate, or cut.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gnsdktest {

struct MusicShape {
    unsigned seed = 1;
    double seconds = 12.0;
    int sampleRate = 44100;
    int channels = 2;
};

// Interleaved 16-bit samples of the piece.
std::vector<int16_t> makeMusic(const MusicShape& shape);
bool writeWav(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
              int channels);
bool writeMusicWav(const std::string& path, const MusicShape& shape);

// Runs a program (found on PATH when the name has no "/") with these
// arguments, no shell; its exit status, or -1 when it could not run. With
// errorPath, what it writes to standard error goes into that file.
int runProgram(const std::vector<std::string>& argv, const std::string& errorPath = "");

// Runs ffmpeg quietly with these arguments after the input; true when it
// exits with 0 and wrote the output.
bool runFfmpeg(const std::string& input, const std::vector<std::string>& arguments,
               const std::string& output);
// input -> MP3 at kbps (libmp3lame).
bool encodeMp3(const std::string& input, int kbps, const std::string& output);
// input -> M4A with AAC at kbps.
bool encodeAac(const std::string& input, int kbps, const std::string& output);
// input -> M4A with Apple Lossless.
bool encodeAlac(const std::string& input, const std::string& output);
// A copy of keepSeconds from startSeconds on, encoded by the output's
// extension.
bool cutCopy(const std::string& input, double startSeconds, double keepSeconds,
             const std::string& output);

// A number as a short text for file names and filter arguments ("%g").
std::string numberText(double value);
// A path's file name without its folder and extension.
std::string fileStem(const std::string& path);

// A generated file kept between test processes in the build folder: made
// once by `make` (given a temporary path, renamed when it succeeds), then
// reused. Empty when it cannot be made.
std::string cachedFixture(const std::string& name,
                          const std::function<bool(const std::string& path)>& make);

// Runs make(i) for i in [0, count) on four threads: fixtures are made by
// programs (ffmpeg, lame), one file each, and four at a time is enough.
void onFourThreads(size_t count, const std::function<void(size_t)>& make);

// The cached piece for a seed as WAV, and encoded: "mp3" or "aac" at kbps,
// or "alac"; cut pieces start at cutStart and keep keepSeconds (0: whole).
std::string musicFile(unsigned seed, const std::string& format, int kbps = 0, double cutStart = 0,
                      double keepSeconds = 0, double seconds = 12.0);

}  // namespace gnsdktest
