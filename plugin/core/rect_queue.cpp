/*
 * Every change takes the mutex and then stores the list's new length in count_, which size() reads
 * without locking. clear() passes the largest size_t to dropOldest, and the min() turns that into
 * the whole list.
 */
#include "plugin/core/rect_queue.h"

#include <algorithm>

namespace ikivoro {

void RectQueue::push(const PlayerRect& rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    rects_.push_back(rect);
    count_ = rects_.size();
}

bool RectQueue::newest(PlayerRect* rect) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rects_.empty()) return false;
    *rect = rects_.back();
    return true;
}

void RectQueue::dropOldest(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    rects_.erase(rects_.begin(), rects_.begin() + std::min(n, rects_.size()));
    count_ = rects_.size();
}

void RectQueue::clear() {
    dropOldest(static_cast<std::size_t>(-1));
}

}  // namespace ikivoro
