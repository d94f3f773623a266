#include "platform/player/store/checked_pages.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace kv::player {

namespace {

constexpr const char* kVfsName = "kv-checked-pages";
// The page numbers of zeroed pages kept, at most.
constexpr size_t kZeroedKept = 32;
// How long an immutable opening waits for another opening's close (which
// holds the store's file alone while it takes its log in).
constexpr auto kSharedLockWait = std::chrono::seconds(3);

sqlite3_vfs* g_system = nullptr;  // the layer below, set once

// An open file of the layer: the system's file object follows it in the
// same allocation (szOsFile covers both).
struct CheckedFile {
    sqlite3_file base;  // first: SQLite sees this
    bool looked;        // the store's own file (its log has SQLite's own sums)
    int cutShort;
    std::uint32_t zeroed[kZeroedKept];
    size_t zeroedCount;
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CheckedFile* asChecked(sqlite3_file* file) {
    return reinterpret_cast<CheckedFile*>(file);
}

// A page of a store is a power of two from 512 to 65536 bytes.
bool isWholePage(int amount, sqlite3_int64 offset) {
    return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0 && offset % amount == 0;
}

bool isZeros(const unsigned char* page, int size) {
    for (int i = 0; i < size; ++i)
        if (page[i] != 0) return false;
    return true;
}

// Codes of our own for the file controls that answer the faults and that
// forget them.
constexpr int kReadFaultsControl = 0x4B560001;
constexpr int kForgetFaultsControl = 0x4B560002;

int checkedClose(sqlite3_file* file) {
    sqlite3_file* inner = asChecked(file)->inner();
    return inner->pMethods ? inner->pMethods->xClose(inner) : SQLITE_OK;
}

int checkedRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    CheckedFile* self = asChecked(file);
    const int rc = self->inner()->pMethods->xRead(self->inner(), data, amount, offset);
    if (!self->looked || !isWholePage(amount, offset)) return rc;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        ++self->cutShort;
    } else if (rc == SQLITE_OK && isZeros(static_cast<const unsigned char*>(data), amount) &&
               self->zeroedCount < kZeroedKept) {
        self->zeroed[self->zeroedCount++] = static_cast<std::uint32_t>(offset / amount + 1);
    }
    return rc;
}

#define KV_PASS(name, signature, arguments)             \
    int checked##name signature {                       \
        sqlite3_file* inner = asChecked(file)->inner(); \
        return inner->pMethods->x##name arguments;      \
    }
KV_PASS(Write, (sqlite3_file * file, const void* data, int amount, sqlite3_int64 offset),
        (inner, data, amount, offset))
KV_PASS(Truncate, (sqlite3_file * file, sqlite3_int64 size), (inner, size))
KV_PASS(Sync, (sqlite3_file * file, int flags), (inner, flags))
KV_PASS(FileSize, (sqlite3_file * file, sqlite3_int64* size), (inner, size))
KV_PASS(Lock, (sqlite3_file * file, int level), (inner, level))
KV_PASS(Unlock, (sqlite3_file * file, int level), (inner, level))
KV_PASS(CheckReservedLock, (sqlite3_file * file, int* out), (inner, out))
KV_PASS(SectorSize, (sqlite3_file * file), (inner))
KV_PASS(DeviceCharacteristics, (sqlite3_file * file), (inner))
KV_PASS(ShmMap, (sqlite3_file * file, int page, int size, int extend, void volatile** out),
        (inner, page, size, extend, out))
KV_PASS(ShmLock, (sqlite3_file * file, int offset, int n, int flags), (inner, offset, n, flags))
KV_PASS(ShmUnmap, (sqlite3_file * file, int remove), (inner, remove))
#undef KV_PASS

int checkedFileControl(sqlite3_file* file, int op, void* arg) {
    CheckedFile* self = asChecked(file);
    if (op == kForgetFaultsControl) {
        self->cutShort = 0;
        self->zeroedCount = 0;
        return SQLITE_OK;
    }
    if (op != kReadFaultsControl)
        return self->inner()->pMethods->xFileControl(self->inner(), op, arg);
    auto* faults = static_cast<PageReadFaults*>(arg);
    faults->cutShort = self->cutShort;
    faults->zeroed.assign(self->zeroed, self->zeroed + self->zeroedCount);
    return SQLITE_OK;
}

void checkedShmBarrier(sqlite3_file* file) {
    sqlite3_file* inner = asChecked(file)->inner();
    inner->pMethods->xShmBarrier(inner);
}

// Version 2: no pages handed out mapped, so that every page read comes
// through checkedRead.
const sqlite3_io_methods kCheckedMethods = {
    2,
    checkedClose,
    checkedRead,
    checkedWrite,
    checkedTruncate,
    checkedSync,
    checkedFileSize,
    checkedLock,
    checkedUnlock,
    checkedCheckReservedLock,
    checkedFileControl,
    checkedSectorSize,
    checkedDeviceCharacteristics,
    checkedShmMap,
    checkedShmLock,
    checkedShmBarrier,
    checkedShmUnmap,
    nullptr,
    nullptr,
};

// SQLite's shared lock on an immutable store's file, held until it closes.
int holdShared(sqlite3_file* inner) {
    const auto until = std::chrono::steady_clock::now() + kSharedLockWait;
    for (;;) {
        const int rc = inner->pMethods->xLock(inner, SQLITE_LOCK_SHARED);
        if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int checkedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    CheckedFile* self = asChecked(file);
    self->looked = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    self->cutShort = 0;
    self->zeroedCount = 0;
    sqlite3_file* inner = self->inner();
    int rc = g_system->xOpen(g_system, name, inner, flags, outFlags);
    if (rc == SQLITE_OK && self->looked && sqlite3_uri_boolean(name, "immutable", 0)) {
        rc = holdShared(inner);
        if (rc != SQLITE_OK) {
            inner->pMethods->xClose(inner);
            inner->pMethods = nullptr;
        }
    }
    file->pMethods = inner->pMethods != nullptr ? &kCheckedMethods : nullptr;
    return rc;
}

sqlite3_vfs g_checked;

}  // namespace

const char* checkedPagesVfs() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        g_system = sqlite3_vfs_find(nullptr);
        g_checked = *g_system;
        g_checked.iVersion = g_system->iVersion;
        g_checked.szOsFile = static_cast<int>(sizeof(CheckedFile)) + g_system->szOsFile;
        g_checked.zName = kVfsName;
        g_checked.pNext = nullptr;
        g_checked.xOpen = checkedOpen;
        sqlite3_vfs_register(&g_checked, 0);
    });
    return kVfsName;
}

PageReadFaults pageReadFaults(sqlite3* db) {
    PageReadFaults faults;
    sqlite3_file_control(db, "main", kReadFaultsControl, &faults);
    return faults;
}

void forgetPageReadFaults(sqlite3* db) {
    sqlite3_file_control(db, "main", kForgetFaultsControl, nullptr);
}

}  // namespace kv::player
