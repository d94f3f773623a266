#pragma once
// Version resources. A program or library carries its version in an ELF
// section named ".kv_version", placed there by KV_VERSION_RESOURCE in one of
// its source files:
//
//   KV_VERSION_RESOURCE(1, 0, 0, 0)
//
// The section holds a VersionResource: a magic text and the 52-byte fixed
// file information that VerQueryValueA(block, "\\") hands out. A file
// without the section (or that is not ELF) has no version resource.
//
// Threads: any thread.
#include "platform/win/types.h"

namespace win {

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed file information is 52 bytes");

constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr char kVersionResourceMagic[8] = {'K', 'V', 'V', 'E', 'R', 'S', '1', '\0'};

struct VersionResource {
    char magic[8];
    VS_FIXEDFILEINFO fixed;
};

constexpr VersionResource make_version_resource(WORD major, WORD minor, WORD patch, WORD build) {
    const DWORD ms = (DWORD{major} << 16) | minor;
    const DWORD ls = (DWORD{patch} << 16) | build;
    return VersionResource{
        {'K', 'V', 'V', 'E', 'R', 'S', '1', '\0'},
        {kFixedFileInfoSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0, 0x4u, 0x1u, 0, 0, 0}};
}

// The size of the file's version block, or 0 (last error
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has none, else the reason).
DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle);
// Reads the block into data (size bytes at least GetFileVersionInfoSizeA's).
BOOL GetFileVersionInfoA(const char* file, DWORD handle, DWORD size, void* data);
// "\\" points *buffer at the block's VS_FIXEDFILEINFO; other sub-blocks fail.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* length);

}  // namespace win

#define KV_VERSION_RESOURCE(major, minor, patch, build)                                        \
    __attribute__((                                                                            \
        used, section(".kv_version"))) constexpr ::win::VersionResource kv_version_resource_ = \
        ::win::make_version_resource(major, minor, patch, build)
