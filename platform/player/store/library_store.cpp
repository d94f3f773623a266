/*
 * Keeps the player's library (tracks, playlists, their artwork, library values and noted
 * media-file writes) in an SQLite database reached through one connection. Fixed SQL is prepared
 * once and found again by the address of its text (statement), and each use is reset by Use.
 * Failures go through fail(), which fills error_ and returns false so calls chain with ||. Every
 * change runs in write(): BEGIN IMMEDIATE, user_version counted up, the body, then the generation
 * counter and a random mark renewed when the export sees the change, then COMMIT, with rollback
 * keeping the first error. Reads of many rows prepare statements of their own so their callbacks
 * may read the store meanwhile.
 */
#include "platform/player/store/library_store.h"

#include <sqlite3.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/player/store/library_store_schema.h"
#include "platform/player/plist.h"
#include "platform/player/store/store_opening_notes.h"

namespace kv::player {

namespace fs = std::filesystem;

// Name of the store file inside folder_; the constructor joins the two to find the file of an
// immutable opening.
const char* const kLibraryStoreName = "Player Library.sqlite";
const char* const kNewLibraryVersion = "8.2.0.23";

// A prepared statement, kept for the connection's life and reset after each
// use (Use).
class LibraryStore::Statement {
public:
    // `key`: the literal a fixed statement is found by (null for one made
    // from a text of the moment).
    Statement(sqlite3* db, const char* key, const std::string& sql) : key_(key) {
        // Persistent preparation marks the statement as kept and reused. On failure stmt_ stays
        // null, and every Use of it binds nothing and steps to SQLITE_MISUSE.
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const char* key() const { return key_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    // Compared by address in statement(), so a key must be a literal or a string that lives as
    // long as the connection, like the function-local static texts further down.
    const char* key_;
    sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// One use of a statement: bound, stepped, and reset when it goes.
class Use {
public:
    // A null statement is allowed: every bind does nothing and step() answers SQLITE_MISUSE, so a
    // failed prepare surfaces as a failed step.
    explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // Reset lets the statement run again from its start. Clearing the bindings makes every
    // parameter not bound at the next use NULL, which insertTrack and insertMediaWrite count on
    // for values they skip.
    ~Use() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Use& bind(int i, std::int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Use& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may be a temporary that is
        // gone before step().
        if (stmt_)
            sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty optional is stored as SQL NULL, not as an empty string.
    Use& bind(int i, const std::optional<std::string>& v) {
        if (!stmt_) return *this;
        if (v)
            bind(i, *v);
        else
            sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

// Unsigned ids go into the signed 64-bit column by reinterpreting the bits: 2^63 is stored as
// -2^63 and asId turns it back, so the round trip loses nothing.
std::int64_t asStored(std::uint64_t id) {
    return static_cast<std::int64_t>(id);
}
std::uint64_t asId(std::int64_t stored) {
    return static_cast<std::uint64_t>(stored);
}

// NULL reads as nullopt. The length comes from column_bytes rather than a search for a terminator,
// so text holding NUL bytes is kept whole.
std::optional<std::string> textColumn(sqlite3_stmt* row, int i) {
    const unsigned char* text = sqlite3_column_text(row, i);
    if (text == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(row, i)));
}

// NULL and empty text read the same here.
std::string plainText(sqlite3_stmt* row, int i) {
    return textColumn(row, i).value_or("");
}

// Values are narrowed to 32 bits; the store's integer columns read through this are expected to
// fit.
std::int32_t intColumn(sqlite3_stmt* row, int i) {
    return static_cast<std::int32_t>(sqlite3_column_int64(row, i));
}

// Mixes a 64-bit value into a well-spread one. Used for persistent ids, the starting user_version
// and the fallback generation mark.
std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The result is always a dictionary, empty when the text does not parse.
Plist keysOf(const std::string& text) {
    Plist keys;
    std::string ignored;
    // A value that does not read is dropped from what the player shows,
    // never from the store (it is only read here).
    if (!parsePlistEntries(text, &keys, &ignored)) keys = Plist::makeDict();
    return keys;
}

// One line per image, staged path and final path split by a tab: {("a","b")} gives "a\tb\n".
// stagedImages reads it back.
std::string stagedText(const std::vector<std::pair<std::string, std::string>>& images) {
    std::string out;
    for (const auto& [staged, final] : images) out += staged + '\t' + final + '\n';
    return out;
}

// Splits at each newline and at the first tab of a line. A line without a tab is skipped, and a
// last line with no newline is still read: "a\tb\nc" gives only ("a","b").
std::vector<std::pair<std::string, std::string>> stagedImages(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> images;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            images.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        at = end + 1;
    }
    return images;
}

// The columns of a track, in the order readTrackRow reads them.
constexpr const char* kTrackColumns =
    "track_id, persistent_id, kind, location, name, name_from_file, artist, album_artist, album, "
    "genre, composer, comment, year, track_number, track_count, disc_number, disc_count, "
    "bit_rate, file_identity, other, file_name_was_title";

}  // namespace

// ---------------------------------------------------------------- connection

namespace {

// True when the main database was opened with the URI parameter immutable set.
bool isUnchanging(sqlite3* db) {
    const char* name = sqlite3_db_filename(db, "main");
    return name != nullptr && sqlite3_uri_boolean(name, "immutable", 0) != 0;
}

}  // namespace

// A connection given up for a newer one, with the statements prepared on it.
struct LibraryStore::Retired {
    // The connection closed last in the destructor, after every statement prepared on it.
    sqlite3* db = nullptr;
    std::vector<std::unique_ptr<Statement>> statements;
    std::unique_ptr<Statement> unprepared;
    std::unordered_map<std::uint32_t, std::unique_ptr<Statement>> updates;
    // Statements are finalized before sqlite3_close, because a connection with statements still
    // prepared is not closed.
    ~Retired() {
        statements.clear();
        unprepared.reset();
        updates.clear();
        sqlite3_close(db);
    }
};

LibraryStore::LibraryStore(std::string folder, sqlite3* db) : folder_(std::move(folder)), db_(db) {
    // Persistent ids are drawn from a sequence of this connection's own, so
    // that two openings do not try the same ones (the store refuses a
    // repeat in any case).
    idSequence_ = splitMix(static_cast<std::uint64_t>(::getpid()) ^
                           static_cast<std::uint64_t>(std::time(nullptr)) ^
                           reinterpret_cast<std::uintptr_t>(this));
    // An immutable opening records the identity of the store file it opened from.
    unchanging_ = isUnchanging(db_);
    if (unchanging_) unchangingAs_ = identityOf((fs::path(folder_) / kLibraryStoreName).string());
}

// Same order as Retired: statements, then the connection, then the retired connections, and the
// held file descriptor last.
LibraryStore::~LibraryStore() {
    statements_.clear();
    unprepared_.reset();
    updates_.clear();
    sqlite3_close(db_);
    retired_.clear();
    if (holdFd_ >= 0) ::close(holdFd_);
}

// The current connection and every statement prepared on it move into retired_ and are not closed.
// State tied to the old connection is then dropped: the cached synchronous setting, so the next
// write sets it again, and the cached track. `file` becomes the identity of the store the fresh
// connection opened.
void LibraryStore::replaceConnection(sqlite3* fresh, const FileIdentity& file) {
    auto retired = std::make_unique<Retired>();
    retired->db = db_;
    retired->statements = std::move(statements_);
    retired->unprepared = std::move(unprepared_);
    retired->updates = std::move(updates_);
    retired_.push_back(std::move(retired));
    // Moved-from containers are valid but unspecified, so they are cleared to be sure they start
    // empty.
    statements_.clear();
    updates_.clear();
    db_ = fresh;
    durability_.reset();
    lastTrack_.reset();
    unchanging_ = isUnchanging(db_);
    unchangingAs_ = file;
}

// Linear search by address among the cached statements. The same words held at a different address
// get a second entry, so only literals and long-lived texts belong here.
LibraryStore::Statement& LibraryStore::statement(const char* sql) {
    followChanges();
    for (const auto& known : statements_)
        if (known->key() == sql) return *known;
    auto made = std::make_unique<Statement>(db_, sql, sql);
    if (made->get() == nullptr) {
        // Not kept: a prepare that failed for a moment (a busy schema read)
        // is tried again at the next use.
        fail(std::string("cannot prepare \"") + sql + "\"");
        // Only the last failed statement is held, and the next failure replaces it. Its null
        // handle makes the caller's Use fail at step().
        unprepared_ = std::move(made);
        return *unprepared_;
    }
    statements_.push_back(std::move(made));
    return *statements_.back();
}

// Steps through and drops any rows, so a statement that answers rows still runs to the end. True
// only on SQLITE_DONE.
bool LibraryStore::run(const char* sql) {
    Use use(statement(sql).get());
    int step;
    while ((step = use.step()) == SQLITE_ROW) {
    }
    return step == SQLITE_DONE || fail(sql);
}

// The extended code is cut to its primary code by its low byte (SQLITE_IOERR_SHORT_READ counts as
// SQLITE_IOERR) and mapped to an errno where one fits. Busy and locked get a message of their own.
// The result is always false, so callers write `ok || fail(...)`.
bool LibraryStore::fail(const std::string& what) {
    const int code = sqlite3_extended_errcode(db_);
    error_ = StoreError{};
    error_.text = what + ": " + sqlite3_errmsg(db_);
    switch (code & 0xFF) {
        case SQLITE_FULL:
            error_.systemError = ENOSPC;
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            error_.systemError = EACCES;
            break;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            // A file cut short has no system error of its own: errno is
            // some earlier call's.
            if (code != SQLITE_IOERR_SHORT_READ) error_.systemError = sqlite3_system_errno(db_);
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            error_.busy = true;
            error_.text = what + ": another opening of the library holds it";
            break;
        default:
            break;
    }
    if (error_.systemError != 0)
        error_.text += " (" + std::string(std::strerror(error_.systemError)) + ")";
    return false;
}

bool LibraryStore::exec(const char* sql) {
    followChanges();
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return fail(sql);
}

bool LibraryStore::setDurability(Durability durability) {
    if (durability_ == durability) return true;
    if (!run(durability == Durability::kSynced ? "PRAGMA synchronous = FULL"
                                               : "PRAGMA synchronous = NORMAL"))
        return false;
    durability_ = durability;
    return true;
}

// BEGIN IMMEDIATE takes the write lock at the start, so an opening that holds the store makes the
// write fail here, before the body runs. error_ is copied around the rollback so the caller sees
// the failure that stopped the write.
bool LibraryStore::beginWrite(Durability durability) {
    if (!setDurability(durability) || !run("BEGIN IMMEDIATE")) return false;
    if (countMark()) return true;
    const StoreError failed = error_;
    rollback();
    error_ = failed;
    return false;
}

// Counts each write transaction in user_version, read as 32 bits unsigned so it wraps: a stored -1
// reads as 4294967295, and 4294967295 + 1 becomes 0 and is stored as 0.
bool LibraryStore::countMark() {
    Use use(statement("PRAGMA user_version").get());
    if (use.step() != SQLITE_ROW) return fail("cannot read the store's mark");
    const auto mark = static_cast<std::uint32_t>(sqlite3_column_int64(use.get(), 0));
    const std::string next =
        "PRAGMA user_version = " + std::to_string(static_cast<std::int32_t>(mark + 1));
    return exec(next.c_str());
}

// Sets user_version to a 32-bit value drawn from this connection's id sequence rather than to 0.
bool LibraryStore::startMarks() {
    const auto start = static_cast<std::int32_t>(splitMix(idSequence_ ^ 0x6D61726Bull));
    return exec(("PRAGMA user_version = " + std::to_string(start)).c_str());
}

// A failed COMMIT can leave the transaction open. Rolling back ends it while keeping the commit's
// error.
bool LibraryStore::commit() {
    if (run("COMMIT")) return true;
    const StoreError failed = error_;
    rollback();
    error_ = failed;
    return false;
}

// Does nothing when no transaction is open, so every failure path may call it.
void LibraryStore::rollback() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A deferred BEGIN: the reads between this and endRead see one snapshot of the store.
bool LibraryStore::beginRead() {
    return run("BEGIN");
}

// A read changes nothing, so it ends by rollback rather than COMMIT.
void LibraryStore::endRead() {
    rollback();
}

// Order: begin (durability and mark), body, generation bump only when changesExport, then commit.
// A false from the body or the bump rolls everything back, with error_ as the failing step left
// it.
bool LibraryStore::write(Durability durability, bool changesExport,
                         const std::function<bool()>& body) {
    if (!beginWrite(durability)) return false;
    if (!body() || (changesExport && !bumpGeneration())) {
        const StoreError failed = error_;
        rollback();
        error_ = failed;
        return false;
    }
    return commit();
}

// ---------------------------------------------------------------- library values

std::optional<std::string> LibraryStore::metaText(const char* key) {
    // A missing key gives nullopt with error_ untouched. A NULL value gives "". A failed step also
    // records the error.
    Use use(statement("SELECT value FROM library WHERE key = ?1").get());
    use.bind(1, std::string(key));
    const int step = use.step();
    if (step == SQLITE_ROW) return plainText(use.get(), 0);
    if (step != SQLITE_DONE) fail(std::string("cannot read the library's ") + key);
    return std::nullopt;
}

// A missing key and a failed read both give `otherwise`, and neither touches error_.
std::int64_t LibraryStore::metaNumber(const char* key, std::int64_t otherwise) {
    Use use(statement("SELECT value FROM library WHERE key = ?1").get());
    use.bind(1, std::string(key));
    if (use.step() != SQLITE_ROW) return otherwise;
    return sqlite3_column_int64(use.get(), 0);
}

// INSERT OR REPLACE keeps one row per key, so setting a key twice leaves the last value.
bool LibraryStore::setMeta(const char* key, const std::string& value) {
    Use use(statement("INSERT OR REPLACE INTO library (key, value) VALUES (?1, ?2)").get());
    use.bind(1, std::string(key)).bind(2, value);
    return use.step() == SQLITE_DONE || fail(std::string("cannot store the library's ") + key);
}

bool LibraryStore::setMeta(const char* key, std::int64_t value) {
    Use use(statement("INSERT OR REPLACE INTO library (key, value) VALUES (?1, ?2)").get());
    use.bind(1, std::string(key)).bind(2, value);
    return use.step() == SQLITE_DONE || fail(std::string("cannot store the library's ") + key);
}

// When no 'generation' row exists the update changes nothing and still succeeds. The random mark
// is renewed either way.
bool LibraryStore::bumpGeneration() {
    Use use(statement("UPDATE library SET value = value + 1 WHERE key = 'generation'").get());
    return (use.step() == SQLITE_DONE || fail("cannot count the change")) && renewGenerationMark();
}

// The mark comes from getrandom. If that fails or returns short, the id sequence advanced and
// mixed with the time stands in.
bool LibraryStore::renewGenerationMark() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = splitMix(++idSequence_ ^ static_cast<std::uint64_t>(std::time(nullptr)));
    return setMeta(kMetaGenerationMark, asStored(random));
}

std::uint64_t LibraryStore::libraryPersistentId() {
    return asId(metaNumber(kMetaLibraryPersistentId));
}

std::string LibraryStore::versionText() {
    return metaText(kMetaVersion).value_or("");
}

// Counted as a change the export sees; setPlayState below is not.
bool LibraryStore::setVersionText(const std::string& text) {
    return write(Durability::kCommitted, true, [&] { return setMeta(kMetaVersion, text); });
}

std::string LibraryStore::playState() {
    return metaText(kMetaPlayState).value_or("");
}

bool LibraryStore::setPlayState(const std::string& state) {
    return write(Durability::kCommitted, false, [&] { return setMeta(kMetaPlayState, state); });
}

Plist LibraryStore::rootKeys() {
    return keysOf(metaText(kMetaRootKeys).value_or(""));
}

std::int64_t LibraryStore::generation() {
    return metaNumber(kMetaGeneration);
}

// The generation count paired with the random mark of the write that set it.
StoreMark LibraryStore::mark() {
    return {generation(), asId(metaNumber(kMetaGenerationMark))};
}

// A store that was never exported reads -1, below any generation count starting at 0 or more.
std::int64_t LibraryStore::exportedGeneration() {
    return metaNumber(kMetaExportedGeneration, -1);
}

std::optional<FileIdentity> LibraryStore::exportIdentity() {
    const std::optional<std::string> text = metaText(kMetaExportIdentity);
    FileIdentity identity;
    if (!text || !parseFileIdentity(*text, &identity)) return std::nullopt;
    return identity;
}

// Opens no transaction of its own and stops at the first failed value. Both known-export keys get
// the same mark text.
bool LibraryStore::recordExport(const StoreMark& mark, const FileIdentity& identity) {
    return setMeta(kMetaExportedGeneration, mark.generation) &&
           setMeta(kMetaExportIdentity, formatFileIdentity(identity)) &&
           setMeta(kMetaKnownExportMark, formatStoreMark(mark)) &&
           setMeta(kMetaKnownExportState, formatStoreMark(mark));
}

namespace {
// Without the inode change time, which the export's rename moves.
std::string formatOwnExport(const StoreMark& mark, FileIdentity file, std::uint64_t digest) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    file.inodeChangedNs = 0;
    return formatStoreMark(mark) + " " + formatFileIdentity(file) + " " + hex;
}
}  // namespace

// Keeps only the newest kOwnExportsNoted lines, dropping the oldest first. It is written synced.
bool LibraryStore::noteOwnExport(const StoreMark& mark, const FileIdentity& file,
                                 std::uint64_t digest) {
    return write(Durability::kSynced, false, [&] {
        std::vector<std::string> noted;
        addNoteLines(metaText(kMetaOwnExports).value_or(""), &noted);
        noted.push_back(formatOwnExport(mark, file, digest));
        if (noted.size() > kOwnExportsNoted)
            noted.erase(noted.begin(), noted.end() - kOwnExportsNoted);
        std::string text;
        for (const std::string& line : noted) text += line + "\n";
        return setMeta(kMetaOwnExports, text);
    });
}

// An exact text match, so the mark, the identity without its change time and the digest must all
// be equal.
bool LibraryStore::isOwnExport(const StoreMark& mark, const FileIdentity& file,
                               std::uint64_t digest) {
    std::vector<std::string> noted;
    addNoteLines(metaText(kMetaOwnExports).value_or(""), &noted);
    return std::find(noted.begin(), noted.end(), formatOwnExport(mark, file, digest)) !=
           noted.end();
}

// One counter hands out both track and playlist ids, starting at 1. The next value is stored
// before the id is returned. 0 means the counter could not be stored.
std::int32_t LibraryStore::nextId() {
    const std::int64_t id = metaNumber(kMetaNextId, 1);
    if (!setMeta(kMetaNextId, id + 1)) return 0;
    return static_cast<std::int32_t>(id);
}

// 0 is skipped because it means "no id yet" to insertTrack and insertPlaylist. A candidate already
// used by any track or playlist is skipped too. A failed query returns 0, which the callers treat
// as failure.
std::uint64_t LibraryStore::newPersistentId() {
    const std::uint64_t library = libraryPersistentId();
    for (;;) {
        const std::uint64_t id = splitMix(++idSequence_ + library);
        if (id == 0) continue;
        Use use(statement("SELECT EXISTS (SELECT 1 FROM tracks WHERE persistent_id = ?1) OR "
                          "EXISTS (SELECT 1 FROM playlists WHERE persistent_id = ?1)")
                    .get());
        use.bind(1, asStored(id));
        if (use.step() != SQLITE_ROW) return 0;
        if (sqlite3_column_int(use.get(), 0) == 0) return id;
    }
}

// ---------------------------------------------------------------- tracks

StoredTrack LibraryStore::readTrackRow(sqlite3_stmt* row, TrackParts parts) {
    // Column numbers follow kTrackColumns. `other` is column 19 and is read only for kWhole, so
    // file_name_was_title (20) is read before it.
    StoredTrack track;
    track.trackId = intColumn(row, 0);
    track.persistentId = asId(sqlite3_column_int64(row, 1));
    track.kind = intColumn(row, 2);
    track.location = plainText(row, 3);
    track.name = textColumn(row, 4);
    track.nameFromFile = sqlite3_column_int(row, 5) != 0;
    track.artist = textColumn(row, 6);
    track.albumArtist = textColumn(row, 7);
    track.album = textColumn(row, 8);
    track.genre = textColumn(row, 9);
    track.composer = textColumn(row, 10);
    track.comment = textColumn(row, 11);
    track.year = intColumn(row, 12);
    track.trackNumber = intColumn(row, 13);
    track.trackCount = intColumn(row, 14);
    track.discNumber = intColumn(row, 15);
    track.discCount = intColumn(row, 16);
    track.bitRate = intColumn(row, 17);
    // An identity that does not parse leaves fileIdentity empty rather than failing the read.
    if (const std::optional<std::string> identity = textColumn(row, 18)) {
        FileIdentity parsed;
        if (parseFileIdentity(*identity, &parsed)) track.fileIdentity = parsed;
    }
    track.fileNameWasTitle = sqlite3_column_int(row, 20) != 0;
    // Only kWhole parses the extra keys and runs a second query for the artwork, in stored number
    // order.
    if (parts == TrackParts::kWhole) {
        track.other = keysOf(plainText(row, 19));
        Use use(statement("SELECT path FROM artwork WHERE track_id = ?1 ORDER BY number").get());
        use.bind(1, track.trackId);
        while (use.step() == SQLITE_ROW) track.artworkFiles.push_back(plainText(use.get(), 0));
    }
    return track;
}

std::uint64_t LibraryStore::changeStamp() {
    // Other connections' commits (other openings, this opening's exporter)
    // turn the data version; this one's own changes, the count of rows it
    // changed.
    Use use(statement("PRAGMA data_version").get());
    const std::uint64_t version =
        use.step() == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(use.get(), 0))
                                 : 0;
    // The data version sits in the high 32 bits, XORed with this connection's total count of
    // changed rows.
    return (version << 32) ^ static_cast<std::uint64_t>(sqlite3_total_changes64(db_));
}

std::optional<StoredTrack> LibraryStore::track(std::int32_t trackId, TrackParts parts) {
    // The player reads a track's values many times in a row (each value of
    // a write read back): the last one read stays while nothing changed.
    const std::uint64_t stamp = changeStamp();
    // The cache serves kValues reads only; a kWhole read always goes to the store.
    if (parts == TrackParts::kValues && lastTrack_ && lastTrack_->trackId == trackId &&
        lastTrackStamp_ == stamp)
        return lastTrack_;
    // Static, so its c_str() keeps one address and statement() finds the same prepared statement
    // every time.
    static const std::string sql =
        std::string("SELECT ") + kTrackColumns + " FROM tracks WHERE track_id = ?1";
    Use use(statement(sql.c_str()).get());
    use.bind(1, trackId);
    const int step = use.step();
    if (step == SQLITE_ROW) {
        StoredTrack track = readTrackRow(use.get(), parts);
        lastTrack_ = track;
        // The cached copy is cut to what a kValues read holds, so a later cache hit returns the
        // same as a fresh kValues read.
        if (parts == TrackParts::kWhole) {
            lastTrack_->artworkFiles.clear();
            lastTrack_->other = Plist::makeDict();
        }
        lastTrackStamp_ = stamp;
        return track;
    }
    if (step != SQLITE_DONE) fail("cannot read track " + std::to_string(trackId));
    return std::nullopt;
}

// A failed count reads as 0, the same as an empty library.
std::int32_t LibraryStore::trackCount() {
    Use use(statement("SELECT COUNT(*) FROM tracks").get());
    return use.step() == SQLITE_ROW ? intColumn(use.get(), 0) : 0;
}

namespace {
// No row and a failed step both give nullopt.
std::optional<std::int32_t> firstId(Use& use) {
    if (use.step() != SQLITE_ROW) return std::nullopt;
    return intColumn(use.get(), 0);
}
}  // namespace

std::optional<std::int32_t> LibraryStore::trackAt(std::int32_t position) {
    Use use(statement("SELECT track_id FROM tracks WHERE position = ?1").get());
    use.bind(1, position);
    return firstId(use);
}

std::optional<std::int32_t> LibraryStore::trackByPersistentId(std::uint64_t persistentId) {
    Use use(statement("SELECT track_id FROM tracks WHERE persistent_id = ?1").get());
    use.bind(1, asStored(persistentId));
    return firstId(use);
}

// Only tracks of kind 1 match. When several share the path, the first in library order wins.
std::optional<std::int32_t> LibraryStore::trackByLocation(const std::string& path) {
    Use use(statement("SELECT track_id FROM tracks WHERE location = ?1 AND kind = 1 "
                      "ORDER BY position LIMIT 1")
                .get());
    use.bind(1, path);
    return firstId(use);
}

// Matches identities whose text starts with the device and inode: device 2049 and inode 77 give
// the pattern "2049:77:%".
std::vector<std::string> LibraryStore::locationsOfFile(std::uint64_t device, std::uint64_t inode) {
    std::vector<std::string> locations;
    Use use(statement("SELECT location FROM tracks WHERE kind = 1 AND location IS NOT NULL AND "
                      "file_identity LIKE ?1 ORDER BY position")
                .get());
    use.bind(1, std::to_string(device) + ":" + std::to_string(inode) + ":%");
    while (use.step() == SQLITE_ROW) locations.push_back(plainText(use.get(), 0));
    return locations;
}

bool LibraryStore::forEachTrack(TrackParts parts, const std::function<bool(StoredTrack&)>& each) {
    static const std::string sql =
        std::string("SELECT ") + kTrackColumns + " FROM tracks ORDER BY position";
    // Its own statement: `each` may read the store meanwhile.
    followChanges();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return fail("cannot read the tracks");
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        StoredTrack track = readTrackRow(stmt, parts);
        // A callback returning false stops the walk early, and the walk still counts as a success.
        if (!each(track)) break;
    }
    const bool ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (!ok) fail("cannot read the tracks");
    sqlite3_finalize(stmt);
    return ok;
}

// Fills only the id, kind, location and file identity of each track; every other field keeps its
// default.
bool LibraryStore::forEachTrackFile(const std::function<bool(StoredTrack&)>& each) {
    followChanges();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT track_id, kind, location, file_identity FROM tracks ORDER BY "
                           "position",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return fail("cannot read the tracks");
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        StoredTrack track;
        track.trackId = intColumn(stmt, 0);
        track.kind = intColumn(stmt, 1);
        track.location = plainText(stmt, 2);
        FileIdentity identity;
        if (const std::optional<std::string> text = textColumn(stmt, 3);
            text && parseFileIdentity(*text, &identity))
            track.fileIdentity = identity;
        if (!each(track)) break;
    }
    const bool ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (!ok) fail("cannot read the tracks");
    sqlite3_finalize(stmt);
    return ok;
}

// Called inside write() by appendTracks. A missing id is drawn from nextId, and a missing or
// already used persistent id is replaced, so the caller's track holds the ids actually stored.
bool LibraryStore::insertTrack(StoredTrack* track, std::int32_t position) {
    if (track->trackId == 0) track->trackId = nextId();
    if (track->persistentId == 0 || trackByPersistentId(track->persistentId))
        track->persistentId = newPersistentId();
    if (track->trackId == 0 || track->persistentId == 0) return fail("cannot give the track an id");
    Use use(
        statement("INSERT INTO tracks (track_id, persistent_id, position, kind, location, name, "
                  "name_from_file, artist, album_artist, album, genre, composer, comment, year, "
                  "track_number, track_count, disc_number, disc_count, bit_rate, file_identity, "
                  "other, file_name_was_title) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                  "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)")
            .get());
    use.bind(1, track->trackId).bind(2, asStored(track->persistentId)).bind(3, position);
    use.bind(4, track->kind);
    // An empty location is left unbound, which the last Use's clear_bindings makes NULL.
    if (!track->location.empty()) use.bind(5, track->location);
    use.bind(6, track->name).bind(7, track->nameFromFile ? 1 : 0).bind(8, track->artist);
    use.bind(9, track->albumArtist).bind(10, track->album).bind(11, track->genre);
    use.bind(12, track->composer).bind(13, track->comment).bind(14, track->year);
    use.bind(15, track->trackNumber).bind(16, track->trackCount).bind(17, track->discNumber);
    use.bind(18, track->discCount).bind(19, track->bitRate);
    if (track->fileIdentity) use.bind(20, formatFileIdentity(*track->fileIdentity));
    use.bind(21, renderPlistEntries(track->other)).bind(22, track->fileNameWasTitle ? 1 : 0);
    if (use.step() != SQLITE_DONE)
        return fail("cannot add track " + std::to_string(track->trackId));
    std::int64_t number = 0;
    // Artwork is numbered from 1 in the order given, the order readTrackRow reads it back.
    for (const std::string& path : track->artworkFiles) {
        Use art(
            statement("INSERT INTO artwork (track_id, number, path) VALUES (?1, ?2, ?3)").get());
        art.bind(1, track->trackId).bind(2, ++number).bind(3, path);
        if (art.step() != SQLITE_DONE) return fail("cannot add the artwork of a track");
    }
    return true;
}

// Positions continue after the current largest: an empty library reads 0, so three tracks get 1, 2
// and 3.
bool LibraryStore::appendTracks(std::vector<StoredTrack>* tracks) {
    Use last(statement("SELECT IFNULL(MAX(position), 0) FROM tracks").get());
    if (last.step() != SQLITE_ROW) return fail("cannot read the library's order");
    std::int32_t position = intColumn(last.get(), 0);
    for (StoredTrack& track : *tracks)
        if (!insertTrack(&track, ++position)) return false;
    return true;
}

bool LibraryStore::addTracks(std::vector<StoredTrack>* tracks, Durability durability) {
    if (tracks->empty()) return true;
    // The ids are given to a copy, and the caller's tracks receive them only when the write
    // commits.
    std::vector<StoredTrack> added = *tracks;
    const bool ok = write(durability, true, [&] { return appendTracks(&added); });
    if (ok) *tracks = std::move(added);
    return ok;
}

bool LibraryStore::applyUpdate(std::int32_t trackId, const TrackUpdate& update) {
    // One statement of the fields the change sets, made once per shape.
    const std::uint32_t shape =
        update.fields | (update.identity ? 1u << 31 : 0u) | (update.other ? 1u << 30 : 0u);
    if (shape != 0) {
        // The map slot is taken by reference. On a failed prepare it is emptied again, so the next
        // update of this shape tries once more.
        std::unique_ptr<Statement>& made = updates_[shape];
        if (!made) {
            std::string sql = "UPDATE tracks SET ";
            int parameter = 0;
            const auto set = [&](const char* column) {
                if (parameter > 0) sql += ", ";
                ++parameter;
                sql += std::string(column) + " = ?" + std::to_string(parameter);
            };
            // With only the name field set, the text is its column = ?1, name_from_file = ?2,
            // file_name_was_title = ?3, WHERE track_id = ?4.
            for (const FieldColumn& column : kFieldColumns) {
                if ((update.fields & column.field) == 0) continue;
                set(column.name);
                if (column.field == kTagName) {
                    set("name_from_file");
                    set("file_name_was_title");
                }
            }
            if (update.identity) set("file_identity");
            if (update.other) set("other");
            sql += " WHERE track_id = ?" + std::to_string(++parameter);
            // Key null because the text is built here; the statement is found again through
            // updates_ by shape, not by statement().
            made = std::make_unique<Statement>(db_, nullptr, sql);
            if (!made->get()) {
                made.reset();
                return fail("cannot prepare \"" + sql + "\"");
            }
        }
        Use use(made->get());
        // Binding must walk kFieldColumns in the same order as the build above, or values land in
        // the wrong columns.
        int parameter = 0;
        for (const FieldColumn& column : kFieldColumns) {
            if ((update.fields & column.field) == 0) continue;
            if (column.text)
                use.bind(++parameter, update.values.*column.text);
            else
                use.bind(++parameter, update.values.*column.number);
            if (column.field == kTagName) {
                use.bind(++parameter, update.values.nameFromFile ? 1 : 0);
                use.bind(++parameter, update.values.fileNameWasTitle ? 1 : 0);
            }
        }
        if (update.identity) use.bind(++parameter, formatFileIdentity(*update.identity));
        if (update.other) use.bind(++parameter, renderPlistEntries(*update.other));
        use.bind(++parameter, trackId);
        if (use.step() != SQLITE_DONE)
            return fail("cannot change track " + std::to_string(trackId));
    }
    // Each added image is numbered one past the track's current largest number, or 1 for a track
    // without artwork.
    for (const std::string& path : update.addedArtwork) {
        Use use(
            statement("INSERT INTO artwork (track_id, number, path) VALUES (?1, "
                      "(SELECT IFNULL(MAX(number), 0) + 1 FROM artwork WHERE track_id = ?1), ?2)")
                .get());
        use.bind(1, trackId).bind(2, path);
        if (use.step() != SQLITE_DONE)
            return fail("cannot add the artwork of track " + std::to_string(trackId));
    }
    return true;
}

bool LibraryStore::updateTrack(std::int32_t trackId, const TrackUpdate& update,
                               Durability durability) {
    // Changing only the identity or the extra keys does not count as a change the export sees.
    const bool visible = update.fields != 0 || !update.addedArtwork.empty();
    return write(durability, visible, [&] { return applyUpdate(trackId, update); });
}

// ---------------------------------------------------------------- playlists

StoredPlaylist LibraryStore::readPlaylistRow(sqlite3_stmt* row, bool whole) {
    // Column numbers follow kPlaylistColumns. Without `whole`, the extra keys and items are not
    // read.
    StoredPlaylist playlist;
    playlist.playlistId = intColumn(row, 0);
    playlist.persistentId = asId(sqlite3_column_int64(row, 1));
    playlist.parentPersistentId = asId(sqlite3_column_int64(row, 2));
    playlist.name = plainText(row, 3);
    playlist.master = sqlite3_column_int(row, 4) != 0;
    playlist.specialKind = intColumn(row, 5);
    if (!whole) return playlist;
    playlist.other = keysOf(plainText(row, 6));
    // The master playlist stores no items: it holds every track in library order.
    if (playlist.master) {
        Use use(statement("SELECT track_id FROM tracks ORDER BY position").get());
        while (use.step() == SQLITE_ROW) playlist.items.push_back(intColumn(use.get(), 0));
    } else {
        Use use(statement(
                    "SELECT track_id FROM playlist_items WHERE playlist_id = ?1 ORDER BY position")
                    .get());
        use.bind(1, playlist.playlistId);
        while (use.step() == SQLITE_ROW) playlist.items.push_back(intColumn(use.get(), 0));
    }
    return playlist;
}

namespace {
// The columns of a playlist, in the order readPlaylistRow reads them.
constexpr const char* kPlaylistColumns =
    "playlist_id, persistent_id, parent_persistent_id, name, master, special_kind, other";
}  // namespace

std::optional<StoredPlaylist> LibraryStore::playlist(std::int32_t playlistId, bool whole) {
    static const std::string sql =
        std::string("SELECT ") + kPlaylistColumns + " FROM playlists WHERE playlist_id = ?1";
    Use use(statement(sql.c_str()).get());
    use.bind(1, playlistId);
    const int step = use.step();
    if (step == SQLITE_ROW) return readPlaylistRow(use.get(), whole);
    if (step != SQLITE_DONE) fail("cannot read playlist " + std::to_string(playlistId));
    return std::nullopt;
}

std::int32_t LibraryStore::playlistCount() {
    Use use(statement("SELECT COUNT(*) FROM playlists").get());
    return use.step() == SQLITE_ROW ? intColumn(use.get(), 0) : 0;
}

std::optional<std::int32_t> LibraryStore::playlistAt(std::int32_t position) {
    Use use(statement("SELECT playlist_id FROM playlists WHERE position = ?1").get());
    use.bind(1, position);
    return firstId(use);
}

std::optional<std::int32_t> LibraryStore::playlistByPersistentId(std::uint64_t persistentId) {
    Use use(statement("SELECT playlist_id FROM playlists WHERE persistent_id = ?1").get());
    use.bind(1, asStored(persistentId));
    return firstId(use);
}

// The first master playlist by position, or 0 when there is none.
std::int32_t LibraryStore::masterPlaylistId() {
    Use use(
        statement("SELECT playlist_id FROM playlists WHERE master = 1 ORDER BY position LIMIT 1")
            .get());
    return firstId(use).value_or(0);
}

std::int32_t LibraryStore::playlistItemCount(std::int32_t playlistId) {
    // With no master playlist, masterPlaylistId() is 0, so asking about playlist 0 also answers
    // with the track count.
    if (playlistId == masterPlaylistId()) return trackCount();
    Use use(statement("SELECT COUNT(*) FROM playlist_items WHERE playlist_id = ?1").get());
    use.bind(1, playlistId);
    return use.step() == SQLITE_ROW ? intColumn(use.get(), 0) : 0;
}

std::optional<std::int32_t> LibraryStore::playlistItemAt(std::int32_t playlistId,
                                                         std::int32_t position) {
    if (playlistId == masterPlaylistId()) return trackAt(position);
    Use use(
        statement("SELECT track_id FROM playlist_items WHERE playlist_id = ?1 AND position = ?2")
            .get());
    use.bind(1, playlistId).bind(2, position);
    return firstId(use);
}

bool LibraryStore::playlistHolds(std::int32_t playlistId, std::int32_t trackId) {
    // Goes through track(), so a repeated check of the same track can be served from the cached
    // track.
    if (playlistId == masterPlaylistId()) return track(trackId).has_value();
    Use use(
        statement("SELECT 1 FROM playlist_items WHERE playlist_id = ?1 AND track_id = ?2").get());
    use.bind(1, playlistId).bind(2, trackId);
    return use.step() == SQLITE_ROW;
}

bool LibraryStore::forEachPlaylist(bool whole, const std::function<bool(StoredPlaylist&)>& each) {
    static const std::string sql =
        std::string("SELECT ") + kPlaylistColumns + " FROM playlists ORDER BY position";
    followChanges();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return fail("cannot read the playlists");
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        StoredPlaylist playlist = readPlaylistRow(stmt, whole);
        if (!each(playlist)) break;
    }
    const bool ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (!ok) fail("cannot read the playlists");
    sqlite3_finalize(stmt);
    return ok;
}

// Ids are given as in insertTrack, from the same id counter.
bool LibraryStore::insertPlaylist(StoredPlaylist* playlist, std::int32_t position) {
    if (playlist->playlistId == 0) playlist->playlistId = nextId();
    if (playlist->persistentId == 0 || playlistByPersistentId(playlist->persistentId))
        playlist->persistentId = newPersistentId();
    if (playlist->playlistId == 0 || playlist->persistentId == 0)
        return fail("cannot give the playlist an id");
    Use use(statement("INSERT INTO playlists (playlist_id, persistent_id, position, "
                      "parent_persistent_id, name, master, special_kind, other) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                .get());
    use.bind(1, playlist->playlistId).bind(2, asStored(playlist->persistentId)).bind(3, position);
    use.bind(4, asStored(playlist->parentPersistentId)).bind(5, playlist->name);
    use.bind(6, playlist->master ? 1 : 0).bind(7, playlist->specialKind);
    use.bind(8, renderPlistEntries(playlist->other));
    if (use.step() != SQLITE_DONE) return fail("cannot add playlist \"" + playlist->name + "\"");
    // A master playlist's items are never stored; readPlaylistRow rebuilds them from the tracks.
    if (playlist->master) return true;
    std::int64_t itemPosition = 0;
    for (const std::int32_t trackId : playlist->items) {
        Use item(statement("INSERT INTO playlist_items (playlist_id, position, track_id) "
                           "VALUES (?1, ?2, ?3)")
                     .get());
        item.bind(1, playlist->playlistId).bind(2, ++itemPosition).bind(3, trackId);
        if (item.step() != SQLITE_DONE)
            return fail("cannot fill playlist \"" + playlist->name + "\"");
    }
    return true;
}

// Opens no transaction of its own; the caller runs it inside one.
bool LibraryStore::setPlaylistValues(std::int32_t playlistId, const std::string& name,
                                     const Plist& other) {
    Use use(statement("UPDATE playlists SET name = ?2, other = ?3 WHERE playlist_id = ?1").get());
    use.bind(1, playlistId).bind(2, name).bind(3, renderPlistEntries(other));
    return use.step() == SQLITE_DONE || fail("cannot change playlist \"" + name + "\"");
}

// An empty table reads 0; a failed read records the error and gives nullopt.
std::optional<std::int32_t> LibraryStore::lastPlaylistPosition() {
    Use last(statement("SELECT IFNULL(MAX(position), 0) FROM playlists").get());
    if (last.step() != SQLITE_ROW) {
        fail("cannot read the playlists' order");
        return std::nullopt;
    }
    return intColumn(last.get(), 0);
}

// As with addTracks, the caller's playlist receives its ids only when the write commits.
bool LibraryStore::addPlaylist(StoredPlaylist* playlist, Durability durability) {
    StoredPlaylist added = *playlist;
    const bool ok = write(durability, true, [&] {
        const std::optional<std::int32_t> last = lastPlaylistPosition();
        return last && insertPlaylist(&added, *last + 1);
    });
    if (ok) *playlist = std::move(added);
    return ok;
}

// The new item goes one past the playlist's largest position, or to 1 in an empty playlist.
bool LibraryStore::appendPlaylistItem(std::int32_t playlistId, std::int32_t trackId) {
    Use use(statement("INSERT INTO playlist_items (playlist_id, position, track_id) VALUES "
                      "(?1, (SELECT IFNULL(MAX(position), 0) + 1 FROM playlist_items "
                      "WHERE playlist_id = ?1), ?2)")
                .get());
    use.bind(1, playlistId).bind(2, trackId);
    return use.step() == SQLITE_DONE ||
           fail("cannot add track " + std::to_string(trackId) + " to a playlist");
}

bool LibraryStore::addToPlaylist(std::int32_t playlistId, std::vector<std::int32_t>* trackIds,
                                 std::vector<StoredTrack>* joining, Durability durability) {
    if (trackIds->empty()) return true;
    // Each 0 in the ids is filled, in order, with the next joined track's new id: items {5, 0, 0}
    // with joined tracks given 40 and 41 become {5, 40, 41}. Both vectors are copied and written
    // back only on commit.
    std::vector<std::int32_t> items = *trackIds;
    std::vector<StoredTrack> joined = *joining;
    const bool ok = write(durability, true, [&] {
        if (!joined.empty() && !appendTracks(&joined)) return false;
        size_t next = 0;
        for (std::int32_t& trackId : items) {
            if (trackId == 0 && next < joined.size()) trackId = joined[next++].trackId;
            if (!appendPlaylistItem(playlistId, trackId)) return false;
        }
        return true;
    });
    if (ok) {
        *trackIds = std::move(items);
        *joining = std::move(joined);
    }
    return ok;
}

// ---------------------------------------------------------------- media file writes

bool LibraryStore::insertMediaWrite(MediaWriteIntent* intent) {
    // An empty journal is left unbound and stored as NULL. The new row id becomes the intent's
    // writeId.
    Use use(statement("INSERT INTO media_writes (track_id, file, before, copy, staged, journal) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                .get());
    use.bind(1, intent->trackId).bind(2, intent->file).bind(3, formatFileIdentity(intent->before));
    use.bind(4, intent->copyPath).bind(5, stagedText(intent->stagedImages));
    if (!intent->journal.empty())
        sqlite3_bind_blob(use.get(), 6, intent->journal.data(),
                          static_cast<int>(intent->journal.size()), SQLITE_TRANSIENT);
    if (use.step() != SQLITE_DONE) return fail("cannot note the write of " + intent->file);
    intent->writeId = sqlite3_last_insert_rowid(db_);
    return true;
}

// Written synced, so the note of the write is on disk before the media file is touched.
bool LibraryStore::beginMediaWrite(MediaWriteIntent* intent) {
    return write(Durability::kSynced, false, [&] { return insertMediaWrite(intent); });
}

bool LibraryStore::carryMediaWrites(const std::vector<MediaWriteIntent>& intents) {
    return write(Durability::kSynced, false, [&] {
        // Each intent is a copy, so their new write ids do not reach the caller. Either all
        // intents are stored or none.
        for (MediaWriteIntent intent : intents)
            if (!insertMediaWrite(&intent)) return false;
        return true;
    });
}

namespace {
constexpr const char* kEndWrite = "DELETE FROM media_writes WHERE write_id = ?1";
}  // namespace

bool LibraryStore::endMediaWrite(std::int64_t writeId, std::int32_t trackId,
                                 const TrackUpdate& update, Durability durability) {
    const bool visible = update.fields != 0 || !update.addedArtwork.empty();
    // The track change and the removal of the write's note commit together, so the note never
    // outlives an applied change.
    return write(durability, visible, [&] {
        if (!applyUpdate(trackId, update)) return false;
        Use use(statement(kEndWrite).get());
        use.bind(1, writeId);
        return use.step() == SQLITE_DONE ||
               fail("cannot end the write of track " + std::to_string(trackId));
    });
}

bool LibraryStore::abandonMediaWrite(std::int64_t writeId) {
    // Committed rather than synced durability: a note lost here only leaves a write to be looked
    // at again.
    return write(Durability::kCommitted, false, [&] {
        Use use(statement(kEndWrite).get());
        use.bind(1, writeId);
        return use.step() == SQLITE_DONE || fail("cannot end a write");
    });
}

bool LibraryStore::refuseMediaWrite(std::int64_t writeId, const std::string& journal) {
    return write(Durability::kSynced, false, [&] {
        Use use(statement("UPDATE media_writes SET journal = ?2 WHERE write_id = ?1").get());
        use.bind(1, writeId);
        // Unlike insertMediaWrite, an empty journal is still bound here, as a zero-length blob.
        sqlite3_bind_blob(use.get(), 2, journal.data(), static_cast<int>(journal.size()),
                          SQLITE_TRANSIENT);
        return use.step() == SQLITE_DONE || fail("cannot keep the refused write's journal");
    });
}

namespace {

constexpr const char* kMediaWriteColumns =
    "SELECT write_id, track_id, file, before, copy, staged, journal FROM media_writes";

// A NULL journal leaves the intent's journal empty.
MediaWriteIntent readMediaWriteRow(sqlite3_stmt* row) {
    MediaWriteIntent intent;
    intent.writeId = sqlite3_column_int64(row, 0);
    intent.trackId = intColumn(row, 1);
    intent.file = plainText(row, 2);
    parseFileIdentity(plainText(row, 3), &intent.before);
    intent.copyPath = plainText(row, 4);
    intent.stagedImages = stagedImages(plainText(row, 5));
    if (const void* blob = sqlite3_column_blob(row, 6))
        intent.journal.assign(static_cast<const char*>(blob),
                              static_cast<size_t>(sqlite3_column_bytes(row, 6)));
    return intent;
}

}  // namespace

// A missing row and a failed read both give nullopt.
std::optional<MediaWriteIntent> LibraryStore::mediaWrite(std::int64_t writeId) {
    static const std::string sql = std::string(kMediaWriteColumns) + " WHERE write_id = ?1";
    Use use(statement(sql.c_str()).get());
    use.bind(1, writeId);
    if (use.step() != SQLITE_ROW) return std::nullopt;
    return readMediaWriteRow(use.get());
}

// Reports whether any noted write is still open; a failed step reads as none.
bool LibraryStore::hasMediaWrites() {
    Use use(statement("SELECT 1 FROM media_writes LIMIT 1").get());
    return use.step() == SQLITE_ROW;
}

// Oldest first, by write id.
std::vector<MediaWriteIntent> LibraryStore::mediaWrites() {
    static const std::string sql = std::string(kMediaWriteColumns) + " ORDER BY write_id";
    std::vector<MediaWriteIntent> intents;
    Use use(statement(sql.c_str()).get());
    while (use.step() == SQLITE_ROW) intents.push_back(readMediaWriteRow(use.get()));
    return intents;
}

}  // namespace kv::player
