// libFuzzer target for the stand-in player's media write journal: every
// input is a journal file as a killed player may have left it. A crash, a
// hang or a sanitizer report is a finding, and so is an entry that does not
// come back the same through its own rendering.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/player/media_write_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    kv::player::MediaJournalEntry entry;
    if (!kv::player::parseMediaJournalEntry(bytes, &entry)) return 0;
    kv::player::MediaJournalEntry again;
    if (!kv::player::parseMediaJournalEntry(kv::player::renderMediaJournalEntry(entry), &again))
        std::abort();
    if (again.path != entry.path || again.oldBytes != entry.oldBytes ||
        again.newBytes != entry.newBytes || again.hashOnly != entry.hashOnly ||
        again.refused != entry.refused ||
        again.offset != entry.offset || again.fileSize != entry.fileSize ||
        again.inode != entry.inode || again.device != entry.device || again.newHash != entry.newHash)
        std::abort();
    return 0;
}
