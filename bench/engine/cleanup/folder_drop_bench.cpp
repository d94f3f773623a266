// A drop of the whole music folder on the clean-up page, for libraries of
// 2,000 and 10,000 tracks: the folder as a ripper leaves it (a cover, a cue
// sheet, a rip log and an info file beside each album's tracks) against
// the reference, the same folder with the music only. The last import is
// old enough that a file the database lacks makes the drop re-import the
// library; a drop whose other files are left out costs what the reference
// costs (goal: ratio at most 1.2).
//
// Each figure is the median of three drops, each into an empty processing
// bin. Usage: kv_engine_folder_drop_bench [tracks ...]   (default 2000 10000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/browser/drop_filter.h"
#include "bench/library/import_reference.h"
#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "library/importer/importer_host.h"
#include "library/importer/itunes_importer.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program's services as a drop uses them: the database, the window's
// drop filter, a page that only counts, and an import long ago.
class DropHost final : public CleanupHost, public ImporterHost {
public:
    explicit DropHost(SQLiteDB& db)
        : db_(db),
          tracks_(ItunesTracks::Environment{[] { return juce::String(); }, nullptr,
                                            [] { return static_cast<CKivoroClientPlayer*>(nullptr); }}) {
        filter_.loadAllowedExtensions("");
    }

    CKivoroClientPlayer* GetConnectedPlayer() override { return nullptr; }
    SQLiteDB* getDatabase() override { return &db_; }
    bool getBoolPreference(const juce::String&) override { return false; }
    juce::String getPreferredLang() override { return "en"; }
    ItunesTracks& itunesTracks() override { return tracks_; }
    int getCurrentPage() override { return KivoroControllerMusicID::kCleanUpPage; }
    void setCurrentPage(int) override {}
    ImporterHost& importerHost() override { return *this; }
    ClientIdResult getGNClientIdTag(juce::String&, juce::String&) override {
        return ClientIdResult::noServiceClient;
    }
    PlaylistResult addToPlaylist(PlaylistKind, const juce::String&,
                                 const juce::StringArray&) override {
        return PlaylistResult::noPlayer;
    }
    std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String&) override {
        return nullptr;
    }
    bool isAllowedDropFile(const juce::String& path) override {
        return filter_.hasAllowedExtension(path.toStdString());
    }
    bool hasBridge() override { return true; }
    bool sendMessage(const juce::String&, const juce::String&) override { return true; }
    bool sendEvent(const juce::String&) override { return true; }
    bool popMessage(juce::String&, juce::String&) override { return false; }

    // A minute ago, whatever was imported since.
    std::int64_t getLastImportTime() override { return juce::Time::currentTimeMillis() - 60000; }
    void setLastImportTime(std::int64_t) override {}
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return albums_; }

private:
    SQLiteDB& db_;
    ItunesTracks tracks_;
    kvbrowser::DropFilter filter_;
    AlbumArtRequestList albums_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds one drop of folder takes, into an empty processing bin.
double dropSeconds(DropHost& host, SQLiteDB& db, const std::string& folder) {
    db.removeProcessingTracks(SQLiteDB::kProcessingBin);
    KivoroControllerMusicID controller(host);
    const auto started = Clock::now();
    controller.onFilesDropped(juce::StringArray(juce::String(folder)), 0, 0);
    while (controller.isDropRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 10000};
    char pattern[] = "/tmp/kv_folder_drop_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string root = made;
    // The importer's fallback search finds the library in this home.
    setenv("HOME", root.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    setenv("KV_REGISTRY_FILE", (root + "/registry.txt").c_str(), 1);
    utl::setlogmask(63);  // as the program runs: no debug lines
    const std::string library = root + "/My Music/iTunes/iTunes Music Library.xml";
    fs::create_directories(root + "/My Music/iTunes");

    std::printf("%8s | %12s | %12s %6s\n", "tracks", "music only s", "with others", "ratio");
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        const std::string music = root + "/music" + std::to_string(tracks);
        const std::string ripped = root + "/ripped" + std::to_string(tracks);
        SQLiteDB::RecordList records;
        for (const std::string& top : {music, ripped}) {
            for (int i = 0; i < tracks; ++i) {
                SQLiteDB::Record record = kvbench::importedRecord(i);
                const fs::path file = top + record["Filename"].toStdString();
                record.set("Filename", juce::String(file.string()));
                fs::create_directories(file.parent_path());
                std::FILE* out = std::fopen(file.c_str(), "wb");
                if (out) std::fclose(out);
                // What a ripper leaves beside each album's tracks.
                if (top == ripped && i % 12 == 0)
                    for (const char* other : {"folder.jpg", "album.cue", "rip.log", "info.nfo"})
                        if (std::FILE* extra = std::fopen((file.parent_path() / other).c_str(), "wb"))
                            std::fclose(extra);
                records.push_back(record);
            }
        }
        kvbench::writeLibraryFile(library, records);
        const std::string dbPath = root + "/db" + std::to_string(tracks) + "/CleanupDB";
        fs::create_directories(fs::path(dbPath).parent_path());
        SQLiteDB db{juce::String(dbPath)};
        DropHost host(db);
        {
            CKivoroItunesImporter importer(-1, host);
            importer.startImport();
        }
        std::vector<double> plain, withOthers;
        for (int run = 0; run < 3; ++run) {
            plain.push_back(dropSeconds(host, db, music));
            withOthers.push_back(dropSeconds(host, db, ripped));
        }
        const double reference = median(plain);
        const double measured = median(withOthers);
        std::printf("%8d | %12.3f | %12.3f %6.2f\n", tracks, reference, measured,
                    measured / reference);
    }
    fs::remove_all(root);
    return 0;
}
