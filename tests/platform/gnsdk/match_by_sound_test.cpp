// Matching by sound, with recordings nobody on the project made: every copy
// a user keeps of a catalogue recording is found as that recording, and
// nothing a listener would reject is found at all (digital silence, a
// constant tone, an unrelated recording that runs out in silence while a
// catalogue recording opens with it). The same files go to a catalogue
// small enough to be compared at every offset and to one that is not: both
// must give the same answers.
#include <gtest/gtest.h>


#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "platform/gnsdk/catalogue/fingerprint.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/gnsdk/packaged_recordings.h"

namespace {

using gnsdktest::Clip;

constexpr int kFillers = 64;  // generated pieces that take the large catalogue past the limit

std::vector<uint32_t> fingerprintOf(const std::string& path) {
    std::vector<uint32_t> items;
    std::string error;
    EXPECT_FALSE(path.empty()) << "fixture not made";
    if (!path.empty()) {
        EXPECT_TRUE(gnsdk::fingerprintFile(path, &items, &error)) << error;
    }
    return items;
}

// The catalogue recordings (ids 0, 1, 2) in an index of three entries and in
// one of 3 + kFillers, with the fingerprints both point at.
struct Catalogues {
    std::vector<const Clip*> recordings = {&gnsdktest::kLeadInRecording,
                                           &gnsdktest::kCatalogueRecordings[0],
                                           &gnsdktest::kCatalogueRecordings[1]};
    std::vector<std::string> wavs;
    std::vector<std::vector<uint32_t>> fingerprints;
    gnsdk::FingerprintIndex small;
    gnsdk::FingerprintIndex large;
    std::string error;

    Catalogues() {
        for (const Clip* clip : recordings) {
            wavs.push_back(gnsdktest::packagedClip(*clip, &error));
            if (wavs.back().empty()) return;
        }
        std::vector<std::string> fillers(kFillers);
        gnsdktest::onFourThreads(fillers.size(), [&](size_t i) {
            fillers[i] = gnsdktest::musicFile(700 + unsigned(i), "wav");
        });
        fingerprints.reserve(wavs.size() + fillers.size());
        for (const std::string& wav : wavs) fingerprints.push_back(fingerprintOf(wav));
        for (const std::string& filler : fillers) fingerprints.push_back(fingerprintOf(filler));
        for (size_t i = 0; i < fingerprints.size(); ++i) {
            if (i < wavs.size()) small.add(int(i), &fingerprints[i]);
            large.add(int(i), &fingerprints[i]);
        }
    }
};

const Catalogues& catalogues() {
    static const Catalogues instance;
    return instance;
}

// Every kind of copy of a clip, made four at a time.
std::vector<std::string> copiesOf(const std::string& wav) {
    std::vector<std::string> copies(gnsdktest::kUserCopies.size());
    gnsdktest::onFourThreads(copies.size(), [&](size_t i) {
        copies[i] = gnsdktest::userCopy(wav, gnsdktest::kUserCopies[i]);
    });
    return copies;
}

TEST(MatchBySound, CataloguesAreAboveAndBelowTheFullComparisonLimit) {
    const Catalogues& c = catalogues();
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_LE(c.small.size(), gnsdk::FingerprintIndex::kFullComparisonLimit);
    EXPECT_GT(c.large.size(), gnsdk::FingerprintIndex::kFullComparisonLimit);
}

TEST(MatchBySound, EveryCopyOfACatalogueRecordingIsFoundOnBothPaths) {
    const Catalogues& c = catalogues();
    ASSERT_TRUE(c.error.empty()) << c.error;
    for (size_t r = 0; r < c.recordings.size(); ++r) {
        const std::vector<std::string> copies = copiesOf(c.wavs[r]);
        for (size_t k = 0; k < copies.size(); ++k) {
            SCOPED_TRACE(std::string(c.recordings[r]->name) + ", " +
                         gnsdktest::kUserCopies[k].name);
            const std::vector<uint32_t> query = fingerprintOf(copies[k]);
            EXPECT_EQ(c.small.find(query), int(r));
            EXPECT_EQ(c.large.find(query), int(r));
        }
    }
}

TEST(MatchBySound, NothingAListenerWouldRejectIsFoundOnEitherPath) {
    const Catalogues& c = catalogues();
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::string error;
    const std::string unrelated = gnsdktest::packagedClip(gnsdktest::kUnrelatedRecording, &error);
    ASSERT_FALSE(unrelated.empty()) << error;
    std::vector<std::pair<std::string, std::string>> queries = {
        {"60 s of digital silence", gnsdktest::silenceFile(60)},
        {"a 12 s sine tone", gnsdktest::sineToneFile(440, 12)},
        {"a 12 s low sine tone", gnsdktest::sineToneFile(110, 12)},
        {"the unrelated recording", unrelated},
    };
    const std::vector<std::string> copies = copiesOf(unrelated);
    for (size_t k = 0; k < copies.size(); ++k)
        queries.emplace_back(std::string("the unrelated recording, ") +
                                 gnsdktest::kUserCopies[k].name,
                             copies[k]);
    for (const auto& [what, path] : queries) {
        SCOPED_TRACE(what);
        const std::vector<uint32_t> query = fingerprintOf(path);
        gnsdk::Alignment small, large;
        EXPECT_EQ(c.small.find(query, &small), -1)
            << "bit error rate " << small.bitErrorRate << " over " << small.overlap << " items";
        EXPECT_EQ(c.large.find(query, &large), -1)
            << "bit error rate " << large.bitErrorRate << " over " << large.overlap << " items";
    }
}

}  // namespace
