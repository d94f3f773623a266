// kv_identify [--language CODE] [--flags N] [--service URL] FILE_OR_FOLDER...
//
// Identifies the files and prints the albums found. The SDK is loaded from
// $KIVORO_GNSDK_DIR or the folder "gnsdk" beside the program; --service
// (or $KIVORO_GNSDK_SERVICE_URL) says where it finds its service.
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/musicid/music_id_impl.h"
#include "engine/tools/kv_identify/identify_folder.h"
#include "utl/log/syslog.h"

namespace {

int usage() {
    std::cerr << "usage: kv_identify [--language CODE] [--flags N] [--service URL] "
                 "FILE_OR_FOLDER...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kv::identify::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") return usage(), 0;
        if (arg == "--language" && hasValue) {
            options.language = juce::String::fromUTF8(argv[++i]);
        } else if (arg == "--flags" && hasValue) {
            options.flags = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--service" && hasValue) {
            CMusicIDImpl::setServiceUrl(juce::String::fromUTF8(argv[++i]));
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (options.inputs.empty()) return usage();
    utl::openlog("kv_identify", 0, 0);
    const int result = kv::identify::identifyFiles(options, std::cout, std::cerr);
    utl::closelog();
    return result;
}
