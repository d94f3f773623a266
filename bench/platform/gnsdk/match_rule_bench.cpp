// The match-by-sound rule on the tuning set (tests/platform/gnsdk/
// match_tuning_set.h): game music from Debian packages, the copies users
// keep of it and unrelated audio. Prints, for every kind of file, how many
// were found as the right recording, found as another (wrong) and not
// found, with the catalogue compared at every offset (its 23 recordings)
// and through the item index (64 generated pieces more), and how much room
// the rule leaves on either side: the copy found with the least evidence,
// and the stretch of a file of no album that came closest to the evidence
// it would have needed. Then it times the lookups of the whole set on both
// paths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "platform/gnsdk/catalogue/fingerprint.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/gnsdk/match_tuning_set.h"

namespace {

constexpr int kFillers = 64;

struct Prepared {
    std::vector<std::vector<uint32_t>> catalogue;  // the set's, then the fillers
    std::vector<std::vector<uint32_t>> queries;
    gnsdk::FingerprintIndex everyOffset;
    gnsdk::FingerprintIndex itemIndex;
    std::string error;

    Prepared() {
        const gnsdktest::TuningSet& set = gnsdktest::tuningSet();
        if (!set.error.empty()) {
            error = set.error;
            return;
        }
        std::vector<std::string> files = set.catalogueFiles;
        std::vector<std::string> fillers(kFillers);
        gnsdktest::onFourThreads(fillers.size(), [&](size_t i) {
            fillers[i] = gnsdktest::musicFile(700 + unsigned(i), "wav");
        });
        files.insert(files.end(), fillers.begin(), fillers.end());
        catalogue.resize(files.size());
        queries.resize(set.queries.size());
        std::vector<std::string> errors(files.size());
        gnsdktest::onFourThreads(files.size() + queries.size(), [&](size_t i) {
            std::string ignored;
            if (i < files.size())
                gnsdk::fingerprintFile(files[i], &catalogue[i], &errors[i]);
            else  // silence has no fingerprint: it is looked up as none
                gnsdk::fingerprintFile(set.queries[i - files.size()].file,
                                       &queries[i - files.size()], &ignored);
        });
        for (size_t i = 0; i < files.size(); ++i)
            if (catalogue[i].empty()) error = files[i] + ": " + errors[i];
        for (size_t i = 0; i < catalogue.size(); ++i) {
            if (i < set.catalogue.size()) everyOffset.add(int(i), &catalogue[i]);
            itemIndex.add(int(i), &catalogue[i]);
        }
    }
};

Prepared& prepared() {
    static Prepared instance;
    return instance;
}

int findIn(const gnsdk::FingerprintIndex& index, const std::vector<uint32_t>& query) {
    return query.empty() ? -1 : index.find(query);
}

void printFigures(const Prepared& p) {
    const gnsdktest::TuningSet& set = gnsdktest::tuningSet();
    struct Figures {
        int found = 0, wrong = 0, missed = 0;
        void count(int answer, int expected) {
            if (answer < 0)
                ++missed;
            else if (answer == expected)
                ++found;
            else
                ++wrong;
        }
    };
    std::map<std::string, std::pair<Figures, Figures>> rows;
    for (size_t q = 0; q < set.queries.size(); ++q) {
        const gnsdktest::TuningQuery& query = set.queries[q];
        auto& row = rows[query.kind];
        row.first.count(findIn(p.everyOffset, p.queries[q]), query.recording);
        row.second.count(findIn(p.itemIndex, p.queries[q]), query.recording);
    }
    std::printf("%-36s %-23s  %-23s\n", "", "every offset", "item index");
    std::printf("%-36s %-23s  %-23s\n", "files", "found  wrong  not found",
                "found  wrong  not found");
    for (const std::string& kind : gnsdktest::tuningKinds()) {
        const auto& [small, large] = rows[kind];
        std::printf("%-36s %5d  %5d  %9d  %5d  %5d  %9d\n", kind.c_str(), small.found, small.wrong,
                    small.missed, large.found, large.wrong, large.missed);
    }
    std::printf(
        "(%zu and %zu catalogue fingerprints; files of no album are right when not found)\n\n",
        p.everyOffset.size(), p.itemIndex.size());
    std::fflush(stdout);
}

std::string fileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Evidence over the evidence needed, 0 when the rule's other tests fail.
double evidenceShare(const gnsdk::Alignment& alignment, double comparisons) {
    if (alignment.overlap < gnsdk::requiredOverlap(alignment.shorter) ||
        alignment.changeA < gnsdk::kMinChangeBits || alignment.changeB < gnsdk::kMinChangeBits ||
        alignment.bitErrorRate >= gnsdk::bitErrorRateLimit(alignment.overlap))
        return 0;
    return alignment.evidence / gnsdk::requiredEvidence(comparisons);
}

// Of every alignment of a file of no album with a recording of the set,
// the one that comes closest to agreeing.
void printRoom(const Prepared& p) {
    const gnsdktest::TuningSet& set = gnsdktest::tuningSet();
    size_t items = 0;
    for (size_t e = 0; e < set.catalogue.size(); ++e) items += p.catalogue[e].size();
    double weakest = 1e9, closest = 0;
    std::string weakestFile, closestFile;
    for (size_t q = 0; q < set.queries.size(); ++q) {
        const std::vector<uint32_t>& query = p.queries[q];
        if (query.empty()) continue;
        const double comparisons = double(items + set.catalogue.size() * query.size());
        if (set.queries[q].recording >= 0) {
            gnsdk::Alignment found;
            if (p.everyOffset.find(query, &found) == set.queries[q].recording &&
                found.evidence / gnsdk::requiredEvidence(comparisons) < weakest) {
                weakest = found.evidence / gnsdk::requiredEvidence(comparisons);
                weakestFile = fileName(set.queries[q].file);
            }
            continue;
        }
        for (size_t e = 0; e < set.catalogue.size(); ++e) {
            const std::vector<uint32_t>& entry = p.catalogue[e];
            const int need = gnsdk::requiredOverlap(int(std::min(query.size(), entry.size())));
            for (int offset = need - int(query.size()); offset <= int(entry.size()) - need;
                 ++offset) {
                const int first = std::max(0, -offset);
                const int last = std::min(int(query.size()), int(entry.size()) - offset);
                int bits = 0;
                for (int i = first; i < last; ++i)
                    bits += __builtin_popcount(query[size_t(i)] ^ entry[size_t(i + offset)]);
                if (bits >= gnsdk::bitErrorRateLimit(last - first) * 32.0 * (last - first))
                    continue;
                const double share =
                    evidenceShare(gnsdk::alignmentAt(query, entry, offset), comparisons);
                if (share > closest) {
                    closest = share;
                    closestFile = fileName(set.queries[q].file);
                }
            }
        }
    }
    std::printf("weakest copy found: %.2f of the evidence needed (%s)\n", weakest,
                weakestFile.c_str());
    std::printf(
        "closest file of no album: %.2f of the evidence needed (%s)\n\n", closest,
        closestFile.empty() ? "none within the bit error rate limits" : closestFile.c_str());
    std::fflush(stdout);
}

void BM_FindTuningSet(benchmark::State& state) {
    Prepared& p = prepared();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const gnsdk::FingerprintIndex& index = state.range(0) == 0 ? p.everyOffset : p.itemIndex;
    int64_t lookups = 0;
    for (auto _ : state)
        for (const std::vector<uint32_t>& query : p.queries) {
            benchmark::DoNotOptimize(findIn(index, query));
            ++lookups;
        }
    state.SetItemsProcessed(lookups);
    state.SetLabel(state.range(0) == 0 ? "every offset" : "item index");
}

BENCHMARK(BM_FindTuningSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("preparing the tuning set...\n");
    std::fflush(stdout);
    Prepared& p = prepared();
    if (!p.error.empty()) {
        std::fprintf(stderr, "%s\n", p.error.c_str());
        return 1;
    }
    printFigures(p);
    printRoom(p);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
