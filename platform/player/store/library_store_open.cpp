// Opening the player's library store: a new one is built from the folder's
// library file under a name of its own and put in place only whole (no
// opening ever sees a store half built); one SQLite finds damaged is kept
// aside and built again. An opening alone with the store first reads the
// store's files itself: damage SQLite would not see, and a log that is not
// the store's own or held more than SQLite takes.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "platform/player/durable_file.h"
#include "platform/player/file_lock.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_journal_entry.h"
#include "platform/player/plist.h"
#include "platform/player/store/checked_pages.h"
#include "platform/player/store/legacy_change_logs.h"
#include "platform/player/store/library_store.h"
#include "platform/player/store/library_store_schema.h"
#include "platform/player/store/write_ahead_log.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildingInfix = ".building-";
std::string storePath(const std::string& folder) {
    return (fs::path(folder) / kLibraryStoreName).string();
}

// Every opening holds this file shared while its store is open (a file of
// its own beside the store: SQLite's locks on the store itself are not to be
// touched); one that finds the store damaged keeps it aside, and one reads
// the store's files before SQLite does, only while it holds the file alone.
// The file opened, not yet locked; -1 where a read-only folder has none
// (whatever would set the store aside there cannot write the folder).
int openStoreHold(const std::string& folder) {
    const std::string path = (fs::path(folder) / "Player Library.lock").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only folder
}

std::string sqliteError(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

constexpr const char* kSqliteSuffixes[] = {"-wal", "-shm", "-journal"};

// Builds left by openings that ended during a build, with SQLite's files of
// them.
void removeLeftoverBuilds(const std::string& folder) {
    const std::string prefix = std::string(kLibraryStoreName) + kBuildingInfix;
    std::error_code ec;
    std::set<std::string> builds;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        for (const char* suffix : kSqliteSuffixes) {
            const std::string tail(suffix);
            if (name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                name.resize(name.size() - tail.size());
        }
        builds.insert((fs::path(folder) / name).string());
    }
    for (const std::string& build : builds) {
        const int fd = ::open(build.c_str(), O_RDONLY | O_CLOEXEC);
        // A build under way holds its file (one that cannot be told is left).
        if (fd >= 0 && lockFile(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        ::unlink(build.c_str());
        for (const char* suffix : kSqliteSuffixes) ::unlink((build + suffix).c_str());
        if (fd >= 0) ::close(fd);
    }
}

// Sets the store's log aside under `aside`: its index first (a kill
// between the two leaves the log, which the next opening judges again,
// never an index of a log that is gone). False when the log stays.
bool setLogAside(const std::string& path, const std::string& aside) {
    ::unlink((path + "-shm").c_str());
    killPointAfter("LibraryStore::logAsideBegun");
    return std::rename((path + "-wal").c_str(), aside.c_str()) == 0;
}

// SQLite's files of a store that is no longer there (its store moved away by
// hand): a new store at that name must not take them for its own. The name
// the log is kept under; empty when there was none. A store there now (put
// in place by another opening's build meanwhile) keeps its files.
std::string setOrphansAside(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return std::string();
    const std::string aside = asideName(path + "-wal", "orphaned");
    if (fs::exists(path + "-wal", ec) && setLogAside(path, aside)) return aside;
    ::unlink((path + "-shm").c_str());
    return std::string();
}

// ---- the store's files as they are before SQLite reads them

// Up to `limit` bytes of the file at `path` (all of it by default); false
// when there is no such file.
bool readFileBytes(const std::string& path, std::string* bytes,
                   std::size_t limit = static_cast<std::size_t>(-1)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        bytes->resize(std::min(limit, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0))));
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n =
            ::pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    ::close(fd);
    return true;
}

const unsigned char* asBytes(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::uint32_t headerNumber(const std::string& header, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(header[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(header[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(header[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(header[at + 3]));
}

// Damage of the store's own file that SQLite does not take for damage: a
// header it refuses as another format ("unsupported file format") or would
// read with another layout of pages, and a file that is not a whole number
// of pages (cut in the middle of one, whose rest SQLite reads as zeros).
// Empty when there is none (an empty file is told by the store's check).
std::string storeFileDamage(const std::string& path) {
    std::string header;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size == 0 || !readFileBytes(path, &header, 100)) return std::string();
    if (header.size() < 100) return "its file is cut short within its header";
    if (header.compare(0, 16, std::string("SQLite format 3") + '\0') != 0)
        return "its header is not a SQLite database's";
    const auto byteAt = [&header](std::size_t at) {
        return static_cast<unsigned char>(header[at]);
    };
    std::uint32_t pageSize = (std::uint32_t(byteAt(16)) << 8) | byteAt(17);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 ||
        pageSize - byteAt(20) < 480)
        return "its header names no page size SQLite knows";
    const auto known = [](unsigned char version) { return version == 1 || version == 2; };
    if (!known(byteAt(18)) || !known(byteAt(19)) || byteAt(21) != 64 || byteAt(22) != 32 ||
        byteAt(23) != 32 || headerNumber(header, 44) > 4 || headerNumber(header, 56) > 3)
        return "its header is damaged (SQLite would take it for another file format)";
    if (size % pageSize != 0) return "its file is cut short in the middle of a page";
    return std::string();
}

// A log kept aside beside the store (by an opening that ended before it
// said so) whose salts are `salts`; empty when there is none.
std::string logKeptAsideWithSalts(const std::string& path, const std::string& salts) {
    const fs::path store(path);
    const std::string prefix = store.stem().string() + " (";
    const std::string ending = store.extension().string() + "-wal";
    std::error_code ec;
    for (fs::directory_iterator it(store.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + ending.size() ||
            name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        std::string header;
        if (readFileBytes(it->path().string(), &header, 32) && header.size() == 32 &&
            header.compare(16, 8, salts) == 0)
            return it->path().string();
    }
    return std::string();
}

// The store's log, read while no other opening has the store open (SQLite
// replays it at the first connection): one whose commits do not follow on
// from the store's file is kept aside whole; one that held commits SQLite
// cannot take, or that lost frames the index of the last opening took, is
// kept aside as found and cut to the part SQLite takes. The index goes with
// any of them (it indexes the log as it was).
void checkStoreLog(const std::string& path, StoreOpenReport* report) {
    const std::string logPath = path + "-wal", indexPath = path + "-shm";
    std::string logBytes, indexBytes, page1;
    const bool logThere = readFileBytes(logPath, &logBytes);
    readFileBytes(indexPath, &indexBytes, 100);
    const std::optional<WriteAheadIndex> index =
        readWriteAheadIndex(asBytes(indexBytes), indexBytes.size());
    if (!logThere) {
        // An index alone says what its log held: nothing lost where every
        // frame was checkpointed into the store's file, or where the log is
        // kept aside (an opening setting it aside ended before it said so).
        if (!index) return;
        if (index->lastFrame > index->checkpointed) {
            const std::string kept = logKeptAsideWithSalts(path, index->salts);
            if (!kept.empty())
                report->logFoundAside = kept;
            else
                report->logDamage =
                    "its write-ahead log is gone, with changes not yet in the store's file";
        }
        ::unlink(indexPath.c_str());
        return;
    }
    const WriteAheadLog log = readWriteAheadLog(asBytes(logBytes), logBytes.size());
    if (readFileBytes(path, &page1, 100) && page1.size() == 100 && log.takenFrames > 0) {
        // Marks are counted one a commit, and a log starts on a store's file
        // holding every commit before it.
        const std::uint32_t mark = storeMarkOf(asBytes(page1));
        const auto after = [](std::uint32_t a, std::uint32_t b) {
            return static_cast<std::int32_t>(a - b) > 0;
        };
        std::string why;
        if (log.firstMark && after(*log.firstMark - 1, mark))
            why = "it follows on from a later state of the store than its file holds";
        else if (log.lastMark && after(mark, *log.lastMark))
            why = "the store's file holds a later state than the log reaches";
        if (!why.empty()) {
            const std::string aside = asideName(logPath, "log not its own");
            if (setLogAside(path, aside)) {
                syncFolderOf(path);
                report->logNotItsOwn = why;
                report->logKeptAs = aside;
            }
            return;
        }
    }
    const bool indexTookMore = index && index->lastFrame > log.takenFrames &&
                               (!log.headerSound || index->salts == log.salts);
    if (log.lostCommits == 0 && !indexTookMore) return;
    const std::string aside = asideName(logPath, "damaged log");
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool kept =
        fd >= 0 && writeAll(fd, logBytes.data(), logBytes.size(), 0) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!kept) {
        ::unlink(aside.c_str());
        return;  // SQLite takes the sound part all the same; nothing is lost here
    }
    if (::truncate(logPath.c_str(), static_cast<off_t>(log.takenBytes)) == 0) syncFile(logPath);
    ::unlink(indexPath.c_str());
    syncFolderOf(path);
    report->logDamage =
        log.lostCommits > 0
            ? "its write-ahead log is damaged: " + std::to_string(log.lostCommits) +
                  (log.lostCommits == 1 ? " commit" : " commits") + " in it cannot be taken in"
            : "its write-ahead log is cut short: changes an earlier opening had made are not in it";
    report->logKeptAs = aside;
}

// The store's files read before SQLite reads them, while no other opening
// has the store open (a file opened and closed here would let go of
// SQLite's locks of another opening of this process): the damage of the
// store's own file, when there is; otherwise its log is checked, where its
// folder can be written (a log can be kept aside).
std::string checkFilesWhenAlone(const std::string& folder, StoreOpenReport* report) {
    const int hold = openStoreHold(folder);
    if (hold < 0) return std::string();
    std::string damage;
    // Not alone where that cannot be told either.
    if (lockFile(hold, LOCK_EX | LOCK_NB) == 0) {
        const std::string path = storePath(folder);
        damage = storeFileDamage(path);
        if (damage.empty() && ::access(folder.c_str(), W_OK) == 0) checkStoreLog(path, report);
    }
    ::close(hold);
    return damage;
}

enum class Check { kSound, kDamaged, kFailed };

bool isDamageCode(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || code == SQLITE_IOERR_SHORT_READ;
}

// Whether the store at `db` is whole: its tables there, its layout one this
// player knows, and SQLite's own check of every page sound.
Check checkStore(sqlite3* db, std::string* why) {
    const auto failed = [&](const char* what) {
        *why = std::string(what) + ": " + sqliteError(db);
        return isDamageCode(sqlite3_extended_errcode(db)) ? Check::kDamaged : Check::kFailed;
    };
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('library', 'tracks', 'artwork', 'playlists', 'playlist_items', "
                           "'media_writes')",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return failed("cannot read its tables");
    const int step = sqlite3_step(stmt);
    const int tables = step == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (step != SQLITE_ROW) return failed("cannot read its tables");
    if (tables == 0) {
        *why = "it is empty";
        return Check::kDamaged;
    }
    if (tables != 6) {
        *why = "some of its tables are missing";
        return Check::kDamaged;
    }
    if (sqlite3_prepare_v2(db, "SELECT value FROM library WHERE key = 'schema'", -1, &stmt,
                           nullptr) != SQLITE_OK)
        return failed("cannot read its layout");
    const int schemaStep = sqlite3_step(stmt);
    const int schema = schemaStep == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (schemaStep != SQLITE_ROW && schemaStep != SQLITE_DONE)
        return failed("cannot read its layout");
    if (schema == 0) {
        *why = "it does not say its layout";
        return Check::kDamaged;
    }
    if (schema > kStoreSchema) {
        *why =
            "it was made by a later version of the player (layout " + std::to_string(schema) + ")";
        return Check::kFailed;
    }
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK)
        return failed("cannot check it");
    std::string problems;
    int checkStep;
    while ((checkStep = sqlite3_step(stmt)) == SQLITE_ROW) {
        const char* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (line != nullptr && std::strcmp(line, "ok") != 0 && problems.size() < 300)
            problems += (problems.empty() ? "" : "; ") + std::string(line);
    }
    sqlite3_finalize(stmt);
    if (checkStep != SQLITE_DONE) return failed("cannot check it");
    if (!problems.empty()) {
        *why = "SQLite finds it damaged: " + problems;
        return Check::kDamaged;
    }
    return Check::kSound;
}

// A store closed cleanly (no log beside it) in a folder that cannot be
// written, opened as a file nothing changes: a store in write-ahead-log
// mode needs its index file beside it otherwise, which the folder cannot
// take. Writes are refused as read only.
sqlite3* connectUnchanging(const std::string& path, std::string* error) {
    std::error_code ec;
    if (fs::exists(path + "-wal", ec) || ::access(fs::path(path).parent_path().c_str(), W_OK) == 0)
        return nullptr;
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        checkedPagesVfs()) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) ==
            SQLITE_OK)
        return db;
    *error = "cannot open the library store " + path + " read only: " + sqliteError(db);
    sqlite3_close(db);
    return nullptr;
}

// Damage that SQLite's check of the store passes: a page that holds data
// read cut short, or as zeros. The check reads every page that holds data,
// and the pages that list the free ones, which SQLite clears when it frees
// them; which pages hold data SQLite's page listing (dbstat) says. (SQLite
// fills the last page of a long value with most of a page of it: only a
// value that ends in thousands of zero bytes, which the store never holds,
// reads as a page of zeros.)
Check checkPageReads(sqlite3* db, std::string* why) {
    const PageReadFaults faults = pageReadFaults(db);
    if (faults.cutShort > 0) {
        *why = "a page of it that holds data is cut short";
        return Check::kDamaged;
    }
    if (faults.zeroed.empty()) return Check::kSound;
    std::string pages;
    for (const std::uint32_t page : faults.zeroed)
        pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    const std::string sql = "SELECT COUNT(*) FROM dbstat WHERE pageno IN (" + pages + ")";
    sqlite3_stmt* stmt = nullptr;
    int holdingData = 1;  // where SQLite cannot list its pages, every page read holds data
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        holdingData = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    if (holdingData == 0) return Check::kSound;
    *why = "a page of it that holds data reads as zeros";
    return Check::kDamaged;
}

// Every check of the store, in one read transaction: SQLite's check and the
// page listing that judges the pages it read see one state of the store,
// which another opening's commit or checkpoint meanwhile does not change
// (a free page of zeros it takes for data is free in that state). The
// pages are read afresh in it: none from SQLite's cache of an earlier
// state, and no fault of an earlier read counts.
Check checkInOneRead(sqlite3* db, std::string* why) {
    sqlite3_db_release_memory(db);
    forgetPageReadFaults(db);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *why = "cannot read it: " + sqliteError(db);
        return Check::kFailed;
    }
    Check check = checkStore(db, why);
    if (check == Check::kSound) killPointAfter("LibraryStore::storeChecked");
    if (check == Check::kSound) check = checkPageReads(db, why);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return check;
}

// The store's connection: read and write where it may, else read only (a
// read-only library folder still shows its library).
sqlite3* connect(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
        const bool opened =
            sqlite3_open_v2(path.c_str(), &db, flags, checkedPagesVfs()) == SQLITE_OK;
        // Another opening's checkpoint or recovery after a kill holds the
        // store a moment: wait for it, as for a commit.
        if (opened) sqlite3_busy_timeout(db, static_cast<int>(kStoreBusyWait.count()));
        if (opened && sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr,
                                   nullptr) == SQLITE_OK)
            break;
        const int code = sqlite3_extended_errcode(db);
        *error = "cannot open the library store " + path + ": " + sqliteError(db);
        // A store that is no database is damaged, whichever way it opens;
        // only a store that may not be written opens read only.
        const int primary = code & 0xFF;
        const bool tryReadOnly =
            primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
        if (isDamageCode(code)) break;
        sqlite3_close(db);
        db = nullptr;
        if (!tryReadOnly) break;
    }
    if (db == nullptr) db = connectUnchanging(path, error);
    if (db == nullptr) return nullptr;
    sqlite3_extended_result_codes(db, 1);
    // A store found damaged is kept as it was found: its close must not
    // write the log into it (the store's sound opening turns this back).
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return db;
}

}  // namespace

// The connection reads the store's file alone, and another opening wrote
// the store since: its log is there (SQLite reads the store through it
// now), or its file is not the one opened (another program's checkpoint or
// copy). Opened again where no read is under way (a statement stepping, a
// transaction open), else at a later read; one that cannot be opened now
// leaves the connection as it is.
void LibraryStore::followChanges() {
    if (!unchanging_) return;
    const std::string path = storePath(folder_);
    const FileIdentity file = identityOf(path);
    std::error_code ec;
    if (!fs::exists(path + "-wal", ec) && file == unchangingAs_) return;
    if (!sqlite3_get_autocommit(db_)) return;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db_, stmt))
        if (sqlite3_stmt_busy(stmt)) return;
    std::string error;
    sqlite3* fresh = connect(path, &error);
    if (fresh == nullptr) return;
    sqlite3_db_config(fresh, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    replaceConnection(fresh, file);
}

// The notes of media file writes that a store found damaged still gives
// (their pages may be sound): its torn tags are mended from them once they
// are in the new store. And its history, which the new store goes on with:
// its generation and the library's persistent id (0 where they do not
// read). Closes `db`.
std::vector<MediaWriteIntent> LibraryStore::notesOfDamagedStore(const std::string& folder,
                                                                sqlite3* db,
                                                                StoreHistory* history) {
    LibraryStore damaged(folder, db);
    const std::int64_t read = damaged.generation();
    history->generation = read > 0 && read < (std::int64_t(1) << 48) ? read : 0;
    history->libraryPersistentId = damaged.libraryPersistentId();
    return damaged.mediaWrites();
}

// Builds a new store of `folder` from its library file in a file of its own,
// and puts it in place unless another opening did first. `afterDamage`: a
// library file that cannot be read is kept aside and the library starts
// empty (the store it came from is gone); otherwise it fails the opening.
bool LibraryStore::build(const std::string& folder, bool afterDamage, StoreHistory history,
                         StoreOpenReport* report, std::string* error) {
    LibraryModel model;
    std::string why;
    const FileIdentity builtFrom = identityOf((fs::path(folder) / kLibraryFileName).string());
    if (!model.load(folder, &why)) {
        if (!afterDamage) {
            *error = why;
            return false;
        }
        const std::string xml = model.xmlPath();
        // The library stays itself where the damaged store no longer says
        // which it is: a backup of its library file is then taken in.
        std::string text;
        if (history.libraryPersistentId == 0 && readFileBytes(xml, &text))
            history.libraryPersistentId = libraryPersistentIdOfHead(text);
        const std::string aside = asideName(xml, "unreadable");
        if (std::rename(xml.c_str(), aside.c_str()) != 0 || !model.load(folder, &why)) {
            *error = "the library store was damaged and the library file " + xml +
                     " cannot be read (" + why + ") nor kept aside";
            return false;
        }
        report->libraryFileDamage = why;
        report->libraryFileKeptAs = aside;
    }
    const std::vector<std::string> earlierLogs = foldLegacyChangeLogs(&model, &report->earlierLogs);
    const std::string path = storePath(folder);
    std::string temporary = path + kBuildingInfix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make the library store in " + folder + ": " + std::strerror(errno);
        report->systemError = errno;
        return false;
    }
    const auto dropTemporary = [&] {
        ::unlink(temporary.c_str());
        for (const char* suffix : kSqliteSuffixes) ::unlink((temporary + suffix).c_str());
        ::close(fd);
    };
    // A build under way is not a leftover: another opening would remove it.
    if (const int failed = lockFile(fd, LOCK_EX)) {
        *error = "cannot make the library store in " + folder +
                 ": its new file cannot be locked (" + std::strerror(failed) + ")";
        report->systemError = failed;
        dropTemporary();
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, checkedPagesVfs()) !=
        SQLITE_OK) {
        *error = "cannot make the library store " + temporary + ": " + sqliteError(db);
        sqlite3_close(db);
        dropTemporary();
        return false;
    }
    bool built = false;
    {
        // Filled under a rollback journal, so that the store is whole in its
        // one file at the commit (no log left to take in at the close), then
        // turned to the write-ahead log its openings use.
        LibraryStore store(folder, db);
        // The mark first, on its own (started at random).
        built = store.startMarks() && store.beginWrite(Durability::kSynced) &&
                store.exec(kStoreTables) && store.fill(model) &&
                (history.libraryPersistentId == 0 ||
                 store.setMeta(kMetaLibraryPersistentId,
                               static_cast<std::int64_t>(history.libraryPersistentId))) &&
                store.rememberBuiltFrom(model, builtFrom, history.generation, report) &&
                store.commit() && store.exec("PRAGMA journal_mode = WAL");
        if (!built) {
            *error = "cannot make the library store: " + store.lastError().text;
            report->systemError = store.lastError().systemError;
        }
    }
    if (!built || ::fsync(fd) != 0) {
        if (built) *error = "cannot make the library store: " + std::string(std::strerror(errno));
        dropTemporary();
        return false;
    }
    // Builds put their stores in place one at a time, so that a log found
    // where no store is cannot be one another build's store has begun.
    const int folderLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folderLocked = folderLock >= 0 ? lockFile(folderLock, LOCK_EX) : errno;
    if (folderLocked != 0) {
        if (folderLock >= 0) ::close(folderLock);
        dropTemporary();
        *error = "cannot put the library store in place: its folder cannot be locked (" +
                 std::string(std::strerror(folderLocked)) + ")";
        report->systemError = folderLocked;
        return false;
    }
    report->orphanedLogKeptAs = setOrphansAside(path);
    bool placed =
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    int code = errno;
    // A file system that takes no flags with a rename (exFAT through FUSE):
    // under the folder's lock no other build puts a store in place between
    // the look and the rename.
    if (!placed && code == EINVAL && folderLock >= 0) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            code = EEXIST;
        } else {
            placed = std::rename(temporary.c_str(), path.c_str()) == 0;
            code = errno;
        }
    }
    if (folderLock >= 0) ::close(folderLock);
    if (!placed) {
        dropTemporary();
        if (code == EEXIST) return true;  // another opening made it first
        *error = "cannot put the library store in place: " + std::string(std::strerror(code));
        return false;
    }
    ::close(fd);
    syncFolderOf(path);
    removeLegacyChangeLogs(earlierLogs);
    report->tookEarlierLogs = !earlierLogs.empty();
    report->created = true;
    report->fromLibraryFile = fs::exists(model.xmlPath());
    return true;
}

// The model's library into this new store (in its open transaction).
bool LibraryStore::fill(LibraryModel& model) {
    std::int32_t highest = 0;
    for (const StoredTrack& track : model.tracks()) highest = std::max(highest, track.trackId);
    for (const StoredPlaylist& playlist : model.playlists())
        highest = std::max(highest, playlist.playlistId);
    if (!setMeta(kMetaSchema, kStoreSchema) ||
        !setMeta(kMetaLibraryPersistentId,
                 static_cast<std::int64_t>(model.libraryPersistentId())) ||
        !setMeta(kMetaNextId, static_cast<std::int64_t>(highest) + 1) ||
        !setMeta(kMetaVersion,
                 model.versionText.empty() ? kNewLibraryVersion : model.versionText) ||
        !setMeta(kMetaRootKeys, renderPlistEntries(model.rootKeys())) ||
        !setMeta(kMetaGeneration, 1) || !setMeta(kMetaExportedGeneration, -1))
        return false;
    // Tracks in the master playlist's order, which lists every one.
    std::unordered_set<std::int32_t> added;
    std::int32_t position = 0;
    for (const std::int32_t id : model.master().items) {
        StoredTrack* track = model.trackById(id);
        if (track == nullptr || !added.insert(id).second) continue;
        StoredTrack copy = *track;
        copy.other.erase(kLegacyChangeTimeKey);  // an earlier player's, for its logs
        // An older player's file track without a title shows its file's name.
        if (!copy.name && copy.kind == 1 && !copy.location.empty()) {
            copy.name = fs::path(copy.location).stem().string();
            copy.nameFromFile = true;
        }
        if (!insertTrack(&copy, ++position)) return false;
    }
    position = 0;
    for (StoredPlaylist& playlist : model.playlists()) {
        StoredPlaylist copy = playlist;
        if (!insertPlaylist(&copy, ++position)) return false;
    }
    return true;
}

std::unique_ptr<LibraryStore> LibraryStore::attach(const std::string& folder, std::string* error) {
    sqlite3* db = connect(storePath(folder), error);
    if (db == nullptr) return nullptr;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return std::unique_ptr<LibraryStore>(new LibraryStore(folder, db));
}

std::unique_ptr<LibraryStore> LibraryStore::open(const std::string& folder, StoreOpenReport* report,
                                                 std::string* error) {
    StoreOpenReport ignoredReport;
    std::string ignoredError;
    if (report == nullptr) report = &ignoredReport;
    if (error == nullptr) error = &ignoredError;
    std::error_code ec;
    fs::create_directories(folder, ec);
    removeLeftoverBuilds(folder);
    const std::string path = storePath(folder);
    bool afterDamage = false;
    std::vector<MediaWriteIntent> carried;  // notes read from a damaged store
    StoreHistory damagedHistory;            // ... and its history
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!fs::exists(path, ec)) {
            if (!build(folder, afterDamage, damagedHistory, report, error)) return nullptr;
            continue;
        }
        const std::string fileDamage = checkFilesWhenAlone(folder, report);
        // Held shared while the store is open: one that is found damaged is
        // kept aside only when no other opening has it open. Unheld, this
        // opening would be unseen by the others, which could set the store
        // or its log aside under it: refused.
        const int hold = openStoreHold(folder);
        if (const int failed = hold >= 0 ? lockFile(hold, LOCK_SH) : 0) {
            ::close(hold);
            *error = "cannot open the library store " + path +
                     ": it cannot be held against the library's other openings (" +
                     std::strerror(failed) + "), and unheld it could be set aside under this one";
            report->systemError = failed;
            return nullptr;
        }
        if (!fs::exists(path, ec)) {  // kept aside meanwhile
            if (hold >= 0) ::close(hold);
            continue;
        }
        std::string why = fileDamage, connectError;
        Check check = why.empty() ? Check::kFailed : Check::kDamaged;
        sqlite3* db = connect(path, check == Check::kDamaged ? &connectError : &why);
        if (db != nullptr && check != Check::kDamaged) check = checkInOneRead(db, &why);
        if (check == Check::kSound) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
            std::unique_ptr<LibraryStore> store(new LibraryStore(folder, db));
            store->holdFd_ = hold;
            if (!carried.empty() && store->carryMediaWrites(carried))
                report->carriedMediaWrites = static_cast<int>(carried.size());
            store->takeInNewerLibraryFile(report);
            return store;
        }
        if (check == Check::kDamaged && db != nullptr)
            carried = notesOfDamagedStore(folder, db, &damagedHistory);  // closes it
        else
            sqlite3_close(db);
        if (check == Check::kFailed) {
            if (hold >= 0) ::close(hold);
            *error = db == nullptr ? why : "cannot open the library store " + path + ": " + why;
            return nullptr;
        }
        const int alone = hold >= 0 ? lockFile(hold, LOCK_EX | LOCK_NB) : EWOULDBLOCK;
        if (alone != 0) {
            if (hold >= 0) ::close(hold);
            *error = "the library store " + path + " is damaged (" + why + "), and " +
                     (alone == EWOULDBLOCK
                          ? std::string("another opening of the library has it open")
                          : "whether another opening has it open cannot be told (" +
                                std::string(std::strerror(alone)) + "): it is not kept aside");
            return nullptr;
        }
        // The store first, then its log (its index before it): a kill
        // between the two leaves the log where no store is, which the next
        // build keeps aside as orphaned and names.
        const std::string aside = asideName(path, "damaged");
        const bool keptAside = std::rename(path.c_str(), aside.c_str()) == 0;
        const int renameError = errno;
        if (keptAside) {
            if (fs::exists(path + "-wal", ec)) setLogAside(path, aside + "-wal");
            ::unlink((path + "-shm").c_str());
        }
        syncFolderOf(path);
        ::close(hold);
        if (!keptAside) {
            *error = "the library store " + path + " is damaged (" + why +
                     ") and cannot be kept aside: " + std::strerror(renameError);
            return nullptr;
        }
        report->damage = why;
        report->keptAs = aside;
        afterDamage = true;
    }
    *error = "cannot open the library store " + path + ": it keeps changing";
    return nullptr;
}

}  // namespace kv::player
