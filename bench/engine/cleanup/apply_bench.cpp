// Apply and undo of identified values for --apply tracks (1,000) spread
// over a --tracks (50,000) track stand-in library, with a player that
// offers persistent ids.
//
// The reference is the bare player: the same tracks reached by persistent
// id through the automation objects and the same values written with the
// same property calls, without the worker's maps, the database rows, the
// page reports and the matched bin. The table prints tracks per second and
// the ratio to the reference. The stand-in saves its library file after
// every property write, as the player keeps its library current, so every
// side pays that save per value.
//
// Usage: kv_engine_apply_bench [--tracks=N] [--apply=M]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cleanup/music_id_apply_worker.h"
#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "tests/engine/cleanup/cleanup_world.h"

namespace {

using namespace kv::player;
using Clock = std::chrono::steady_clock;

int g_tracks = 50000;
int g_apply = 1000;

std::string trackPath(int i) {
    return "/music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" +
           std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The values an apply writes, straight through the automation objects.
bool bareWrite(IiTunes* app, std::uint64_t persistentId, int number) {
    ComPtr<IITPlaylist> library;
    ComPtr<IITTrackCollection> tracks;
    ComPtr<IITTrack> track;
    if (failed(app->get_LibraryPlaylist(library.put())) ||
        failed(library->get_Tracks(tracks.put())) ||
        failed(tracks->get_ItemByPersistentID(static_cast<std::int32_t>(persistentId >> 32),
                                              static_cast<std::int32_t>(persistentId & 0xFFFFFFFFu),
                                              track.put())))
        return false;
    ComPtr<IITFileOrCDTrack> file;
    if (failed(track->QueryInterface(IITFileOrCDTrack::kIid, reinterpret_cast<void**>(file.put()))))
        return false;
    bool ok = succeeded(file->put_AlbumArtist(ComText::fromUtf8("Clean Artist")));
    ok &= succeeded(track->put_Artist(ComText::fromUtf8("Clean Artist")));
    ok &= succeeded(track->put_Album(ComText::fromUtf8("Clean Album")));
    ok &= succeeded(track->put_Name(ComText::fromUtf8("Clean Title " + std::to_string(number))));
    ok &= succeeded(track->put_Genre(ComText::fromUtf8("Jazz")));
    ok &= succeeded(track->put_Year(1959));
    ok &= succeeded(track->put_TrackNumber(number));
    ok &= succeeded(track->put_TrackCount(10));
    ok &= succeeded(track->put_Composer(ComText::fromUtf8("Composer")));
    return ok;
}

// Albums of ten of the chosen tracks, identified, shown and stored.
void matchAlbums(KivoroControllerMusicID& controller, kvtest::CleanupWorld& world,
                 const std::vector<std::string>& chosen) {
    for (int a = 0; a < g_apply / 10; ++a) {
        auto album = std::make_unique<CMusicIDAlbumResult>();
        album->setValue("AlbumTitle", "Clean Album " + juce::String(a));
        album->setValue("AlbumArtist", "Clean Artist");
        album->setLevel(2);
        for (int t = 0; t < 10; ++t) {
            auto track = std::make_unique<CMusicIDTrackResult>();
            const juce::String path(chosen[static_cast<size_t>(a * 10 + t)]);
            track->setValue("Filename", path);
            track->setValue("TrackID", path);
            track->setValue("TrackTitle", "Clean Title " + juce::String(t + 1));
            track->setValue("TrackArtist", "Clean Artist");
            track->setValue("AlbumArtist", "Clean Artist");
            track->setValue("AlbumTitle", "Clean Album " + juce::String(a));
            track->setValue("Genre_2", "Jazz");
            track->setValue("Year", "1959");
            track->setValue("TrackNumber", juce::String(t + 1));
            track->setValue("Composer", "Composer");
            album->setTrack(t + 1, std::move(track));
        }
        controller._assignMatchId(*album);
        controller._dbSaveMatchedAlbum(world.db.get(), *album);
        controller.m_MatchedAlbumList.append(std::move(album));
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0) g_tracks = std::atoi(argv[i] + 9);
        if (std::strncmp(argv[i], "--apply=", 8) == 0) g_apply = std::atoi(argv[i] + 8);
    }
    if (g_apply < 10 || g_tracks < g_apply) {
        std::fprintf(stderr, "need --tracks >= --apply >= 10\n");
        return 2;
    }

    kvtest::CleanupWorld world("8.2.0.23");
    std::vector<NewTrack> tracks;
    for (int i = 0; i < g_tracks; ++i) {
        NewTrack track;
        track.location = trackPath(i);
        track.name = "Track " + std::to_string(i);
        track.artist = "Artist " + std::to_string(i / 120);
        track.album = "Album " + std::to_string(i / 12);
        track.trackNumber = i % 12 + 1;
        tracks.push_back(track);
    }
    world.home.player().addTracks(tracks);
    world.makeIndex();
    world.preferences["tagComments"] = false;

    // Every (tracks / apply)-th track, in albums of ten.
    const int step = g_tracks / g_apply;
    std::vector<std::string> chosen;
    for (int i = 0; i < g_apply; ++i) chosen.push_back(trackPath(i * step));

    juce::String payload = "{\"tracks\": [";
    for (size_t i = 0; i < chosen.size(); ++i)
        payload << (i ? ", " : "") << "{\"trackId\": \"" << chosen[i] << "\", \"fileName\": \""
                << chosen[i] << "\"}";
    payload << "]}";

    // The bare player writes, on a thread of their own as the worker's are.
    double bare = 0;
    bool bareOk = true;
    {
        coInitialize();
        void* raw = nullptr;
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
        ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
        const auto started = Clock::now();
        for (int i = 0; i < g_apply; ++i) {
            const auto stored = world.home.player().trackByLocation(chosen[static_cast<size_t>(i)]);
            bareOk &= stored && bareWrite(app.get(), stored->persistentId, i % 10 + 1);
        }
        bare = seconds(started);
        app = ComPtr<IiTunes>();
        coUninitialize();
    }

    std::printf("%d of %d tracks, player with persistent ids\n", g_apply, g_tracks);
    std::printf("%-40s %12s %10s\n", "", "tracks/s", "vs bare");
    std::printf("%-40s %12.1f %10s\n", "bare player writes", g_apply / bare, "1.00");
    bool allOk = bareOk;
    const SQLiteDB::Durability settings[] = {SQLiteDB::Durability::kDurable,
                                             SQLiteDB::Durability::kUnsynced};
    const char* const names[] = {"durable", "unsynced (before)"};
    for (int s = 0; s < 2; ++s) {
        // A database of this setting, imported from the library as it is.
        world.db = std::make_unique<SQLiteDB>(
            juce::String(world.home.file("data" + std::to_string(s) + "/CleanupDB")), settings[s]);
        world.import();
        world.clearMessages();
        KivoroControllerMusicID controller(world);
        matchAlbums(controller, world, chosen);

        auto started = Clock::now();
        controller.m_ApplyWorker->addApplyRequest(payload);
        const bool applied = kvtest::waitIdle(*controller.m_ApplyWorker);
        const double apply = seconds(started);
        started = Clock::now();
        controller.m_ApplyWorker->addUndoRequest(payload);
        const bool undone = kvtest::waitIdle(*controller.m_ApplyWorker);
        const double undo = seconds(started);

        const size_t saved = world.messages("tracksSaved").size();
        const size_t reverted =
            world.messages("remove").size() - static_cast<size_t>(2 * (g_apply / 10));
        std::printf("%-40s %12.1f %10.2f\n", ("apply (worker), " + std::string(names[s])).c_str(),
                    g_apply / apply, bare / apply);
        std::printf("%-40s %12.1f %10.2f\n", ("undo (worker), " + std::string(names[s])).c_str(),
                    g_apply / undo, bare / undo);
        std::printf("checks (%s): apply %s (%zu reported), undo %s (%zu reported)\n", names[s],
                    applied ? "ok" : "TIMED OUT", saved, undone ? "ok" : "TIMED OUT", reverted);
        allOk = allOk && applied && undone;
    }
    std::printf("checks: bare %s\n", bareOk ? "ok" : "FAILED");
    return allOk ? 0 : 1;
}
