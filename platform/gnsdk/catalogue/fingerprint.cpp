#include "platform/gnsdk/catalogue/fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <cmath>

namespace gnsdk {

struct Fingerprinter::Context {
    ChromaprintContext* chromaprint = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    ~Context() { chromaprint_free(chromaprint); }
};

Fingerprinter::Fingerprinter() : context_(std::make_unique<Context>()) {}
Fingerprinter::~Fingerprinter() = default;

bool Fingerprinter::start(int sampleRate, int channels) {
    if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 2) return false;
    if (context_->chromaprint == nullptr) return false;
    if (chromaprint_start(context_->chromaprint, sampleRate, channels) != 1) return false;
    sampleRate_ = sampleRate;
    channels_ = channels;
    framesFed_ = 0;
    return true;
}

bool Fingerprinter::feed(const int16_t* samples, size_t count) {
    if (sampleRate_ == 0) return false;
    const uint64_t limit = uint64_t(sampleRate_) * kMaxSeconds;
    if (framesFed_ >= limit) return true;
    size_t frames = count / size_t(channels_);
    frames = size_t(std::min<uint64_t>(frames, limit - framesFed_));
    // Chromaprint takes an int count; feed in slices well below its range.
    constexpr size_t kSliceFrames = 1 << 20;
    for (size_t done = 0; done < frames;) {
        const size_t slice = std::min(kSliceFrames, frames - done);
        chromaprint_feed(context_->chromaprint, samples + done * size_t(channels_),
                         int(slice * size_t(channels_)));
        done += slice;
    }
    framesFed_ += frames;
    return framesFed_ >= limit;
}

bool Fingerprinter::finish(std::vector<uint32_t>* items) {
    items->clear();
    if (sampleRate_ == 0) return false;
    sampleRate_ = 0;
    if (chromaprint_finish(context_->chromaprint) != 1) return false;
    uint32_t* raw = nullptr;
    int size = 0;
    if (chromaprint_get_raw_fingerprint(context_->chromaprint, &raw, &size) != 1) return false;
    items->assign(raw, raw + std::max(size, 0));
    chromaprint_dealloc(raw);
    return !items->empty();
}

std::string encodeFingerprint(const std::vector<uint32_t>& items) {
    char* encoded = nullptr;
    int size = 0;
    if (chromaprint_encode_fingerprint(items.data(), int(items.size()),
                                       CHROMAPRINT_ALGORITHM_DEFAULT, &encoded, &size, 1) != 1)
        return std::string();
    std::string text(encoded, size_t(std::max(size, 0)));
    chromaprint_dealloc(encoded);
    return text;
}

bool decodeFingerprint(const std::string& text, std::vector<uint32_t>* items) {
    items->clear();
    if (text.empty()) return false;
    uint32_t* raw = nullptr;
    int size = 0;
    int algorithm = 0;
    if (chromaprint_decode_fingerprint(text.data(), int(text.size()), &raw, &size, &algorithm, 1) !=
        1)
        return false;
    items->assign(raw, raw + std::max(size, 0));
    chromaprint_dealloc(raw);
    return !items->empty();
}

namespace {

// Set bits of x. Written out rather than left to a popcount instruction,
// which the baseline x86-64 target lacks: this form vectorizes.
inline uint32_t bitsOf(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

// Differing bits of a[0..n) against b[0..n), summed a block at a time; stops
// as soon as the sum is above `budget` (the sum then says only that).
uint64_t differingBits(const uint32_t* a, const uint32_t* b, int n, uint64_t budget) {
    constexpr int kBlock = 64;
    uint64_t total = 0;
    for (int start = 0; start < n; start += kBlock) {
        const int end = std::min(n, start + kBlock);
        uint32_t block = 0;
        for (int i = start; i < end; ++i) block += bitsOf(a[i] ^ b[i]);
        total += block;
        if (total > budget) break;
    }
    return total;
}

std::vector<uint32_t> changeSumsOf(const std::vector<uint32_t>& items) {
    std::vector<uint32_t> sums(items.size(), 0);
    for (size_t i = 1; i < items.size(); ++i) sums[i] = sums[i - 1] + bitsOf(items[i] ^ items[i - 1]);
    return sums;
}

// Mean bits changing between neighbouring items in [first, last).
double meanChange(const std::vector<uint32_t>& sums, int first, int last) {
    if (last - first < 2) return 0;
    return double(sums[size_t(last - 1)] - sums[size_t(first)]) / double(last - first - 1);
}

// The most differing bits an overlap may have and still agree.
uint64_t agreeingBitsLimit(int overlap) {
    const double limit = bitErrorRateLimit(overlap) * 32.0 * overlap;  // strictly below it
    return uint64_t(std::ceil(limit)) - 1;
}

// The share of bits that two unrelated stretches with these items would
// have in common: for every bit, the chance that both hold a one or both a
// zero, from the share of items holding it in each; never below one half.
double chanceAgreementOf(const uint32_t* a, const uint32_t* b, int n) {
    uint32_t onesA[32] = {};
    uint32_t onesB[32] = {};
    for (int i = 0; i < n; ++i)
        for (int bit = 0; bit < 32; ++bit) {
            onesA[bit] += (a[i] >> bit) & 1u;
            onesB[bit] += (b[i] >> bit) & 1u;
        }
    double sum = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const double pa = double(onesA[bit]) / n;
        const double pb = double(onesB[bit]) / n;
        sum += pa * pb + (1 - pa) * (1 - pb);
    }
    return std::max(0.5, sum / 32);
}

// How many standard deviations of chance agreement over the overlap the
// agreement lies above chance.
double evidenceOf(double bitErrorRate, double chance, int overlap) {
    const double independentBits = 32.0 * (overlap + kNeighbourItems) / kNeighbourWidening;
    const double spread = std::sqrt(chance * (1 - chance) / independentBits);
    return ((1 - bitErrorRate) - chance) / spread;
}

// Judges alignments of one query against catalogue fingerprints and keeps
// the best one the rule accepts. The best is the least of every alignment
// considered, by bit error rate, then entry, then offset, whatever the
// order they come in; a known best only lets later ones stop counting
// early.
class Judge {
public:
    // comparisons: how many alignments the search could weigh in all.
    Judge(const std::vector<uint32_t>& query, bool onlyAgreeing, double comparisons)
        : query_(query),
          querySums_(changeSumsOf(query)),
          onlyAgreeing_(onlyAgreeing),
          comparisons_(comparisons),
          required_(requiredEvidence(comparisons)) {}

    void consider(int entry, const std::vector<uint32_t>& items, const std::vector<uint32_t>& sums,
                  int offset) {
        const int shorter = int(std::min(query_.size(), items.size()));
        const int first = std::max(0, -offset);
        const int last = std::min(int(query_.size()), int(items.size()) - offset);
        const int overlap = last - first;
        if (overlap < requiredOverlap(shorter)) return;
        const double changeA = meanChange(querySums_, first, last);
        const double changeB = meanChange(sums, first + offset, last + offset);
        if (changeA < kMinChangeBits || changeB < kMinChangeBits) return;
        uint64_t budget = onlyAgreeing_ ? agreeingBitsLimit(overlap) : uint64_t(32) * overlap;
        if (bestEntry_ >= 0)  // ties still count: they are settled below
            budget = std::min(budget, bestBits_ * uint64_t(overlap) / uint64_t(bestOverlap_));
        const uint32_t* a = query_.data() + first;
        const uint32_t* b = items.data() + first + offset;
        const uint64_t bits = differingBits(a, b, overlap, budget);
        if (bits > budget) return;
        if (bestEntry_ >= 0) {
            const uint64_t mine = bits * uint64_t(bestOverlap_);
            const uint64_t theirs = bestBits_ * uint64_t(overlap);
            if (mine > theirs) return;
            if (mine == theirs &&
                (entry > bestEntry_ || (entry == bestEntry_ && offset >= best_.offset)))
                return;
        }
        const double bitErrorRate = double(bits) / (32.0 * overlap);
        const double chance = chanceAgreementOf(a, b, overlap);
        const double evidence = evidenceOf(bitErrorRate, chance, overlap);
        if (onlyAgreeing_ && evidence < required_) return;
        bestEntry_ = entry;
        bestBits_ = bits;
        bestOverlap_ = overlap;
        best_.bitErrorRate = bitErrorRate;
        best_.offset = offset;
        best_.overlap = overlap;
        best_.changeA = changeA;
        best_.changeB = changeB;
        best_.shorter = shorter;
        best_.chanceAgreement = chance;
        best_.evidence = evidence;
        best_.comparisons = comparisons_;
    }

    // Every offset with enough overlap.
    void considerAll(int entry, const std::vector<uint32_t>& items,
                     const std::vector<uint32_t>& sums) {
        const int need = requiredOverlap(int(std::min(query_.size(), items.size())));
        for (int offset = need - int(query_.size()); offset <= int(items.size()) - need; ++offset)
            consider(entry, items, sums, offset);
    }

    int bestEntry() const { return bestEntry_; }
    const Alignment& best() const { return best_; }

private:
    const std::vector<uint32_t>& query_;
    const std::vector<uint32_t> querySums_;
    const bool onlyAgreeing_;
    const double comparisons_;
    const double required_;
    int bestEntry_ = -1;
    uint64_t bestBits_ = 0;
    int bestOverlap_ = 1;
    Alignment best_;
};

}  // namespace

double bitErrorRateLimit(int overlap) {
    if (overlap >= kFullLimitItems) return kMatchBitErrorRate;
    const double share = double(std::max(0, overlap - kMinOverlapItems)) /
                         double(kFullLimitItems - kMinOverlapItems);
    return kShortBitErrorRate + (kMatchBitErrorRate - kShortBitErrorRate) * share;
}

double requiredEvidence(double comparisons) {
    // A normal tail beyond z standard deviations is below exp(-z^2 / 2):
    // were chance agreement normal, the best of `comparisons` chance
    // alignments would pass with a chance of at most kFalseMatchChance.
    // Unrelated music spreads wider: on the tuning set its closest stretch
    // reaches less than half of this, but on a held-out set of other music
    // a few stretches just passed it, with bit error rates of 0.22 to 0.24
    // that the bit error rate limit refuses.
    return std::sqrt(2.0 * std::log(std::max(comparisons, 1.0) / kFalseMatchChance));
}

int requiredOverlap(int shorter) {
    return std::max(kMinOverlapItems, int(std::ceil(kMinOverlapShare * shorter)));
}

Alignment alignmentAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int offset) {
    Alignment result;
    result.offset = offset;
    result.shorter = int(std::min(a.size(), b.size()));
    // a[i] lines up with b[i + offset].
    const int first = std::max(0, -offset);
    const int last = std::min(int(a.size()), int(b.size()) - offset);
    if (last <= first) return result;
    result.overlap = last - first;
    const uint64_t bits = differingBits(a.data() + first, b.data() + first + offset,
                                        result.overlap, UINT64_MAX);
    result.bitErrorRate = double(bits) / (32.0 * result.overlap);
    result.changeA = meanChange(changeSumsOf(a), first, last);
    result.changeB = meanChange(changeSumsOf(b), first + offset, last + offset);
    result.chanceAgreement =
        chanceAgreementOf(a.data() + first, b.data() + first + offset, result.overlap);
    result.evidence = evidenceOf(result.bitErrorRate, result.chanceAgreement, result.overlap);
    result.comparisons = 1;
    return result;
}

bool agrees(const Alignment& alignment) {
    return alignment.overlap > 0 && alignment.overlap >= requiredOverlap(alignment.shorter) &&
           alignment.changeA >= kMinChangeBits && alignment.changeB >= kMinChangeBits &&
           alignment.bitErrorRate < bitErrorRateLimit(alignment.overlap) &&
           alignment.evidence >= requiredEvidence(alignment.comparisons);
}

Alignment bestAlignment(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Judge judge(a, false, double(a.size() + b.size()));
    judge.considerAll(0, b, changeSumsOf(b));
    return judge.best();
}

void FingerprintIndex::add(int id, const std::vector<uint32_t>* items) {
    const int entry = int(entries_.size());
    entries_.push_back({id, items, changeSumsOf(*items)});
    items_ += items->size();
    for (size_t i = 0; i < items->size(); ++i) postings_[(*items)[i]].emplace_back(entry, int(i));
}

int FingerprintIndex::find(const std::vector<uint32_t>& query, Alignment* alignment) const {
    constexpr size_t kCandidates = 8;
    if (query.empty() || entries_.empty()) return -1;
    Judge judge(query, true, double(items_ + entries_.size() * query.size()));
    // Votes: (entry, offset) of every item the query shares exactly with
    // an entry, counted by sorting.
    std::vector<uint64_t> votes;
    for (size_t i = 0; i < query.size(); ++i) {
        const auto hit = postings_.find(query[i]);
        if (hit == postings_.end()) continue;
        for (const auto& [entry, position] : hit->second)
            votes.push_back(uint64_t(entry) << 32 | uint32_t(position - int(i)));
    }
    std::sort(votes.begin(), votes.end());
    std::vector<std::pair<int, uint64_t>> ranked;  // (count, vote)
    for (size_t i = 0; i < votes.size();) {
        size_t j = i;
        while (j < votes.size() && votes[j] == votes[i]) ++j;
        ranked.emplace_back(int(j - i), votes[i]);
        i = j;
    }
    const size_t keep = std::min(kCandidates, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + long(keep), ranked.end(),
                      [](const auto& x, const auto& y) {
                          return x.first != y.first ? x.first > y.first : x.second < y.second;
                      });
    for (size_t c = 0; c < keep; ++c) {
        const int entry = int(ranked[c].second >> 32);
        const int offset = int(int32_t(uint32_t(ranked[c].second)));
        const Entry& e = entries_[size_t(entry)];
        for (int nudge = -2; nudge <= 2; ++nudge)
            judge.consider(entry, *e.items, e.changeSums, offset + nudge);
    }
    if (entries_.size() <= kFullComparisonLimit)
        for (size_t e = 0; e < entries_.size(); ++e)
            judge.considerAll(int(e), *entries_[e].items, entries_[e].changeSums);
    if (judge.bestEntry() < 0) return -1;
    if (alignment != nullptr) *alignment = judge.best();
    return entries_[size_t(judge.bestEntry())].id;
}

}  // namespace gnsdk
