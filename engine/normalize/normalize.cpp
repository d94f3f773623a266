/*
 * Turns the three preferences into the flag word and the flag word into NormalizeOptions. It then
 * applies the artist and album-title rules to plain strings and to named keys of a value map.
 * Artist work uses juce::String searches and replacements. Title work runs three pcrecpp patterns,
 * compiled on the first call into a function-local static array, over the UTF-8 form of the title.
 * Normalize::Track applies the value-map steps to a copy of a track's values and writes back each
 * key a step produced.
 */
#include "engine/normalize/normalize.h"

#include <pcrecpp.h>

#include <functional>
#include <string>

#include "library/player/music_id_track_result.h"
#include "utl/log/syslog.h"

namespace MusicIDFlags {
// The single "and" preference sets both the album and track "and" bits, and likewise for
// featuring. For example, (true, false, true) gives 0x01 | 0x04 | 0x10 = 0x15.
std::uint32_t fromPreferences(bool normalizeAlbumTitle, bool normalizeAnd,
                              bool normalizeFeaturing) {
    std::uint32_t flags = 0;
    if (normalizeAlbumTitle) flags |= kAlbumTitle;
    if (normalizeAnd) flags |= kAlbumArtistAnd | kTrackArtistAnd;
    if (normalizeFeaturing) flags |= kAlbumArtistFeaturing | kTrackArtistFeaturing;
    return flags;
}
}  // namespace MusicIDFlags

// Bits above 0x10 are ignored. A word built by fromPreferences always gives equal album and track
// settings for "and" and for featuring.
NormalizeOptions NormalizeOptions::fromFlags(std::uint32_t flags) {
    NormalizeOptions options;
    options.title = (flags & MusicIDFlags::kAlbumTitle) != 0;
    options.albumArtistAnd = (flags & MusicIDFlags::kAlbumArtistAnd) != 0;
    options.albumArtistFeaturing = (flags & MusicIDFlags::kAlbumArtistFeaturing) != 0;
    options.trackArtistAnd = (flags & MusicIDFlags::kTrackArtistAnd) != 0;
    options.trackArtistFeaturing = (flags & MusicIDFlags::kTrackArtistFeaturing) != 0;
    return options;
}

namespace {

// Cuts text at the first occurrence of marker, compared without regard to case.
juce::String cutAt(const juce::String& text, const char* marker) {
    // Text before the marker is kept, and the marker's leading space is dropped along with the
    // rest.
    const int at = text.indexOfIgnoreCase(marker);
    return at < 0 ? text : text.substring(0, at);
}

// One title pattern, compiled once for the whole program. The patterns are
// case-insensitive and run on UTF-8, so "\d" and the letters match whatever
// surrounds them.
struct TitleRule {
    // Each pattern is compiled once, when the rule is built, with the caseless and UTF-8 options.
    TitleRule(const char* pattern, const char* rewrite, const char* message)
        : re(pattern, pcrecpp::RE_Options().set_caseless(true).set_utf8(true)),
          rewrite(rewrite),
          message(message) {}
    pcrecpp::RE re;
    const char* rewrite;
    const char* message;
};

const TitleRule* titleRules() {
    // Being a function-local static, the array is built on the first call and shared after that.
    static const TitleRule rules[] = {
        {"\\[Disc (\\d+)\\]", "(Disc \\1)", "%s: converted brackets to parentheses in \"%s\""},
        {"Vol\\.? ?(\\d+)", "(Volume \\1)", "%s: converted vol. # to (Volume #) in \"%s\""},
        {"Cd (\\d+)", "Disc \\1", "%s: converted cd # to Disc # in \"%s\""},
    };
    return rules;
}
// This must equal the number of entries in the array above, since AlbumTitle uses it as its loop
// bound.
constexpr int kTitleRuleCount = 3;

bool normalizeValue(juce::StringPairArray& values, const char* key,
                    const std::function<bool(const juce::String&, juce::String&)>& rule) {
    juce::String result;
    // A missing key is read as empty text, and the map is written only when the rule succeeds.
    if (!rule(values.getValue(key, juce::String()), result)) return false;
    values.set(key, result);
    return true;
}

}  // namespace

namespace Normalize {

bool Artist(juce::String& result, const juce::String& artist, bool doAnd, bool doFeaturing) {
    try {
        // Empty text, or both rewrites off, copies the input unchanged and logs nothing.
        if (artist.isEmpty() || (!doAnd && !doFeaturing)) {
            result = artist;
            return true;
        }
        juce::String text = artist;
        if (doFeaturing) {
            // The markers are tried in this order, each on what is left. For example, "Jay feat.
            // Kim" does not contain " feat " because of the dot, so the second cut gives "Jay".
            text = cutAt(text, " feat ");
            text = cutAt(text, " feat. ");
            text = cutAt(text, " featuring ");
        }
        // For example, "Tom & Jerry And Friends" becomes "Tom and Jerry and Friends".
        if (doAnd) text = text.replace("&", "and").replace("And", "and");
        if (text != artist)
            utl::syslog(utl::kLogDebug, "%s: normalized artist \"%s\" to \"%s\"",
                        "Normalize::Artist", artist.toRawUTF8(), text.toRawUTF8());
        result = text;
        return true;
    } catch (...) {
        // result keeps whatever it held before, because it is assigned only on success.
        utl::syslog(utl::kLogErr, "%s: error normalizing \"%s\"", "Normalize::Artist",
                    artist.toRawUTF8());
        return false;
    }
}

bool AlbumTitle(const juce::String& title, juce::String& result) {
    try {
        // An empty title gives empty text without running the patterns.
        if (title.isEmpty()) {
            result = juce::String();
            return true;
        }
        // pcrecpp works on byte strings, so the title goes through its UTF-8 form and is converted
        // back below.
        const std::string original = title.toStdString();
        std::string text = original;
        const TitleRule* rules = titleRules();
        for (int i = 0; i < kTitleRuleCount; ++i) {
            // GlobalReplace answers how many replacements it made, and each rule runs on the
            // output of the rules before it. For example, "Hits Vol.2 [Disc 1]" becomes "Hits
            // (Volume 2) (Disc 1)". Each rule's message logs the original title, not the text at
            // that step.
            if (rules[i].re.GlobalReplace(rules[i].rewrite, &text) > 0)
                utl::syslog(utl::kLogDebug, rules[i].message, "Normalize::AlbumTitle",
                            original.c_str());
        }
        if (text != original)
            utl::syslog(utl::kLogDebug, "%s: normalized album title \"%s\" to \"%s\"",
                        "Normalize::AlbumTitle", original.c_str(), text.c_str());
        // The explicit length decodes exactly the bytes of the rewritten text.
        result = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
        return true;
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: error normalizing \"%s\"", "Normalize::AlbumTitle",
                    title.toRawUTF8());
        return false;
    }
}

bool AlbumTitleValue(juce::StringPairArray& values) {
    // The lambda adapts AlbumTitle's argument order to the shape normalizeValue expects.
    return normalizeValue(values, "AlbumTitle", [](const juce::String& in, juce::String& out) {
        return AlbumTitle(in, out);
    });
}

bool AlbumArtistValue(juce::StringPairArray& values, bool doAnd, bool doFeaturing) {
    return normalizeValue(values, "AlbumArtist",
                          [doAnd, doFeaturing](const juce::String& in, juce::String& out) {
                              // Artist takes its output first, so the lambda swaps the arguments.
                              return Artist(out, in, doAnd, doFeaturing);
                          });
}

bool TrackArtistValue(juce::StringPairArray& values, bool doAnd, bool doFeaturing) {
    return normalizeValue(values, "TrackArtist",
                          [doAnd, doFeaturing](const juce::String& in, juce::String& out) {
                              return Artist(out, in, doAnd, doFeaturing);
                          });
}

// Only the album title depends on an option. Both artist keys are always written back, and with
// both of their flags off the unchanged text is stored, which creates the key as empty text if it
// was missing. A failure in a later step leaves the keys already stored on the track.
bool Track(CMusicIDTrackResult& track, const NormalizeOptions& options) {
    // The track keeps its own value map; work on a copy of it and store back
    // only the keys the steps wrote.
    juce::StringPairArray values = track.getValues();
    auto store = [&track, &values](const char* key) {
        // The value is read from the working copy, which the step just wrote.
        track.setValue(key, values.getValue(key, juce::String()));
    };
    if (options.title) {
        if (!AlbumTitleValue(values)) return false;
        store("AlbumTitle");
    }
    if (!AlbumArtistValue(values, options.albumArtistAnd, options.albumArtistFeaturing))
        return false;
    store("AlbumArtist");
    if (!TrackArtistValue(values, options.trackArtistAnd, options.trackArtistFeaturing))
        return false;
    store("TrackArtist");
    return true;
}

}  // namespace Normalize
