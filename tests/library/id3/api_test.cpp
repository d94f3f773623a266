// The API surface: configuration and handle checks, the frame-kind table,
// typed getters and setters, keyed searches and frame contents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

TEST(Config, DefaultsAndMarker) {
    EXPECT_EQ(id3_config_init(nullptr), ID3_ERR_INVALID_ARG);
    id3_config config;
    ASSERT_EQ(id3_config_init(&config), 0u);
    EXPECT_STREQ(config.marker, "CFG IS INITED");
    EXPECT_EQ(config.load_mode, 1u);
    EXPECT_EQ(config.unsynchronise, 0);
    EXPECT_EQ(config.block_size, 4096u);
    EXPECT_EQ(config.padding, 1024u);
    EXPECT_EQ(config.text_options, 0x1118);
    EXPECT_EQ(config.compress, nullptr);
    EXPECT_EQ(config.decompress, nullptr);
    ASSERT_NE(config.compress_bound, nullptr);
    // The bound adds a fixed 23 bytes to the input length, so 10000 gives 10023.
    EXPECT_EQ(config.compress_bound(10000), 10000u + 10u + 13u);

    // Copying the struct keeps the library's own marker pointer, so only the reassignment below
    // makes the copy unacceptable. Each refusal here must leave tag null: the copy is refused by
    // both id3_tag_new and id3_tag_read, and a second argument of -1 is refused even with a valid
    // config.
    id3_config copy = config;
    copy.marker = "CFG IS INITED";  // the same text, but not the library's marker
    id3_tag* tag = nullptr;
    EXPECT_EQ(id3_tag_new(&copy, &tag), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(id3_tag_read(&tag, 0, &copy), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(id3_tag_read(&tag, -1, &config), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(tag, nullptr);
}

// A fresh tag reports version 3.0. The revision starts at 9 so that a getter which left it
// untouched would fail the check.
TEST(TagHandle, NewTagAndFree) {
    id3_config config;
    id3_config_init(&config);
    id3_tag* tag = nullptr;
    ASSERT_EQ(id3_tag_new(&config, &tag), 0u);
    uint8_t major = 0, revision = 9;
    ASSERT_EQ(id3_tag_get_version(tag, &major, &revision), 0u);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(revision, 0);
    char* text = nullptr;
    // An empty tag answers NOT_FOUND for a missing frame, which is kept apart from INVALID_ARG for
    // a null out-pointer or value.
    EXPECT_EQ(id3_get_title(tag, &text), ID3_ERR_NOT_FOUND);
    EXPECT_EQ(id3_get_title(tag, nullptr), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(id3_set_title(tag, nullptr), ID3_ERR_INVALID_ARG);
    // Freeing nulls the caller's handle, so the second free sees null and is refused instead of
    // freeing twice.
    EXPECT_EQ(id3_tag_free(&tag), 0u);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(id3_tag_free(&tag), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(id3_get_title(nullptr, &text), ID3_ERR_INVALID_ARG);
}

// id is compared only when error is 0. Refused cases carry an empty id.
struct KindCase {
    const char* name;
    unsigned kind;
    uint8_t major;
    epal_error_t error;
    const char* id;
};

class KindTableTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindTableTest, MapsKindAndVersionToId) {
    // Five zeroed bytes hold a four-letter id and its terminator. On a refused call the buffer is
    // not inspected.
    char id[5] = {};
    EXPECT_EQ(id3_kind_id(GetParam().kind, GetParam().major, id), GetParam().error);
    if (GetParam().error == 0) {
        EXPECT_STREQ(id, GetParam().id);
    }
}

// Each of the v2.3 date kinds TDAT, TIME, TRDA and TYER maps to TDRC under v2.4, and v2.2 uses
// three-letter ids. A kind absent from a version gives NOT_FOUND, while a kind outside the table
// gives INVALID_ARG and an unknown major version gives UNSUPPORTED_VERSION.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTableTest,
    ::testing::Values(KindCase{"title_v22", ID3_KIND_TIT2, 2, 0, "TT2"},
                      KindCase{"title_v24", ID3_KIND_TIT2, 4, 0, "TIT2"},
                      KindCase{"link_absent_in_v22", ID3_KIND_LINK, 2, ID3_ERR_NOT_FOUND, ""},
                      KindCase{"link_v23", ID3_KIND_LINK, 3, 0, "LINK"},
                      KindCase{"date_v24", ID3_KIND_TDAT, 4, 0, "TDRC"},
                      KindCase{"time_v24", ID3_KIND_TIME, 4, 0, "TDRC"},
                      KindCase{"recording_dates_v24", ID3_KIND_TRDA, 4, 0, "TDRC"},
                      KindCase{"year_v24", ID3_KIND_TYER, 4, 0, "TDRC"},
                      KindCase{"year_v22", ID3_KIND_TYER, 2, 0, "TYE"},
                      KindCase{"original_year_v23", ID3_KIND_TORY, 3, 0, "TORY"},
                      KindCase{"original_year_v24", ID3_KIND_TORY, 4, 0, "TDOR"},
                      KindCase{"aspi_absent_in_v23", ID3_KIND_ASPI, 3, ID3_ERR_NOT_FOUND, ""},
                      KindCase{"tden_in_v23", ID3_KIND_TDEN, 3, 0, "TDEN"},
                      KindCase{"tsst_in_v23", ID3_KIND_TSST, 3, 0, "TSST"},
                      KindCase{"equalisation_v24", ID3_KIND_EQUA, 4, 0, "EQU2"},
                      KindCase{"wxxx_v22", ID3_KIND_WXXX, 2, 0, "WXX"},
                      KindCase{"kind_out_of_range", 86, 3, ID3_ERR_INVALID_ARG, ""},
                      KindCase{"version_5", ID3_KIND_TIT2, 5, ID3_ERR_UNSUPPORTED_VERSION, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class ApiTest : public ::testing::Test {
protected:
    // Each call overwrites a.mp3 and reopens it through OpenTag, so a loop can load several tags
    // in turn.
    epal_error_t load(const Bytes& bytes) {
        EXPECT_TRUE(writeBytes(home.file("a.mp3"), bytes));
        return tag.open(home.file("a.mp3"));
    }
    // A failed read becomes the text "<error N>", so the string comparison at the call site
    // reports the code instead of failing on a null pointer.
    std::string textOf(unsigned kind) {
        char* text = nullptr;
        const epal_error_t error = id3_get_text_frame(tag.tag, kind, &text);
        return error ? "<error " + std::to_string(error) + ">" : take(text);
    }
    size_t countOf(const char* id) {
        size_t count = 0;
        // Walks the node list from first through next. The bool comparison adds 1 for each frame
        // whose id equals the given one.
        for (const id3_node* n = tag.tag->first; n; n = n->next) count += std::string(n->frame->id) == id;
        return count;
    }
    kvtest::TempHome home;
    OpenTag tag;
};

struct SetterCase {
    const char* name;
    // Takes a number and a count so that id3_set_track and id3_set_part_of_set fit directly. The
    // year setters are wrapped below to match.
    epal_error_t (*set)(id3_tag*, int, int);
    int number;
    int count;
    unsigned kind;
    epal_error_t error;
    const char* text;
};

// The unused third parameter only makes the signature match SetterCase::set.
epal_error_t setYear(id3_tag* t, int value, int) { return id3_set_year(t, value); }
epal_error_t setOriginalYear(id3_tag* t, int value, int) { return id3_set_original_year(t, value); }

class NumberSetterTest : public ApiTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(NumberSetterTest, FormatsOrRefuses) {
    const auto& c = GetParam();
    // Starts from a new empty tag, so after a refusal frame_count must still be 0.
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    EXPECT_EQ(c.set(tag.tag, c.number, c.count), c.error);
    if (c.error == 0) {
        EXPECT_EQ(textOf(c.kind), c.text);
    } else {
        EXPECT_EQ(tag.tag->frame_count, 0u) << "a refused value adds nothing";
    }
}

// Years are padded to four digits, so 999 gives "0999", and the accepted range is 0 to 9999. Track
// and count each go up to 99. A count of 0 is left out, so 7 gives "7" rather than "7/0", and
// negative numbers are refused.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberSetterTest,
    ::testing::Values(
        SetterCase{"year_zero", setYear, 0, 0, ID3_KIND_TYER, 0, "0000"},
        SetterCase{"year_999", setYear, 999, 0, ID3_KIND_TYER, 0, "0999"},
        SetterCase{"year_9999", setYear, 9999, 0, ID3_KIND_TYER, 0, "9999"},
        SetterCase{"year_10000", setYear, 10000, 0, ID3_KIND_TYER, ID3_ERR_INVALID_ARG, ""},
        SetterCase{"year_negative", setYear, -1, 0, ID3_KIND_TYER, ID3_ERR_INVALID_ARG, ""},
        SetterCase{"original_year", setOriginalYear, 1969, 0, ID3_KIND_TORY, 0, "1969"},
        SetterCase{"track_alone", id3_set_track, 7, 0, ID3_KIND_TRCK, 0, "7"},
        SetterCase{"track_of_count", id3_set_track, 7, 12, ID3_KIND_TRCK, 0, "7/12"},
        SetterCase{"track_largest", id3_set_track, 99, 99, ID3_KIND_TRCK, 0, "99/99"},
        SetterCase{"track_100", id3_set_track, 100, 1, ID3_KIND_TRCK, ID3_ERR_INVALID_ARG, ""},
        SetterCase{"count_100", id3_set_track, 1, 100, ID3_KIND_TRCK, ID3_ERR_INVALID_ARG, ""},
        SetterCase{"part_of_set", id3_set_part_of_set, 1, 2, ID3_KIND_TPOS, 0, "1/2"},
        SetterCase{"part_negative", id3_set_part_of_set, -1, 2, ID3_KIND_TPOS,
                   ID3_ERR_INVALID_ARG, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PairCase {
    const char* name;
    std::string text;
    epal_error_t error;
    int number;
    int count;
};

class PairGetterTest : public ApiTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairGetterTest, SplitsAtTheFirstSlash) {
    const auto& c = GetParam();
    // The same text goes into both TRCK and TPOS, so the two getters in the loop must split it the
    // same way.
    ASSERT_EQ(load(makeTag(3, cat({frame23("TRCK", latin1Text(c.text)),
                                   frame23("TPOS", latin1Text(c.text))}), 4)),
              0u);
    for (auto get : {id3_get_track, id3_get_part_of_set}) {
        // The -5 presets show whether a getter wrote both outputs.
        int number = -5, count = -5;
        EXPECT_EQ(get(tag.tag, &number, &count), c.error);
        if (c.error == 0) {
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(count, c.count);
        }
    }
    int number = 0;
    EXPECT_EQ(id3_get_track(tag.tag, nullptr, &number), ID3_ERR_INVALID_ARG);
}

// "/12" gives number 0 with count 12. "3/4/5" stops at the second slash, giving 3 and 4. An empty
// text counts as not found rather than as zero.
INSTANTIATE_TEST_SUITE_P(Texts, PairGetterTest,
                         ::testing::Values(PairCase{"number", "7", 0, 7, 0},
                                           PairCase{"number_and_count", "7/12", 0, 7, 12},
                                           PairCase{"count_only", "/12", 0, 0, 12},
                                           PairCase{"second_slash", "3/4/5", 0, 3, 4},
                                           PairCase{"empty", "", ID3_ERR_NOT_FOUND, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiTest, YearIsTheLeadingNumber) {
    struct Case {
        uint8_t major;
        const char* id;
        const char* text;
        int year;
    };
    // The year is the leading number of the text: "2004-05-01" gives 2004, while "abc" and ""
    // succeed with 0. Under v2.4 the year is read from TDRC.
    for (const Case& c : {Case{3, "TYER", "2004-05-01", 2004}, Case{3, "TYER", "abc", 0},
                          Case{4, "TDRC", "2004-05-01T10:00", 2004}, Case{3, "TYER", "", 0}}) {
        const Bytes frame = c.major == 3 ? frame23(c.id, latin1Text(c.text))
                                         : frame24(c.id, latin1Text(c.text));
        ASSERT_EQ(load(makeTag(c.major, frame, 4)), 0u);
        int year = -1;
        ASSERT_EQ(id3_get_year(tag.tag, &year), 0u) << c.text;
        EXPECT_EQ(year, c.year) << c.text;
    }
    // The tag from the last loop iteration is still open, so the null out-pointer is the only
    // cause of the refusal.
    EXPECT_EQ(id3_get_year(tag.tag, nullptr), ID3_ERR_INVALID_ARG);
}

// Every frame of the kind is replaced: none of the old values survives.
TEST_F(ApiTest, TextSetterReplacesEveryFrameOfItsKind) {
    ASSERT_EQ(load(makeTag(3, cat({frame23("TIT2", latin1Text("one")),
                                   frame23("TPE1", latin1Text("artist")),
                                   frame23("TIT2", latin1Text("two"))}), 4)),
              0u);
    // Both TIT2 frames are removed and a single new one is appended after TPE1. The tag is then
    // marked changed.
    ASSERT_EQ(id3_set_title(tag.tag, "three"), 0u);
    EXPECT_EQ(countOf("TIT2"), 1u);
    EXPECT_EQ(textOf(ID3_KIND_TIT2), "three");
    EXPECT_EQ(std::string(tag.tag->last->frame->id), "TIT2") << "the new frame goes last";
    EXPECT_EQ(tag.tag->changed, 1);
    ASSERT_EQ(id3_remove_frame(tag.tag, ID3_KIND_TIT2), 0u);
    // The first removal took the only TIT2 left, so the second finds nothing.
    EXPECT_EQ(id3_remove_frame(tag.tag, ID3_KIND_TIT2), ID3_ERR_NOT_FOUND);
}

// v2.2 has no id for the LINK kind, so removing by kind cannot reach the LNK frame. After a write
// and a reopen the frame must still be there beside the new title.
TEST_F(ApiTest, V22LinkFrameCannotBeFoundButIsKept) {
    const Bytes frames = cat({
        frame22("LNK", cat({str("TT2"), str("http://x"), {0}})),  // link frame
        frame22("TT2", latin1Text("Title")),                       // title
    });
    ASSERT_EQ(load(cat({makeTag(2, frames, 0), str("audio")})), 0u);
    EXPECT_EQ(id3_remove_frame(tag.tag, ID3_KIND_LINK), ID3_ERR_NOT_FOUND);
    ASSERT_EQ(id3_set_title(tag.tag, "New"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    ASSERT_EQ(tag.open(home.file("a.mp3")), 0u);
    EXPECT_EQ(countOf("LNK"), 1u);
    EXPECT_EQ(textOf(ID3_KIND_TIT2), "New");
}

TEST_F(ApiTest, UserTextByIndexAndByDescription) {
    ASSERT_EQ(load(makeTag(3, cat({frame23("TXXX", cat({{0}, str("A"), {0}, str("first")})),
                                   frame23("TXXX", cat({{0}, str("B"), {0}, str("second")}))}),
                           4)),
              0u);
    char* description = nullptr;
    char* value = nullptr;
    // With a null description, the index counts over all TXXX frames, so index 1 selects the
    // second frame.
    ASSERT_EQ(id3_get_user_text(tag.tag, &description, &value, 1), 0u);
    EXPECT_EQ(take(description), "B");
    EXPECT_EQ(take(value), "second");

    // A non-null description acts as a filter and the index counts only among matching frames.
    // Only one frame is described "A", so index 1 is not found.
    char filter[] = "A";
    description = filter;
    ASSERT_EQ(id3_get_user_text(tag.tag, &description, &value, 0), 0u);
    // The filter pointer is not replaced by an allocated copy, so it must not be passed to take.
    EXPECT_EQ(description, filter) << "a filter is left as it was";
    EXPECT_EQ(take(value), "first");
    EXPECT_EQ(id3_get_user_text(tag.tag, &description, &value, 1), ID3_ERR_NOT_FOUND);
    description = nullptr;
    // Without a filter, index 2 lies past the two frames.
    EXPECT_EQ(id3_get_user_text(tag.tag, &description, &value, 2), ID3_ERR_NOT_FOUND);
}

TEST_F(ApiTest, UfidSetterReplacesOnlyOurOwnersFrames) {
    const std::string owner = ID3_UFID_OWNER;
    ASSERT_EQ(load(makeTag(3, cat({frame23("UFID", cat({str(owner), {0}, str("a")})),
                                   frame23("UFID", cat({str("http://other"), {0}, str("keep")})),
                                   frame23("UFID", cat({str(owner), {0}, str("b")}))}), 4)),
              0u);
    unsigned char* id = nullptr;
    size_t count = 0;
    // Returns the first frame whose owner is ID3_UFID_OWNER, as a byte array with its length. The
    // caller frees it with epal_free.
    ASSERT_EQ(id3_get_unique_file_id(tag.tag, &id, &count), 0u);
    EXPECT_EQ(Bytes(id, id + count), str("a"));
    epal_free(id);

    // The trailing zero is part of the identifier, and the expected length of 2 proves that
    // embedded zeros are kept.
    const unsigned char fresh[] = {'n', 0};
    // Both frames of our owner are replaced by one new frame, and the other owner's frame stays,
    // leaving two UFID frames.
    ASSERT_EQ(id3_set_unique_file_id(tag.tag, fresh, sizeof fresh), 0u);
    EXPECT_EQ(countOf("UFID"), 2u);
    ASSERT_EQ(id3_get_unique_file_id(tag.tag, &id, &count), 0u);
    EXPECT_EQ(Bytes(id, id + count), Bytes(fresh, fresh + 2));
    epal_free(id);
    ASSERT_EQ(id3_remove_unique_file_id(tag.tag), 0u);
    EXPECT_EQ(id3_get_unique_file_id(tag.tag, &id, &count), ID3_ERR_NOT_FOUND);
    EXPECT_EQ(countOf("UFID"), 1u) << "the other owner's frame stays";
    // A null identifier with a nonzero length is refused.
    EXPECT_EQ(id3_set_unique_file_id(tag.tag, nullptr, 3), ID3_ERR_INVALID_ARG);
}

struct ContentCase {
    const char* name;
    Bytes body;
    epal_error_t error;
    std::string text;
};

class TextContentTest : public ApiTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(TextContentTest, ReadsTheFirstString) {
    ASSERT_EQ(load(makeTag(3, frame23("TIT2", GetParam().body), 4)), 0u);
    char* text = nullptr;
    EXPECT_EQ(id3_get_title(tag.tag, &text), GetParam().error);
    if (GetParam().error == 0) {
        EXPECT_EQ(take(text), GetParam().text);
    }
}

// Latin-1 0xE9 comes back as UTF-8 C3 A9. Only the first of several zero-separated strings is
// returned. UTF-16 text after an FF FE mark stops at the two-byte zero terminator. A body that is
// only an encoding byte, or only a mark, reads as empty. Encoding 1 without a mark, encoding 2 and
// encoding 5 each fail with their own error.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TextContentTest,
    ::testing::Values(
        ContentCase{"latin1_e_acute", {0x00, 0xE9}, 0, "\xC3\xA9"},
        ContentCase{"first_of_several", cat({{0x00}, str("one"), {0}, str("two")}), 0, "one"},
        ContentCase{"utf16_terminated",
                    {0x01, 0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00},
                    0,
                    "A"},
        ContentCase{"utf8", cat({{0x03}, str("\xE2\x82\xAC")}), 0, "\xE2\x82\xAC"},
        ContentCase{"encoding_byte_only", {0x00}, 0, ""},
        ContentCase{"utf16_mark_only", {0x01, 0xFF, 0xFE}, 0, ""},
        ContentCase{"utf16_no_mark", {0x01, 0x41, 0x00}, ID3_ERR_MISSING_BOM, ""},
        ContentCase{"encoding_2", {0x02, 0x00, 0x41}, ID3_ERR_UNSUPPORTED, ""},
        ContentCase{"encoding_5", {0x05, 0x41}, ID3_ERR_BAD_FRAME, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiTest, TextGettersRefuseKindsThatAreNotTextFrames) {
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    char* text = nullptr;
    // TXXX and APIC are kinds but not plain text frames, so the text accessors refuse them.
    EXPECT_EQ(id3_get_text_frame(tag.tag, ID3_KIND_TXXX, &text), ID3_ERR_INVALID_ARG);
    EXPECT_EQ(id3_set_text_frame(tag.tag, ID3_KIND_APIC, "x"), ID3_ERR_INVALID_ARG);
    // ASPI is not refused as a kind. It is simply absent from the new tag's version 3, which the
    // table above maps to NOT_FOUND.
    EXPECT_EQ(id3_get_text_frame(tag.tag, ID3_KIND_ASPI, &text), ID3_ERR_NOT_FOUND);
}

TEST_F(ApiTest, WrittenTextsUseTheConfiguredEncoding) {
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "Caf\xC3\xA9"), 0u);
    const id3_frame* f = tag.tag->last->frame;
    // With the default options the body is encoding byte 1, the mark FF FE, little-endian units
    // with é as E9 00, and a two-byte zero terminator: 13 bytes in all.
    EXPECT_EQ(Bytes(f->data, f->data + f->data_length),
              (Bytes{0x01, 0xFF, 0xFE, 0x43, 0x00, 0x61, 0x00, 0x66, 0x00, 0xE9, 0x00, 0x00, 0x00}));
    EXPECT_EQ(textOf(ID3_KIND_TIT2), "Caf\xC3\xA9");
    // The change made to the fixture's config after creating the tag reaches the next set, as the
    // expected range error shows.
    tag.config.text_options = 0x1111;  // ISO-8859-1
    EXPECT_EQ(id3_set_title(tag.tag, "\xE2\x82\xAC"), ID3_ERR_CODE_POINT_RANGE);
    EXPECT_EQ(textOf(ID3_KIND_TIT2), "Caf\xC3\xA9") << "a refused text keeps the frame";
}

struct KeyCase {
    const char* name;
    uint8_t major;
    const char* id;
    Bytes body;
    epal_error_t error;
    Bytes key;
};

class FrameKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FrameKeyTest, ReadsTheKeyField) {
    const auto& c = GetParam();
    // The frame is built by hand, so the key rules are tested without reading a file. The id is
    // copied without its terminator.
    id3_frame* frame = id3_frame_new(c.major, 0);
    std::memcpy(frame->id, c.id, std::strlen(c.id));
    frame->data = static_cast<unsigned char*>(epal_realloc(nullptr, c.body.size() + 1));
    std::memcpy(frame->data, c.body.data(), c.body.size());
    frame->data_length = uint32_t(c.body.size());
    id3_buffer key;
    id3_buffer_init(&key);
    // 0x1118 matches the default text_options from the Config test.
    EXPECT_EQ(id3_frame_key(frame, 0x1118, &key), c.error);
    if (c.error == 0) {
        EXPECT_EQ(Bytes(key.data, key.data + key.length), c.key);
    }
    id3_buffer_free(&key);
    id3_frame_free(frame);
}

// COMM's key is the description after the three-letter language. USLT with an empty description
// gives an empty key. APIC's key is the picture-type byte after the MIME string and its
// terminator, while v2.2 PIC has a fixed three-letter format, so the type byte follows at once. An
// APIC cut before that byte is a bad frame. UFID's key is the owner, and TIT2 has no key at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameKeyTest,
    ::testing::Values(
        KeyCase{"comment", 3, "COMM", cat({{0}, str("eng"), str("desc"), {0}, str("text")}), 0,
                str("desc")},
        KeyCase{"lyrics", 3, "USLT", cat({{0}, str("eng"), {0}, str("words")}), 0, {}},
        KeyCase{"picture", 3, "APIC", cat({{0}, str("image/png"), {0}, {0x03}, str("d"), {0}}), 0,
                {0x03}},
        KeyCase{"picture_v22", 2, "PIC", cat({{0}, str("PNG"), {0x04}, str("d"), {0}}), 0, {0x04}},
        KeyCase{"picture_cut", 3, "APIC", cat({{0}, str("image/png"), {0}}), ID3_ERR_BAD_FRAME, {}},
        KeyCase{"owner", 3, "UFID", cat({str("owner"), {0}, str("id")}), 0, str("owner")},
        KeyCase{"no_key_kind", 3, "TIT2", latin1Text("x"), ID3_ERR_INVALID_ARG, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
