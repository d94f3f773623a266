#pragma once
// The page console's record: every line it wrote, for the life of the
// process, formatted and numbered from 1.
//
// Threads: any; one mutex guards the lines and the wake-up. The wake-up is
// called under that mutex after each append, so whoever clears it knows it
// is not running afterwards; it must be quick and must not append.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace xre::console {

class Journal {
public:
    // The process's record.
    static Journal& process();

    // Appends one line and returns its seq.
    std::int64_t append(const std::string& kind, const std::vector<std::string>& fields);
    // Appends the text of lines from index `from` on to `out`, stopping once
    // `out` holds at least `limit` bytes; returns the index after the last.
    size_t read(size_t from, std::string& out, size_t limit) const;
    size_t size() const;
    void setWake(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
    std::function<void()> wake_;      // guarded by mutex_
};

}  // namespace xre::console
