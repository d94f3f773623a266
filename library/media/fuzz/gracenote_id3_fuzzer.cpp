// libFuzzer target for the ID3 media reader and writer: every input is an
// MP3 file whose tag CKivoroGracenoteID3 reads (compressed frames through
// zlib), once to the end and once stopped at a value the input picks; a
// record is then written into the file and the file read again.
//
// Besides crashes, hangs and sanitizer reports, one finding of its own: a
// write that succeeded after a whole read must keep every value it was not
// asked to change.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "library/media/kivoro_gracenote_id3.h"
#include "utl/log/syslog.h"

namespace {

class Collector : public Callback_ReadMetaData {
public:
    explicit Collector(int stopAt) : stopAt_(stopAt) {}

    void ReceiveStringData(void*, const juce::String& key, const juce::String& value, bool& abort,
                           bool& success) override {
        values[key.toStdString()] = value.toStdString();
        if (count_++ == stopAt_) {
            abort = true;
            success = (stopAt_ & 1) != 0;
        }
    }
    void ReceiveImageData(void*, const juce::String&, const void*, int, const juce::String&, bool&,
                          bool&) override {}

    std::map<std::string, std::string> values;

private:
    int stopAt_;
    int count_ = 0;
};

// The input as a file that lives in memory only, and a path that opens it.
int fileWith(const uint8_t* data, size_t size) {
    const int file = memfd_create("gracenote-id3-fuzz", MFD_CLOEXEC);
    if (file < 0) return -1;
    if (size && write(file, data, size) != static_cast<ssize_t>(size)) {
        close(file);
        return -1;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No log lines: a mask without any priority bit.
    static const int quiet = utl::setlogmask(1 << 8);
    (void)quiet;

    const int file = fileWith(data, size);
    if (file < 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);

    CKivoroGracenoteID3 reader;
    bool aborted = false;
    Collector whole(-1);
    const bool readWhole = reader.ReadMetaData(path, whole, nullptr, &aborted);
    Collector stopped(size ? data[size - 1] % 16 : 0);
    reader.ReadMetaData(path, stopped, nullptr, &aborted);

    juce::StringPairArray record;
    record.set("TrackTitle", juce::String::fromUTF8("Fuzzed \xC3\xBF title"));
    record.set("TrackNumber", "7");
    record.set("TrackCount", "12");
    record.set("TUID", "TUI-fuzz");
    const bool written = reader.WriteMetaData(path, record);

    Collector again(-1);
    const bool readAgain = reader.ReadMetaData(path, again, nullptr, &aborted);
    if (readWhole && written) {
        if (!readAgain) std::abort();
        for (const auto& [key, value] : whole.values) {
            if (record.containsKey(juce::String(key))) continue;
            const auto found = again.values.find(key);
            if (found == again.values.end() || found->second != value) std::abort();
        }
    }
    close(file);
    return 0;
}
