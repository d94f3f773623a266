#pragma once
// A file system mounted over a folder for the length of a test, to make the
// folder fail as a user's machine does: read-only, or full. Tests run as
// root, whom file permissions do not stop; a mount stops everyone.
//
// Mounting needs CAP_SYS_ADMIN, which the test machines (CI included) have.
// A mount that fails is a test failure with the reason (never a silent
// skip). The mount is taken away (lazily, so that a program still using
// the folder does not keep it) when the object goes.
#include <cstdint>
#include <string>

namespace kvtest {

class ScopedMount {
public:
    // The folder as it is, read-only for everyone (a read-only bind mount).
    // A file system mounted inside it stays as it was, writable or not.
    static ScopedMount readOnly(const std::string& folder);
    // The folder seen read-only at `view` (made when missing): programs that
    // use `view` cannot write it, others write the folder as before, as a
    // share mounted read-only for one user.
    static ScopedMount readOnlyView(const std::string& folder, const std::string& view);
    // A new, empty file system of `bytes` in the folder's place (its files
    // are hidden below it until the mount goes).
    static ScopedMount smallFileSystem(const std::string& folder, std::uint64_t bytes);
    // The same, holding copies of the folder's files at their paths (new
    // files: a program that knew them sees them changed).
    static ScopedMount smallFileSystemHolding(const std::string& folder, std::uint64_t bytes);

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ScopedMount(const ScopedMount&) = delete;
    ~ScopedMount();

    bool mounted() const { return !folder_.empty(); }
    // Why mounting failed (empty when it did not).
    const std::string& error() const { return error_; }
    // Takes the mount away now; true when it is gone.
    bool release();

private:
    ScopedMount() = default;

    std::string folder_;
    std::string error_;
};

// Fills the file system holding `folder` until it has no room left, with a
// file "filler" in the folder; the bytes written.
std::uint64_t fillFileSystem(const std::string& folder);

}  // namespace kvtest
