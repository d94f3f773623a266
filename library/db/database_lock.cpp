#include "library/db/database_lock.h"

namespace kv::db {

std::recursive_mutex& databaseLock() {
    // Leaked on purpose: a thread may still use the database while static
    // objects are destroyed at exit.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

namespace {
// Makes the lock before main, so that its creation never races.
[[maybe_unused]] const bool kLockMadeEarly = (databaseLock(), true);
}  // namespace

}  // namespace kv::db
