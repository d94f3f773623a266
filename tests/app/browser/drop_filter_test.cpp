// Which dropped files are accepted, and the accepted list handed out as a
// copy.
#include "app/browser/drop_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/temp_home.h"

namespace {

using kvbrowser::DropFilter;

// One row: the AllowedDropFiles setting text (empty for defaults only), the dropped paths, and the
// paths expected to be kept, in drop order.
struct DropCase {
    const char* name;
    const char* setting;  // "AllowedDropFiles"
    std::vector<std::string> dropped;
    std::vector<std::string> accepted;
};

class DropFilterTable : public testing::TestWithParam<DropCase> {};

// Prints only the row name in failure output.
void PrintTo(const DropCase& value, std::ostream* out) {
    *out << value.name;
}

// accept returns true exactly when at least one path was kept, so a row with an empty accepted
// list expects false.
TEST_P(DropFilterTable, AcceptsTheAllowedPathsInOrder) {
    const DropCase& c = GetParam();
    DropFilter filter;
    filter.loadAllowedExtensions(c.setting);
    EXPECT_EQ(filter.accept(c.dropped), !c.accepted.empty());
    EXPECT_EQ(filter.acceptedFiles(), c.accepted);
}

// The defaults are m4a, aac and mp3, so .wav is refused without a setting. Setting words split at
// commas and semicolons are added to the defaults. Extensions match in any case. Only the text
// after the last dot of the file name counts, and a dot in a folder does not. A trailing blank
// still matches and stays in the kept path.
INSTANTIATE_TEST_SUITE_P(
    Table, DropFilterTable,
    testing::Values(
        DropCase{"upper_case_mp3_and_text", "", {"/m/Song.MP3", "/m/notes.txt"}, {"/m/Song.MP3"}},
        DropCase{"text_only", "", {"/m/notes.txt"}, {}},
        DropCase{"defaults",
                 "",
                 {"/a.m4a", "/b.aac", "/c.mp3", "/d.wav"},
                 {"/a.m4a", "/b.aac", "/c.mp3"}},
        DropCase{"setting_words",
                 "wav, FLAC;ogg",
                 {"/a.wav", "/b.flac", "/c.OGG", "/d.mid"},
                 {"/a.wav", "/b.flac", "/c.OGG"}},
        DropCase{"trailing_blank", "", {"/m/song.mp3 "}, {"/m/song.mp3 "}},
        DropCase{"no_dot", "", {"/m/mp3", "/m/song"}, {}},
        DropCase{"dot_in_folder_only", "", {"/m/album.mp3/song"}, {}},
        DropCase{
            "last_dot_counts", "", {"/m/song.mp3.txt", "/m/song.txt.mp3"}, {"/m/song.txt.mp3"}},
        DropCase{"empty_drop", "", {}, {}}),
    [](const testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// A dragged folder is taken whole, whatever its name; a path without an
// allowed extension that names no folder is not.
TEST(DropFilter, TakesFoldersWhole) {
    // Real folders are made in a temporary home because folders are found on disk. "gone" and
    // "Vol. 3" do not exist and are refused. "Vol. 2" is kept even though its name has a dot.
    kvtest::TempHome home;
    const std::string plain = home.file("Music");
    const std::string dotted = home.file("Vol. 2");
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(dotted);
    DropFilter filter;
    filter.loadAllowedExtensions("");
    EXPECT_TRUE(filter.accept({home.file("gone"), plain, home.file("notes.txt"), dotted}));
    EXPECT_EQ(filter.acceptedFiles(), (std::vector<std::string>{plain, dotted}));
    EXPECT_FALSE(filter.accept({home.file("gone"), home.file("Vol. 3")}));
}

// The second load is ignored, leaving the three defaults plus wav from the first call only.
TEST(DropFilter, ExtensionsAreLoadedOnceOnly) {
    DropFilter filter;
    filter.loadAllowedExtensions("wav");
    filter.loadAllowedExtensions("flac");
    EXPECT_EQ(filter.allowedExtensions(), (std::set<std::string>{"aac", "m4a", "mp3", "wav"}));
}

// acceptedFiles returns a copy. A later refused drop empties the filter's list but not the copy
// taken earlier, and clearAccepted empties the list as well.
TEST(DropFilter, EveryDropReplacesTheListAndReadersKeepTheirCopy) {
    DropFilter filter;
    filter.loadAllowedExtensions("");
    filter.accept({"/a.mp3", "/b.mp3"});
    const auto copy = filter.acceptedFiles();
    EXPECT_FALSE(filter.accept({"/c.txt"}));
    EXPECT_TRUE(filter.acceptedFiles().empty());
    EXPECT_EQ(copy, (std::vector<std::string>{"/a.mp3", "/b.mp3"}));
    filter.accept({"/d.mp3"});
    filter.clearAccepted();
    EXPECT_TRUE(filter.acceptedFiles().empty());
}

// A second thread keeps swapping the accepted list between 1 path and 200 paths while this thread
// reads it 2000 times. Each read must equal one of the two lists exactly.
TEST(DropFilter, AReaderDuringDropsSeesOneWholeListOrTheOther) {
    DropFilter filter;
    filter.loadAllowedExtensions("");
    const std::vector<std::string> small = {"/a.mp3"};
    std::vector<std::string> large;
    for (int i = 0; i < 200; ++i) large.push_back("/track" + std::to_string(i) + ".mp3");
    filter.accept(small);

    std::atomic<bool> readerDone{false};
    std::thread dropper([&] {
        for (int i = 0; !readerDone; ++i) filter.accept(i % 2 == 0 ? large : small);
    });
    int wrong = 0;
    for (int read = 0; read < 2000; ++read) {
        const auto seen = filter.acceptedFiles();
        if (seen != small && seen != large) ++wrong;
    }
    // Setting the atomic flag ends the dropper's loop so the thread can be joined.
    readerDone = true;
    dropper.join();
    EXPECT_EQ(wrong, 0) << "a reader saw a list in the middle of its replacement";
}

}  // namespace
