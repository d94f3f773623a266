#pragma once
// The process-wide database lock.
//
// One re-entrant lock guards every use of every SQLiteDB connection, from
// prepare to finalize. Operations that run several statements hold it for
// the whole operation; transactions hold it from BEGIN to END, so that no
// statement of another thread lands inside them. It is re-entrant because
// operations call other operations.
//
// It exists for the whole process: it is made during static
// initialisation, before main runs, and never destroyed before exit.
#include <mutex>

namespace kv::db {

std::recursive_mutex& databaseLock();

using DatabaseLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace kv::db
