/*
 * Reads a version block from a named section of a 64-bit ELF file and serves it through a size
 * query, a copy call and a root-only value lookup. GetFileVersionInfoSizeA and GetFileVersionInfoA
 * each open and parse the file independently through read_version_section, so the caller sizes a
 * buffer with the first and fills it with the second. VerQueryValueA then works on the copied
 * block alone.
 */
#include "platform/win/version_resource.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"

namespace win {

namespace {

constexpr char kSectionName[] = ".kv_version";

// Reads exactly size bytes at offset; false when the file is shorter.
bool read_at(int fd, off_t offset, void* data, size_t size) {
    // pread is retried after a signal interruption and continued after short reads; end of file, a
    // zero return, before size bytes makes the read fail.
    auto* out = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Finds the version section of a 64-bit ELF file and reads it. Every offset
// and size from the file is checked against the file's length.
DWORD read_version_section(const char* file, std::vector<char>* contents) {
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    // The Closer below closes fd on every return path.
    if (fd < 0) return error_from_errno(errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return error_from_errno(errno);
    const auto file_size = static_cast<unsigned long long>(st.st_size);

    Elf64_Ehdr header;
    // Only 64-bit ELF is accepted; a 32-bit or non-ELF file gives ERROR_RESOURCE_DATA_NOT_FOUND.
    if (file_size < sizeof header || !read_at(fd, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    // The table's size is compared with the space left after e_shoff rather than adding offset and
    // size, which cannot overflow; e_shnum is 16 bits, so the product fits.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum || header.e_shoff > file_size ||
        static_cast<unsigned long long>(header.e_shnum) * sizeof(Elf64_Shdr) >
            file_size - header.e_shoff)
        return ERROR_RESOURCE_DATA_NOT_FOUND;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!read_at(fd, static_cast<off_t>(header.e_shoff), sections.data(),
                 sections.size() * sizeof(Elf64_Shdr)))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // The name table is capped at 16 MiB, and the extra zero byte added below ends any
    // unterminated last name, so strcmp stays inside the vector.
    if (names.sh_offset > file_size || names.sh_size > file_size - names.sh_offset ||
        names.sh_size > (16u << 20))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    std::vector<char> name_table(names.sh_size + 1, '\0');
    if (!read_at(fd, static_cast<off_t>(names.sh_offset), name_table.data(), names.sh_size))
        return ERROR_RESOURCE_DATA_NOT_FOUND;

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size) continue;
        if (std::strcmp(&name_table[section.sh_name], kSectionName) != 0) continue;
        // A matching section must be PROGBITS, hold at least one VersionResource, be at most 4096
        // bytes and lie inside the file; the first section with the name decides, and a bad one is
        // not skipped in favour of a later one.
        if (section.sh_type != SHT_PROGBITS || section.sh_size < sizeof(VersionResource) ||
            section.sh_size > 4096 || section.sh_offset > file_size ||
            section.sh_size > file_size - section.sh_offset)
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        contents->assign(section.sh_size, '\0');
        if (!read_at(fd, static_cast<off_t>(section.sh_offset), contents->data(), section.sh_size))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        if (std::memcmp(contents->data(), kVersionResourceMagic, sizeof kVersionResourceMagic) != 0)
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        return ERROR_SUCCESS;
    }
    // No section had the name: unlike the malformed cases, this reports a missing resource type.
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle) {
    if (handle != nullptr) *handle = 0;
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> contents;
    DWORD rc = read_version_section(file, &contents);
    if (rc != ERROR_SUCCESS) {
        // Any file without a usable section simply has no version resource.
        SetLastError(rc == ERROR_RESOURCE_DATA_NOT_FOUND ? ERROR_RESOURCE_TYPE_NOT_FOUND : rc);
        return 0;
    }
    return static_cast<DWORD>(contents.size());
}

BOOL GetFileVersionInfoA(const char* file, DWORD, DWORD size, void* data) {
    // Only the copy call consults fault injection; the size query does not.
    if (DWORD injected = fault::take(fault::Call::GetFileVersionInfo)) {
        SetLastError(injected);
        return kFalse;
    }
    if (file == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFalse;
    }
    std::vector<char> contents;
    DWORD rc = read_version_section(file, &contents);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return kFalse;
    }
    // A larger buffer is accepted; only the section's bytes are written.
    if (size < contents.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return kFalse;
    }
    std::memcpy(data, contents.data(), contents.size());
    return kTrue;
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFalse;
    }
    // The returned pointer points into the caller's block, so it is valid only while that block
    // lives.
    auto* resource = static_cast<const VersionResource*>(block);
    // Only the root block "\" is supported, and the block must begin with the magic, so a buffer
    // not filled by GetFileVersionInfoA is refused.
    if (std::strcmp(subBlock, "\\") != 0 ||
        std::memcmp(resource->magic, kVersionResourceMagic, sizeof kVersionResourceMagic) != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return kFalse;
    }
    *buffer = const_cast<VS_FIXEDFILEINFO*>(&resource->fixed);
    *length = sizeof(VS_FIXEDFILEINFO);
    return kTrue;
}

}  // namespace win
