#pragma once
// The local development back end: what a request object talks to when the
// program has handed the component no back end. It answers every message at
// once with "OutStr" (or "Busy" while one is pending) and, on its own
// thread, replies to the pending one after a pause: with the words of a file
// of the development folder for "getFilePrimitive", else with
// "Just some text".
//
// Threads: sendMessage and notify from any thread; its own thread replies
// through the stored reply target, outside the lock. The lock guards the
// pending state and the trace file. The owner stops the thread (stop() or
// the destructor) before the reply target goes away.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "component/api/vek_interfaces.h"

namespace vek {

class BackEnd final : public I_Messenger {
public:
    static constexpr int kDefaultReplyDelayMs = 2000;

    // `devFolder` is the only folder "getFilePrimitive" reads from; the trace
    // "BackendLog.log" is written to `traceFolder` (not written when it
    // cannot be opened).
    BackEnd(std::string devFolder, const std::string& traceFolder,
            int replyDelayMs = kDefaultReplyDelayMs);
    ~BackEnd() override;
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    // Answers "OutStr" or "Busy" as a new char[10].
    char* sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) override;
    // Marks the back end busy.
    void notify() override;
    // Ends the reply thread; no reply goes out afterwards. Idempotent.
    void stop();

    // The file's whitespace-separated words joined without separator, or
    // "File Not Found". Names that are empty, hold "/", "\\" or "..", or
    // begin with "." are refused.
    static std::string readWords(const std::string& devFolder, const std::string& name);

private:
    enum class Kind { Any = 0, FilePrimitive = 1 };

    void run();
    void trace(const std::string& line);  // lock held

    const std::string devFolder_;
    const int replyDelayMs_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;               // guarded by mutex_
    bool busy_ = false;                   // guarded by mutex_
    I_Messenger* replyTarget_ = nullptr;  // guarded by mutex_; not owned
    Kind kind_ = Kind::Any;               // guarded by mutex_
    std::string lastPayload_;             // guarded by mutex_
    std::FILE* traceFile_ = nullptr;      // guarded by mutex_

    std::thread thread_;
};

}  // namespace vek
