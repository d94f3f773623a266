#pragma once
// Result codes of the player's automation interface, in the shape COM gives
// them: a signed 32-bit value whose sign bit marks failure. S_FALSE is a
// success that answers "no" (for example "this playlist has no parent").
#include <cerrno>
#include <cstdint>

namespace kv::player {

using HRESULT = std::int32_t;

constexpr HRESULT hresultFrom(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr HRESULT kS_OK = 0;
constexpr HRESULT kS_FALSE = 1;
constexpr HRESULT kE_NOTIMPL = hresultFrom(0x80004001u);
constexpr HRESULT kE_NOINTERFACE = hresultFrom(0x80004002u);
constexpr HRESULT kE_POINTER = hresultFrom(0x80004003u);
constexpr HRESULT kE_FAIL = hresultFrom(0x80004005u);
constexpr HRESULT kE_OUTOFMEMORY = hresultFrom(0x8007000Eu);
constexpr HRESULT kE_INVALIDARG = hresultFrom(0x80070057u);
// E_ACCESSDENIED: a file or folder that may not be written (read-only).
constexpr HRESULT kE_ACCESSDENIED = hresultFrom(0x80070005u);
// HRESULT_FROM_WIN32(ERROR_DISK_FULL): the disk has no room for the write.
constexpr HRESULT kE_DISK_FULL = hresultFrom(0x80070070u);
constexpr HRESULT kCLASS_E_NOAGGREGATION = hresultFrom(0x80040110u);
constexpr HRESULT kREGDB_E_CLASSNOTREG = hresultFrom(0x80040154u);
constexpr HRESULT kCO_E_NOTINITIALIZED = hresultFrom(0x800401F0u);
// A property the running player version does not have.
constexpr HRESULT kDISP_E_MEMBERNOTFOUND = hresultFrom(0x80020003u);
// The object behind a handle was deleted from the library.
constexpr HRESULT kITUNES_E_OBJECTDELETED = hresultFrom(0xA0040201u);
// The player's own library folder (not the media file's) has no room, or
// may not be written: the player could not record the change, so it made
// none (the media file is as it was).
constexpr HRESULT kITUNES_E_LIBRARYFULL = hresultFrom(0xA0040210u);
constexpr HRESULT kITUNES_E_LIBRARYNOTWRITABLE = hresultFrom(0xA0040211u);

// What a failed system call's errno answers: a full disk (or quota) as a
// full disk, a read-only file system or a refused permission as access
// denied, anything else as E_FAIL.
constexpr HRESULT hresultFromErrno(int error) {
    if (error == ENOSPC || error == EDQUOT) return kE_DISK_FULL;
    if (error == EACCES || error == EPERM || error == EROFS) return kE_ACCESSDENIED;
    return kE_FAIL;
}

// The same for a failure of the player's own library folder.
constexpr HRESULT libraryHresultFromErrno(int error) {
    if (error == ENOSPC || error == EDQUOT) return kITUNES_E_LIBRARYFULL;
    if (error == EACCES || error == EPERM || error == EROFS) return kITUNES_E_LIBRARYNOTWRITABLE;
    return kE_FAIL;
}

constexpr bool succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool failed(HRESULT hr) {
    return hr < 0;
}

}  // namespace kv::player
