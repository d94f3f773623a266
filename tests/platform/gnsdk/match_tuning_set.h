#pragma once
// The recordings the match-by-sound rule is tuned and tested on, all from
// game music Debian packages ship (scripts/setup.sh installs them), and the
// files users keep of them, made with ffmpeg:
//   - a catalogue of 16 longer recordings and 7 whole short ones (3.9 to
//     7.4 s: jingles, stings), no more than the index compares at every
//     offset;
//   - copies that must be found: the short tracks whole in five encodings
//     and with their first or last second cut, excerpts of 4 to 20 s of
//     the longer ones, whole re-encodes;
//   - files that must not be found: the quiet 8 to 15 s starts of two
//     recordings in no catalogue, excerpts of 4 to 20 s of five such
//     recordings, slow ambient pieces made of them, silence, tones, noise.
// Everything is made once and kept in the build folder (cachedFixture).
#include <string>
#include <vector>

#include "tests/platform/gnsdk/packaged_recordings.h"

namespace gnsdktest {

// Catalogue recordings; some tests put only a few of them in a catalogue.
extern const Clip kShortTrack;       // 6.5 s, a game's music loop
extern const Clip kShortJingle;      // 6.9 s, a game's start jingle
extern const Clip kShortSting;       // 7.4 s cut from a longer piece
extern const Clip kFadingRecording;  // 92 s, ends in a long quiet fade
// Recordings in no catalogue that open quietly, changing little.
extern const Clip kQuietStarts[2];

struct TuningQuery {
    std::string kind;  // the row of the figures it counts in
    int recording;     // index in TuningSet::catalogue; -1: in no catalogue
    std::string file;
};

struct TuningSet {
    std::vector<const Clip*> catalogue;
    std::vector<std::string> catalogueFiles;  // WAV, as catalogue
    std::vector<TuningQuery> queries;
    std::string error;  // why the set could not be made
};

// Made on first use, four files at a time.
const TuningSet& tuningSet();

// The kinds in the order the figures list them.
const std::vector<std::string>& tuningKinds();

// One of the set's encodings ("mp3-128", "mp3-64", "aac-96", "vorbis",
// "mono-22k") of [start, start + seconds) of a WAV (seconds 0: to its end;
// a negative start cuts that much off the end); empty when ffmpeg failed.
std::string encodedPart(const std::string& wav, const std::string& encoding, double start,
                        double seconds);

}  // namespace gnsdktest
