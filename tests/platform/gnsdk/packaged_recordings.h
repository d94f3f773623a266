#pragma once
// Recordings nobody on the project made: game music shipped in Debian's
// game data packages (scripts/setup.sh installs them), cut to clips, and the
// copies users keep of them, made with the real tools (lame, ffmpeg): other
// encoders and bit rates, mono, 22 kHz, cut, louder, quieter, behind a
// silent lead-in, with music in the background. Everything is made once and
// kept in the build folder (cachedFixture).
#include <string>
#include <vector>

namespace gnsdktest {

// A clip of a packaged recording as 44.1 kHz stereo WAV.
struct Clip {
    const char* name;     // names the cached file
    const char* source;   // the packaged file
    double startSeconds;  // where the clip starts in it
    double seconds;       // how long it is
    double leadInSeconds;   // digital silence before it
    double runOutSeconds;   // digital silence after it
};

// The recordings the tests use: catalogue recordings (one of them opens
// with a silent lead-in, as rips and hidden tracks do) and one that is in
// no catalogue and ends in silence.
extern const Clip kLeadInRecording;
extern const Clip kCatalogueRecordings[2];
extern const Clip kUnrelatedRecording;
extern const Clip kBackgroundMusic;

// The clip's WAV; empty with *error naming what is missing (a package not
// installed, a tool that failed).
std::string packagedClip(const Clip& clip, std::string* error);

// How a user's copy was made.
struct CopyKind {
    const char* name;
    const char* extension;  // ".mp3", ".m4a", ...
};
extern const std::vector<CopyKind> kUserCopies;  // sixteen kinds

// The user's copy of a clip's WAV, made as `kind` says; empty when the tool
// failed.
std::string userCopy(const std::string& wav, const CopyKind& kind);

// Generated sound with no music in it: digital silence and a constant sine
// tone, as WAV.
std::string silenceFile(double seconds);
std::string sineToneFile(double frequency, double seconds);

}  // namespace gnsdktest
