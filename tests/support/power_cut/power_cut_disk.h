#pragma once
// A power cut for end-to-end tests: the programs run with the library
// kv_power_cut_preload under them, the test kills them (SIGKILL, or the
// library's kill rule), and cut() puts every file and folder under the
// watched roots back to what was synced, as a machine that lost its power
// would find them, and starts the machine again: the programs started
// after it read another boot identity of the system than those before it
// (a kill alone keeps the boot). The model, the environment and the limits
// are described in power_cut_record.h.
//
//   kvtest::PowerCutDisk disk({musicFolder, playerFolder}, home.file("power-cut"));
//   disk.applyToEnvironment();   // programs started from now on are watched
//   ... start the programs, let them work, kill them all ...
//   std::cout << disk.cut().text();
//   ... start them again and look at what they find ...
//
// One object per test, in the test process (never in a program it runs).
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// What a cut did, by absolute path (a folder's ends in "/").
struct PowerCutReport {
    // Files still there (or moved back to their durable name: the same
    // inode) given their durable bytes and modification time.
    std::vector<std::string> putBack;
    // Files, folders and symbolic links made afresh (their inode was gone
    // or never durable).
    std::vector<std::string> madeAgain;
    // What was there but not durable.
    std::vector<std::string> removed;

    // One line each ("put back: ...", "made again: ...", "removed: ..."),
    // for a test's output.
    std::string text() const;
};

class PowerCutDisk {
public:
    // Watches the roots (made when missing) with the records in
    // stateFolder (made when missing; outside the roots): everything in them
    // counts as synced from here on. Throws std::invalid_argument when a
    // root is not absolute, holds ':' or the roots and the state overlap.
    PowerCutDisk(std::vector<std::string> roots, std::string stateFolder);
    ~PowerCutDisk();  // the environment as it was before applyToEnvironment
    PowerCutDisk(const PowerCutDisk&) = delete;
    PowerCutDisk& operator=(const PowerCutDisk&) = delete;

    // The variables a program needs to be watched: LD_PRELOAD (the library
    // after what is preloaded already), the roots, the state, and
    // ASAN_OPTIONS with verify_asan_link_order=0 (the library comes before
    // libasan in a sanitized program; a program without sanitizers ignores
    // it), each built on this process's current value.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets them in this process's environment, for the programs started
    // from now on (this process itself does not load the library: a
    // program reads its preloads as it starts). Called again, it sets them
    // afresh; restoreEnvironment() (or the destructor) puts back what was.
    void applyToEnvironment();
    void restoreEnvironment();

    // The kill rule for a program (see power_cut_record.h): its n-th
    // successful fsync/fdatasync of a path holding pathText is recorded,
    // then the program ends with SIGKILL.
    static std::pair<std::string, std::string> killAfter(const std::string& pathText, int n);

    // Everything under the roots counts as synced now (a new baseline).
    void markAllSynced();

    // Puts everything under the roots back to what the model says survived
    // the cut; then that is the new baseline, and the machine has started
    // again (a new boot identity). Every program writing under the roots
    // must have been killed (and waited for) before.
    PowerCutReport cut();

    // The system's boot identity as the programs started now read it (from
    // /proc/sys/kernel/random/boot_id, without its line end): one of the
    // model's own from the start, another after each cut.
    std::string bootIdentity() const;

    const std::vector<std::string>& roots() const { return roots_; }
    const std::string& stateFolder() const { return state_; }
    // The preload library, as built with the tests.
    static std::string preloadLibrary();

private:
    // A new boot identity for the programs started from now on.
    void startTheMachine();

    std::vector<std::string> roots_;
    std::string state_;
    // Each root's folder record as of the last baseline (the roots stay
    // where they are; their inode is not what makes them the root).
    std::vector<std::string> rootRecords_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace kvtest
