/*
 * Builds, once per process, the catalogue and query files the match-by-sound rule is tuned on.
 * Maker first fetches the catalogue and unrelated clips as WAVs. It then queues one closure per
 * query: copies that must be found carry their catalogue index, and files that must match nothing
 * carry -1. Finally it runs every closure four at a time. Each file is an ffmpeg filter chain plus
 * an encoding, passed through filtered() into the fixture cache, so a later run reuses files whose
 * names come out the same. Excerpt starts come from a fixed-seed generator, so the set and its
 * file names repeat from run to run.
 */
#include "tests/platform/gnsdk/match_tuning_set.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>

#include "tests/platform/gnsdk/audio_fixtures.h"

namespace gnsdktest {

namespace {

// Paths into the music folders of installed game packages; each macro joins a file name to its
// folder by string-literal concatenation.
#define TECNOBALLZ(file) "/usr/share/games/tecnoballz/musics/" file
#define FREEDROID(file) "/usr/share/games/freedroid/sound/" file
#define CHROMIUM(file) "/usr/share/games/chromium-bsu/wav/" file

// Longer catalogue recordings: a minute of each (the fading one whole).
const Clip kLongRecordings[] = {
    {"set-area1", TECNOBALLZ("area1-game.mod"), 0, 60, 0, 0},
    {"set-area2", TECNOBALLZ("area2-game.mod"), 20, 60, 0, 0},
    {"set-area3", TECNOBALLZ("area3-game.mod"), 10, 60, 0, 0},
    {"set-area4", TECNOBALLZ("area4-game.mod"), 0, 60, 0, 0},
    {"set-area5", TECNOBALLZ("area5-game.mod"), 15, 60, 0, 0},
    {"set-gardien", TECNOBALLZ("gardien-go.mod"), 0, 60, 0, 0},
    {"set-high-score", TECNOBALLZ("high-score.mod"), 0, 60, 0, 0},
    {"set-tecno-winn", TECNOBALLZ("tecno-winn.mod"), 30, 60, 0, 0},
    {"set-tecnoballz", TECNOBALLZ("tecnoballz.mod"), 0, 60, 0, 0},
    {"set-termigator", TECNOBALLZ("termigator_reg-zbb.mod"), 0, 60, 0, 0},
    {"set-abe-game", "/usr/share/games/abe/sounds/game.ogg", 0, 60, 0, 0},
    {"set-paradroid", FREEDROID("Paradroid.ogg"), 0, 60, 0, 0},
    {"set-last-v8", FREEDROID("The_Last_V8.mod"), 0, 60, 0, 0},
    {"set-kollaps-tron", FREEDROID("kollaps-tron.mod"), 20, 60, 0, 0},
    {"set-starpaws", FREEDROID("starpaws.mod"), 0, 60, 0, 0},
};

// Counted with the short recordings: it gets whole-track copies in every encoding but, unlike the
// others, no cut ones.
const Clip kMenuLoop = {"set-menu-loop", CHROMIUM("music_menu.wav"), 0, 60, 0, 0};
// Stings of 5, 6 and 7 s, starting 30, 40 and 20 s into longer pieces; they join the short
// recordings and get their cut copies.
const Clip kStings[] = {
    {"set-sanxion-sting", FREEDROID("dreamfish-sanxion.mod"), 30, 5, 0, 0},
    {"set-lapin-sting", TECNOBALLZ("mon-lapin_reg-zbb.mod"), 40, 6, 0, 0},
    {"set-commando-sting", FREEDROID("android-commando_hiscore.mod"), 20, 7, 0, 0},
};

// In no catalogue.
const Clip kUnrelatedRecordings[] = {
    {"set-abe-intro", "/usr/share/games/abe/sounds/intro.ogg", 0, 60, 0, 0},
    {"set-uridium", FREEDROID("dreamfish-uridium2_loader.mod"), 0, 60, 0, 0},
    {"set-anarchy", FREEDROID("AnarchyMenu1.mod"), 0, 60, 0, 0},
};

// Excerpt encodings are picked from this list by an index taken modulo 5, so it must keep at least
// five entries.
const char* const kEncodings[] = {"mp3-128", "mp3-64", "aac-96", "vorbis", "mono-22k"};

// Query kinds in report order; Maker tags each query with one of these strings by position,
// kKinds[0] to kKinds[9].
const std::vector<std::string> kKinds = {
    "whole short track, 5 encodings",
    "short track, first second cut",
    "short track, last second cut",
    "excerpt of 4 to 7 s",
    "excerpt of 8 to 20 s",
    "whole track, MP3 64 kbit/s",
    "quiet start of 8 to 15 s, no album",
    "excerpt of 4 to 20 s, no album",
    "slow ambient piece, no album",
    "silence, tones, noise",
};

// Maps an encoding name to ffmpeg output arguments and sets the container extension, .mp3 unless
// it is AAC or Vorbis; an unknown name returns no arguments, which filtered() treats as failure.
std::vector<std::string> encoderArguments(const std::string& encoding, std::string* extension) {
    *extension = ".mp3";
    if (encoding == "mp3-128") return {"-codec:a", "libmp3lame", "-b:a", "128k"};
    if (encoding == "mp3-64") return {"-codec:a", "libmp3lame", "-b:a", "64k"};
    if (encoding == "mono-22k")
        return {"-ac", "1", "-ar", "22050", "-codec:a", "libmp3lame", "-b:a", "64k"};
    if (encoding == "aac-96") {
        *extension = ".m4a";
        return {"-codec:a", "aac", "-b:a", "96k"};
    }
    if (encoding == "vorbis") {
        *extension = ".ogg";
        return {"-codec:a", "libvorbis", "-q:a", "2"};
    }
    return {};
}

// wav through an audio filter, encoded; cached under its name.
std::string filtered(const std::string& wav, const std::string& name, const std::string& filter,
                     const std::string& encoding) {
    std::string extension;
    std::vector<std::string> args = encoderArguments(encoding, &extension);
    // No arguments means an unknown encoding, and an empty wav means its clip could not be made;
    // both give an empty path, which Maker reports as an error.
    if (args.empty() || wav.empty()) return {};
    // The filter goes first, so the arguments read -af and the filter, then the codec options.
    args.insert(args.begin(), {"-af", filter});
    // The cache name carries the encoding's extension, so different encodings of the same part
    // never share a file.
    return cachedFixture(name + extension, [&](const std::string& out) {
        // ffmpeg picks the container by the extension: keep it on the
        // temporary name.
        const std::string made = out + extension;
        // The rename runs only if ffmpeg succeeded; a failed run deletes the temporary file so
        // nothing partial is left behind.
        const bool ok = runFfmpeg(wav, args, made) && std::rename(made.c_str(), out.c_str()) == 0;
        if (!ok) std::remove(made.c_str());
        return ok;
    });
}

// A slow, dark, echoing piece made of other music: an eighth of its speed,
// nothing above 500 Hz, quieter.
std::string slowAmbient(const std::string& wav, double seconds) {
    // asetrate relabels the rate as 5512 without resampling, which slows and lowers the audio, and
    // aresample brings it back to 44100 Hz; the 5 s trim is therefore measured on the slowed
    // audio.
    return filtered(wav, fileStem(wav) + "-ambient-" + numberText(seconds),
                    "asetrate=5512,aresample=44100,lowpass=f=500,"
                    "aecho=0.8:0.8:300|700:0.6|0.4,atrim=start=5:duration=" +
                        numberText(seconds) + ",asetpts=PTS-STARTPTS,volume=-10dB",
                    "mp3-128");
}

// Stereo at 44.1 kHz: 12 s is 1,058,400 interleaved samples between -10000 and 10000. The fixed
// seed makes a rebuilt file identical.
std::string whiteNoiseFile(double seconds) {
    return cachedFixture("white-noise-" + numberText(seconds) + "s.wav",
                         [seconds](const std::string& out) {
                             std::mt19937 random(3);
                             std::vector<int16_t> samples(size_t(seconds * 44100) * 2);
                             for (int16_t& sample : samples)
                                 sample = int16_t(int32_t(random() % 20001) - 10000);
                             return writeWav(out, samples, 44100, 2);
                         });
}

// Fills a TuningSet in two steps: make() records each query with a closure that will produce its
// file, then runs all closures in parallel and copies the results into set.queries.
struct Maker {
    TuningSet& set;
    // Fixed seed: starts, and so cache names, repeat between runs. Each start depends on how many
    // were drawn before it, so reordering or adding queries shifts the later ones.
    std::mt19937 random{27};
    std::vector<std::pair<TuningQuery, std::function<std::string()>>> plan;

    // A start for an excerpt of `seconds` somewhere in a clip of `length`.
    double startIn(double length, double seconds) {
        // Leaves at least a second after the excerpt. Example: length 60 and seconds 20 give room
        // 39 and a start in [0, 39), since dividing the 32-bit output by 2^32 gives [0, 1). With
        // no room the start is 0 and no number is drawn.
        const double room = length - seconds - 1;
        return room <= 0 ? 0 : room * (double(random()) / 4294967296.0);
    }

    void add(const std::string& kind, int recording, std::function<std::string()> make) {
        // The file stays empty here and is filled in when the plan runs.
        plan.push_back({{kind, recording, std::string()}, std::move(make)});
    }

    bool make() {
        // Order matters: the first shortCount clips get short-track copies, the rest get excerpts,
        // and each clip's position is the recording index its queries expect.
        std::vector<const Clip*> clips = {&kShortTrack, &kShortJingle, &kShortSting, &kMenuLoop};
        for (const Clip& sting : kStings) clips.push_back(&sting);
        const size_t shortCount = clips.size();
        for (const Clip& clip : kLongRecordings) clips.push_back(&clip);
        clips.push_back(&kFadingRecording);
        std::vector<const Clip*> unrelated = {&kQuietStarts[0], &kQuietStarts[1]};
        for (const Clip& clip : kUnrelatedRecordings) unrelated.push_back(&clip);

        std::vector<std::string> wavs(clips.size());
        std::vector<std::string> unrelatedWavs(unrelated.size());
        // One error slot per clip, catalogue clips first, so no two threads write the same string.
        std::vector<std::string> errors(clips.size() + unrelated.size());
        onFourThreads(errors.size(), [&](size_t i) {
            if (i < clips.size())
                wavs[i] = packagedClip(*clips[i], &errors[i]);
            else
                unrelatedWavs[i - clips.size()] =
                    packagedClip(*unrelated[i - clips.size()], &errors[i]);
        });
        // The first failing clip stops the set before any catalogue or query is recorded.
        for (const std::string& error : errors)
            if (!error.empty()) {
                set.error = error;
                return false;
            }
        set.catalogue = clips;
        set.catalogueFiles = wavs;

        for (size_t r = 0; r < clips.size(); ++r) {
            const std::string wav = wavs[r];
            const int recording = int(r);
            if (r < shortCount) {
                for (const char* encoding : kEncodings)
                    add(kKinds[0], recording, [=] { return encodedPart(wav, encoding, 0, 0); });
                if (clips[r] == &kMenuLoop) continue;  // cut, it is too short to fingerprint
                for (const char* encoding : {"mp3-128", "aac-96", "vorbis"}) {
                    add(kKinds[1], recording, [=] { return encodedPart(wav, encoding, 1, 0); });
                    add(kKinds[2], recording, [=] { return encodedPart(wav, encoding, -1, 0); });
                }
                continue;
            }
            // Uses the clip's requested length, not a measured one.
            const double length = clips[r]->seconds;
            for (const double seconds : {4.0, 5.0, 6.0, 7.0})
                for (int k = 0; k < 2; ++k) {
                    // Rotates encodings across recordings, lengths and the two draws. Example: the
                    // first longer recording has r = 7; its 4 s excerpts use (7 + 4 + 0) % 5 = 1,
                    // mp3-64, and (7 + 4 + 1) % 5 = 2, aac-96.
                    const std::string encoding = kEncodings[(r + size_t(seconds) + size_t(k)) % 5];
                    const double start = startIn(length, seconds);
                    add(kKinds[3], recording,
                        [=] { return encodedPart(wav, encoding, start, seconds); });
                }
            for (const double seconds : {8.0, 10.0, 15.0, 20.0}) {
                const std::string encoding = kEncodings[(r + size_t(seconds)) % 5];
                const double start = startIn(length, seconds);
                add(kKinds[4], recording,
                    [=] { return encodedPart(wav, encoding, start, seconds); });
            }
            add(kKinds[5], recording, [=] { return encodedPart(wav, "mp3-64", 0, 0); });
        }
        for (size_t u = 0; u < unrelated.size(); ++u) {
            const std::string wav = unrelatedWavs[u];
            // The first two unrelated clips are the quiet starts, queried from time 0.
            if (u < 2)
                for (const double seconds : {8.0, 9.0, 10.0, 12.0, 15.0})
                    add(kKinds[6], -1, [=] { return encodedPart(wav, "mp3-128", 0, seconds); });
            for (const double seconds : {4.0, 5.0, 6.0, 8.0, 12.0, 20.0})
                for (int k = 0; k < 4; ++k) {
                    // Four excerpts per length, with encodings rotated by the clip's index.
                    const std::string encoding = kEncodings[(u + size_t(k)) % 5];
                    const double start = startIn(unrelated[u]->seconds, seconds);
                    add(kKinds[7], -1, [=] { return encodedPart(wav, encoding, start, seconds); });
                }
            for (const double seconds : {8.0, 12.0, 20.0})
                add(kKinds[8], -1, [=] { return slowAmbient(wav, seconds); });
        }
        // Synthetic queries that must match nothing.
        add(kKinds[9], -1, [] { return silenceFile(60); });
        add(kKinds[9], -1, [] { return sineToneFile(440, 12); });
        add(kKinds[9], -1, [] { return sineToneFile(110, 12); });
        add(kKinds[9], -1, [] { return whiteNoiseFile(12); });

        // Each thread writes only its own query's file.
        onFourThreads(plan.size(), [&](size_t i) { plan[i].first.file = plan[i].second(); });
        for (auto& [query, make] : plan) {
            // Any query without a file fails the whole set; queries already copied stay in
            // set.queries.
            if (query.file.empty()) {
                set.error = "ffmpeg could not make a copy for \"" + query.kind + "\"";
                return false;
            }
            set.queries.push_back(query);
        }
        return true;
    }
};

}  // namespace

// Asks for 60 s, more than this loop holds, so the trim keeps its whole length.
const Clip kShortTrack = {"set-music-loop", CHROMIUM("music_game.wav"), 0, 60, 0, 0};
const Clip kShortJingle = {
    "set-start-jingle", FREEDROID("Takeover_Game_Start_Sound_0.wav"), 0, 60, 0, 0};
const Clip kShortSting = {
    "set-fridge-sting", TECNOBALLZ("fridge-in-space_from_reg-zbb.mod"), 50, 7.4, 0, 0};
// Asks for 100 s, so the whole recording and its closing fade are kept.
const Clip kFadingRecording = {"set-over-theme", TECNOBALLZ("over-theme.mod"), 0, 100, 0, 0};
const Clip kQuietStarts[2] = {
    {"set-in-game-1", TECNOBALLZ("in-game-music-1_reg.mod"), 0, 60, 0, 0},
    {"set-green-beret", FREEDROID("dreamfish-green_beret.mod"), 0, 60, 0, 0},
};

std::string encodedPart(const std::string& wav, const std::string& encoding, double start,
                        double seconds) {
    // A negative start is made positive here and applied to the reversed audio below. Example:
    // start -1 and seconds 0 give areverse,atrim=start=1,areverse,asetpts=PTS-STARTPTS, which is
    // the track minus its last second.
    std::string trim = "atrim=start=" + numberText(start < 0 ? -start : start);
    if (seconds > 0) trim += ":duration=" + numberText(seconds);
    // From the end: trim the reversed audio and turn it round again.
    const std::string filter =
        (start < 0 ? "areverse," + trim + ",areverse" : trim) + ",asetpts=PTS-STARTPTS";
    // The cache name keeps the sign of start, so a cut from the end and one from the start get
    // different files.
    return filtered(
        wav,
        fileStem(wav) + "-" + encoding + "-from" + numberText(start) + "-for" + numberText(seconds),
        filter, encoding);
}

const std::vector<std::string>& tuningKinds() {
    return kKinds;
}

const TuningSet& tuningSet() {
    // Built on the first call, with concurrent first callers waiting for that one build; a failed
    // build is kept too, with set.error saying why, and is not retried.
    static const TuningSet set = [] {
        TuningSet made;
        // The result of make() is dropped because a failure is already recorded in set.error.
        Maker{made}.make();
        return made;
    }();
    return set;
}

}  // namespace gnsdktest
