#pragma once
// Acoustic fingerprints (Chromaprint) and how two of them are compared.
//
// Fingerprinter: one fingerprint from 16-bit PCM fed in pieces. Not shared
// between threads. It stops taking audio once it has kMaxSeconds.
//
// Two fingerprints agree when, at the alignment where they agree best, the
// share of differing bits (bit error rate) is below kMatchBitErrorRate over
// an overlap of at least kMinOverlapItems items (or the shorter of the two,
// whichever is less). Re-encodes at another bit rate stay far below that
// rate, a cut of a few seconds only moves the alignment, and unrelated
// audio lands near 0.5.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gnsdk {

constexpr double kMatchBitErrorRate = 0.25;
constexpr int kMinOverlapItems = 40;  // about five seconds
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

struct Alignment {
    double bitErrorRate = 1.0;
    int offset = 0;  // position in b of a's first item
    int overlap = 0;
};
// The best alignment of a and b over every offset with enough overlap.
Alignment bestAlignment(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// The bit error rate of a against b at one offset (1.0 without overlap).
Alignment alignmentAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int offset);
bool agrees(const Alignment& alignment);

// Finds the catalogue fingerprint that a fingerprint agrees with best.
// Items vote for alignments with the tracks that share them exactly; the
// best-voted alignments are checked bit by bit. Small collections are also
// compared in full, so a heavily altered file is still found there.
class FingerprintIndex {
public:
    void add(int id, const std::vector<uint32_t>* items);  // items must outlive the index
    // The id of the best agreeing fingerprint, or -1.
    int find(const std::vector<uint32_t>& query, Alignment* alignment = nullptr) const;
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int id;
        const std::vector<uint32_t>* items;
    };
    std::vector<Entry> entries_;
    // item -> (entry, position) of every entry that holds it
    std::unordered_map<uint32_t, std::vector<std::pair<int, int>>> postings_;
};

}  // namespace gnsdk
