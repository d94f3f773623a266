// The local development back end: immediate answers, the delayed reply on
// its own thread, the one development folder it reads from, and stopping.
#include "component/vek/local_back_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

class RecordingTarget final : public I_Messenger {
public:
    char* sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) override {
        std::lock_guard<std::mutex> lock(mutex_);
        replies.emplace_back(message != nullptr ? message : "<null>",
                             payload != nullptr ? payload : "<null>");
        targets.push_back(replyTarget);
        changed_.notify_all();
        return nullptr;
    }
    void notify() override {}
    bool waitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return replies.size() >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies.size();
    }

    std::vector<std::pair<std::string, std::string>> replies;
    std::vector<I_Messenger*> targets;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

std::string text(char* answer) {
    std::string out = answer != nullptr ? answer : "<none>";
    delete[] answer;
    return out;
}

class LocalBackEndTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dev);
        kvtest::writeFile(dev + "/words.txt", "  alpha beta\n\tgamma  \n");
        std::filesystem::create_directories(dev + "/folder");
        kvtest::writeFile(home.file("outside.txt"), "secret");
    }
    kvtest::TempHome home;
    std::string dev = home.file("dev");
};

TEST_F(LocalBackEndTest, FilePrimitiveReadsOnlyPlainNamesOfTheDevelopmentFolder) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"words.txt", "alphabetagamma"},      {"missing.txt", "File Not Found"},
        {"../outside.txt", "File Not Found"}, {"", "File Not Found"},
        {".hidden", "File Not Found"},        {"sub\\..\\words.txt", "File Not Found"},
        {"folder", "File Not Found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::BackEnd::readWords(dev, c.name), c.expected) << c.name;
    EXPECT_EQ(vek::BackEnd::readWords(dev, home.file("outside.txt")), "File Not Found")
        << "an absolute path leaves the folder";
}

TEST_F(LocalBackEndTest, AnswersAtOnceAndRepliesLaterOnItsThread) {
    RecordingTarget target;
    // The reply thread looks for work once a second: the second message
    // comes well before the first is answered, on a loaded machine too.
    vek::BackEnd backEnd(dev, dev, 1000);
    EXPECT_EQ(text(backEnd.sendMessage("getFilePrimitive", "words.txt", &target)), "OutStr");
    EXPECT_EQ(text(backEnd.sendMessage(nullptr, nullptr, &target)), "Busy")
        << "null texts are fine";
    ASSERT_TRUE(target.waitFor(1, 5s));
    EXPECT_EQ(target.replies[0],
              std::make_pair(std::string("response"), std::string("alphabetagamma")));
    EXPECT_EQ(target.targets[0], nullptr);

    EXPECT_EQ(text(backEnd.sendMessage("ab", "", &target)), "OutStr") << "a short name is fine";
    ASSERT_TRUE(target.waitFor(2, 5s));
    EXPECT_EQ(target.replies[1],
              std::make_pair(std::string("<null>"), std::string("Just some text")));

    EXPECT_EQ(text(backEnd.sendMessage("getFilePrimitive", "../outside.txt", &target)), "OutStr");
    ASSERT_TRUE(target.waitFor(3, 5s));
    EXPECT_EQ(target.replies[2].second, "File Not Found");
}

TEST_F(LocalBackEndTest, APendingMessageWithoutTargetWaitsForALaterOne) {
    RecordingTarget target;
    // The reply thread looks for work once a second: the second message
    // comes well before the first is answered, on a loaded machine too.
    vek::BackEnd backEnd(dev, dev, 1000);
    EXPECT_EQ(text(backEnd.sendMessage("x", "", nullptr)), "OutStr");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(target.count(), 0u);
    EXPECT_EQ(text(backEnd.sendMessage("y", "", &target)), "Busy");
    ASSERT_TRUE(target.waitFor(1, 5s));
    EXPECT_EQ(target.replies[0].second, "Just some text");
}

TEST_F(LocalBackEndTest, StoppingEndsTheThreadAtOnceAndNoReplyFollows) {
    RecordingTarget target;
    const auto start = std::chrono::steady_clock::now();
    {
        vek::BackEnd backEnd(dev, dev, 60000);
        EXPECT_EQ(text(backEnd.sendMessage("x", "", &target)), "OutStr");
        backEnd.stop();
        backEnd.stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s)
        << "the thread did not wait out its pause";
    EXPECT_EQ(target.count(), 0u);
}

TEST_F(LocalBackEndTest, NotifyMarksItBusy) {
    vek::BackEnd backEnd(dev, dev, 60000);
    backEnd.notify();
    EXPECT_EQ(text(backEnd.sendMessage("x", "", nullptr)), "Busy");
}

TEST_F(LocalBackEndTest, TracesEveryMessage) {
    {
        vek::BackEnd backEnd(dev, dev, 60000);
        delete[] backEnd.sendMessage(nullptr, nullptr, nullptr);
        delete[] backEnd.sendMessage("getFilePrimitive", "words.txt", nullptr);
    }
    const std::string trace = kvtest::readFile(dev + "/BackendLog.log");
    EXPECT_EQ(trace.rfind("Backend v 1.3\n", 0), 0u);
    EXPECT_NE(trace.find("Received message: <NULL>\n"), std::string::npos);
    EXPECT_NE(trace.find("Msg ptr!: "), std::string::npos);
    EXPECT_NE(trace.find(", strlen:16\n103 101 116\ncurMessage: 0\n"), std::string::npos) << trace;
}

}  // namespace
