// The atom reader: items from well-formed files, and malformed atoms read
// without a crash, keeping what came before the fault.
#include "platform/quicktime/mp4_atoms.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "platform/quicktime/quicktime_api.h"
#include "tests/platform/quicktime/mp4_fixture.h"

using namespace qttest;

namespace {

std::vector<qt::Mp4MetaItem> readAll(const Bytes& file) {
    // false means the stream reads the vector's bytes without copying them; file outlives the
    // stream because the read finishes inside this call.
    juce::MemoryInputStream in(file.data(), file.size(), false);
    return qt::readMp4MetaItems(in);
}

// Three items are built: a text title, a track number as eight raw bytes, and a freeform "----"
// item with mean and name sub-atoms. The reader must return them in file order, with their data
// type, raw value and, for the freeform item, its name.
TEST(Mp4Atoms, ReadsItemsWithTypesAndFreeformNames) {
    const Bytes file = m4aWithItems(cat({
        atom(kCopy + "nam", data(1, bytes("Song"))),
        atom("trkn", data(0, Bytes{0, 0, 0, 5, 0, 12, 0, 0})),
        atom("----", cat({
                         atom("mean", cat({Bytes(4, 0), bytes("com.apple.iTunes")})),
                         atom("name", cat({Bytes(4, 0), bytes("iTunNORM")})),
                         data(1, bytes("x")),
                     })),
    }));
    const auto items = readAll(file);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].code, qt::fourCharCode("\xA9nam"));
    EXPECT_EQ(items[0].dataType, 1u);
    EXPECT_EQ(std::string(items[0].value.begin(), items[0].value.end()), "Song");
    EXPECT_EQ(items[1].value, (Bytes{0, 0, 0, 5, 0, 12, 0, 0}));
    EXPECT_EQ(items[2].code, qt::fourCharCode("----"));
    EXPECT_EQ(items[2].name, "iTunNORM");
}

TEST(Mp4Atoms, MetaWithoutVersionFieldAndMetaDirectlyInMovie) {
    // The meta atom here has no four-byte version field before hdlr, and it sits straight inside
    // moov with no udta in between; both layouts must still yield the one item.
    const Bytes item = atom("gnre", data(0, u16be(1)));
    const Bytes noVersion = cat({
        atom("ftyp", bytes("M4A \0\0\0\0")),
        atom("moov", atom("meta", cat({atom("hdlr", Bytes(25, 0)), atom("ilst", item)}))),
    });
    ASSERT_EQ(readAll(noVersion).size(), 1u);
    EXPECT_EQ(readAll(noVersion)[0].code, qt::fourCharCode("gnre"));
}

// Overwrites the atom's 32-bit big-endian size field; a size of 4000 (0x00000FA0) gives the bytes
// 00 00 0F A0.
Bytes withSize(Bytes atomBytes, uint32_t size) {
    atomBytes[0] = uint8_t(size >> 24);
    atomBytes[1] = uint8_t(size >> 16);
    atomBytes[2] = uint8_t(size >> 8);
    atomBytes[3] = uint8_t(size);
    return atomBytes;
}

struct MalformedCase {
    const char* name;
    Bytes file;
    // How many items the reader must still return for this file.
    size_t itemsKept;
};

std::vector<MalformedCase> malformedCases() {
    const Bytes good = atom(kCopy + "alb", data(1, bytes("Album")));
    const Bytes nestedDeep = [] {
        Bytes inner = atom("ilst", Bytes{});
        // 5000 nested udta atoms around an empty ilst; the reader must give up without exhausting
        // the stack, which yields 0 items.
        for (int depth = 0; depth < 5000; ++depth) inner = atom("udta", inner);
        return cat({atom("ftyp", bytes("M4A ")), atom("moov", inner)});
    }();
    // A size field of 1 means a 64-bit size follows the type, and this one is near 2^64, far past
    // the end of any file.
    Bytes hugeLargeSize = cat(
        {Bytes{0, 0, 0, 1}, bytes("free"), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}});
    return {
        {"item-size-past-the-end", m4aWithItems(cat({good, withSize(good, 4000)})), 1},
        {"item-size-smaller-than-its-header", m4aWithItems(cat({good, withSize(good, 3)})), 1},
        {"zero-size-item-runs-to-the-end-of-ilst", m4aWithItems(cat({good, withSize(good, 0)})), 2},
        {"data-atom-without-type-and-locale",
         m4aWithItems(cat({good, atom("trkn", atom("data", Bytes{0, 0}))})), 1},
        {"data-size-past-its-item",
         m4aWithItems(cat({good, atom("trkn", withSize(data(0, Bytes(8, 0)), 900))})), 1},
        {"truncated-file",
         [&] {
             Bytes file = m4aWithItems(cat({good, good}));
             // Cutting the last 5 bytes leaves the enclosing atoms' sizes pointing past the end of
             // the file, and no item is expected back.
             file.resize(file.size() - 5);
             return file;
         }(),
         0},
        {"movie-size-past-the-end-of-file",
         cat({atom("ftyp", bytes("M4A ")), withSize(atom("moov", Bytes(8, 0)), 0x7FFFFFF0)}), 0},
        {"64-bit-size-past-the-end", cat({atom("ftyp", bytes("M4A ")), hugeLargeSize}), 0},
        {"deep-nesting", nestedDeep, 0},
        {"not-an-mp4-file", bytes("RIFF\0\0\0\0WAVEfmt "), 0},
        {"empty-file", Bytes{}, 0},
    };
}

TEST(Mp4Atoms, MalformedAtomsKeepWhatCameBeforeTheFault) {
    // The same check runs for every case, and SCOPED_TRACE names the failing case in the test
    // output.
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.file).size(), c.itemsKept);
    }
}

TEST(Mp4Atoms, ZeroSizeTopLevelMovieRunsToTheEndOfTheFile) {
    Bytes file = m4aWithItems(atom("gnre", data(0, u16be(3))));
    // Size 0 on the movie atom means "to the end of the file".
    const std::string text(file.begin(), file.end());
    // The size field is the four bytes just before the type "moov".
    const size_t moovAt = text.find("moov") - 4;
    // Zeroing those four bytes makes the movie atom's size 0.
    file[moovAt] = file[moovAt + 1] = file[moovAt + 2] = file[moovAt + 3] = 0;
    EXPECT_EQ(readAll(file).size(), 1u);
}

}  // namespace
