/*
 * Runs the development back end's request and reply cycle. sendMessage records one pending message
 * under the lock and answers at once. The thread started in the constructor wakes every
 * replyDelayMs_ milliseconds, takes the pending message and replies to the latest reply target
 * outside the lock. stop() sets stopping_, wakes the thread and joins it, so the destructor waits
 * for a reply in flight before it closes the trace file.
 */
#include "component/vek/local_back_end.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace vek {
namespace {

// Copies at most 9 bytes into a zeroed 10-byte array, so the result always ends in NUL; "OutStr"
// (6 bytes) and "Busy" (4 bytes) fit whole.
char* answer(const char* text) {
    auto* out = new char[10]();
    std::strncpy(out, text, 9);
    return out;
}

// Refuses names that could reach outside the folder: "../x" fails on "..", "a/b" on "/" and
// ".hidden" on the leading dot.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

BackEnd::BackEnd(std::string devFolder, const std::string& traceFolder, int replyDelayMs)
    : devFolder_(std::move(devFolder)), replyDelayMs_(replyDelayMs) {
    const std::string tracePath = traceFolder + "/BackendLog.log";
    // When fopen fails, traceFile_ stays null and trace() writes nothing.
    traceFile_ = std::fopen(tracePath.c_str(), "w");
    trace("Backend v 1.3");
    // Started last, after every member that run() reads has been initialised.
    thread_ = std::thread([this] { run(); });
}

BackEnd::~BackEnd() {
    stop();
    if (traceFile_ != nullptr) std::fclose(traceFile_);
}

void BackEnd::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackEnd::trace(const std::string& line) {
    if (traceFile_ == nullptr) return;
    std::fputs(line.c_str(), traceFile_);
    std::fputc('\n', traceFile_);
    std::fflush(traceFile_);
}

char* BackEnd::sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The target is replaced even when the answer is Busy, so the pending reply goes to the latest
    // caller.
    replyTarget_ = replyTarget;
    const size_t length = message != nullptr ? std::strlen(message) : 0;
    trace(std::string("Received message: ") + (message != nullptr ? message : "<NULL>"));
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(message));
    trace(std::string("Msg ptr!: ") + pointer + ", strlen:" + std::to_string(length));
    std::string codes;
    // Logs up to the first three bytes as decimal codes, e.g. "get" becomes "103 101 116".
    for (size_t i = 0; i < 3 && i < length; ++i)
        codes += (i > 0 ? " " : "") + std::to_string(static_cast<unsigned char>(message[i]));
    trace(codes);
    trace("curMessage: " + std::to_string(static_cast<int>(kind_)));
    // While a reply is pending, the new message is dropped and its payload and kind are not
    // stored.
    if (busy_) return answer("Busy");
    lastPayload_ = payload != nullptr ? payload : "";
    // Only an exact "getFilePrimitive" reads a file; any other name, null included, gets the fixed
    // text.
    kind_ = (message != nullptr && std::strcmp(message, "getFilePrimitive") == 0)
                ? Kind::FilePrimitive
                : Kind::Any;
    busy_ = true;
    return answer("OutStr");
}

void BackEnd::notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No new message is stored, so run() replies again with the previous kind and payload once a
    // target is set.
    busy_ = true;
}

std::string BackEnd::readWords(const std::string& devFolder, const std::string& name) {
    if (!isPlainFileName(name)) return "File Not Found";
    const std::string path = devFolder + "/" + name;
    // A folder opens like a file here but reads as nothing.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "File Not Found";
    std::ifstream file(path);
    if (!file) return "File Not Found";
    std::string words;
    std::string word;
    while (file >> word) words += word;
    return words;
}

void BackEnd::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Returns at the time-out, or at once when stopping_ is set.
        wake_.wait_for(lock, std::chrono::milliseconds(replyDelayMs_),
                       [this] { return stopping_; });
        if (stopping_) return;
        // With nothing pending or no target yet, the thread waits another period.
        if (!busy_ || replyTarget_ == nullptr) continue;
        I_Messenger* target = replyTarget_;
        const Kind kind = kind_;
        // Copied under the lock, so a sendMessage during the reply cannot change what is sent.
        const std::string payload = lastPayload_;
        // Cleared before sending, so a message that arrives while the reply is out is accepted as
        // the next pending one.
        busy_ = false;
        // The reply goes out without the lock, so that a target that sends
        // back at once cannot deadlock; stop() waits for it to return.
        lock.unlock();
        if (kind == Kind::FilePrimitive) {
            const std::string words = readWords(devFolder_, payload);
            target->sendMessage("response", words.c_str(), nullptr);
        } else {
            target->sendMessage(nullptr, "Just some text", nullptr);
        }
        // Locked again because the wait at the top of the loop needs the lock held.
        lock.lock();
    }
}

}  // namespace vek
