/*
 * Runs the owner's save function on a thread of its own once changes pause. changed() records
 * change times under the mutex, starts the thread at the first change and wakes it. run() sleeps
 * until the earlier of `quiet` after the last change and `longest` after the first unsaved one,
 * then saves with the mutex released. stop() sets the flag and joins outside the lock.
 */
#include "platform/player/store/library_saver.h"

#include <algorithm>

namespace kv::player {

LibrarySaver::LibrarySaver(std::function<bool()> save, Clock::duration quiet,
                           Clock::duration longest)
    : save_(std::move(save)), quiet_(quiet), longest_(longest) {}

LibrarySaver::~LibrarySaver() { stop(); }

void LibrarySaver::changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    lastChange_ = Clock::now();
    if (!firstUnsaved_) firstUnsaved_ = lastChange_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void LibrarySaver::stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
        ending = std::move(thread_);
    }
    if (ending.joinable()) ending.join();
}

void LibrarySaver::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!firstUnsaved_) {
            wake_.wait(lock);
            continue;
        }
        // With quiet 2 s and longest 30 s, a change every second keeps pushing lastChange_ + 2
        // later, so first + 30 wins and the save runs.
        const Clock::time_point due = std::min(lastChange_ + quiet_, *firstUnsaved_ + longest_);
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Changes made while the save runs start the next wait.
        firstUnsaved_.reset();
        lock.unlock();
        const bool saved = save_();
        lock.lock();
        if (!saved && !firstUnsaved_) {
            // Try again after `longest`, or sooner when a change comes.
            firstUnsaved_ = Clock::now();
            lastChange_ = *firstUnsaved_ + longest_;
        }
    }
}

}  // namespace kv::player
