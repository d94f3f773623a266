// libFuzzer target: the catalogue text the SDK stand-in reads from its
// service. Whatever it is given, parsing ends with a catalogue or a reason,
// and a parsed catalogue writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gnsdk/catalogue/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    gnsdk::Catalogue catalogue;
    std::string error;
    if (!gnsdk::parseCatalogue(text, &catalogue, &error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    gnsdk::Catalogue again;
    if (!gnsdk::parseCatalogue(gnsdk::writeCatalogue(catalogue), &again, &error)) std::abort();
    if (again.albums.size() != catalogue.albums.size()) std::abort();
    return 0;
}
