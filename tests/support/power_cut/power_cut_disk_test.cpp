// The power-cut model itself: a program (kv_power_cut_child) run with the
// preload library does scripted writes and syncs, is killed, and the cut
// must leave what was synced and nothing else: files and folders, renames
// and unlinks, sync(), a torn overwrite, a reused inode number, an SQLite
// database in WAL mode, two programs syncing one file, and the kill rule.
#include "tests/support/power_cut/power_cut_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

extern char** environ;

namespace kvtest {
namespace {

namespace fs = std::filesystem;

using Environment = std::vector<std::pair<std::string, std::string>>;

// A generous bound for one step of the child, on a loaded machine.
constexpr int kStepLimitMs = 120000;

// kv_power_cut_child as a child of the test, its steps sent one by one.
class Child {
public:
    // With the given variables over this process's environment; stderr
    // to stderrPath when given.
    Child(const std::string& folder, const Environment& overrides,
          const std::string& stderrPath = std::string()) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::map<std::string, std::string> variables;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : overrides) variables[name] = value;
        std::vector<std::string> env;
        for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!stderrPath.empty())
            posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = KV_POWER_CUT_CHILD, where = folder;
        char* argv[] = {program.data(), where.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        steps_ = in[1];
        answers_ = out[0];
    }
    ~Child() {
        kill();
        if (steps_ >= 0) ::close(steps_);
        if (answers_ >= 0) ::close(answers_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& step) {
        const std::string line = step + "\n";
        ASSERT_EQ(::write(steps_, line.data(), line.size()), ssize_t(line.size())) << step;
    }
    // The next answer; "" when the child ended (or said nothing in time).
    std::string answer() {
        std::string line;
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd p{answers_, POLLIN, 0};
            if (::poll(&p, 1, kStepLimitMs) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(answers_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffered_.append(chunk, size_t(n));
        }
    }
    std::string step(const std::string& line) {
        send(line);
        return answer();
    }

    // Kills it (as the power goes) and waits; the signal that ended it.
    int kill() {
        if (pid_ <= 0) return ending_;
        ::kill(pid_, SIGKILL);
        return waitForEnd();
    }
    int waitForEnd() {
        if (pid_ <= 0) return ending_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ending_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return ending_;
    }

private:
    pid_t pid_ = -1;
    int steps_ = -1, answers_ = -1;
    int ending_ = 0;
    std::string buffered_;
};

// What is under a folder: a file's bytes by its relative path, a folder's
// path ending in "/" with "", a symbolic link's as "-> target".
using Tree = std::map<std::string, std::string>;

Tree treeOf(const std::string& folder) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = readFile(it->path().string());
    }
    return tree;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The boot identity of the machine the test runs on.
std::string machineBootIdentity() {
    std::string text = readFile("/proc/sys/kernel/random/boot_id");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

const char* const kAbsent =
    "\x01"
    "absent";

// Every case starts from this tree, all of it synced.
Tree baseline() {
    return {{"a", "a-old"}, {"d/", ""}, {"d/x", "x-old"}, {"l", "-> a"}};
}

void makeTree(const std::string& root, const Tree& tree) {
    for (const auto& [path, content] : tree) {
        const std::string full = root + "/" + path;
        if (path.back() == '/')
            fs::create_directories(full);
        else if (content.rfind("-> ", 0) == 0)
            fs::create_symlink(content.substr(3), full);
        else
            ASSERT_TRUE(writeFile(full, content)) << full;
    }
}

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(home_.path()).string() + "/root";
        state_ = home_.file("power-cut-state");
        fs::create_directories(root_);
        makeTree(root_, baseline());
    }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    // Runs the steps in a child under the model; each must answer "ok".
    void runSteps(Child& child, const std::vector<std::string>& steps) {
        ASSERT_TRUE(child.started());
        for (const std::string& step : steps) {
            const std::string answer = child.step(step);
            ASSERT_EQ(answer.substr(0, 2), "ok") << "step \"" << step << "\": " << answer;
        }
    }

    TempHome home_;
    std::string root_, state_;
};

struct CutCase {
    const char* name;
    std::vector<std::string> steps;  // fields separated by tabs (see power_cut_child.cpp)
    Tree changes;                    // the baseline with these (kAbsent: not there)
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerCutSteps : public PowerCut, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCutSteps, LeaveWhatWasSynced) {
    Tree expected = baseline();
    for (const auto& [path, content] : GetParam().changes) {
        if (content == kAbsent)
            expected.erase(path);
        else
            expected[path] = content;
    }
    PowerCutDisk disk({root_}, state_);
    {
        Child child(root_, disk.environment());
        runSteps(child, GetParam().steps);
        ASSERT_EQ(child.kill(), SIGKILL);
    }
    const PowerCutReport report = disk.cut();
    EXPECT_EQ(treeOf(root_), expected) << report.text();
    // What a cut leaves is the new baseline: a second cut changes nothing.
    const PowerCutReport again = disk.cut();
    EXPECT_EQ(again.text(), "");
    EXPECT_EQ(treeOf(root_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerCutSteps,
    ::testing::Values(
        CutCase{"unsynced_write_is_lost", {"write\ta\tnew"}, {}},
        CutCase{"fsync_keeps_a_write", {"write\ta\tnew", "fsync\ta"}, {{"a", "new"}}},
        CutCase{"fdatasync_keeps_a_write", {"write\ta\tnew", "fdatasync\ta"}, {{"a", "new"}}},
        CutCase{"write_after_the_sync_is_lost",
                {"write\ta\tone", "fsync\ta", "append\ta\ttwo"},
                {{"a", "one"}}},
        CutCase{"unsynced_truncation_is_undone", {"write\ta\t"}, {}},
        CutCase{"torn_overwrite_keeps_the_synced_half",
                {"overwrite\ta\t0\tAB", "fsync\ta", "overwrite\ta\t3\tXY"},
                {{"a", "ABold"}}},
        CutCase{"synced_new_file_in_unsynced_folder_is_gone", {"write\tb\tnew", "fsync\tb"}, {}},
        CutCase{"unsynced_new_file_in_synced_folder_is_empty",
                {"write\tb\tnew", "fsync\t."},
                {{"b", ""}}},
        CutCase{"new_file_and_folder_synced",
                {"write\tb\tnew", "fsync\tb", "fsync\t."},
                {{"b", "new"}}},
        CutCase{"rename_without_folder_sync_is_undone", {"rename\ta\tc"}, {}},
        CutCase{"rename_with_folder_sync_lasts",
                {"rename\ta\tc", "fsync\t."},
                {{"a", kAbsent}, {"c", "a-old"}}},
        CutCase{"replace_by_rename_without_folder_sync",
                {"write\ta.new\tnew", "fsync\ta.new", "rename\ta.new\ta"},
                {}},
        CutCase{"replace_by_rename_with_folder_sync",
                {"write\ta.new\tnew", "fsync\ta.new", "rename\ta.new\ta", "fsync\t."},
                {{"a", "new"}}},
        CutCase{"unlink_without_folder_sync_comes_back", {"unlink\ta"}, {}},
        CutCase{"unlink_with_folder_sync_lasts", {"unlink\ta", "fsync\t."}, {{"a", kAbsent}}},
        CutCase{"unlinked_file_synced_comes_back_as_synced",
                {"open\th\ta", "unlink\ta", "fdwrite\th\tZZ", "fdfsync\th"},
                {{"a", "ZZold"}}},
        CutCase{"removed_folder_comes_back", {"unlink\td/x", "rmdir\td"}, {}},
        CutCase{"removed_folder_synced_lasts",
                {"unlink\td/x", "fsync\td", "rmdir\td", "fsync\t."},
                {{"d/", kAbsent}, {"d/x", kAbsent}}},
        CutCase{"new_folder_in_unsynced_parent_is_gone",
                {"mkdir\te", "write\te/y\t1", "fsync\te/y", "fsync\te"},
                {}},
        CutCase{"new_folder_synced_without_its_files",
                {"mkdir\te", "fsync\t.", "write\te/y\t1", "fsync\te/y"},
                {{"e/", ""}}},
        CutCase{"new_folder_and_files_synced",
                {"mkdir\te", "write\te/y\t1", "fsync\te/y", "fsync\te", "fsync\t."},
                {{"e/", ""}, {"e/y", "1"}}},
        CutCase{"folder_rename_synced",
                {"rename\td\te", "fsync\t."},
                {{"d/", kAbsent}, {"d/x", kAbsent}, {"e/", ""}, {"e/x", "x-old"}}},
        CutCase{"symbolic_link_synced", {"symlink\td/x\tm", "fsync\t."}, {{"m", "-> d/x"}}},
        CutCase{"symbolic_link_not_synced", {"symlink\td/x\tm"}, {}},
        CutCase{"symbolic_link_removed_not_synced", {"unlink\tl"}, {}},
        CutCase{"sync_keeps_everything_until_then",
                {"write\ta\tnew", "mkdir\te", "write\te/y\t1", "rename\td/x\td/z", "sync",
                 "append\ta\t+later", "write\te/y\t2", "unlink\td/z"},
                {{"a", "new"}, {"e/", ""}, {"e/y", "1"}, {"d/x", kAbsent}, {"d/z", "x-old"}}},
        CutCase{"syncfs_keeps_everything_until_then",
                {"write\ta\tnew", "mkdir\te", "write\te/y\t1", "syncfs\t.", "append\ta\t+later"},
                {{"a", "new"}, {"e/", ""}, {"e/y", "1"}}},
        // The new file has the removed one's inode number: it must not be
        // taken for it (its bytes were never synced, the old file's were).
        CutCase{"reused_inode_number_in_synced_folder",
                {"reuse\ta\tb", "append\tb\tnew", "fsync\t."},
                {{"a", kAbsent}, {"b", ""}}},
        CutCase{
            "reused_inode_number_synced_file", {"reuse\ta\tb", "append\tb\tnew", "fsync\tb"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine restarts at a cut and only there: a program started after a
// cut reads another boot identity of the system than one started before it
// (however it opens it), one started after a kill alone or a new baseline
// the same. Each row: what comes between the first program's kill and the
// start of the second.
struct BootCase {
    const char* name;
    std::vector<std::string> between;  // "cut" or "baseline", in order
    bool sameBoot;
};
void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerCutBoots : public PowerCut, public ::testing::WithParamInterface<BootCase> {
protected:
    // The boot identity a program under the model reads, by each way of
    // opening it (they agree).
    std::string bootOfAProgram(const PowerCutDisk& disk) {
        Child child(root_, disk.environment());
        EXPECT_TRUE(child.started());
        std::string identity;
        for (const char* how : {"open", "openat", "fopen"}) {
            const std::string answer = child.step(std::string("boot\t") + how);
            EXPECT_EQ(answer.substr(0, 3), "ok ") << how << ": " << answer;
            if (identity.empty()) identity = answer.substr(3);
            EXPECT_EQ(answer.substr(3), identity) << how;
        }
        EXPECT_EQ(child.kill(), SIGKILL);
        return identity;
    }
};

TEST_P(PowerCutBoots, AProgramAfterACutFindsTheMachineRestarted) {
    const std::string machine = machineBootIdentity();
    ASSERT_FALSE(machine.empty());
    PowerCutDisk disk({root_}, state_);
    const std::string first = bootOfAProgram(disk);
    EXPECT_EQ(first, disk.bootIdentity());
    EXPECT_EQ(first.size(), machine.size()) << first;
    EXPECT_NE(first, machine) << "the model's boot is its own";
    for (const std::string& event : GetParam().between) {
        const std::string before = disk.bootIdentity();
        if (event == "cut")
            disk.cut();
        else
            disk.markAllSynced();
        EXPECT_EQ(disk.bootIdentity() == before, event != "cut") << event;
    }
    const std::string second = bootOfAProgram(disk);
    EXPECT_EQ(second, disk.bootIdentity());
    EXPECT_EQ(second == first, GetParam().sameBoot);
    // A program outside the model reads the machine's own.
    Child outside(root_, {});
    ASSERT_TRUE(outside.started());
    EXPECT_EQ(outside.step("boot\topen"), "ok " + machine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerCutBoots,
    ::testing::Values(BootCase{"kill_keeps_the_boot", {}, true},
                      BootCase{"new_baseline_keeps_the_boot", {"baseline"}, true},
                      BootCase{"cut_restarts_the_machine", {"cut"}, false},
                      BootCase{"every_cut_restarts_it_again", {"cut", "baseline", "cut"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file still there gets its synced bytes and time back in its own inode;
// one renamed (the rename not durable) gets its name back, same inode.
TEST_F(PowerCut, FilesKeepTheirInodes) {
    const struct stat a = statOf(at("a")), x = statOf(at("d/x"));
    PowerCutDisk disk({root_}, state_);
    Child child(root_, disk.environment());
    runSteps(child, {"write\ta\tnew", "fsync\ta"});
    const struct stat synced = statOf(at("a"));
    runSteps(child, {"append\ta\t+later", "rename\td/x\td/moved"});
    ASSERT_EQ(child.kill(), SIGKILL);

    const PowerCutReport report = disk.cut();
    EXPECT_EQ(report.putBack, (std::vector<std::string>{at("a"), at("d/x")})) << report.text();
    EXPECT_EQ(report.removed, std::vector<std::string>{at("d/moved")}) << report.text();
    EXPECT_TRUE(report.madeAgain.empty()) << report.text();
    EXPECT_EQ(readFile(at("a")), "new");
    EXPECT_EQ(readFile(at("d/x")), "x-old");
    const struct stat aAfter = statOf(at("a")), xAfter = statOf(at("d/x"));
    EXPECT_EQ(aAfter.st_ino, a.st_ino);
    EXPECT_EQ(xAfter.st_ino, x.st_ino);
    EXPECT_EQ(aAfter.st_mtim.tv_sec, synced.st_mtim.tv_sec);
    EXPECT_EQ(aAfter.st_mtim.tv_nsec, synced.st_mtim.tv_nsec);
    EXPECT_EQ(aAfter.st_nlink, 1u);
}

// A file whose inode is gone is made again with its recorded mode and time;
// what was never durable is removed; the report says which was which.
TEST_F(PowerCut, MadeAgainWithModeAndTime) {
    ASSERT_EQ(::chmod(at("a").c_str(), 0640), 0);
    const timespec old[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("a").c_str(), old, 0), 0);
    PowerCutDisk disk({root_}, state_);
    Child child(root_, disk.environment());
    runSteps(child, {"unlink\ta", "write\tb\tb-new", "fsync\tb", "mkdir\te"});
    ASSERT_EQ(child.kill(), SIGKILL);

    const PowerCutReport report = disk.cut();
    EXPECT_EQ(report.madeAgain, std::vector<std::string>{at("a")}) << report.text();
    EXPECT_EQ(report.removed, (std::vector<std::string>{at("b"), at("e/")})) << report.text();
    EXPECT_TRUE(report.putBack.empty()) << report.text();
    const struct stat after = statOf(at("a"));
    EXPECT_EQ(readFile(at("a")), "a-old");
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(report.text(),
              "made again: " + at("a") + "\nremoved: " + at("b") + "\nremoved: " + at("e/") + "\n");
}

// Two names of one file come back as one file, with the bytes synced
// through either name.
TEST_F(PowerCut, HardLinksStayOneFile) {
    ASSERT_EQ(::link(at("d/x").c_str(), at("hx").c_str()), 0);
    PowerCutDisk disk({root_}, state_);
    Child child(root_, disk.environment());
    runSteps(child, {"overwrite\thx\t0\tNEW", "fsync\thx", "unlink\td/x", "unlink\thx"});
    ASSERT_EQ(child.kill(), SIGKILL);

    const PowerCutReport report = disk.cut();
    EXPECT_EQ(report.madeAgain, (std::vector<std::string>{at("d/x"), at("hx")})) << report.text();
    EXPECT_EQ(readFile(at("d/x")), "NEWld");
    EXPECT_EQ(readFile(at("hx")), "NEWld");
    const struct stat x = statOf(at("d/x")), hx = statOf(at("hx"));
    EXPECT_EQ(x.st_ino, hx.st_ino);
    EXPECT_EQ(x.st_nlink, 2u);
}

// Only the roots are the model's: a folder beside them keeps every write.
TEST_F(PowerCut, OutsideTheRootsNothingChanges) {
    const std::string outside = home_.file("outside");
    fs::create_directories(outside);
    ASSERT_TRUE(writeFile(outside + "/o", "o-old"));
    PowerCutDisk disk({root_}, state_);
    Child child(root_, disk.environment());
    runSteps(child, {"write\t" + outside + "/o\tnew", "write\t" + outside + "/p\tp",
                     "fsync\t" + outside + "/p", "write\ta\tnew"});
    ASSERT_EQ(child.kill(), SIGKILL);

    const PowerCutReport report = disk.cut();
    EXPECT_EQ(readFile(outside + "/o"), "new");
    EXPECT_EQ(readFile(outside + "/p"), "p");
    EXPECT_EQ(readFile(at("a")), "a-old");
    EXPECT_EQ(report.putBack, std::vector<std::string>{at("a")}) << report.text();
}

// Several roots, each its own; markAllSynced takes what is there now as
// synced, and each cut is a new baseline (programs restarted between).
TEST_F(PowerCut, SeveralRootsAndNewBaselines) {
    const std::string second = home_.file("second");
    fs::create_directories(second);
    ASSERT_TRUE(writeFile(second + "/s", "s-old"));
    PowerCutDisk disk({root_, second}, state_);
    {
        Child child(root_, disk.environment());
        runSteps(child,
                 {"write\ta\tone", "write\t" + second + "/s\tone", "fsync\t" + second + "/s"});
        ASSERT_EQ(child.kill(), SIGKILL);
    }
    disk.cut();
    EXPECT_EQ(readFile(at("a")), "a-old");
    EXPECT_EQ(readFile(second + "/s"), "one");
    {
        Child child(root_, disk.environment());
        runSteps(child, {"write\ta\ttwo", "write\t" + second + "/s\ttwo"});
        disk.markAllSynced();
        runSteps(child, {"write\ta\tthree", "write\t" + second + "/t\tnew"});
        ASSERT_EQ(child.kill(), SIGKILL);
    }
    const PowerCutReport report = disk.cut();
    EXPECT_EQ(readFile(at("a")), "two") << report.text();
    EXPECT_EQ(readFile(second + "/s"), "two");
    EXPECT_FALSE(fs::exists(second + "/t"));
}

// The kill rule ends the program right after the n-th sync of a matching
// path was recorded: what that sync made durable is there, nothing later.
TEST_F(PowerCut, KillRuleEndsTheProgramAtTheSync) {
    ASSERT_TRUE(writeFile(at("target.txt"), "0"));
    PowerCutDisk disk({root_}, state_);
    Environment environment = disk.environment();
    environment.push_back(PowerCutDisk::killAfter("target.txt", 2));
    Child child(root_, environment);
    runSteps(child, {"write\ttarget.txt\t1", "fsync\ttarget.txt", "write\ta\tnew", "fsync\ta",
                     "write\ttarget.txt\t2"});
    EXPECT_EQ(child.step("fsync\ttarget.txt"), "");  // never answered
    EXPECT_EQ(child.waitForEnd(), SIGKILL);

    disk.cut();
    EXPECT_EQ(readFile(at("target.txt")), "2");
    EXPECT_EQ(readFile(at("a")), "new");
}

// An SQLite database in WAL mode: what was committed with synchronous=FULL
// (through a checkpoint into the database file, then in the log) survives,
// commits with synchronous=OFF after it do not, and the database is whole.
TEST_F(PowerCut, SqliteKeepsItsSyncedCommits) {
    PowerCutDisk disk({root_}, state_);
    const std::string db = at("store.sqlite");
    {
        Child child(root_, disk.environment());
        runSteps(child, {"sql\t" + db +
                             "\tPRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                             " CREATE TABLE t(v); INSERT INTO t VALUES(1);",
                         "sql\t" + db + "\tPRAGMA wal_checkpoint(TRUNCATE);",
                         "sql\t" + db + "\tINSERT INTO t VALUES(2); INSERT INTO t VALUES(3);",
                         "sql\t" + db +
                             "\tPRAGMA synchronous=OFF; INSERT INTO t VALUES(4);"
                             " INSERT INTO t VALUES(5);"});
        ASSERT_TRUE(fs::exists(db + "-wal"));
        ASSERT_EQ(child.kill(), SIGKILL);
    }
    std::cout << disk.cut().text();

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    std::string integrity, values;
    sqlite3_exec(
        handle, "PRAGMA integrity_check",
        [](void* out, int, char** row, char**) {
            *static_cast<std::string*>(out) += row[0] ? row[0] : "";
            return 0;
        },
        &integrity, nullptr);
    const int rc = sqlite3_exec(
        handle, "SELECT v FROM t ORDER BY v",
        [](void* out, int, char** row, char**) {
            *static_cast<std::string*>(out) += std::string(row[0] ? row[0] : "") + " ";
            return 0;
        },
        &values, nullptr);
    sqlite3_close(handle);
    EXPECT_EQ(integrity, "ok");
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(values, "1 2 3 ");
}

// Two programs syncing one file, one after the other: the later sync is
// what lasts, whichever program made it.
TEST_F(PowerCut, TwoProgramsSyncOneFileInTurn) {
    PowerCutDisk disk({root_}, state_);
    Child first(root_, disk.environment()), second(root_, disk.environment());
    runSteps(first, {"overwrite\ta\t0\tA1", "fsync\ta"});
    runSteps(second, {"overwrite\ta\t0\tB2", "fsync\ta"});
    runSteps(first, {"overwrite\ta\t0\tA3"});
    ASSERT_EQ(first.kill(), SIGKILL);
    ASSERT_EQ(second.kill(), SIGKILL);
    disk.cut();
    EXPECT_EQ(readFile(at("a")), "B2old");
}

// Two programs writing and syncing one file at the same moments: every
// sync of both is recorded (their records never clash), and as each record
// is taken after its own write, the one that lands last is the file as the
// last write left it.
TEST_F(PowerCut, TwoProgramsSyncOneFileAtOnce) {
    PowerCutDisk disk({root_}, state_);
    const std::string firstErrors = home_.file("first-stderr"),
                      secondErrors = home_.file("second-stderr");
    Child first(root_, disk.environment(), firstErrors),
        second(root_, disk.environment(), secondErrors);
    first.send("loop\ta\tfirst-\t300");
    second.send("loop\ta\tsecond\t300");
    ASSERT_EQ(first.answer(), "ok");
    ASSERT_EQ(second.answer(), "ok");
    const std::string last = readFile(at("a"));
    ASSERT_EQ(last.size(), 12u);
    ASSERT_EQ(first.kill(), SIGKILL);
    ASSERT_EQ(second.kill(), SIGKILL);
    EXPECT_EQ(readFile(firstErrors), "");
    EXPECT_EQ(readFile(secondErrors), "");
    disk.cut();
    EXPECT_EQ(readFile(at("a")), last);
}

// applyToEnvironment watches the programs started afterwards (through the
// environment they inherit) and restoreEnvironment puts it back.
TEST_F(PowerCut, EnvironmentForLaterPrograms) {
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string before = preload ? preload : "<unset>";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "<unset>";
    PowerCutDisk disk({root_}, state_);
    disk.applyToEnvironment();
    ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr);
    EXPECT_NE(std::string(std::getenv("LD_PRELOAD")).find(PowerCutDisk::preloadLibrary()),
              std::string::npos);
    EXPECT_NE(std::string(std::getenv("ASAN_OPTIONS")).find("verify_asan_link_order=0"),
              std::string::npos);
    {
        Child child(root_, {});
        runSteps(child, {"write\ta\tnew", "fsync\ta", "write\tb\tb"});
        ASSERT_EQ(child.kill(), SIGKILL);
    }
    disk.restoreEnvironment();
    preload = std::getenv("LD_PRELOAD");
    asan = std::getenv("ASAN_OPTIONS");
    EXPECT_EQ(preload ? preload : "<unset>", before);
    EXPECT_EQ(asan ? asan : "<unset>", asanBefore);
    disk.cut();
    EXPECT_EQ(treeOf(root_), (Tree{{"a", "new"}, {"d/", ""}, {"d/x", "x-old"}, {"l", "-> a"}}));
}

// A sync that cannot be recorded (the state folder taken away) still
// succeeds for the program with errno as the real call left it, and the
// library says so on standard error.
TEST_F(PowerCut, UnrecordedSyncIsSaid) {
    PowerCutDisk disk({root_}, state_);
    const std::string errors = home_.file("child-stderr");
    Child child(root_, disk.environment(), errors);
    fs::remove_all(state_);
    runSteps(child, {"write\ta\tnew", "fsync\ta"});
    ASSERT_EQ(child.kill(), SIGKILL);
    EXPECT_NE(readFile(errors).find("kv_power_cut: a sync could not be recorded: " + at("a")),
              std::string::npos)
        << readFile(errors);
}

}  // namespace
}  // namespace kvtest
