// libFuzzer target for the stand-in player's change log: every input is a
// log file as a killed player may have left it (cut short, damaged, or
// foreign). Its records are read, rendered and read again (a finding when
// they do not come back the same), then folded into a library as the next
// opening folds them. A crash, a hang or a sanitizer report is a finding.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/player/change_log.h"
#include "platform/player/change_log_fold.h"

namespace {

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-change-log-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t whole = 0;
    const std::vector<kv::player::ChangeRecord> records = kv::player::parseChangeLog(bytes, &whole);
    if (whole > bytes.size()) std::abort();
    for (const kv::player::ChangeRecord& record : records) {
        const std::string rendered = kv::player::renderChangeRecord(record);
        const std::vector<kv::player::ChangeRecord> again = kv::player::parseChangeLog(rendered);
        if (again.size() != 1 || kv::player::renderChangeRecord(again[0]) != rendered) std::abort();
    }
    kv::player::LibraryModel library;
    std::string error;
    if (!library.load(folder(), &error)) std::abort();  // no library file: an empty one
    std::string problems;
    kv::player::foldChangeRecords(records, &library, &problems);
    return 0;
}
