#include "platform/gnsdk/catalogue/fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <map>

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

int minOverlap(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const int shorter = int(std::min(a.size(), b.size()));
    return std::max(1, std::min(kMinOverlapItems, shorter * 3 / 4));
}

}  // namespace

Alignment alignmentAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int offset) {
    Alignment result;
    result.offset = offset;
    // a[i] lines up with b[i + offset].
    const int first = std::max(0, -offset);
    const int last = std::min(int(a.size()), int(b.size()) - offset);
    if (last <= first) return result;
    uint64_t differing = 0;
    for (int i = first; i < last; ++i)
        differing += uint64_t(__builtin_popcount(a[size_t(i)] ^ b[size_t(i + offset)]));
    result.overlap = last - first;
    result.bitErrorRate = double(differing) / (32.0 * result.overlap);
    return result;
}

Alignment bestAlignment(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Alignment best;
    if (a.empty() || b.empty()) return best;
    const int need = minOverlap(a, b);
    for (int offset = need - int(a.size()); offset <= int(b.size()) - need; ++offset) {
        const Alignment here = alignmentAt(a, b, offset);
        if (here.overlap >= need && here.bitErrorRate < best.bitErrorRate) best = here;
    }
    return best;
}

bool agrees(const Alignment& alignment) {
    return alignment.overlap > 0 && alignment.bitErrorRate < kMatchBitErrorRate;
}

void FingerprintIndex::add(int id, const std::vector<uint32_t>* items) {
    const int entry = int(entries_.size());
    entries_.push_back({id, items});
    for (size_t i = 0; i < items->size(); ++i) postings_[(*items)[i]].emplace_back(entry, int(i));
}

int FingerprintIndex::find(const std::vector<uint32_t>& query, Alignment* alignment) const {
    constexpr size_t kFullComparisonLimit = 64;
    constexpr size_t kCandidates = 8;
    int bestEntry = -1;
    Alignment best;
    auto consider = [&](int entry, const Alignment& here) {
        const int need = minOverlap(query, *entries_[size_t(entry)].items);
        if (here.overlap >= need && agrees(here) && here.bitErrorRate < best.bitErrorRate) {
            best = here;
            bestEntry = entry;
        }
    };
    if (query.empty()) return -1;
    if (entries_.size() <= kFullComparisonLimit) {
        for (size_t e = 0; e < entries_.size(); ++e)
            consider(int(e), bestAlignment(query, *entries_[e].items));
    } else {
        std::map<std::pair<int, int>, int> votes;  // (entry, offset) -> shared items
        for (size_t i = 0; i < query.size(); ++i) {
            const auto hit = postings_.find(query[i]);
            if (hit == postings_.end()) continue;
            for (const auto& [entry, position] : hit->second) ++votes[{entry, position - int(i)}];
        }
        std::vector<std::pair<int, std::pair<int, int>>> ranked;
        ranked.reserve(votes.size());
        for (const auto& [key, count] : votes) ranked.push_back({count, key});
        const size_t keep = std::min(kCandidates, ranked.size());
        std::partial_sort(ranked.begin(), ranked.begin() + long(keep), ranked.end(),
                          [](const auto& x, const auto& y) { return x.first > y.first; });
        for (size_t c = 0; c < keep; ++c) {
            const auto [entry, offset] = ranked[c].second;
            for (int nudge = -2; nudge <= 2; ++nudge)
                consider(entry, alignmentAt(query, *entries_[size_t(entry)].items, offset + nudge));
        }
    }
    if (bestEntry < 0) return -1;
    if (alignment != nullptr) *alignment = best;
    return entries_[size_t(bestEntry)].id;
}

}  // namespace gnsdk
