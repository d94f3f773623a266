// libFuzzer target for the MP4 atom reader: every input is read as a whole
// file from a stream and as the payload of a movie atom. Every item must
// stay within what was read. A crash, a hang or a sanitizer report is a
// finding; a file without items is not.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/quicktime/mp4_atoms.h"

namespace {

void checkItems(const std::vector<qt::Mp4MetaItem>& items, size_t size) {
    if (items.size() > qt::kMaxItems) std::abort();
    size_t bytes = 0;
    for (const qt::Mp4MetaItem& item : items) bytes += item.name.size() + item.value.size();
    if (bytes > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkItems(qt::parseMovieAtom(data, size), size);
    juce::MemoryInputStream in(data, size, false);
    checkItems(qt::readMp4MetaItems(in), size);
    return 0;
}
