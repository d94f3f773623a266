#include "tools/kv_prefs/prefs_main.h"

#include <getopt.h>
#include <juce_events/juce_events.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/kv_prefs/params.h"
#include "tools/kv_prefs/prefs_io.h"
#include "utl/log/syslog.h"
#include "utl/sys/version.h"
#include "utl/text/number.h"

namespace kvprefs {

namespace {

constexpr const char* kProgramName = "kv_prefs";
constexpr const char* kShortOptions = "d::ho:r:w:v";
constexpr int kStartupLogMask = 63;
constexpr int kDebugLogMask = 255;

const option kLongOptions[] = {
    {"debug", optional_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"read", required_argument, nullptr, 'r'},
    {"write", required_argument, nullptr, 'w'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Closes the log on every way out of kv_prefs_main.
class LogSession {
public:
    LogSession() {
        utl::openlog(kProgramName, utl::kLogPid, 0);
        utl::setlogmask(kStartupLogMask);
    }
    ~LogSession() { utl::closelog(); }
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;
};

// The output stream for the values read: a file opened with "wb", or stdout.
class Output {
public:
    Output() = default;
    ~Output() { close(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool open(const char* path) {
        file_ = std::fopen(path, "wb");
        return file_ != nullptr;
    }
    std::FILE* stream() const { return file_ != nullptr ? file_ : stdout; }
    const char* name(const Params& params) const {
        return file_ != nullptr ? params.outputFile().c_str() : "stdout";
    }
    void close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
};

void apply_debug_option(const char* level) {
    if (level == nullptr) {
        utl::setlogmask(kDebugLogMask);
        return;
    }
    int value = 0;
    if (!utl::str_to_int(level, &value)) {
        utl::syslog(utl::kLogErr, "%s: str_to_int(\"%s\") failed", "main", level);
        return;
    }
    const int mask = log_mask_for_debug_level(value);
    if (mask != 0) utl::setlogmask(mask);
}

// Whether word, the command-line word getopt has just passed, is the long
// option in error. For an unknown long option optopt stays 0; for a long
// option that lacks its argument it names the option's character, as it
// does for a short option.
bool is_long_option_in_error(const char* word, int optionChar) {
    if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0') return false;
    if (optionChar == 0) return true;
    if (std::strchr(word, '=') != nullptr) return false;
    // getopt_long accepts any unambiguous beginning of a long name.
    const size_t length = std::strlen(word + 2);
    for (const option& known : kLongOptions)
        if (known.name != nullptr && known.val == optionChar &&
            std::strncmp(known.name, word + 2, length) == 0)
            return true;
    return false;
}

void log_unknown_option(int argc, char* argv[]) {
    // optind has moved past a long option by now; in the middle of a group
    // of short options ("-xr") the word before it is an unrelated one.
    const char* word = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    if (is_long_option_in_error(word, optopt)) {
        utl::syslog(utl::kLogWarning, "unknown long option or missing argument \"%s\"", word);
        return;
    }
    utl::syslog(utl::kLogWarning, "unknown option or missing argument %c(%d) -- ignoring", optopt,
                optopt);
}

// Whether path is one of the files argv[first..argc) under any name. Opening
// it for output would empty a preferences file before it is read.
bool names_a_file_to_read(const char* path, int first, int argc, char* argv[]) {
    struct stat output;
    if (stat(path, &output) != 0) return false;
    for (int i = first; i < argc; ++i) {
        struct stat input;
        if (stat(argv[i], &input) == 0 && input.st_dev == output.st_dev &&
            input.st_ino == output.st_ino)
            return true;
    }
    return false;
}

}  // namespace

int log_mask_for_debug_level(int level) {
    const unsigned shift = (static_cast<unsigned>(level) + 1u) & 31u;
    return static_cast<int>((1u << shift) - 1u);
}

void usage(const char* reason) {
    if (reason != nullptr) std::printf("%s: usage error: %s\n", kProgramName, reason);
    std::printf("usage: %s [options] <filename>\n", kProgramName);
    std::printf("   -d --debug [level]      control verbosity -- bigger level = more verbose\n");
    std::printf("   -h --help               print this usage and exit\n");
    std::printf(
        "   -r --read <name>        print the value of <name> (can appear multiple times)\n");
    std::printf(
        "   -w --write <name:value> write string <value> to <name> (can appear multiple "
        "times)\n");
    std::printf("   -v --version            display version information\n");
}

int kv_prefs_main(int argc, char* argv[]) {
    LogSession log;
    opterr = 0;
    optind = 0;  // start afresh, also when called more than once in a process
    utl::log_version(argc > 0 && argv[0] != nullptr ? argv[0] : kProgramName, utl::kLogNotice);

    Params params;
    for (;;) {
        optopt = 0;
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'd':
                apply_debug_option(optarg);
                break;
            case 'h':
                usage(nullptr);
                return kExitOk;
            case 'v':
                utl::print_version(kProgramName);
                return kExitOk;
            case 'o':
                params.setOutputFile(optarg);
                break;
            case 'r':
                params.setRead();
                if (!params.AddPrefToRead(optarg)) return kExitUsage;
                break;
            case 'w':
                params.setWrite();
                if (!params.AddPrefToWrite(optarg)) return kExitUsage;
                break;
            case '?':
                log_unknown_option(argc, argv);
                break;
            default:
                utl::syslog(utl::kLogErr, "unknown return value from getopt %c(%d)", option,
                            option);
                usage("internal error");
                return kExitFailure;
        }
    }

    if (optind >= argc) {
        utl::syslog(utl::kLogErr, "%s: no filename specified", "main");
        usage("no filename specified");
        return kExitUsage;
    }
    if (!params.Validate()) return kExitUsage;
    if (params.hasOutputFile() &&
        names_a_file_to_read(params.outputFile().c_str(), optind, argc, argv)) {
        utl::syslog(utl::kLogErr, "%s: output file \"%s\" is also a file to read", "main",
                    params.outputFile().c_str());
        return kExitUsage;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    Output output;
    if (params.hasOutputFile() && !output.open(params.outputFile().c_str())) {
        utl::syslog(utl::kLogErr, "%s: error opening \"%s\"", "main", params.outputFile().c_str());
        return kExitFailure;
    }

    for (int i = optind; i < argc; ++i) {
        const bool ok = params.isRead() ? do_read(argv[i], params.namesToRead(), output.stream(),
                                                  output.name(params))
                                        : do_write(argv[i], params.pairsToWrite());
        if (!ok) return kExitFailure;
    }
    return kExitOk;
}

}  // namespace kvprefs
