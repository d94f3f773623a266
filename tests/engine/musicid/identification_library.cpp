/*
 * Builds, on first use, a temporary folder holding a generated catalogue and the user's music
 * files, and removes it at exit. identificationLibrary() makes a function-local static Holder,
 * whose constructor creates a unique folder and runs Maker::make. make writes the original
 * melodies, turns a hand-built JSON description into the catalogue file under serviceFolder, then
 * writes the user's copies, appending each to lib.files. A user file shares its seed with its
 * catalogue original, so both carry the same melody. Failures go into lib.error instead of
 * throwing; make stops at the first one, so files may be listed only in part.
 */
#include "tests/engine/musicid/identification_library.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/support/temp_home.h"

namespace kvtest {

// The array index is the album number used everywhere else: album a gets year 1999 + a and genre a
// + 1, and its trackCount bounds make's loop (album 2 has 5 tracks, the last without audio).
const AlbumFacts kAlbums[3] = {
    {"Blue Rooms", "The Lanterns", 8},
    {"Night Drive Vol. 2", "Kite & Stone", 7},
    {"Quiet Fields", "Nova featuring Rook", 5},
};

namespace {

namespace fs = std::filesystem;

// Length of every generated file; the "short" kind uses kSeconds - 5 = 15 seconds.
constexpr double kSeconds = 20.0;

}  // namespace

// Fills the buffer note after note until it reaches seconds * rate samples, then writes it as a
// 16-bit mono WAV. Returns false if the file cannot be opened, the writer cannot be made or the
// write fails.
bool writeMelody(const std::string& path, unsigned seed, double seconds, double rate) {
    std::mt19937 random(seed);
    const int samples = static_cast<int>(rate * seconds);
    juce::AudioBuffer<float> buffer(1, samples);
    float* out = buffer.getWritePointer(0);
    int at = 0;
    const double lengths[] = {0.18, 0.25, 0.35, 0.5};
    while (at < samples) {
        // % 36 gives 0..35, so the pitch range is 45..80; midi 57 gives f = 440 * 2^(-1) = 220 Hz.
        const int midi = 45 + static_cast<int>(random() % 36);
        // A note length in samples: at 22050 Hz, 0.25 s truncates 5512.5 to 5512.
        const int length = static_cast<int>(rate * lengths[random() % 4]);
        const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        // The last note is cut at the buffer end rather than overrunning it.
        for (int i = 0; i < length && at + i < samples; ++i) {
            const double t = i / rate;
            // A linear rise over the first 200 samples, then exp(-2.5 t) decay within the note.
            const double envelope = std::min(1.0, i / 200.0) * std::exp(-2.5 * t);
            const double v = std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t) +
                             0.25 * std::sin(6 * M_PI * f * t);
            // |v| is at most 1 + 0.5 + 0.25 = 1.75, so with the envelope at most 1 a sample stays
            // within about ±0.525.
            out[at + i] = static_cast<float>(0.3 * envelope * v);
        }
        at += length;
    }
    juce::File file(juce::String::fromUTF8(path.c_str()));
    // A JUCE FileOutputStream writes after an existing file's contents, so the old file is removed
    // to start from empty.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (!stream) return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    if (!writer) return false;
    // Released only after the writer exists, so if createWriterFor fails the unique_ptr still
    // deletes the stream.
    stream.release();  // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

namespace {

// An empty field means encodeMp3 passes no option for it.
struct Tags {
    std::string title, artist, album, number;
};

// Re-encodes a WAV file to MP3 with an ID3v2 tag of the given values (none
// when all are empty), as an encoder of the user's would.
bool encodeMp3(const std::string& wav, const std::string& mp3, const Tags& tags) {
    juce::StringArray args{"lame", "--quiet", "-b", "128", "--id3v2-only"};
    auto add = [&args](const char* option, const std::string& value) {
        if (value.empty()) return;
        args.add(option);
        args.add(juce::String::fromUTF8(value.c_str()));
    };
    add("--tt", tags.title);
    add("--ta", tags.artist);
    add("--tl", tags.album);
    add("--tn", tags.number);
    args.add(juce::String::fromUTF8(wav.c_str()));
    args.add(juce::String::fromUTF8(mp3.c_str()));
    juce::ChildProcess lame;
    if (!lame.start(args)) return false;
    // Success is judged below by the exit code and by the output file existing.
    lame.waitForProcessToFinish(60000);
    return lame.getExitCode() == 0 && fs::exists(mp3);
}

struct Maker {
    IdentificationLibrary& lib;
    std::string originals;  // the catalogue's audio
    std::string user;       // the user's files

    // Album 2, track 3 gives 1203; the catalogue original and the user's copy both use it, so
    // their audio matches. Values stay distinct while number < 100.
    unsigned seedOf(int album, int number) const { return 1000u + album * 100u + number; }

    // Keeps only the latest reason; returning false lets callers write return fail(...).
    bool fail(const std::string& why) {
        lib.error = why;
        return false;
    }

    // The user's copy of a catalogue track (or of other audio for byTags).
    bool userFile(int album, int number, const std::string& name, const std::string& kind,
                  const Tags& tags, bool byTags = false) {
        const std::string path = user + "/" + name;
        // byTags files get 9000 + number (album 2 track 5 gives 9005), audio unlike any catalogue
        // original.
        const unsigned seed = byTags ? 9000u + number : seedOf(album, number);
        // Any kind other than "wav" or "short" is encoded to MP3; tags reach only that branch.
        if (kind == "wav") {
            if (!writeMelody(path, seed, kSeconds)) return fail("cannot write " + path);
        } else if (kind == "short") {
            // Cut a few seconds short at the end.
            if (!writeMelody(path, seed, kSeconds - 5)) return fail("cannot write " + path);
        } else {
            // One scratch WAV serves every MP3 and is removed after a successful encode.
            const std::string wav = user + "/tmp.wav";
            if (!writeMelody(wav, seed, kSeconds)) return fail("cannot write " + wav);
            if (!encodeMp3(wav, path, tags)) return fail("cannot encode " + path);
            fs::remove(wav);
        }
        lib.files.push_back({juce::String::fromUTF8(path.c_str()), album, number, byTags});
        return true;
    }

    bool make() {
        originals = lib.folder + "/originals";
        user = lib.folder + "/Music";
        lib.serviceFolder = lib.folder + "/service";
        fs::create_directories(originals);
        fs::create_directories(user);
        fs::create_directories(lib.serviceFolder);

        // The catalogue: every track has audio except the last of album 3,
        // which is known only by its values.
        std::string albums;
        for (int a = 0; a < 3; ++a) {
            std::string tracks;
            for (int n = 1; n <= kAlbums[a].trackCount; ++n) {
                // The track without audio gets no "file" key below.
                const bool hasAudio = !(a == 2 && n == kAlbums[a].trackCount);
                std::string file;
                if (hasAudio) {
                    file = "a" + std::to_string(a) + "-" + std::to_string(n) + ".wav";
                    if (!writeMelody(originals + "/" + file, seedOf(a, n), kSeconds))
                        return fail("cannot write " + file);
                }
                if (!tracks.empty()) tracks += ",";
                // Nothing is escaped, so titles and artists must not contain quotes or
                // backslashes.
                tracks += "{\"number\":" + std::to_string(n) + ",\"title\":\"" + trackTitle(a, n) +
                          "\",\"product_id\":\"P-" + std::to_string(a) + "-" + std::to_string(n) +
                          "\"" + (hasAudio ? ",\"file\":\"" + file + "\"" : std::string()) + "}";
            }
            if (!albums.empty()) albums += ",";
            albums += std::string("{\"title\":\"") + kAlbums[a].title + "\",\"artist\":\"" +
                      kAlbums[a].artist + "\",\"date\":\"" + std::to_string(1999 + a) +
                      "\",\"disc\":\"1\",\"discs\":\"1\",\"genre\":" + std::to_string(a + 1) +
                      ",\"tracks\":[" + tracks + "]}";
        }
        // Genre ids 1..3 are the values written as each album's genre, a + 1.
        const std::string description =
            "{\"genres\":["
            "{\"id\":1,\"names\":{\"eng\":[\"Rock\",\"Alternative\",\"Indie Rock\"]}},"
            "{\"id\":2,\"names\":{\"eng\":[\"Electronic\",\"Synth\",\"Synthwave\"]}},"
            "{\"id\":3,\"names\":{\"eng\":[\"Folk\",\"Acoustic\",\"Chamber Folk\"]}}],"
            "\"albums\":[" +
            albums + "]}";
        std::string catalogue;
        std::string why;
        // Given the originals folder, where every file named in the description was written.
        if (!gnsdk::buildCatalogue(description, originals, &catalogue, &why))
            return fail("catalogue: " + why);
        if (!writeFile(lib.serviceFolder + "/catalogue", catalogue))
            return fail("cannot write the catalogue");

        const AlbumFacts& a0 = kAlbums[0];
        const AlbumFacts& a1 = kAlbums[1];
        const AlbumFacts& a2 = kAlbums[2];
        auto tags = [](int album, int n, const AlbumFacts& facts) {
            return Tags{trackTitle(album, n), facts.artist, facts.title, std::to_string(n)};
        };
        // Album 1: six of eight, re-encoded with right tags or plain WAV.
        for (int n = 1; n <= 6; ++n) {
            // Album 0: tracks 1-3 are MP3s with right tags, 4-6 plain WAV; tracks 7 and 8 have no
            // user copy.
            const std::string name =
                n == 2 ? "Blue Rooms - 02 T\xc3\xbcr.mp3"
                       : "Blue Rooms - 0" + std::to_string(n) + (n <= 3 ? ".mp3" : ".wav");
            if (!userFile(0, n, name, n <= 3 ? "mp3" : "wav", tags(0, n, a0))) return false;
        }
        // Album 2: all seven; wrong tags, one cut short, blank tags.
        for (int n = 1; n <= 7; ++n) {
            const std::string name = "night_" + std::to_string(n) + (n == 3 ? ".wav" : ".mp3");
            const Tags wrong{"Untitled", "Unknown Artist", "Some Album", "9"};
            // Track 3 is the short WAV (tags unused); tracks 1-2 get the wrong values, 4-7 an
            // empty Tags, so no tag options.
            if (!userFile(1, n, name, n == 3 ? "short" : "mp3", n <= 2 ? wrong : Tags{}))
                return false;
        }
        // Album 3: four by their sound, the fifth only by its right tags.
        for (int n = 1; n <= 5; ++n) {
            const std::string name = "Caf\xc3\xa9 " + std::to_string(n) + ".mp3";
            // Track 5 is byTags: its audio is seed 9005 and its catalogue entry has no audio, so
            // only its tags can match it.
            if (!userFile(2, n, name, "mp3", tags(2, n, a2), n == 5)) return false;
        }
        // A file nobody knows.
        const std::string unknown = user +
                                    "/Sprachmemo Gr\xc3\xb6\xc3\x9f"
                                    "e.wav";
        // seedOf yields only 1001..1208 and byTags 9001..9005, so 4242 matches nothing in the
        // catalogue.
        if (!writeMelody(unknown, 4242, kSeconds)) return fail("cannot write " + unknown);
        lib.unknownFile = juce::String::fromUTF8(unknown.c_str());
        // Album -1 marks the unknown file for the checks.
        lib.files.push_back({lib.unknownFile, -1, 0, false});
        (void)a1;
        return true;
    }
};

// If mkdtemp fails, folder stays empty and the destructor removes nothing.
struct Holder {
    IdentificationLibrary lib;
    Holder() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kv_idlib_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            lib.error = "cannot make a temporary folder";
            return;
        }
        lib.folder = made;
        Maker maker{lib, {}, {}};
        // The result is not checked here; callers read lib.error.
        maker.make();
    }
    ~Holder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        if (!lib.folder.empty()) fs::remove_all(lib.folder, ignored);
    }
};

}  // namespace

std::string trackTitle(int album, int number) {
    static const char* const words[] = {"Door",  "Window", "Stair",   "Lamp",   "Garden",
                                        "River", "Field",  "Harbour", "Bridge", "Tower"};
    // Album 0, number 2 gives words[2] "Stair 2"; album 2, number 5 gives (6 + 5) % 10 = 1,
    // "Window 5".
    return std::string(words[(album * 3 + number) % 10]) + " " + std::to_string(number);
}

const IdentificationLibrary& identificationLibrary() {
    // Built once on the first call, with initialization thread-safe under C++11; destroyed at
    // program exit.
    static Holder holder;
    return holder.lib;
}

}  // namespace kvtest
