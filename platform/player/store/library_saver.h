#pragma once
// LibrarySaver: decides when the stand-in player writes its library file.
//
// Purpose: the player keeps its library in memory and writes the library file
// when its writes pause, not after each one (at 50,000 tracks one file is
// tens of megabytes). A change starts a wait; the save runs once no change has
// come for `quiet`, and at the latest `longest` after the first unsaved change,
// so that a steady stream of writes still reaches the file.
//
// Threads: one saver thread of its own, started by the first change and ended
// by stop() or the destructor. changed() may be called from any thread, also
// with the caller's own locks held (it takes only the saver's lock). The save
// function runs on the saver thread with no lock of the saver's held.
//
// Ownership: the owner gives the save function and outlives the saver; the
// saver never saves on its own at the end, the owner does (it knows what is
// still unsaved).
//
// Failure: a save that fails is retried at the next change, or after
// `longest` when no change comes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::player {

class LibrarySaver {
public:
    using Clock = std::chrono::steady_clock;

    // `save` answers whether the library file now holds every change.
    LibrarySaver(std::function<bool()> save, Clock::duration quiet, Clock::duration longest);
    ~LibrarySaver();
    LibrarySaver(const LibrarySaver&) = delete;
    LibrarySaver& operator=(const LibrarySaver&) = delete;

    // A change was made now.
    void changed();
    // Ends the saver thread (a save under way finishes first); later changes
    // start no thread.
    void stop();

private:
    void run();

    const std::function<bool()> save_;
    const Clock::duration quiet_;
    const Clock::duration longest_;

    std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    std::optional<Clock::time_point> firstUnsaved_;
    Clock::time_point lastChange_{};
    bool stopping_ = false;
    std::thread thread_;  // started by the first change
};

}  // namespace kv::player
