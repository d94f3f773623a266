// Matching by sound, with recordings nobody on the project made: every copy
// a user keeps of a catalogue recording is found as that recording, short
// ones too, and nothing a listener would reject is found at all (digital
// silence, a constant tone, an unrelated recording that runs out in silence
// while a catalogue recording opens with it, the quiet start of a recording
// in no catalogue). The same files go to a catalogue small enough to be
// compared at every offset and to one that is not: both must give the same
// answers.
#include <gtest/gtest.h>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "platform/gnsdk/catalogue/fingerprint.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/gnsdk/match_tuning_set.h"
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

// Two unrelated recordings (game music from two packages, neither in the
// tuning set) whose fingerprints, 8 s of one encoded as MP3 and the stretch
// 18 s into the other, differ over 43 items in only 0.238 of their bits:
// as far above chance as the search's evidence bar asks (5.76 standard
// deviations against 5.64). Copies come nowhere near that many differing
// bits (those of a held-out set of 22 recordings stay below 0.10); the bit
// error rate limit refuses it.
TEST(MatchBySound, TwoStretchesOfUnrelatedMusicCloseByChanceDoNotMatch) {
    const std::vector<uint32_t> query = {
    0xa16ff9b5, 0xa16ff9b5, 0xa36ff9b5, 0xa36ff9bd, 0xa36ff9bd, 0xa36df9bf,
    0xa36df9bf, 0xa36df9bf, 0xa36ff9ff, 0xa36ef9ff, 0xa16fe97f, 0xa16ceb1f,
    0xa16cfb1f, 0xa16df91f, 0xa16df93f, 0xa16df93f, 0xa16dd93f, 0xa16dd93f,
    0xa16dd97f, 0xa16ff97f, 0xa16f7977, 0xa16d5977, 0xa06d5977, 0xa06d3973,
    0xe06d3973, 0xe06d3933, 0xe06d3933, 0xe06d3833, 0xe0ed3833, 0xe0ef3813,
    0x60ae3813, 0x60ae3801, 0x70ae3841, 0x73aef841, 0x72aed841, 0x72ee99c3,
    0x726f9ac3, 0x722bbad3, 0x7229baf3, 0x622bbaf3, 0xe22abaf3, 0xe22abad3,
    0xe32bbad3,
    };
    const std::vector<uint32_t> entry = {
    0xa26dfdff, 0xa36ddfff, 0xa36dfffe, 0xa36dfbfe, 0xa16dfbff, 0xa165fb7f,
    0xa165fb7f, 0xa165fb5b, 0xa165fb5b, 0xa165f95b, 0xa167fd1b, 0xa165dd5b,
    0xa1e5f97b, 0xa1e5f93f, 0xa165d93f, 0xa165db3f, 0xa165db3f, 0xa165f91f,
    0xa165e95f, 0xa1e5f97f, 0xa1e5dd7f, 0xa1e55dfe, 0xa1e55dfe, 0xa1651f76,
    0xb4651b72, 0xb4657b72, 0xb4657972, 0xa465f852, 0xa467f812, 0xa466b812,
    0xa4e69842, 0xa4e69c42, 0xa566bc42, 0xa326bc40, 0xa226bc40, 0xa226fdc0,
    0xa226fee0, 0xa2275ee0, 0xa2e41ee0, 0xa2a43ee0, 0xa3a43ea0, 0xa1ac16e4,
    0xa1ac12f5,
    };
    gnsdk::Alignment alignment = gnsdk::alignmentAt(query, entry, 0);
    alignment.comparisons = 7905;  // as the search over its catalogue weighed them
    EXPECT_EQ(alignment.overlap, 43);
    EXPECT_NEAR(alignment.bitErrorRate, 0.238, 0.001);
    EXPECT_GE(alignment.evidence, gnsdk::requiredEvidence(alignment.comparisons));
    EXPECT_FALSE(gnsdk::agrees(alignment));
}

}  // namespace

namespace {

// Whole short tracks and their cut copies were never found (the rule asked
// for 7.5 s of overlap), excerpts of 4 to 7 s neither; the quiet start of
// a recording in no catalogue was matched to the long fade at the end of a
// catalogue recording, at every offset.
TEST(MatchBySound, ShortRecordingsAreFoundAndQuietStartsOfUnknownOnesAreNot) {
    const std::vector<const Clip*> recordings = {&gnsdktest::kShortTrack,
                                                 &gnsdktest::kShortJingle,
                                                 &gnsdktest::kShortSting,
                                                 &gnsdktest::kFadingRecording,
                                                 &gnsdktest::kCatalogueRecordings[0],
                                                 &gnsdktest::kCatalogueRecordings[1]};
    std::string error;
    std::vector<std::string> wavs;
    for (const Clip* clip : recordings) {
        wavs.push_back(gnsdktest::packagedClip(*clip, &error));
        ASSERT_FALSE(wavs.back().empty()) << error;
    }
    std::vector<std::string> quiet;
    for (const Clip& clip : gnsdktest::kQuietStarts) {
        quiet.push_back(gnsdktest::packagedClip(clip, &error));
        ASSERT_FALSE(quiet.back().empty()) << error;
    }
    const struct {
        const char* what;
        int recording;  // -1: on no album
        std::string wav;
        const char* encoding;
        double start;    // negative: that much cut off the end
        double seconds;  // 0: to the end
    } cases[] = {
        {"6.5 s track, whole", 0, wavs[0], "mp3-128", 0, 0},
        {"6.5 s track, first second cut", 0, wavs[0], "aac-96", 1, 0},
        {"6.9 s jingle, whole", 1, wavs[1], "aac-96", 0, 0},
        {"6.9 s jingle, first second cut", 1, wavs[1], "mp3-128", 1, 0},
        {"7.4 s sting, whole", 2, wavs[2], "vorbis", 0, 0},
        {"7.4 s sting, whole, mono", 2, wavs[2], "mono-22k", 0, 0},
        {"7.4 s sting, first second cut", 2, wavs[2], "mp3-64", 1, 0},
        {"7.4 s sting, last second cut", 2, wavs[2], "aac-96", -1, 0},
        {"4 s of a longer recording", 4, wavs[4], "mp3-128", 12, 4},
        {"5 s of a longer recording", 5, wavs[5], "aac-96", 3, 5},
        {"6 s of a longer recording", 4, wavs[4], "vorbis", 20, 6},
        {"7 s of a longer recording", 3, wavs[3], "mp3-64", 40, 7},
        {"quiet start, 8 s", -1, quiet[0], "mp3-128", 0, 8},
        {"quiet start, 9 s", -1, quiet[0], "mp3-128", 0, 9},
        {"quiet start, 10 s", -1, quiet[0], "mp3-128", 0, 10},
        {"quiet start, 12 s", -1, quiet[0], "mp3-128", 0, 12},
        {"quiet start, 15 s", -1, quiet[0], "mp3-128", 0, 15},
        {"another quiet start, 8 s", -1, quiet[1], "mp3-128", 0, 8},
        {"another quiet start, 12 s", -1, quiet[1], "mp3-128", 0, 12},
    };

    // The large catalogue takes the generated pieces of the catalogues above.
    const Catalogues& c = catalogues();
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::vector<std::vector<uint32_t>> fingerprints;
    for (const std::string& wav : wavs) fingerprints.push_back(fingerprintOf(wav));
    fingerprints.insert(fingerprints.end(), c.fingerprints.begin() + long(c.recordings.size()),
                        c.fingerprints.end());
    gnsdk::FingerprintIndex small;
    gnsdk::FingerprintIndex large;
    for (size_t i = 0; i < fingerprints.size(); ++i) {
        if (i < wavs.size()) small.add(int(i), &fingerprints[i]);
        large.add(int(i), &fingerprints[i]);
    }
    ASSERT_LE(small.size(), gnsdk::FingerprintIndex::kFullComparisonLimit);
    ASSERT_GT(large.size(), gnsdk::FingerprintIndex::kFullComparisonLimit);

    std::vector<std::string> files(std::size(cases));
    gnsdktest::onFourThreads(files.size(), [&](size_t i) {
        files[i] = gnsdktest::encodedPart(cases[i].wav, cases[i].encoding, cases[i].start,
                                          cases[i].seconds);
    });
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::vector<uint32_t> query = fingerprintOf(files[i]);
        gnsdk::Alignment onSmall, onLarge;
        EXPECT_EQ(small.find(query, &onSmall), cases[i].recording)
            << "bit error rate " << onSmall.bitErrorRate << " over " << onSmall.overlap << " items";
        EXPECT_EQ(large.find(query, &onLarge), cases[i].recording)
            << "bit error rate " << onLarge.bitErrorRate << " over " << onLarge.overlap << " items";
    }
}

}  // namespace
