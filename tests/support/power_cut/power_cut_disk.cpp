/*
 * Brings every file, folder and symbolic link under the watched roots back to what the records in
 * the state folder say was durable, then takes the result as the new baseline and writes a fresh
 * boot identity. PowerCutDisk owns the roots and the state folder, keeps each root's folder key
 * from the last baseline, and builds the environment that makes programs write records there. On a
 * cut, Cut reads the folder records from each root down into one durable list. It then runs four
 * steps in a fixed order: hold moved files, remove what is not durable, put back, and drop the
 * hold folders. Records parses the "f." and "d." record files, while helpers turn paths into
 * identity keys with kv_pc_status_at.
 */
#include "tests/support/power_cut/power_cut_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "tests/support/power_cut/power_cut_record.h"

namespace kvtest {

namespace fs = std::filesystem;

namespace {

// Where a cut keeps a link to each durable file it will put back under
// another name, so that removing what is not durable keeps the inode.
const char* const kHoldFolder = ".kv-power-cut-hold";
const char* const kAsanLinkOrder = "verify_asan_link_order=0";

// Reads errno when it builds the message, so call it right after the failing call, before anything
// else can change errno.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("power cut: " + what + " " + path + ": " + std::strerror(errno));
}

// A file's or folder's identity as the records name it ("<dev>.<ino>.<birth>").
std::string keyOf(const kv_pc_identity& identity) {
    char name[128];
    kv_pc_record_name('f', &identity, name, sizeof name);
    // Skips the first two characters of the 'f' record name, so the key matches the part after
    // "f." or "d." in the state folder's file names.
    return name + 2;
}

// One lstat-like look at a path; key lets a cut tell a file's own inode from another one that sits
// under the same name.
struct Status {
    char kind = 0;  // 'f', 'd', 'l', or 0 for what the model leaves alone
    std::string key;
    unsigned mode = 0;
    timespec modified{};
};

std::optional<Status> statusOf(const std::string& path) {
    kv_pc_status s;
    if (kv_pc_status_at(AT_FDCWD, path.c_str(), 0, &s) != 0) return std::nullopt;
    Status status;
    // Sockets, pipes and devices get kind 0, and every later step leaves them where they are.
    status.kind = S_ISREG(s.mode) ? 'f' : S_ISDIR(s.mode) ? 'd' : S_ISLNK(s.mode) ? 'l' : 0;
    status.key = keyOf(s.identity);
    status.mode = s.mode;
    status.modified = {static_cast<time_t>(s.modified_seconds),
                       static_cast<long>(s.modified_nanoseconds)};
    return status;
}

// Leaves a partial result in out when a read fails and returns false; true only when the loop
// ended at end of file.
bool readWhole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// Writes at offsets counted from 0 with pwrite, so the result does not depend on the descriptor's
// position; a zero-byte write throws, so the loop cannot spin forever.
void writeAllAt(int fd, const std::string& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write", path);
        done += static_cast<size_t>(n);
    }
}

// A file's durable state from its "f." record: mode, modification time and the whole content.
struct FileRecord {
    unsigned mode = 0;
    timespec modified{};
    std::string bytes;
};

// One durable name in a folder record; target is only filled for 'l' entries.
struct Entry {
    char kind = 0;
    std::string key;
    unsigned mode = 0;
    std::string name, target;
};

class Records {
public:
    explicit Records(std::string state) : state_(std::move(state)) {}

    // Returns nullopt when the file has no record; a record whose header line will not parse
    // throws. For example, "kvpc-file 33188 1700 5\nhello" gives mode 33188, time 1700 s plus 5
    // ns, and bytes "hello".
    std::optional<FileRecord> file(const std::string& key) const {
        std::string text;
        if (!readWhole(state_ + "/f." + key, text)) return std::nullopt;
        FileRecord record;
        long long seconds = 0;
        const size_t end = text.find('\n');
        if (end == std::string::npos ||
            std::sscanf(text.substr(0, end).c_str(), "kvpc-file %u %lld %ld", &record.mode,
                        &seconds, &record.modified.tv_nsec) != 3)
            throw std::runtime_error("power cut: a damaged record f." + key);
        record.modified.tv_sec = static_cast<time_t>(seconds);
        // Everything after the first newline is content, so the bytes may hold newlines or NULs.
        record.bytes = text.substr(end + 1);
        return record;
    }

    // A folder's durable entries; none when it has no record (made after
    // the baseline, never synced).
    std::vector<Entry> folder(const std::string& key) const {
        std::string text;
        if (!readWhole(state_ + "/d." + key, text)) return {};
        std::vector<Entry> entries;
        size_t at = text.find('\n');
        // The header line must start with "kvpc-folder " and end in a newline; the rest of it is
        // ignored.
        if (text.compare(0, 12, "kvpc-folder ") != 0 || at == std::string::npos)
            throw std::runtime_error("power cut: a damaged record d." + key);
        ++at;
        while (at < text.size()) {
            Entry e;
            unsigned long long device = 0, inode = 0;
            long long birth = 0;
            unsigned birthNs = 0;
            size_t nameLength = 0, targetLength = 0;
            const size_t end = text.find('\n', at);
            // Each entry is a line of eight fields, then nameLength bytes of name and targetLength
            // bytes of target, then one newline. The bounds check covers all of these, so a short
            // record throws rather than reading past its end.
            if (end == std::string::npos ||
                std::sscanf(text.substr(at, end - at).c_str(), "%c %llu %llu %lld %u %u %zu %zu",
                            &e.kind, &device, &inode, &birth, &birthNs, &e.mode, &nameLength,
                            &targetLength) != 8 ||
                end + 1 + nameLength + targetLength + 1 > text.size())
                throw std::runtime_error("power cut: a damaged record d." + key);
            const kv_pc_identity identity{device, inode, birth, birthNs};
            e.key = keyOf(identity);
            // Name and target are cut by length, not by a separator, so they may contain spaces or
            // newlines.
            at = end + 1;
            e.name = text.substr(at, nameLength);
            e.target = text.substr(at + nameLength, targetLength);
            at += nameLength + targetLength + 1;
            entries.push_back(std::move(e));
        }
        // By name: a cut's report comes in the same order every time.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& x, const Entry& y) { return x.name < y.name; });
        return entries;
    }

private:
    std::string state_;
};

struct DurableEntry {
    std::string path;
    Entry entry;
};

// The durable tree under a folder, parents before what they hold. A folder
// met twice (records of different moments may disagree) is walked once.
void collectDurable(const Records& records, const std::string& key, const std::string& folder,
                    std::vector<DurableEntry>& out, std::set<std::string>& walked) {
    // The walked set stops a folder that turns up under two names from being listed twice, and
    // stops a loop between records.
    if (!walked.insert(key).second) return;
    for (Entry& e : records.folder(key)) {
        const std::string path = folder + "/" + e.name;
        out.push_back({path, e});
        // The children come right after their folder's own entry, so putBack, going through the
        // list in order, has made each parent before it reaches what the parent holds.
        if (e.kind == 'd') collectDurable(records, e.key, path, out, walked);
    }
}

// Sorting makes the walk order, and with it the report order and which hard link counts as
// "first", the same on every run.
std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file under the folder by key (its first path).
void indexFiles(const std::string& folder, std::map<std::string, std::string>& byKey) {
    for (const std::string& name : sortedNames(folder)) {
        const std::string path = folder + "/" + name;
        const auto status = statusOf(path);
        if (!status) continue;
        // emplace keeps the first path met for a key, so a file with several names is indexed by
        // its name that sorts first.
        if (status->kind == 'f') byKey.emplace(status->key, path);
        if (status->kind == 'd') indexFiles(path, byKey);
    }
}

// Needs a '/' after the prefix, so "/a/bc" is not inside "/a/b", while a path counts as inside
// itself.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// An unreadable link gives "", which then compares unequal to any non-empty recorded target.
std::string linkTarget(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// One cut, used once: run() changes the disk and moves the report out.
class Cut {
public:
    Cut(const std::string& state, const std::vector<std::string>& roots,
        const std::vector<std::string>& rootRecords)
        : records_(state), roots_(roots) {
        // rootRecords[i] must be the folder key of roots[i] from the last baseline; each root gets
        // its own walked set.
        for (size_t i = 0; i < roots.size(); ++i) {
            std::set<std::string> walked;
            collectDurable(records_, rootRecords[i], roots[i], durable_, walked);
        }
        // byPath_ maps each durable path to its index in durable_; when two roots would produce
        // the same path, the first one wins.
        for (size_t i = 0; i < durable_.size(); ++i) byPath_.emplace(durable_[i].path, i);
    }

    PowerCutReport run() {
        // Holding must come first: removing the undurable new name could drop the last link to a
        // durable inode. Put-back comes after removal, so nothing undurable is in its way.
        holdMovedFiles();
        for (const std::string& root : roots_) removeWhatIsNotDurable(root, root);
        for (const DurableEntry& d : durable_) putBack(d);
        for (const std::string& root : roots_) fs::remove_all(root + "/" + kHoldFolder);
        return std::move(report_);
    }

private:
    // A durable file that is now under another name (a rename its folder
    // never synced) gets a link in its root's hold folder.
    void holdMovedFiles() {
        std::map<std::string, std::string> current;
        for (const std::string& root : roots_) indexFiles(root, current);
        for (const DurableEntry& d : durable_) {
            // Files listed twice under one key, such as hard links, are held only once.
            if (d.entry.kind != 'f' || held_.count(d.entry.key)) continue;
            const auto here = statusOf(d.path);
            // Already under its durable name with the same inode, so nothing has to be held.
            if (here && here->key == d.entry.key) continue;
            const auto found = current.find(d.entry.key);
            if (found == current.end()) continue;
            for (const std::string& root : roots_) {
                if (!inside(found->second, root)) continue;
                const std::string hold = root + "/" + kHoldFolder;
                fs::create_directories(hold);
                // Links are named by a running count, so "0", "1", and so on never collide within
                // a cut.
                const std::string link = hold + "/" + std::to_string(held_.size());
                // When link fails the key stays unheld, and putBack then makes the file afresh
                // from its record.
                if (::link(found->second.c_str(), link.c_str()) == 0) held_[d.entry.key] = link;
                break;
            }
        }
    }

    void removeWhatIsNotDurable(const std::string& folder, const std::string& root) {
        for (const std::string& name : sortedNames(folder)) {
            const std::string path = folder + "/" + name;
            // Only the hold folder directly under the root is spared; a folder of the same name
            // deeper down is treated like anything else.
            if (folder == root && name == kHoldFolder) continue;
            const auto status = statusOf(path);
            if (!status || status->kind == 0) continue;  // sockets and pipes stay
            const auto durable = byPath_.find(path);
            bool keep = false;
            if (durable != byPath_.end()) {
                const Entry& e = durable_[durable->second].entry;
                // A path is kept only when its kind matches the record. A folder is kept whatever
                // its inode, a file only with its own inode, and a link only with the same target.
                if (e.kind == status->kind) {
                    keep = e.kind == 'd' || (e.kind == 'f' && e.key == status->key) ||
                           (e.kind == 'l' && e.target == linkTarget(path));
                }
            }
            // A kept folder is searched further; a folder not kept is removed whole, with
            // everything in it, by remove_all.
            if (keep && status->kind == 'd') removeWhatIsNotDurable(path, root);
            if (keep) continue;
            std::error_code ec;
            fs::remove_all(path, ec);
            if (ec)
                throw std::runtime_error("power cut: cannot remove " + path + ": " + ec.message());
            // Folders are reported with a trailing "/", as the header says.
            report_.removed.push_back(path + (status->kind == 'd' ? "/" : ""));
        }
    }

    // The file at path (its durable inode) given its durable bytes and time;
    // true when either differed.
    bool restoreInPlace(const std::string& path, const std::optional<FileRecord>& record) {
        // A file that is durable in its folder but has no record of its own gets empty content;
        // this is the "unsynced new file in synced folder" case.
        const std::string bytes = record ? record->bytes : std::string();
        std::string current;
        if (!readWhole(path, current)) fail("cannot read", path);
        bool changed = current != bytes;
        if (changed) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) fail("cannot open", path);
            // Writes the content from offset 0 and then truncates, so a file longer than its
            // record loses its tail, while a shorter one grows.
            writeAllAt(fd, bytes, path);
            if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
                fail("cannot truncate", path);
            ::close(fd);
        }
        // Without a record, mode and time are left as they are; with one, the time is compared
        // before it is set again, so only a real difference counts as a change.
        if (record) {
            const auto status = statusOf(path);
            changed = changed || !status || status->modified.tv_sec != record->modified.tv_sec ||
                      status->modified.tv_nsec != record->modified.tv_nsec;
            setModified(path, record->modified);
        }
        return changed;
    }

    static void setModified(const std::string& path, const timespec& modified) {
        // UTIME_OMIT leaves the access time alone; AT_SYMLINK_NOFOLLOW sets the path itself.
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot set the time of", path);
    }

    void makeFile(const std::string& path, const std::optional<FileRecord>& record,
                  unsigned entryMode) {
        // O_EXCL makes this fail if anything already has the name, instead of writing into an
        // inode that is not durable.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) fail("cannot make", path);
        if (record) writeAllAt(fd, record->bytes, path);
        // Created as 0600 and then set to the recorded mode; & 07777 drops the file-type bits that
        // st_mode carries.
        const unsigned mode = record ? record->mode : entryMode;
        if (::fchmod(fd, mode & 07777) != 0) fail("cannot set the mode of", path);
        ::close(fd);
        if (record) setModified(path, record->modified);
    }

    void putBack(const DurableEntry& d) {
        const Entry& e = d.entry;
        const std::string& path = d.path;
        const auto here = statusOf(path);
        if (e.kind == 'd') {
            // Anything still at a durable folder's path survived removal, so it is that folder.
            if (here) return;
            if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), e.mode & 07777) != 0)
                fail("cannot make the folder", path);
            report_.madeAgain.push_back(path + "/");
        } else if (e.kind == 'l') {
            if (here) return;
            if (::symlink(e.target.c_str(), path.c_str()) != 0) fail("cannot make the link", path);
            report_.madeAgain.push_back(path);
        } else if (e.kind == 'f') {
            const std::optional<FileRecord> record = records_.file(e.key);
            const auto made = made_.find(e.key);
            const auto held = held_.find(e.key);
            if (here) {
                // Removal has already cleared mismatches, so something here with another key means
                // the disk changed during the cut.
                if (here->kind != 'f' || here->key != e.key)
                    throw std::runtime_error("power cut: something else is in the way of " + path);
                if (restoreInPlace(path, record)) report_.putBack.push_back(path);
            } else if (made != made_.end()) {  // another name of a file made or put back
                if (::link(made->second.c_str(), path.c_str()) != 0) fail("cannot link", path);
                report_.madeAgain.push_back(path);
            } else if (held != held_.end()) {
                if (::link(held->second.c_str(), path.c_str()) != 0) fail("cannot link", path);
                // The held inode gets back its durable content and time; it is always reported as
                // put back, since its name changed.
                restoreInPlace(path, record);
                report_.putBack.push_back(path);
            } else {
                makeFile(path, record, e.mode);
                report_.madeAgain.push_back(path);
            }
            // The first path a key gets serves every later name of the same file: with emplace, a
            // later path never replaces it.
            made_.emplace(e.key, path);
        }
    }

    Records records_;
    const std::vector<std::string>& roots_;
    std::vector<DurableEntry> durable_;
    std::map<std::string, size_t> byPath_;
    // Links that run() deletes with the hold folders once every durable name links the inode
    // again.
    std::map<std::string, std::string> held_;  // key -> its link in a hold folder
    std::map<std::string, std::string> made_;  // key -> the path it has now
    PowerCutReport report_;
};

// A boot identity as the system gives one: a random UUID and a line end.
std::string newBootIdentity() {
    std::random_device source;
    const char* const digits = "0123456789abcdef";
    std::string text;
    // Thirty-two hex digits, with dashes before digits 8, 12, 16 and 20, in the 8-4-4-4-12 layout
    // of a UUID.
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        // Takes the low four bits of each random draw as one hex digit.
        unsigned digit = source() & 15u;
        if (i == 12) digit = 4;                  // version 4: random
        if (i == 16) digit = 8u | (digit & 3u);  // the variant of RFC 4122
        text += digits[digit];
    }
    return text + "\n";
}

std::string currentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The value with item added (separated by sep) unless it holds it already.
std::string withItem(const std::string& value, const std::string& item, char sep) {
    // A plain substring test, so an item already present inside a longer entry counts as there.
    // For example, "x:y" with item "z" and ':' gives "x:y:z", and an empty value gives "z".
    if (value.find(item) != std::string::npos) return value;
    return value.empty() ? item : value + sep + item;
}

}  // namespace

// Lines come grouped by kind in this order, not in the order the cut did them.
std::string PowerCutReport::text() const {
    std::string out;
    for (const auto& path : putBack) out += "put back: " + path + "\n";
    for (const auto& path : madeAgain) out += "made again: " + path + "\n";
    for (const auto& path : removed) out += "removed: " + path + "\n";
    return out;
}

PowerCutDisk::PowerCutDisk(std::vector<std::string> roots, std::string stateFolder) {
    fs::create_directories(stateFolder);
    // Made canonical before the roots are checked, so the overlap test compares resolved paths.
    state_ = fs::canonical(stateFolder).string();
    for (const std::string& root : roots) {
        // ':' is refused because environment() joins the roots with ':'.
        if (root.empty() || root[0] != '/' || root.find(':') != std::string::npos)
            throw std::invalid_argument("power cut: a root must be absolute, without ':': " + root);
        fs::create_directories(root);
        const std::string canonical = fs::canonical(root).string();
        if (inside(canonical, state_) || inside(state_, canonical))
            throw std::invalid_argument("power cut: the state folder and a root overlap: " + root);
        roots_.push_back(canonical);
    }
    // The baseline is recorded and a boot identity written before any program can be started under
    // the model.
    markAllSynced();
    startTheMachine();
}

PowerCutDisk::~PowerCutDisk() {
    restoreEnvironment();
}

std::string PowerCutDisk::preloadLibrary() {
    return KV_POWER_CUT_PRELOAD;
}

std::vector<std::pair<std::string, std::string>> PowerCutDisk::environment() const {
    std::string roots;
    // For example, roots "/r" and "/s" become "/r:/s".
    for (const std::string& root : roots_) roots += (roots.empty() ? "" : ":") + root;
    return {{"LD_PRELOAD", withItem(currentValue("LD_PRELOAD"), preloadLibrary(), ':')},
            {KV_POWER_CUT_ROOTS_VARIABLE, roots},
            {KV_POWER_CUT_STATE_VARIABLE, state_},
            {"ASAN_OPTIONS", withItem(currentValue("ASAN_OPTIONS"), kAsanLinkOrder, ':')}};
}

void PowerCutDisk::applyToEnvironment() {
    for (const auto& [name, value] : environment()) {
        // Saves a variable only the first time it is set, so after several calls
        // restoreEnvironment still brings back the value from before the first.
        const bool saved = std::any_of(saved_.begin(), saved_.end(),
                                       [&](const auto& s) { return s.first == name; });
        if (!saved) {
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, {old != nullptr, old ? old : ""}});
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

void PowerCutDisk::restoreEnvironment() {
    // Goes in reverse order, although each name appears only once in saved_.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    saved_.clear();
}

std::pair<std::string, std::string> PowerCutDisk::killAfter(const std::string& pathText, int n) {
    // The value is pathText and n joined by ':', such as "target.txt:2".
    return {KV_POWER_CUT_KILL_AFTER_VARIABLE, pathText + ":" + std::to_string(n)};
}

void PowerCutDisk::markAllSynced() {
    // Older records go first: what is not under the roots now never comes
    // back. (A program still syncing meanwhile only writes a newer record.)
    for (const std::string& name : sortedNames(state_))
        if (name.compare(0, 2, "f.") == 0 || name.compare(0, 2, "d.") == 0)
            fs::remove(state_ + "/" + name);
    // After the old records are gone, the roots are recorded afresh.
    rootRecords_.clear();
    for (const std::string& root : roots_) {
        const auto status = statusOf(root);
        if (!status || status->kind != 'd') fail("cannot read the root", root);
        // The root's key is taken before its tree is recorded, and Cut later starts from it.
        rootRecords_.push_back(status->key);
        if (kv_pc_record_tree(state_.c_str(), root.c_str()) != 0) fail("cannot record", root);
    }
}

PowerCutReport PowerCutDisk::cut() {
    // Records a killed program was writing when it died.
    for (const std::string& name : sortedNames(state_))
        if (name.compare(0, 2, "t.") == 0) fs::remove(state_ + "/" + name);
    // Uses the root keys from the last baseline; run() deals with what the records say survived.
    PowerCutReport report = Cut(state_, roots_, rootRecords_).run();
    // The restored tree becomes the baseline, so a second cut right after finds nothing to do.
    markAllSynced();
    startTheMachine();
    return report;
}

std::string PowerCutDisk::bootIdentity() const {
    std::string text;
    // Returns "" when no identity file can be read.
    if (!readWhole(state_ + "/" + KV_POWER_CUT_BOOT_ID_FILE, text)) return {};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void PowerCutDisk::startTheMachine() {
    // Written whole, then renamed into place: a program never reads half.
    const std::string path = state_ + "/" + KV_POWER_CUT_BOOT_ID_FILE;
    // The new file sits in the same folder, so the rename stays on one file system and replaces
    // the old file whole.
    const std::string written = path + ".new";
    const std::string text = newBootIdentity();
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot make", written);
    writeAllAt(fd, text, written);
    ::close(fd);
    if (::rename(written.c_str(), path.c_str()) != 0) fail("cannot rename", written);
}

}  // namespace kvtest
