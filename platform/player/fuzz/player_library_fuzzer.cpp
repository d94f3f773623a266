// libFuzzer target for the stand-in player's library file: every input is a
// library file, loaded as the player loads it (streamed into its tracks and
// playlists), looked up by id, persistent id and location, written again and
// loaded back, with the mark of the store it was written from. A crash, a
// hang or a sanitizer report is a finding, and so is a file the player wrote
// from a library it loaded that it cannot load, or that holds a number it
// cannot hold (each number the player reads as none is one it names).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/player/library_file.h"

namespace {

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-library-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        return path;
    }();
    return made;
}

void writeLibraryFile(const char* data, size_t size) {
    std::ofstream out(folder() + "/" + kv::player::kLibraryFileName, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    writeLibraryFile(reinterpret_cast<const char*>(data), size);
    // A head read from any bytes, as a damaged file's is.
    kv::player::libraryPersistentIdOfHead(std::string(reinterpret_cast<const char*>(data), size));
    kv::player::LibraryModel library;
    std::string error;
    if (!library.load(folder(), &error)) return 0;
    size_t found = 0;
    for (const kv::player::StoredTrack& track : library.tracks()) {
        found += library.trackById(track.trackId) != nullptr;
        found += library.trackByPersistentId(track.persistentId) != nullptr;
        if (!track.location.empty()) found += library.trackByLocation(track.location) != nullptr;
    }
    for (const kv::player::StoredPlaylist& playlist : library.playlists())
        found += library.playlistById(playlist.playlistId) != nullptr;
    const std::string written = library.render();
    // Its head names its library, even where the file is cut after it.
    if (kv::player::libraryPersistentIdOfHead(written) != library.libraryPersistentId() ||
        kv::player::libraryPersistentIdOfHead(written.substr(
            0, written.rfind("<key>Playlists</key>"))) != library.libraryPersistentId())
        std::abort();
    writeLibraryFile(written.data(), written.size());
    kv::player::LibraryModel again;
    if (!again.load(folder(), &error)) {
        std::fprintf(stderr, "the player cannot load the file it wrote: %s\n", error.c_str());
        std::abort();
    }
    if (again.tracks().size() != library.tracks().size()) std::abort();
    if (!again.numbersNotHeld.empty()) {
        std::fprintf(stderr, "the player wrote a number it cannot hold: %s\n",
                     again.numbersNotHeld.front().c_str());
        std::abort();
    }
    // A field of a number not held reads as none, and is named.
    size_t fieldsNotHeld = 0;
    for (const kv::player::StoredTrack& track : library.tracks()) {
        for (const kv::player::TagField field :
             {kv::player::kTagYear, kv::player::kTagTrackNumber, kv::player::kTagTrackCount,
              kv::player::kTagDiscNumber, kv::player::kTagDiscCount}) {
            if (!(track.numbersNotHeld & field)) continue;
            ++fieldsNotHeld;
            const std::int32_t read = field == kv::player::kTagYear          ? track.year
                                      : field == kv::player::kTagTrackNumber ? track.trackNumber
                                      : field == kv::player::kTagTrackCount  ? track.trackCount
                                      : field == kv::player::kTagDiscNumber  ? track.discNumber
                                                                             : track.discCount;
            if (read != 0) std::abort();
        }
    }
    if (fieldsNotHeld > library.numbersNotHeld.size()) std::abort();
    // The mark of the store the file was written from survives the write.
    if (again.storeMark.has_value() != library.storeMark.has_value() ||
        (library.storeMark && *again.storeMark != *library.storeMark))
        std::abort();
    return found == 0 ? 0 : 0;
}
