/*
 * Keeps every console line in memory, each formatted once, with a seq equal to its index plus one.
 * Readers take whole lines by index, and the wake callback tells them when a line is added.
 */
#include "platform/browser/console/journal.h"

#include "platform/browser/console/console_protocol.h"

namespace xre::console {

Journal& Journal::process() {
    static Journal journal;
    return journal;
}

std::int64_t Journal::append(const std::string& kind, const std::vector<std::string>& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The seq is derived from the count under the lock, so concurrent appends get distinct,
    // consecutive numbers.
    const auto seq = static_cast<std::int64_t>(lines_.size()) + 1;
    lines_.push_back(formatLine({seq, kind, fields}));
    if (wake_) wake_();
    return seq;
}

size_t Journal::read(size_t from, std::string& out, size_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole lines are copied, so out can exceed limit by up to one line. A from at or past the end
    // returns from unchanged.
    for (; from < lines_.size() && out.size() < limit; ++from) out += lines_[from];
    return from;
}

size_t Journal::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

void Journal::setWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace xre::console
