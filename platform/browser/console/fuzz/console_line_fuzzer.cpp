// libFuzzer target for the page console's line format: every input is cut
// into lines as the console and its clients cut what they read, and each
// line is split into fields and read as a console line. What was read must
// come back the same after being written again. A crash, a hang, a
// sanitizer report or a changed line is a finding; a refused line is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/browser/console/console_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace xre::console;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string text = input.substr(start, end - start);
        start = end + 1;

        std::vector<std::string> fields;
        if (splitFields(text, fields)) {
            std::vector<std::string> again;
            if (!splitFields(joinFields(fields), again) || again != fields) std::abort();
        }
        ConsoleLine line;
        if (parseLine(text, line)) {
            if (line.seq <= 0 || line.kind.empty()) std::abort();
            const std::string written = formatLine(line);
            if (written.empty() || written.back() != '\n') std::abort();
            ConsoleLine back;
            if (!parseLine(written.substr(0, written.size() - 1), back) || back.seq != line.seq ||
                back.kind != line.kind || back.fields != line.fields)
                std::abort();
        }
    }
    return 0;
}
