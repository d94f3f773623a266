#pragma once
// Acoustic fingerprints (Chromaprint) and how two of them are compared.
//
// Fingerprinter: one fingerprint from 16-bit PCM fed in pieces. Not shared
// between threads. It stops taking audio once it has kMaxSeconds.
//
// When two fingerprints agree: a match by sound must be evidence a listener
// would accept, so every alignment is judged by one rule, whichever way it
// was found (agrees()). A fingerprint has its first item after about 2.6 s
// of audio and one more every 0.124 s, so 10 items are about 3.7 s and 40
// about 7.5 s.
//   - The overlap is at least kMinOverlapItems items (about 3.7 s) and at
//     least kMinOverlapShare of the shorter fingerprint, so that a few
//     seconds where one recording ends and another begins prove nothing.
//   - Both fingerprints carry information over the overlap: on average at
//     least kMinChangeBits bits change from one item to the next (silence
//     and constant tones give the same item again and again).
//   - The share of differing bits (bit error rate) is below
//     bitErrorRateLimit(overlap): kMatchBitErrorRate over kFullLimitItems
//     items (about 7.5 s) or more, falling evenly to kShortBitErrorRate at
//     the shortest overlap, since a short stretch of unrelated music comes
//     close by chance far more often than a long one.
//   - The agreement is too far above chance to be luck. Chance here is what
//     two unrelated stretches with the same bits would share: quiet, slowly
//     changing audio holds many bits steady, and two such stretches share
//     far more than half their bits (chanceAgreement, from the share of
//     items holding each bit on both sides). The agreement above it is
//     counted in standard deviations of chance agreement over the overlap
//     (evidence), widened because neighbouring items are not independent,
//     and must reach requiredEvidence(comparisons), which grows with the
//     number of alignments the search weighs: the best of many chance
//     agreements must still fall short.
// Re-encodes at another bit rate, mono or resampled copies stay far below
// those limits, a cut of a few seconds or a silent lead-in only moves the
// alignment, and unrelated audio lands near chance.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gnsdk {

constexpr int kMinOverlapItems = 10;  // about 3.7 s of audio
constexpr double kMinOverlapShare = 0.5;
constexpr double kMinChangeBits = 0.5;
constexpr double kMatchBitErrorRate = 0.18;  // from kFullLimitItems on
constexpr int kFullLimitItems = 40;          // about 7.5 s of audio
constexpr double kShortBitErrorRate = 0.15;  // at kMinOverlapItems
// The spread of chance agreement over n items is that of 32 * (n +
// kNeighbourItems) / kNeighbourWidening independent bits: measured on
// unrelated game music, neighbouring items share much of what they hold,
// less of it over short stretches, whose own shares of ones already take up
// what is steady in them.
constexpr double kNeighbourWidening = 3.5;
constexpr double kNeighbourItems = 25;
// How rarely the best of all alignments a search weighs may pass by chance.
constexpr double kFalseMatchChance = 1e-3;
constexpr int kMaxSeconds = 120;

class Fingerprinter {
public:
    Fingerprinter();
    ~Fingerprinter();
    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

    // False for a rate or channel count Chromaprint refuses.
    bool start(int sampleRate, int channels);
    // Interleaved samples (frames * channels of them). Returns true once the
    // fingerprint has enough audio; later audio is ignored.
    bool feed(const int16_t* samples, size_t count);
    // The fingerprint of what was fed; false when nothing usable was fed.
    bool finish(std::vector<uint32_t>* items);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    int sampleRate_ = 0;
    int channels_ = 0;
    uint64_t framesFed_ = 0;
};

// Chromaprint's compressed base64 text of raw items, and back.
std::string encodeFingerprint(const std::vector<uint32_t>& items);
bool decodeFingerprint(const std::string& text, std::vector<uint32_t>* items);

// One alignment of a fingerprint a against b and what it shows.
struct Alignment {
    double bitErrorRate = 1.0;
    int offset = 0;   // position in b of a's first item
    int overlap = 0;  // items lined up
    // Information over the overlap: mean bits changing between neighbouring
    // items of a and of b.
    double changeA = 0;
    double changeB = 0;
    int shorter = 0;  // items of the shorter fingerprint
    // The share of bits unrelated audio with the same bits would share (at
    // least one half), and how many standard deviations above it the
    // agreement lies.
    double chanceAgreement = 0.5;
    double evidence = 0;
    // How many alignments the search that found this one weighed.
    double comparisons = 1;
};
// a against b at one offset (bit error rate 1.0 without overlap), as the
// only alignment weighed.
Alignment alignmentAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int offset);
// The overlap a fingerprint of `shorter` items needs; above `shorter` when
// it is too short to be matched at all.
int requiredOverlap(int shorter);
// The bit error rate an overlap of so many items must stay below.
double bitErrorRateLimit(int overlap);
// The evidence an alignment needs when its search weighed `comparisons`.
double requiredEvidence(double comparisons);
// The rule above.
bool agrees(const Alignment& alignment);
// Among the offsets whose overlap and information the rule accepts, the one
// with the lowest bit error rate (bit error rate 1.0 when there is none).
Alignment bestAlignment(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// Finds the catalogue fingerprint that a fingerprint agrees with best: the
// lowest bit error rate, the earlier entry on a tie. Items vote for the
// alignments of the entries that share them exactly and the best-voted
// alignments are judged first; a collection of at most kFullComparisonLimit
// entries is then also judged at every offset, so a heavily altered copy
// whose items rarely survive whole is still found there. Both ways judge
// by agrees().
class FingerprintIndex {
public:
    static constexpr size_t kFullComparisonLimit = 64;

    void add(int id, const std::vector<uint32_t>* items);  // items must outlive the index
    // The id of the best agreeing fingerprint, or -1.
    int find(const std::vector<uint32_t>& query, Alignment* alignment = nullptr) const;
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int id;
        const std::vector<uint32_t>* items;
        std::vector<uint32_t> changeSums;  // [i]: bits changed from item 0 to item i
    };
    std::vector<Entry> entries_;
    size_t items_ = 0;
    // item -> (entry, position) of every entry that holds it
    std::unordered_map<uint32_t, std::vector<std::pair<int, int>>> postings_;
};

}  // namespace gnsdk
