#include "platform/player/store/checked_pages.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kv::player {

namespace {

constexpr const char* kVfsName = "kv-checked-pages";

sqlite3_vfs* g_system = nullptr;  // the layer below, set once

// An open file of the layer: the system's file object follows it in the
// same allocation (szOsFile covers both).
struct CheckedFile {
    sqlite3_file base;  // first: SQLite sees this
    bool checked;       // a store's own file (its log has SQLite's own sums)
    // The reserved bytes per page its header says (byte 20): only a store
    // made with room for the sums is checked. -1 until the header is read.
    int reserve;
    PageReadFaults faults;
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CheckedFile* asChecked(sqlite3_file* file) {
    return reinterpret_cast<CheckedFile*>(file);
}

// A page of a store is a power of two from 512 to 65536 bytes.
bool isPageSize(int size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

std::uint64_t pageSum(const unsigned char* page, int size) {
    // 64-bit words through a multiply-rotate mix: fast, and any changed
    // byte changes the sum.
    std::uint64_t sum = 0x243F6A8885A308D3ull ^ static_cast<std::uint64_t>(size);
    const int words = (size - kCheckedPageReserve) / 8;
    for (int i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, page + 8 * i, 8);
        sum = (sum ^ word) * 0x9E3779B97F4A7C15ull;
        sum ^= sum >> 29;
    }
    return sum;
}

bool isZeros(const unsigned char* page, int size) {
    for (int i = 0; i < size; ++i)
        if (page[i] != 0) return false;
    return true;
}

// Whether a page read holds the sum it was written with.
bool holdsSum(const unsigned char* page, int size) {
    std::uint64_t kept;
    std::memcpy(&kept, page + size - kCheckedPageReserve, 8);
    return kept == pageSum(page, size);
}

// A code of our own for the file control that answers the faults.
constexpr int kReadFaultsControl = 0x4B560001;

int checkedClose(sqlite3_file* file) {
    sqlite3_file* inner = asChecked(file)->inner();
    const int rc = inner->pMethods ? inner->pMethods->xClose(inner) : SQLITE_OK;
    return rc;
}

bool isWholePage(int amount, sqlite3_int64 offset) {
    return isPageSize(amount) && offset % amount == 0;
}

// The reserved bytes per page its header says, read once from the file
// when SQLite wrote before it read (a new store is made by writing).
int reserveOf(CheckedFile* self) {
    if (self->reserve >= 0) return self->reserve;
    unsigned char header[100];
    if (self->inner()->pMethods->xRead(self->inner(), header, sizeof header, 0) == SQLITE_OK)
        self->reserve = header[20];
    return self->reserve;
}

int checkedRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    CheckedFile* self = asChecked(file);
    const int rc = self->inner()->pMethods->xRead(self->inner(), data, amount, offset);
    if (!self->checked) return rc;
    if (rc == SQLITE_IOERR_SHORT_READ && isWholePage(amount, offset)) ++self->faults.cutShort;
    if (rc != SQLITE_OK) return rc;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (offset == 0 && amount > 20) self->reserve = bytes[20];
    if (self->reserve != kCheckedPageReserve || !isWholePage(amount, offset) ||
        holdsSum(bytes, amount))
        return rc;
    if (!isZeros(bytes, amount)) return SQLITE_IOERR_DATA;
    ++self->faults.zeroed;
    return rc;
}

int checkedWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    CheckedFile* self = asChecked(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (self->checked && offset == 0 && amount > 20) self->reserve = bytes[20];
    if (!self->checked || !isWholePage(amount, offset) || reserveOf(self) != kCheckedPageReserve)
        return self->inner()->pMethods->xWrite(self->inner(), data, amount, offset);
    thread_local std::vector<unsigned char> page;
    page.assign(static_cast<const unsigned char*>(data),
                static_cast<const unsigned char*>(data) + amount);
    const std::uint64_t sum = pageSum(page.data(), amount);
    std::memcpy(page.data() + amount - kCheckedPageReserve, &sum, 8);
    return self->inner()->pMethods->xWrite(self->inner(), page.data(), amount, offset);
}

#define KV_PASS(name, signature, arguments)             \
    int checked##name signature {                       \
        sqlite3_file* inner = asChecked(file)->inner(); \
        return inner->pMethods->x##name arguments;      \
    }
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
    if (op != kReadFaultsControl)
        return self->inner()->pMethods->xFileControl(self->inner(), op, arg);
    *static_cast<PageReadFaults*>(arg) = self->faults;
    return SQLITE_OK;
}

void checkedShmBarrier(sqlite3_file* file) {
    sqlite3_file* inner = asChecked(file)->inner();
    inner->pMethods->xShmBarrier(inner);
}

// Pages are never handed out mapped: every page goes through the check.
int checkedFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}
int checkedUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

const sqlite3_io_methods kCheckedMethods = {
    3,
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
    checkedFetch,
    checkedUnfetch,
};

int checkedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    CheckedFile* self = asChecked(file);
    self->checked = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    self->reserve = -1;
    self->faults = PageReadFaults{};
    sqlite3_file* inner = self->inner();
    const int rc = g_system->xOpen(g_system, name, inner, flags, outFlags);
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

}  // namespace kv::player
