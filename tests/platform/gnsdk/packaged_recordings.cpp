/*
 * Turns audio from installed packages into cached 44.1 kHz stereo WAV clips, makes sixteen kinds
 * of user copy of such a WAV with lame or ffmpeg, and writes silence and sine-tone WAVs. Each file
 * goes through cachedFixture under a name derived from its inputs, so it is made once and reused.
 * Copies are written to a temporary name that carries the real extension and are renamed only on
 * success.
 */
#include "tests/platform/gnsdk/packaged_recordings.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "tests/platform/gnsdk/audio_fixtures.h"

namespace gnsdktest {

// Fields are name, source, start, length, lead-in and run-out: 30 s from the start, preceded by 8
// s of silence.
const Clip kLeadInRecording = {"abe-game-lead-in", "/usr/share/games/abe/sounds/game.ogg",
                               0, 30, 8, 0};
const Clip kCatalogueRecordings[2] = {
    {"tecnoballz-area2", "/usr/share/games/tecnoballz/musics/area2-game.mod", 0, 30, 0, 0},
    {"tecnoballz-gardien", "/usr/share/games/tecnoballz/musics/gardien-go.mod", 20, 30, 0, 0},
};
// 30 s followed by 8 s of padded silence.
const Clip kUnrelatedRecording = {"abe-intro-run-out", "/usr/share/games/abe/sounds/intro.ogg",
                                  0, 30, 0, 8};
// Mixed quietly under copies of the background kind.
const Clip kBackgroundMusic = {"tecnoballz-over-theme",
                               "/usr/share/games/tecnoballz/musics/over-theme.mod", 0, 40, 0, 0};

std::string packagedClip(const Clip& clip, std::string* error) {
    struct stat info {};
    // Checks the source first, so a missing package gives a setup hint rather than an ffmpeg
    // failure.
    if (stat(clip.source, &info) != 0) {
        *error = std::string(clip.source) + " is missing: run scripts/setup.sh";
        return {};
    }
    // The cache name holds only the clip's name, not its times, so two clips with one name would
    // share a file.
    const std::string name = std::string("clip-v2-") + clip.name + ".wav";
    const std::string path = cachedFixture(name, [&clip](const std::string& out) {
        // Trims, resets timestamps to zero, then adds the lead-in and run-out. Example: a lead-in
        // of 8 becomes adelay=8000:all=1, which delays every channel by 8000 ms.
        std::string filter = "atrim=start=" + numberText(clip.startSeconds) +
                             ":duration=" + numberText(clip.seconds) + ",asetpts=PTS-STARTPTS";
        if (clip.leadInSeconds > 0)
            filter += ",adelay=" + numberText(clip.leadInSeconds * 1000) + ":all=1";
        if (clip.runOutSeconds > 0) filter += ",apad=pad_dur=" + numberText(clip.runOutSeconds);
        // Always 44.1 kHz stereo WAV, whatever the source format.
        return runFfmpeg(clip.source,
                         {"-af", filter, "-ar", "44100", "-ac", "2", "-f", "wav"},
                         out);
    });
    if (path.empty()) *error = std::string("ffmpeg could not make a clip of ") + clip.source;
    return path;
}

// The extension picks the container and is part of each copy's cache name.
const std::vector<CopyKind> kUserCopies = {
    {"lame-128", ".mp3"},  {"lame-vbr", ".mp3"},     {"mp3-64", ".mp3"},    {"aac-128", ".m4a"},
    {"aac-48", ".m4a"},    {"alac", ".m4a"},         {"flac", ".flac"},     {"vorbis", ".ogg"},
    {"mono", ".mp3"},      {"22khz", ".mp3"},        {"cut-start", ".mp3"}, {"middle", ".m4a"},
    {"quieter", ".mp3"},   {"louder", ".mp3"},       {"lead-in", ".mp3"},   {"background", ".mp3"},
};

std::string userCopy(const std::string& wav, const CopyKind& kind) {
    // Named from the WAV's stem and the kind, so each source gets one cached copy per kind.
    const std::string name = fileStem(wav) + "-" + kind.name + kind.extension;
    return cachedFixture(name, [&wav, &kind](const std::string& out) {
        const std::string k = kind.name;
        // The tools pick the container by the extension: keep it on the
        // temporary name.
        const std::string made = out + kind.extension;
        bool ok = false;
        if (k == "lame-128") {
            ok = runProgram({"lame", "--quiet", "-b", "128", wav, made}) == 0;
        } else if (k == "lame-vbr") {
            ok = runProgram({"lame", "--quiet", "-V", "5", wav, made}) == 0;
        } else if (k == "background") {
            std::string error;
            // Mixed at -14 dB; duration=first keeps the copy as long as the clip, and normalize=0
            // keeps the clip at its own level.
            const std::string music = packagedClip(kBackgroundMusic, &error);
            ok = !music.empty() &&
                 runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-i",
                             music, "-filter_complex",
                             "[1]volume=-14dB[b];[0][b]amix=inputs=2:duration=first:normalize=0",
                             "-codec:a", "libmp3lame", "-b:a", "128k", made}) == 0;
        } else {
            std::vector<std::string> args;
            if (k == "mp3-64") args = {"-codec:a", "libmp3lame", "-b:a", "64k"};
            if (k == "aac-128") args = {"-codec:a", "aac", "-b:a", "128k"};
            if (k == "aac-48") args = {"-codec:a", "aac", "-b:a", "48k"};
            if (k == "alac") args = {"-codec:a", "alac"};
            if (k == "flac") args = {"-codec:a", "flac"};
            if (k == "vorbis") args = {"-codec:a", "libvorbis", "-q:a", "2"};
            if (k == "mono") args = {"-ac", "1", "-codec:a", "libmp3lame", "-b:a", "96k"};
            if (k == "22khz") args = {"-ar", "22050", "-codec:a", "libmp3lame", "-b:a", "64k"};
            // cut-start skips the first 6 s, middle keeps 16 s starting 8 s in, and lead-in puts 5
            // s of silence before every channel.
            if (k == "cut-start") args = {"-ss", "6", "-codec:a", "libmp3lame", "-b:a", "128k"};
            if (k == "middle") args = {"-ss", "8", "-t", "16", "-codec:a", "aac", "-b:a", "96k"};
            if (k == "quieter")
                args = {"-af", "volume=-12dB", "-codec:a", "libmp3lame", "-b:a", "128k"};
            if (k == "louder")
                args = {"-af", "volume=6dB", "-codec:a", "libmp3lame", "-b:a", "128k"};
            if (k == "lead-in")
                args = {"-af", "adelay=5000:all=1", "-codec:a", "libmp3lame", "-b:a", "128k"};
            // A kind that set no arguments fails here.
            ok = !args.empty() && runFfmpeg(wav, args, made);
        }
        // Renamed only after the tool succeeded; otherwise the temporary file is deleted.
        ok = ok && std::rename(made.c_str(), out.c_str()) == 0;
        if (!ok) std::remove(made.c_str());
        return ok;
    });
}

std::string silenceFile(double seconds) {
    return cachedFixture(
        "silence-" + numberText(seconds) + "s.wav", [seconds](const std::string& out) {
            // Stereo, so each of seconds × 44100 frames holds two zero samples; 60 s is 5,292,000
            // samples.
            return writeWav(out, std::vector<int16_t>(size_t(seconds * 44100) * 2, 0), 44100, 2);
        });
}

std::string sineToneFile(double frequency, double seconds) {
    return cachedFixture(
        "sine-" + numberText(frequency) + "hz-" + numberText(seconds) + "s.wav",
        [frequency, seconds](const std::string& out) {
            const double pi = 3.14159265358979323846;
            std::vector<int16_t> samples(size_t(seconds * 44100) * 2);
            // Both channels get the same sample at amplitude 16000. The phase comes from the frame
            // index over 44100, so 440 Hz repeats about every 100 frames.
            for (size_t frame = 0; frame < samples.size() / 2; ++frame)
                samples[2 * frame] = samples[2 * frame + 1] =
                    int16_t(16000 * std::sin(2 * pi * frequency * double(frame) / 44100));
            return writeWav(out, samples, 44100, 2);
        });
}

}  // namespace gnsdktest
