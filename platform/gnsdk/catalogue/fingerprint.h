#pragma once
// Acoustic fingerprints (Chromaprint) and how two of them are compared.
//
// Fingerprinter: one fingerprint from 16-bit PCM fed in pieces. Not shared
// between threads. It stops taking audio once it has kMaxSeconds.
//
// When two fingerprints agree: a match by sound must be evidence a listener
// would accept, so every alignment is judged by one rule, whichever way it
// was found (agrees()):
//   - the overlap is at least kMinOverlapItems items (about five seconds)
//     and at least kMinOverlapShare of the shorter fingerprint, so that a
//     few seconds where one recording ends and another begins prove nothing;
//   - both fingerprints carry information over the overlap: on average at
//     least kMinChangeBits bits change from one item to the next (silence
//     and constant tones give the same item again and again, so they agree
//     with every quiet passage);
//   - the share of differing bits (bit error rate) over the overlap is below
//     kMatchBitErrorRate.
// Re-encodes at another bit rate, mono or resampled copies stay far below
// that rate, a cut of a few seconds or a silent lead-in only moves the
// alignment, and unrelated audio lands near 0.5.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gnsdk {

constexpr double kMatchBitErrorRate = 0.25;
constexpr int kMinOverlapItems = 40;  // about five seconds
constexpr double kMinOverlapShare = 0.5;
constexpr double kMinChangeBits = 0.5;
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
};
// a against b at one offset (bit error rate 1.0 without overlap).
Alignment alignmentAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int offset);
// The overlap a fingerprint of `shorter` items needs; above `shorter` when
// it is too short to be matched at all.
int requiredOverlap(int shorter);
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
    // item -> (entry, position) of every entry that holds it
    std::unordered_map<uint32_t, std::vector<std::pair<int, int>>> postings_;
};

}  // namespace gnsdk
