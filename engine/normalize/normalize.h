#pragma once
// The clean-ups the user can ask for on identified values: disc and volume
// numbers in album titles written one way, "&" and "And" in artist names
// written "and", and guest-artist tails cut off artist names. With every
// rewrite on, the same rules also form album keys, so that albums that
// differ only in these ways count as one.
//
// Stateless: any thread may call. Text is handled as Unicode throughout (the
// title patterns run on UTF-8), so titles outside ASCII get the rewrites too.
// A rule fails only when something throws inside it; it then logs, leaves
// its output untouched and answers false.
#include <juce_core/juce_core.h>

#include <cstdint>

class CMusicIDTrackResult;

// The MusicID flag word: which rewrites an identification run applies.
namespace MusicIDFlags {
constexpr std::uint32_t kAlbumTitle = 0x01;
constexpr std::uint32_t kAlbumArtistAnd = 0x02;
constexpr std::uint32_t kAlbumArtistFeaturing = 0x04;
constexpr std::uint32_t kTrackArtistAnd = 0x08;
constexpr std::uint32_t kTrackArtistFeaturing = 0x10;

// The word the three preferences ask for.
std::uint32_t fromPreferences(bool normalizeAlbumTitle, bool normalizeAnd, bool normalizeFeaturing);
}  // namespace MusicIDFlags

// The five rewrites one normalisation applies, each tested as non-zero bits
// of the flag word.
struct NormalizeOptions {
    bool title = false;
    bool albumArtistAnd = false;
    bool albumArtistFeaturing = false;
    bool trackArtistAnd = false;
    bool trackArtistFeaturing = false;

    static NormalizeOptions fromFlags(std::uint32_t flags);
};

namespace Normalize {

// The artist rule: with doFeaturing, cut at " feat ", " feat. " and
// " featuring " (any case); with doAnd, "&" and then "And" become "and"
// (plain, case-sensitive substring replacements, inside words too).
bool Artist(juce::String& result, const juce::String& artist, bool doAnd, bool doFeaturing);

// The album-title rule: "[Disc n]" -> "(Disc n)", "Vol.n" / "Vol n" /
// "Voln" -> "(Volume n)", "Cd n" -> "Disc n", case-insensitive, in that order.
bool AlbumTitle(const juce::String& title, juce::String& result);

// The value-map steps: each reads its key ("" when absent), applies the rule
// and, when it succeeds, stores the result under the key, so that an absent
// key is then present with empty text. Each answers the rule's result.
bool AlbumTitleValue(juce::StringPairArray& values);
bool AlbumArtistValue(juce::StringPairArray& values, bool doAnd, bool doFeaturing);
bool TrackArtistValue(juce::StringPairArray& values, bool doAnd, bool doFeaturing);

// A track's normalisation: its album title (when asked), its album artist
// and then its track artist; false at the first step that fails.
bool Track(CMusicIDTrackResult& track, const NormalizeOptions& options);

}  // namespace Normalize
