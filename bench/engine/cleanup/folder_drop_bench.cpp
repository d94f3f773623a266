// A drop of the whole music folder on the clean-up page, for libraries of
// 2,000 and 10,000 tracks: the folder as a ripper leaves it (a cover, a cue
// sheet, a rip log and an info file beside each album's tracks) against
// the reference, the same folder with the music only. The last import is
// old enough that a file the database lacks makes the drop re-import the
// library; a drop whose other files are left out costs what the reference
// costs, but for listing the other files (goal: ratio at most 1.5).
//
// Each figure is the median of three drops, each into an empty processing
// bin. Usage: kv_engine_folder_drop_bench [tracks ...]   (default 2000 10000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/library/import_reference.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "library/importer/itunes_importer.h"
#include "tests/engine/cleanup/cleanup_fakes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds one drop of folder takes, into an empty processing bin, with the
// last import a minute ago.
double dropSeconds(kvtest::FakeServices& services, const std::string& folder) {
    services.db->removeProcessingTracks(SQLiteDB::kProcessingBin);
    services.lastImport = juce::Time::currentTimeMillis() - 60000;
    KivoroControllerMusicID controller(services);
    const auto started = Clock::now();
    controller.onFilesDropped(juce::StringArray(juce::String(folder)), 0, 0);
    while (controller.isDropRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Empty files for the records, under top; with `others`, what a ripper
// leaves beside each album's tracks too.
void makeFolder(const std::string& top, SQLiteDB::RecordList& records, int tracks, bool others) {
    for (int i = 0; i < tracks; ++i) {
        SQLiteDB::Record record = kvbench::importedRecord(i);
        const fs::path file = top + record["Filename"].toStdString();
        record.set("Filename", juce::String(file.string()));
        fs::create_directories(file.parent_path());
        std::vector<fs::path> made{file};
        if (others && i % 12 == 0)
            for (const char* other : {"folder.jpg", "album.cue", "rip.log", "info.nfo"})
                made.push_back(file.parent_path() / other);
        for (const fs::path& path : made)
            if (std::FILE* out = std::fopen(path.c_str(), "wb")) std::fclose(out);
        records.push_back(record);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 10000};
    std::string library;
    const std::string root = kvbench::makeLibraryHome("kv_folder_drop_bench", &library);
    if (root.empty()) return 1;

    std::printf("%8s | %12s | %12s %6s\n", "tracks", "music only s", "with others", "ratio");
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        const std::string music = root + "/music" + std::to_string(tracks);
        const std::string ripped = root + "/ripped" + std::to_string(tracks);
        SQLiteDB::RecordList records;
        makeFolder(music, records, tracks, false);
        makeFolder(ripped, records, tracks, true);
        kvbench::writeLibraryFile(library, records);
        kvtest::RecordingPage page;
        kvtest::FakeServices services(root + "/CleanupDB" + std::to_string(tracks), page);
        {
            CKivoroItunesImporter importer(-1, services);
            importer.startImport();
        }
        std::vector<double> plain, withOthers;
        for (int run = 0; run < 3; ++run) {
            plain.push_back(dropSeconds(services, music));
            withOthers.push_back(dropSeconds(services, ripped));
        }
        const double reference = median(plain);
        const double measured = median(withOthers);
        std::printf("%8d | %12.3f | %12.3f %6.2f\n", tracks, reference, measured,
                    measured / reference);
    }
    fs::remove_all(root);
    return 0;
}
