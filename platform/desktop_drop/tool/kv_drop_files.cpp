// kv_drop_files [--pid N | --name TEXT] [--at X,Y] [--timeout SEC] FILE...
//
// Drops the files on a running program's window as the user's file manager
// would. Exits 0 once the program finished the drop and accepted it;
// otherwise prints one line saying why and exits with:
//   2 bad arguments, 3 no such window, 4 the window takes no drops,
//   5 drop refused, 6 timed out, 7 other failure (no display, ...).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop_drop/desktop_drop.h"

namespace {

constexpr const char* kUsage =
    "usage: kv_drop_files [--pid N | --name TEXT] [--at X,Y] [--timeout SEC] FILE...";

int usage(const std::string& why) {
    std::fprintf(stderr, "kv_drop_files: %s (%s)\n", why.c_str(), kUsage);
    return 2;
}

// A whole number in [min, max], or false.
bool parseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

int exitCode(desktopdrop::DropStatus status) {
    switch (status) {
        case desktopdrop::DropStatus::Accepted:
            return 0;
        case desktopdrop::DropStatus::WindowNotFound:
            return 3;
        case desktopdrop::DropStatus::NotXdndAware:
            return 4;
        case desktopdrop::DropStatus::Refused:
            return 5;
        case desktopdrop::DropStatus::TimedOut:
            return 6;
        case desktopdrop::DropStatus::Failed:
            return 7;
    }
    return 7;
}

}  // namespace

int main(int argc, char** argv) {
    desktopdrop::DropTarget target;
    long timeoutSeconds = 10;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--help") {
            std::printf("%s\n", kUsage);
            return 0;
        } else if (arg == "--pid") {
            if (!hasValue || !parseNumber(argv[++i], 1, 0x7FFFFFFF, number))
                return usage("--pid needs a process id");
            target.pid = number;
        } else if (arg == "--name") {
            if (!hasValue || std::string(argv[i + 1]).empty()) return usage("--name needs a text");
            target.name = argv[++i];
        } else if (arg == "--at") {
            const std::string point = hasValue ? argv[++i] : "";
            const auto comma = point.find(',');
            long x = 0, y = 0;
            if (comma == std::string::npos || !parseNumber(point.substr(0, comma), 0, 65535, x) ||
                !parseNumber(point.substr(comma + 1), 0, 65535, y))
                return usage("--at needs X,Y in the window's coordinates");
            target.at = desktopdrop::DropPoint{static_cast<int>(x), static_cast<int>(y)};
        } else if (arg == "--timeout") {
            if (!hasValue || !parseNumber(argv[++i], 1, 3600, timeoutSeconds))
                return usage("--timeout needs whole seconds from 1 to 3600");
        } else if (arg == "--") {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (!target.pid && !target.name) return usage("name the window with --pid or --name");
    if (files.empty()) return usage("no files to drop");

    const auto result = desktopdrop::dropFiles(target, files, std::chrono::seconds(timeoutSeconds));
    if (result.accepted()) return 0;
    std::fprintf(stderr, "kv_drop_files: %s: %s\n", desktopdrop::statusName(result.status),
                 result.error.c_str());
    return exitCode(result.status);
}
