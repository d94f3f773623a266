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

// Records each reply with null texts shown as "<null>", keeps the reply target, wakes waitFor, and
// answers with no text.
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
        // The predicate is rechecked after every wake. The call returns false if count replies
        // have not arrived within timeout.
        return changed_.wait_for(lock, timeout, [&] { return replies.size() >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies.size();
    }

    // Tests read these without the lock, but only after waitFor has seen enough entries.
    std::vector<std::pair<std::string, std::string>> replies;
    std::vector<I_Messenger*> targets;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A target whose reply waits until released: meanwhile the back end's thread
// is inside the reply and takes no pending message.
class HoldingTarget final : public I_Messenger {
public:
    // Marks itself inside, then blocks the back end's reply thread until release is called or 60
    // seconds pass.
    char* sendMessage(const char*, const char*, I_Messenger*) override {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [this] { return released_; });
        return nullptr;
    }
    void notify() override {}
    bool waitInside() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [this] { return inside_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false, released_ = false;
};

std::string text(char* answer) {
    std::string out = answer != nullptr ? answer : "<none>";
    delete[] answer;
    return out;
}

class LocalBackEndTest : public testing::Test {
protected:
    // The development folder holds a words file with stray spaces, tabs and newlines, plus a
    // subfolder. outside.txt sits in home, outside that folder.
    void SetUp() override {
        std::filesystem::create_directories(dev);
        kvtest::writeFile(dev + "/words.txt", "  alpha beta\n\tgamma  \n");
        std::filesystem::create_directories(dev + "/folder");
        kvtest::writeFile(home.file("outside.txt"), "secret");
    }
    kvtest::TempHome home;
    // Declared after home so that home already exists when the path is built.
    std::string dev = home.file("dev");
};

TEST_F(LocalBackEndTest, FilePrimitiveReadsOnlyPlainNamesOfTheDevelopmentFolder) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // A readable file yields its words joined with all whitespace removed, so "  alpha
    // beta\n\tgamma  \n" gives "alphabetagamma". A name that is empty, hidden, a folder, missing,
    // or that leaves the folder through ".." or backslashes gives "File Not Found".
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
    HoldingTarget holding;
    // The last argument is the reply thread's pause between looks, in milliseconds, as the hour
    // written 60 * 60 * 1000 below shows.
    vek::BackEnd backEnd(dev, dev, 10);
    // The reply thread is held inside an earlier reply: the message sent
    // meanwhile is still pending when the next one comes.
    EXPECT_EQ(text(backEnd.sendMessage("x", "", &holding)), "OutStr");
    ASSERT_TRUE(holding.waitInside());
    // This message becomes the pending one, so the next send finds the back end busy.
    EXPECT_EQ(text(backEnd.sendMessage("getFilePrimitive", "words.txt", &target)), "OutStr");
    EXPECT_EQ(text(backEnd.sendMessage(nullptr, nullptr, &target)), "Busy")
        << "null texts are fine";
    holding.release();
    // Once the hold is released, the pending file request is answered with "response" and the
    // file's words, and no reply target is passed on.
    ASSERT_TRUE(target.waitFor(1, 60s));
    EXPECT_EQ(target.replies[0],
              std::make_pair(std::string("response"), std::string("alphabetagamma")));
    EXPECT_EQ(target.targets[0], nullptr);

    // Any other name is answered with a null message and the fixed text "Just some text".
    EXPECT_EQ(text(backEnd.sendMessage("ab", "", &target)), "OutStr") << "a short name is fine";
    ASSERT_TRUE(target.waitFor(2, 60s));
    EXPECT_EQ(target.replies[1],
              std::make_pair(std::string("<null>"), std::string("Just some text")));

    EXPECT_EQ(text(backEnd.sendMessage("getFilePrimitive", "../outside.txt", &target)), "OutStr");
    ASSERT_TRUE(target.waitFor(3, 60s));
    EXPECT_EQ(target.replies[2].second, "File Not Found");
}

TEST_F(LocalBackEndTest, APendingMessageWithoutTargetWaitsForALaterOne) {
    RecordingTarget target;
    // Without a target the message stays pending however often the reply
    // thread looks.
    vek::BackEnd backEnd(dev, dev, 10);
    EXPECT_EQ(text(backEnd.sendMessage("x", "", nullptr)), "OutStr");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(target.count(), 0u);
    // The pending message "x" has no target, so the reply goes to the target given with "y", even
    // though "y" itself is refused as Busy.
    EXPECT_EQ(text(backEnd.sendMessage("y", "", &target)), "Busy");
    ASSERT_TRUE(target.waitFor(1, 60s));
    EXPECT_EQ(target.replies[0].second, "Just some text");
}

// The reply thread pauses an hour between its looks: a stop that waited out
// the pause would not end within the test's time-out.
TEST_F(LocalBackEndTest, StoppingEndsTheThreadAtOnceAndNoReplyFollows) {
    RecordingTarget target;
    {
        // The hour-long pause proves that stop does not wait it out. The second stop checks that
        // stopping twice is harmless.
        vek::BackEnd backEnd(dev, dev, 60 * 60 * 1000);
        EXPECT_EQ(text(backEnd.sendMessage("x", "", &target)), "OutStr");
        backEnd.stop();
        backEnd.stop();
    }
    EXPECT_EQ(target.count(), 0u);
}

TEST_F(LocalBackEndTest, NotifyMarksItBusy) {
    vek::BackEnd backEnd(dev, dev, 60000);
    // After notify, the very next send answers Busy.
    backEnd.notify();
    EXPECT_EQ(text(backEnd.sendMessage("x", "", nullptr)), "Busy");
}

TEST_F(LocalBackEndTest, TracesEveryMessage) {
    {
        vek::BackEnd backEnd(dev, dev, 60000);
        // Answers are freed with delete[] even when the test ignores them.
        delete[] backEnd.sendMessage(nullptr, nullptr, nullptr);
        delete[] backEnd.sendMessage("getFilePrimitive", "words.txt", nullptr);
    }
    const std::string trace = kvtest::readFile(dev + "/BackendLog.log");
    // The trace starts with the version line, shows a null message as "<NULL>", and gives the
    // message pointer. "getFilePrimitive" has 16 characters, and the next line lists the byte
    // values of its first three characters.
    EXPECT_EQ(trace.rfind("Backend v 1.3\n", 0), 0u);
    EXPECT_NE(trace.find("Received message: <NULL>\n"), std::string::npos);
    EXPECT_NE(trace.find("Msg ptr!: "), std::string::npos);
    EXPECT_NE(trace.find(", strlen:16\n103 101 116\ncurMessage: 0\n"), std::string::npos) << trace;
}

}  // namespace
