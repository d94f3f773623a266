// Fingerprints of generated music: the same piece agrees with itself
// re-encoded and cut, different pieces do not.
#include "platform/gnsdk/catalogue/fingerprint.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/platform/gnsdk/audio_fixtures.h"

namespace {

// Uses EXPECT rather than ASSERT, so a failure is recorded and the caller goes on with whatever
// items holds, possibly nothing.
std::vector<uint32_t> fingerprintOf(const std::string& path) {
    std::vector<uint32_t> items;
    std::string error;
    EXPECT_FALSE(path.empty()) << "fixture not made";
    EXPECT_TRUE(gnsdk::fingerprintFile(path, &items, &error)) << error;
    return items;
}

// A keep of 0 means the whole piece; a cutStart above 0 means the copy starts later than the
// original.
struct Variant {
    const char* name;
    const char* format;
    int kbps;
    double cutStart;
    double keep;
};

// Every variant of a piece must agree with its original.
const Variant kVariants[] = {
    {"mp3-320", "mp3", 320, 0, 0},
    {"mp3-64", "mp3", 64, 0, 0},
    {"aac-128", "aac", 128, 0, 0},
    {"aac-48", "aac", 48, 0, 0},
    {"alac", "alac", 0, 0, 0},
    {"mp3-128-first-3s-cut", "mp3", 128, 3, 9},
    {"aac-96-last-4s-cut", "aac", 96, 0, 8},
};

// At 0.124 s per item, 12 s gives about 96 items, so more than 60 shows a full fingerprint. The
// "last-4s-cut" keeps the first 8 s, which is why its offset stays near 0.
TEST(Fingerprint, ReencodedAndCutCopiesAgreeWithTheOriginal) {
    for (unsigned seed : {11u, 12u}) {
        const auto original = fingerprintOf(gnsdktest::musicFile(seed, "wav"));
        ASSERT_GT(original.size(), 60u);
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(std::string(v.name) + " seed " + std::to_string(seed));
            const auto copy =
                fingerprintOf(gnsdktest::musicFile(seed, v.format, v.kbps, v.cutStart, v.keep));
            const gnsdk::Alignment best = gnsdk::bestAlignment(copy, original);
            EXPECT_TRUE(gnsdk::agrees(best)) << "bit error rate " << best.bitErrorRate;
            EXPECT_LT(best.bitErrorRate, 0.15);
            if (v.cutStart > 0) {
                // Three seconds are about 24 items of 0.124 s.
                EXPECT_NEAR(best.offset, 24, 2);
            } else {
                EXPECT_NEAR(best.offset, 0, 1);
            }
        }
    }
}

// Seeds 21 to 26 give six pieces and 15 pairs. Each pair must fall well above the agreement
// threshold.
TEST(Fingerprint, DifferentPiecesDoNotAgree) {
    std::vector<std::vector<uint32_t>> pieces;
    for (unsigned seed = 21; seed <= 26; ++seed)
        pieces.push_back(fingerprintOf(gnsdktest::musicFile(seed, "mp3", 128)));
    for (size_t a = 0; a < pieces.size(); ++a)
        for (size_t b = a + 1; b < pieces.size(); ++b) {
            const gnsdk::Alignment best = gnsdk::bestAlignment(pieces[a], pieces[b]);
            EXPECT_FALSE(gnsdk::agrees(best))
                << a << " vs " << b << ": bit error rate " << best.bitErrorRate;
            EXPECT_GT(best.bitErrorRate, 0.3);
        }
}

// The ids are positions in stored: seed 32 is id 1 and seed 33 is id 2. Seed 34 was never added,
// so it must give -1, as must an empty fingerprint. With 4 or 80 fillers the index holds 7 or 83
// entries, on either side of 64.
TEST(Fingerprint, IndexFindsTheRightPieceWithFullComparisonAndWithVotes) {
    // Over 64 entries the index only checks the alignments its items vote
    // for; both ways must find the same pieces.
    for (const int fillers : {4, 80}) {
        SCOPED_TRACE("catalogue of " + std::to_string(fillers + 3));
        std::vector<std::vector<uint32_t>> stored;
        stored.reserve(size_t(fillers) + 3);
        for (unsigned seed = 31; seed <= 33; ++seed)
            stored.push_back(fingerprintOf(gnsdktest::musicFile(seed, "wav")));
        // Fillers: shifted, bit-flipped copies of unrelated random items.
        std::mt19937 random(7);
        for (int i = 0; i < fillers; ++i) {
            std::vector<uint32_t> filler(90);
            for (uint32_t& item : filler) item = random();
            stored.push_back(filler);
        }
        gnsdk::FingerprintIndex index;
        for (size_t i = 0; i < stored.size(); ++i) index.add(int(i), &stored[i]);
        EXPECT_EQ(index.find(fingerprintOf(gnsdktest::musicFile(32, "mp3", 96))), 1);
        EXPECT_EQ(index.find(fingerprintOf(gnsdktest::musicFile(33, "aac", 64, 3, 9))), 2);
        EXPECT_EQ(index.find(fingerprintOf(gnsdktest::musicFile(34, "mp3", 128))), -1);
        EXPECT_EQ(index.find({}), -1);
    }
}

// start refuses 0 or 3 channels and a rate of 100 Hz. finish fails before any successful start.
// 2205 frames at 22050 Hz is 0.1 s.
TEST(Fingerprint, FingerprinterRefusesWhatChromaprintCannotTake) {
    gnsdk::Fingerprinter f;
    EXPECT_FALSE(f.start(44100, 0));
    EXPECT_FALSE(f.start(44100, 3));
    EXPECT_FALSE(f.start(100, 2));
    std::vector<uint32_t> items;
    EXPECT_FALSE(f.finish(&items)) << "nothing was started";
    ASSERT_TRUE(f.start(22050, 1));
    const std::vector<int16_t> tooShort(2205, 1000);
    f.feed(tooShort.data(), tooShort.size());
    EXPECT_FALSE(f.finish(&items)) << "a tenth of a second makes no fingerprint";
}

// Aggregate initialisation follows the field order: seed 41, 10 s, 8000 Hz, mono. Each feed adds
// 10 s, so the count of feeds until feed returns true equals kMaxSeconds / 10. The loop stops at
// 20 rounds, or 200 s.
TEST(Fingerprint, StopsTakingAudioAfterItsLimit) {
    gnsdk::Fingerprinter f;
    ASSERT_TRUE(f.start(8000, 1));
    const auto music = gnsdktest::makeMusic({41, 10.0, 8000, 1});
    bool complete = false;
    int rounds = 0;
    while (!complete && rounds < 20) {
        complete = f.feed(music.data(), music.size());
        ++rounds;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(rounds, gnsdk::kMaxSeconds / 10);
}

// Decoding refuses both empty text and text that is not base64.
TEST(Fingerprint, EncodedTextRoundTrips) {
    const auto items = fingerprintOf(gnsdktest::musicFile(11, "wav"));
    std::vector<uint32_t> back;
    ASSERT_TRUE(gnsdk::decodeFingerprint(gnsdk::encodeFingerprint(items), &back));
    EXPECT_EQ(back, items);
    EXPECT_FALSE(gnsdk::decodeFingerprint("", &back));
    EXPECT_FALSE(gnsdk::decodeFingerprint("!!not base64!!", &back));
}

}  // namespace
