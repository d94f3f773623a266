// libFuzzer target for the whole-file metadata road that an identification
// takes: every input is written as an M4A file and as an MP3 file and read
// through the program's metadata reader, which opens the M4A as a movie in
// the QuickTime stand-in and walks its items on the QuickTime thread, and
// reads the MP3's ID3 tag. Every picture handed on is judged as the
// identification judges it, with the checked decoders. Each file is read
// once to the end and once stopped at a value the input picks.
//
// Besides crashes, hangs and sanitizer reports, findings of its own: a
// picture larger than the file, or a text more than four times its size.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/media/checked_picture.h"
#include "library/media/media_readers.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "utl/log/syslog.h"

namespace {

class Collector : public Callback_ReadMetaData {
public:
    Collector(size_t fileSize, int stopAt) : fileSize_(fileSize), stopAt_(stopAt) {}

    void ReceiveStringData(void*, const juce::String& key, const juce::String& value, bool& abort,
                           bool& success) override {
        if (size_t(key.getNumBytesAsUTF8() + value.getNumBytesAsUTF8()) > 4 * fileSize_ + 64)
            std::abort();
        stopHere(abort, success);
    }
    void ReceiveImageData(void*, const juce::String&, const void* data, int lengthBytes,
                          const juce::String&, bool& abort, bool& success) override {
        if (lengthBytes < 0 || size_t(lengthBytes) > fileSize_) std::abort();
        // Every byte handed on must be readable.
        const auto* bytes = static_cast<const unsigned char*>(data);
        unsigned sum = 0;
        for (int i = 0; i < lengthBytes; ++i) sum += bytes[i];
        pictures += kv::media::isWholePicture(data, size_t(lengthBytes)) ? 1 : 0;
        checksum += sum;
        stopHere(abort, success);
    }

    int pictures = 0;
    unsigned checksum = 0;

private:
    void stopHere(bool& abort, bool& success) {
        if (count_++ != stopAt_) return;
        abort = true;
        success = (stopAt_ & 1) != 0;
    }

    size_t fileSize_;
    int stopAt_;
    int count_ = 0;
};

struct Setup {
    std::string m4a, mp3;
    Setup() {
        // No log lines: a mask without any priority bit.
        utl::setlogmask(1 << 8);
        kv::quicktime::installReaders();
        const char* folder = std::getenv("TMPDIR");
        const std::string base = std::string(folder && *folder ? folder : "/tmp") +
                                 "/kv_metadata_fuzz_" + std::to_string(getpid());
        m4a = base + ".m4a";
        mp3 = base + ".mp3";
    }
    ~Setup() {
        unlink(m4a.c_str());
        unlink(mp3.c_str());
    }
};

bool writeWhole(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const int stopAt = size ? data[size - 1] % 16 : 0;
    for (const std::string& path : {setup.m4a, setup.mp3}) {
        if (!writeWhole(path, data, size)) continue;
        const juce::String file = juce::String::fromUTF8(path.c_str());
        bool aborted = false;
        Collector whole(size, -1);
        kv::media::metaDataManager().ReadMetaData(file, whole, nullptr, &aborted);
        Collector stopped(size, stopAt);
        kv::media::metaDataManager().ReadMetaData(file, stopped, nullptr, &aborted);
    }
    return 0;
}
