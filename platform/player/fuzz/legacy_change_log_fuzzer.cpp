// libFuzzer target for the change logs an earlier player left beside its
// library file: every input is such a log, taken in with a small library
// file as the first opening of the folder takes it in. A crash, a hang or a
// sanitizer report is a finding, and so is a log taken in that stays.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/player/store/legacy_change_logs.h"
#include "platform/player/library_file.h"

namespace {

namespace fs = std::filesystem;

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-legacy-log-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        kv::player::LibraryModel library;
        library.load(path, nullptr);
        kv::player::StoredTrack track;
        track.location = path + "/song.mp3";
        track.persistentId = 0x1122334455667788ull;
        library.addTrack(track);
        std::ofstream(path + "/" + kv::player::kLibraryFileName) << library.render();
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string log = folder() + "/Library Change Log-fuzz01";
    {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kv::player::LibraryModel library;
    if (!library.load(folder(), nullptr)) std::abort();
    std::string said;
    const std::vector<std::string> taken = kv::player::foldLegacyChangeLogs(&library, &said);
    kv::player::removeLegacyChangeLogs(taken);
    if (fs::exists(log)) {
        std::fprintf(stderr, "a change log taken in stayed\n");
        std::abort();
    }
    return 0;
}
