// Apply and undo of identified values for --apply tracks (1,000) spread
// over a --tracks (50,000) track stand-in library, with a player that
// offers persistent ids. The applied tracks are MP3 files of --file-kb
// (1,024) kB with tags another program wrote; the rest of the library is
// tracks whose files are not there.
//
// The references: bare TagLib, the same values written into the same files
// (restored to their first bytes before each side runs), one open and one
// save per file; and the durable reference, the apply's safety written
// plainly: the undo values of 20 tracks per transaction in a write-ahead-log
// database with a full sync, then for each file its old tag bytes written
// over one journal file kept open and synced, an in-place TagLib save and a
// sync of the file. The worker goes the whole way: its maps, the database
// rows, the page reports, the player's objects, and the player's safe write
// of each file with its durable record. It runs twice, with the database's
// durable setting (write-ahead log, the undo values synced before each group
// of writes) and with the unsynced setting of older versions. The table
// prints tracks per second, milliseconds per track and the ratios to both
// references, with the syncs each makes per track. Goal: the durable worker's apply at 0.6 or more of the
// durable reference, its milliseconds per track flat from 1,000 to 20,000
// applied tracks (run with --apply=20000 --tracks=20000 --file-kb=64).
//
// Usage: kv_engine_apply_bench [--tracks=N] [--apply=M] [--file-kb=K]
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "bench/engine/cleanup/sync_counter.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "tests/engine/cleanup/cleanup_world.h"

namespace {

using namespace kv::player;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

int g_tracks = 50000;
int g_apply = 1000;
int g_fileKb = 1024;

// The library's paths; `folder` holds the applied tracks' files.
std::string trackPath(const std::string& folder, int i) {
    return folder + "/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) +
           "/" + std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// How long a side took and how many syncs it made.
struct Measured {
    double seconds = 0;
    std::uint64_t syncs = 0;
};

// Runs `side`, measured.
template <typename Side>
Measured measure(Side&& side) {
    const std::uint64_t syncs = kvbench::syncsSoFar();
    const auto started = Clock::now();
    side();
    return {seconds(started), kvbench::syncsSoFar() - syncs};
}

// The values of one track, as the apply writes them and as the undo puts
// the first ones back.
struct Values {
    std::string title, artist, albumArtist, album, genre, composer;
    int year = 0, number = 0;
};

Values cleanValues(int album, int number) {
    return {"Clean Title " + std::to_string(number), "Clean Artist", "Clean Artist",
            "Clean Album " + std::to_string(album), "Jazz", "Composer", 1959, number};
}

Values userValues(int i) {
    return {"Track " + std::to_string(i), "Artist " + std::to_string(i / 120), "", 
            "Album " + std::to_string(i / 12), "", "", 0, i % 12 + 1};
}

void setFrame(TagLib::ID3v2::Tag* tag, const char* id, const std::string& value) {
    tag->removeFrames(id);
    if (value.empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF16);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag->addFrame(frame);
}

// One bare TagLib write: open, set the values, one save.
bool bareWrite(const std::string& path, const Values& v) {
    TagLib::MPEG::File file(path.c_str());
    if (!file.isValid()) return false;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(TagLib::String(v.title, TagLib::String::UTF8));
    tag->setArtist(TagLib::String(v.artist, TagLib::String::UTF8));
    tag->setAlbum(TagLib::String(v.album, TagLib::String::UTF8));
    tag->setGenre(TagLib::String(v.genre, TagLib::String::UTF8));
    tag->setYear(static_cast<unsigned>(v.year));
    setFrame(tag, "TPE2", v.albumArtist);
    setFrame(tag, "TCOM", v.composer);
    setFrame(tag, "TRCK", v.number > 0 ? std::to_string(v.number) : std::string());
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
}

// The same write made safe as the player makes it: into a copy beside the
// file, read back, then put in the file's place with one rename.
bool bareSafeWrite(const std::string& path, const Values& v) {
    const std::string copy = path + ".kvwrite";
    std::error_code ec;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec || !bareWrite(copy, v)) return false;
    TagLib::MPEG::File back(copy.c_str());
    if (!back.isValid() || back.ID3v2Tag() == nullptr ||
        back.ID3v2Tag()->title() != TagLib::String(v.title, TagLib::String::UTF8))
        return false;
    fs::rename(copy, path, ec);
    return !ec;
}

// The durable reference: the apply's safety without the program around it.
// Undo rows go 20 per transaction into a WAL database with a full sync;
// before each file is saved in place, the bytes its tag occupies are written
// over the start of one journal file (kept open) and synced; after the save
// the file is synced.
class PlainDurableApply {
public:
    PlainDurableApply(const std::string& folder) {
        fs::create_directories(folder);
        journal_ = ::open((folder + "/journal").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ok_ = journal_ >= 0 && sqlite3_open((folder + "/undo.db").c_str(), &db_) == SQLITE_OK &&
              exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL") &&
              exec("CREATE TABLE undo(path TEXT PRIMARY KEY, title TEXT, artist TEXT, "
                   "album TEXT, number INTEGER)") &&
              sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO undo VALUES(?,?,?,?,?)", -1,
                                 &insert_, nullptr) == SQLITE_OK;
    }
    ~PlainDurableApply() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        if (journal_ >= 0) ::close(journal_);
    }

    // Writes `values[i]` into `paths[i]`, storing `undo[i]` first.
    bool run(const std::vector<std::string>& paths, const std::vector<Values>& values,
             const std::vector<Values>& undo) {
        for (size_t group = 0; ok_ && group < paths.size(); group += 20) {
            const size_t end = std::min(paths.size(), group + 20);
            ok_ = exec("BEGIN IMMEDIATE");
            for (size_t i = group; ok_ && i < end; ++i) {
                sqlite3_bind_text(insert_, 1, paths[i].c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert_, 2, undo[i].title.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert_, 3, undo[i].artist.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert_, 4, undo[i].album.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert_, 5, undo[i].number);
                ok_ = sqlite3_step(insert_) == SQLITE_DONE;
                sqlite3_reset(insert_);
            }
            ok_ = ok_ && exec("COMMIT");
            for (size_t i = group; ok_ && i < end; ++i) ok_ = writeOne(paths[i], values[i]);
        }
        return ok_;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    bool writeOne(const std::string& path, const Values& v) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        char header[10];
        bool ok = ::pread(fd, header, sizeof header, 0) == 10 && std::memcmp(header, "ID3", 3) == 0;
        if (ok) {
            const size_t tagSize = 10 + ((header[6] & 0x7F) << 21 | (header[7] & 0x7F) << 14 |
                                         (header[8] & 0x7F) << 7 | (header[9] & 0x7F));
            std::string old(tagSize, '\0');
            ok = ::pread(fd, old.data(), tagSize, 0) == static_cast<ssize_t>(tagSize) &&
                 ::pwrite(journal_, old.data(), tagSize, 0) == static_cast<ssize_t>(tagSize) &&
                 ::fdatasync(journal_) == 0 && bareWrite(path, v) && ::fdatasync(fd) == 0;
        }
        ::close(fd);
        return ok;
    }

    int journal_ = -1;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    bool ok_ = false;
};

// A user's MP3 of about `kb` kB: silent MPEG-1 layer III frames (128 kbit/s,
// 44.1 kHz) under an ID3v2 tag that another program wrote.
bool writeUserFile(const std::string& path, int kb, const Values& values) {
    fs::create_directories(fs::path(path).parent_path());
    std::string frame(417, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x00';
    std::string audio;
    while (audio.size() < static_cast<size_t>(kb) * 1024) audio += frame;
    std::ofstream(path, std::ios::binary).write(audio.data(), static_cast<std::streamsize>(audio.size()));
    return bareWrite(path, values);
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
        if (std::strncmp(argv[i], "--file-kb=", 10) == 0) g_fileKb = std::max(8, std::atoi(argv[i] + 10));
    }
    if (g_apply < 10 || g_tracks < g_apply) {
        std::fprintf(stderr, "need --tracks >= --apply >= 10\n");
        return 2;
    }

    kvtest::CleanupWorld world("8.2.0.23");
    const std::string music = world.home.file("music");
    // Every (tracks / apply)-th track, in albums of ten, has its file.
    const int step = g_tracks / g_apply;
    std::vector<std::string> chosen;
    std::vector<NewTrack> tracks;
    for (int i = 0; i < g_tracks; ++i) {
        const bool applied = i % step == 0 && i / step < g_apply;
        NewTrack track;
        track.location = trackPath(applied ? music : "/music", i);
        const Values values = userValues(i);
        track.name = values.title;
        track.artist = values.artist;
        track.album = values.album;
        track.trackNumber = values.number;
        tracks.push_back(track);
        if (!applied) continue;
        chosen.push_back(track.location);
        if (!writeUserFile(track.location, g_fileKb, values)) {
            std::fprintf(stderr, "cannot write %s\n", track.location.c_str());
            return 1;
        }
    }
    world.home.player().addTracks(tracks);
    world.import();
    world.makeIndex();
    world.preferences["tagComments"] = false;
    // The files as the user has them, to start each side from the same bytes.
    const std::string firstBytes = world.home.file("first-bytes");
    fs::copy(music, firstBytes, fs::copy_options::recursive);
    ::sync();

    juce::String payload = "{\"tracks\": [";
    for (size_t i = 0; i < chosen.size(); ++i)
        payload << (i ? ", " : "") << "{\"trackId\": \"" << chosen[i] << "\", \"fileName\": \""
                << chosen[i] << "\"}";
    payload << "]}";

    // Bare TagLib: the apply's values, then the user's values back.
    bool bareOk = true;
    const Measured bareApply = measure([&] {
        for (int i = 0; i < g_apply; ++i)
            bareOk &= bareWrite(chosen[static_cast<size_t>(i)], cleanValues(i / 10, i % 10 + 1));
    });
    const Measured bareUndo = measure([&] {
        for (int i = 0; i < g_apply; ++i)
            bareOk &= bareWrite(chosen[static_cast<size_t>(i)], userValues(i * step));
    });
    // Each side starts from the user's files on disk, as a user's files
    // are: not from a gigabyte of copies still waiting in the page cache,
    // which the first sync of a file would have to write out.
    const auto restoreFiles = [&] {
        fs::remove_all(music);
        fs::copy(firstBytes, music, fs::copy_options::recursive);
        ::sync();
    };
    restoreFiles();
    const Measured safeApply = measure([&] {
        for (int i = 0; i < g_apply; ++i)
            bareOk &=
                bareSafeWrite(chosen[static_cast<size_t>(i)], cleanValues(i / 10, i % 10 + 1));
    });
    const Measured safeUndo = measure([&] {
        for (int i = 0; i < g_apply; ++i)
            bareOk &= bareSafeWrite(chosen[static_cast<size_t>(i)], userValues(i * step));
    });
    restoreFiles();

    // The durable reference, apply and undo, from the user's files.
    std::vector<Values> clean, user;
    for (int i = 0; i < g_apply; ++i) {
        clean.push_back(cleanValues(i / 10, i % 10 + 1));
        user.push_back(userValues(i * step));
    }
    Measured plainApply, plainUndo;
    {
        PlainDurableApply plain(world.home.file("plain-durable"));
        plainApply = measure([&] { bareOk &= plain.run(chosen, clean, user); });
        plainUndo = measure([&] { bareOk &= plain.run(chosen, user, clean); });
    }
    restoreFiles();

    // The player alone: the program's writer through a library iterator, by
    // persistent id, on a thread of its own as the worker's are.
    Measured playerApply, playerUndo;
    bool playerOk = true;
    std::thread([&] {
        CKivoroClientPlayerPtr player(world.GetConnectedPlayer());
        CKivoroPlayerIteratorPtr iterator(player ? player->CreateLibraryIterator() : nullptr);
        if (!iterator) {
            playerOk = false;
            return;
        }
        const auto writeAll = [&](bool undo) {
            for (int i = 0; i < g_apply; ++i) {
                const Values v = undo ? userValues(i * step) : cleanValues(i / 10, i % 10 + 1);
                CMusicIDTrackResult values;
                values.setValue("TrackTitle", v.title);
                values.setValue("TrackArtist", v.artist);
                values.setValue("AlbumArtist", v.albumArtist);
                values.setValue("AlbumTitle", v.album);
                values.setValue("Genre_2", v.genre);
                values.setValue("Composer", v.composer);
                values.setValue("Year", v.year > 0 ? juce::String(v.year) : juce::String());
                values.setValue("TrackNumber", juce::String(v.number));
                const PersistentId pid =
                    world.itunesTracks().getPersistentId(chosen[static_cast<size_t>(i)]);
                playerOk &= iterator->SetMediaInfo(pid, values, juce::String(), undo);
            }
        };
        playerApply = measure([&] { writeAll(false); });
        playerUndo = measure([&] { writeAll(true); });
    }).join();
    restoreFiles();

    // The worker, once with each setting of the database, each from the
    // user's files and a database imported from the library as it is.
    struct WorkerRun {
        const char* name;
        SQLiteDB::Durability durability;
        Measured apply, undo;
        bool ok = false;
        size_t saved = 0, reverted = 0;
    };
    WorkerRun runs[] = {{"durable", SQLiteDB::Durability::kDurable},
                        {"unsynced", SQLiteDB::Durability::kUnsynced}};
    for (WorkerRun& r : runs) {
        world.db = std::make_unique<SQLiteDB>(
            juce::String(world.home.file(std::string("data-") + r.name + "/CleanupDB")),
            r.durability);
        world.import();
        world.clearMessages();
        KivoroControllerMusicID controller(world);
        matchAlbums(controller, world, chosen);
        bool applied = false, undone = false;
        r.apply = measure([&] {
            controller.m_ApplyWorker->addApplyRequest(payload);
            applied = kvtest::waitIdle(*controller.m_ApplyWorker);
        });
        r.undo = measure([&] {
            controller.m_ApplyWorker->addUndoRequest(payload);
            undone = kvtest::waitIdle(*controller.m_ApplyWorker);
        });
        r.ok = applied && undone;
        r.saved = world.messages("tracksSaved").size();
        r.reverted = world.messages("remove").size() - static_cast<size_t>(2 * (g_apply / 10));
        restoreFiles();
    }

    std::printf("%d of %d tracks, player with persistent ids, MP3 files of %d kB\n", g_apply,
                g_tracks, g_fileKb);
    // One row: tracks per second, milliseconds per track, the ratio to bare
    // TagLib and to the durable reference (time of the reference / time of
    // the row), and syncs per track.
    const auto row = [](const std::string& name, const Measured& side, const Measured& bare,
                        const Measured& durable) {
        const double time = side.seconds;
        std::printf("%-30s %10.1f %8.3f %8.2f %10.2f %11.2f\n", name.c_str(), g_apply / time,
                    1000.0 * time / g_apply, bare.seconds / time, durable.seconds / time,
                    static_cast<double>(side.syncs) / g_apply);
    };
    std::printf("%-30s %10s %8s %8s %10s %11s\n", "", "tracks/s", "ms/track", "vs bare",
                "vs durable", "syncs/track");
    row("bare TagLib apply", bareApply, bareApply, plainApply);
    row("bare TagLib, copy + replace", safeApply, bareApply, plainApply);
    row("durable reference apply", plainApply, bareApply, plainApply);
    row("player writes", playerApply, bareApply, plainApply);
    for (const WorkerRun& r : runs)
        row(std::string("apply (worker), ") + r.name, r.apply, bareApply, plainApply);
    row("bare TagLib undo", bareUndo, bareUndo, plainUndo);
    row("bare TagLib, copy + replace", safeUndo, bareUndo, plainUndo);
    row("durable reference undo", plainUndo, bareUndo, plainUndo);
    row("player writes back", playerUndo, bareUndo, plainUndo);
    for (const WorkerRun& r : runs)
        row(std::string("undo (worker), ") + r.name, r.undo, bareUndo, plainUndo);
    std::printf("goal: apply (worker), durable at 0.6 or more of the durable reference; "
                "ms/track flat from --apply=1000 to --apply=20000\n");
    bool workerOk = true;
    for (const WorkerRun& r : runs) {
        std::printf("checks (%s): apply and undo %s (%zu saved, %zu reverted)\n", r.name,
                    r.ok ? "ok" : "TIMED OUT", r.saved, r.reverted);
        workerOk = workerOk && r.ok;
    }
    std::printf("checks: bare %s, player %s\n", bareOk ? "ok" : "FAILED", playerOk ? "ok" : "FAILED");
    return bareOk && playerOk && workerOk ? 0 : 1;
}
