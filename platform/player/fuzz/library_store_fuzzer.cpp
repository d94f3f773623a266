// libFuzzer target for the opening of the stand-in player's library store:
// every input is what a damaged disk, a cut copy or another program left as
// the store's file. The opening must either read a sound store whole or
// keep the file aside under a name that says so and start again from the
// library file; a crash, a hang, a sanitizer report, or an opening that
// neither opens nor says why, is a finding.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/player/store/library_store.h"

namespace {

namespace fs = std::filesystem;

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-store-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) fs::remove_all(entry.path(), ec);
    {
        std::ofstream out(folder() + "/" + kv::player::kLibraryStoreName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kv::player::StoreOpenReport report;
    std::string error;
    std::unique_ptr<kv::player::LibraryStore> store =
        kv::player::LibraryStore::open(folder(), &report, &error);
    if (!store) {
        if (error.empty()) {
            std::fprintf(stderr, "the store neither opened nor said why\n");
            std::abort();
        }
        return 0;
    }
    if (!report.damage.empty() && !fs::exists(report.keptAs)) {
        std::fprintf(stderr, "a damaged store was not kept aside\n");
        std::abort();
    }
    size_t seen = 0;
    store->forEachTrack(kv::player::TrackParts::kWhole, [&seen](kv::player::StoredTrack&) {
        ++seen;
        return seen < 100000;
    });
    store->forEachPlaylist(true, [&seen](kv::player::StoredPlaylist&) {
        ++seen;
        return seen < 100000;
    });
    return 0;
}
