// The page console over the running engine stand-in, in-process: the
// program's start-up starts the runtime with KV_PAGE_CONSOLE set, Vek is
// loaded from the runtime's components, and the main page is created with
// the program's real bridge. A client plays the page's script through the
// socket and reads the program's replies.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "app/bridge/back_end_bridge.h"
#include "app/browser/mozilla_bridge.h"
#include "app/browser/page_browser.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "platform/browser/console/console_client.h"
#include "platform/browser/control/browser_control.h"
#include "tests/app/e2e_bridge/page_services_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using xre::console::ConsoleClient;
using xre::console::ConsoleError;
using xre::console::ConsoleLine;
namespace kind = xre::console::kind;

constexpr const char* kStartPage = "kivoro-test://main";
constexpr const char* kVersionText =
    "{fileVersion: '1.2.3.4 (KivoroApp)', buildDate: 'Tue Dec 1 10:00:00 UTC 2026'}";

auto isKind(const char* wanted) {
    return [wanted](const ConsoleLine& line) { return line.kind == wanted; };
}

auto isLoadOf(const std::string& address) {
    return [address](const ConsoleLine& line) {
        return line.kind == kind::kLoad && line.fields == std::vector<std::string>{address};
    };
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A raw connection that the test drives byte by byte.
int connectRaw(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket bound at `path` as another program leaves it; -1 on failure.
int bindAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool parseObject(const std::string& text, JSONObject& into) {
    JSONObject parsed;
    return JSONParser::parse(juce::String::fromUTF8(text.c_str()), parsed) == 0 &&
           parsed.getObject(JSONParser::RESULT, into);
}

class PageConsole : public testing::Test {
protected:
    void SetUp() override {
        setenv("KIVORO_USE_DEV_XRE", KV_XRE_DIR, 1);
        setenv("KV_PAGE_CONSOLE", socketPath.c_str(), 1);
        services.appDataFolder = juce::File(juce::String::fromUTF8(home.file("appdata").c_str()));
        services.runMethodCalls = true;
        services.versionLabel = "1.2.3.4 (KivoroApp)";
        services.buildStamp = "Tue Dec 1 10:00:00 UTC 2026";
    }
    void TearDown() override {
        page.reset();
        kvbrowser::termMozillaBridge();
        unsetenv("KV_PAGE_CONSOLE");
        unsetenv("KIVORO_USE_DEV_XRE");
    }

    // The program's start of the engine, which starts the console.
    void startEngine() { ASSERT_EQ(kvbrowser::initMozillaBridge(&getBackEndBridge()), 1); }

    // The program's main page with its bridge, navigated to `address`.
    void showPage() {
        const std::string& address = pageAddress;
        page = std::make_unique<kvbrowser::CKivoroPageBrowser>(address, controls, pageServices);
        page->setBridgeName("PipeKivoro");
        page->setBounds(0, 0, 400, 300);
        page->createBrowser();
    }

    // The engine with its console, a client, and the page loaded.
    void startWithPage(ConsoleClient& client) {
        ASSERT_NO_FATAL_FAILURE(startEngine());
        client.connect(socketPath, 5s);
        showPage();
        ASSERT_TRUE(waitPumping(client, isLoadOf(pageAddress)));
    }

    // The program answers on its main thread: its message loop runs while
    // the client waits.
    template <class Work>
    auto pumping(Work work) {
        auto result = std::async(std::launch::async, std::move(work));
        while (result.wait_for(0ms) != std::future_status::ready)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return result.get();
    }
    std::optional<ConsoleLine> waitPumping(ConsoleClient& client,
                                           std::function<bool(const ConsoleLine&)> match,
                                           std::int64_t sinceSeq = 0) {
        return pumping([&] { return client.waitFor(match, 20s, sinceSeq); });
    }
    std::int64_t sendPumping(ConsoleClient& client, const std::string& message,
                             const std::string& payload) {
        return pumping([&] { return client.send(message, payload); });
    }

    kvtest::TempHome home;
    const std::string socketPath = home.file("console.sock");
    // The console's record lasts as long as the runtime's library: each
    // test's page has an address of its own.
    const std::string pageAddress = std::string(kStartPage) + "/" +
                                    testing::UnitTest::GetInstance()->current_test_info()->name();
    juce::ScopedJuceInitialiser_GUI juce;
    kvtest::BridgeServices services;
    kvtest::BridgePageServices pageServices{services};
    ole::StandInControlFactory controls;
    std::unique_ptr<kvbrowser::CKivoroPageBrowser> page;
};

TEST_F(PageConsole, PlaysThePagesScriptAndReadsTheProgramsReplies) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ConsoleClient client;
    client.connect(socketPath, 5s);
    showPage();
    const auto load = waitPumping(client, isLoadOf(pageAddress));
    ASSERT_TRUE(load);
    // The page's "initialize" was sent before its load was told: the
    // program's bridge has linked the page's channel.
    EXPECT_EQ(getBackEndBridge().getChannelCount(), 1u);

    const std::int64_t sent = sendPumping(client, "getVersion", "");
    EXPECT_GT(sent, load->seq);
    const auto sentLine = client.waitFor(isKind(kind::kSent), 0ms, sent - 1);
    ASSERT_TRUE(sentLine);
    EXPECT_EQ(sentLine->fields.size(), 3u);
    EXPECT_EQ(sentLine->fields[1], "getVersion");
    const auto reply = waitPumping(client, isKind(kind::kReply), sent);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->fields, (std::vector<std::string>{"version", kVersionText}));

    // Method calls reach the program and come back as its page does them.
    const std::int64_t stored = sendPumping(
        client, "methodCall",
        R"({"id": "1", "name": "storeData", "value": {"name": "note", "value": "hello"}})");
    ASSERT_TRUE(waitPumping(client, isKind(kind::kReply), stored));
    const std::int64_t loaded = sendPumping(
        client, "methodCall", R"({"id": "2", "name": "loadData", "value": {"name": "note"}})");
    const auto answer = waitPumping(client, isKind(kind::kReply), loaded);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->fields.size(), 2u);
    EXPECT_EQ(answer->fields[0], "methodResponse");
    JSONObject value;
    ASSERT_TRUE(parseObject(answer->fields[1], value)) << answer->fields[1];
    EXPECT_EQ(value.getString("value"), "hello");

    // Every line in order, none lost or repeated.
    const auto lines = client.lines();
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].seq, lines[i - 1].seq + 1);
    EXPECT_TRUE(client.unreadable().empty());

    // The page goes: its unload is told, and sends are refused from then on.
    page.reset();
    ASSERT_TRUE(client.waitFor(
        [this](const ConsoleLine& line) {
            return line.kind == kind::kUnload && line.fields[0] == pageAddress;
        },
        5s, loaded));
    EXPECT_THROW(client.send("getVersion", ""), ConsoleError);
}

TEST_F(PageConsole, ASecondClientReadsTheHistoryThenTheLiveLines) {
    ConsoleClient first;
    ASSERT_NO_FATAL_FAILURE(startWithPage(first));
    const std::int64_t sent = sendPumping(first, "getVersion", "");
    ASSERT_TRUE(waitPumping(first, isKind(kind::kReply), sent));

    ConsoleClient second;
    second.connect(socketPath, 5s);
    const std::int64_t last = first.lines().back().seq;
    // Once synced, the whole history is there without waiting for it.
    second.sync(5s);
    const auto history = second.lines();
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history.back().kind, kind::kSynced);
    EXPECT_GT(history.back().seq, last);
    EXPECT_EQ(history.front().seq, 1) << "the history starts at the process's first line";
    const auto seen = first.lines();
    size_t matched = 0;
    for (const ConsoleLine& line : seen) {
        const auto& mine = history[static_cast<size_t>(line.seq - 1)];
        EXPECT_EQ(mine.seq, line.seq);
        EXPECT_EQ(mine.kind, line.kind);
        EXPECT_EQ(mine.fields, line.fields);
        ++matched;
    }
    EXPECT_EQ(matched, seen.size());

    // Live lines reach both, and the first client still sends.
    const std::int64_t fromSecond = sendPumping(second, "getVersion", "");
    ASSERT_TRUE(
        waitPumping(first, [fromSecond](const ConsoleLine& l) { return l.seq == fromSecond; }));
    const std::int64_t fromFirst = sendPumping(first, "getVersion", "");
    const auto reply = waitPumping(second, isKind(kind::kReply), fromFirst);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->fields[0], "version");
    for (const ConsoleClient* client : {&first, &second}) {
        const auto lines = client->lines();
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].seq, lines[i - 1].seq + 1);
    }
}

TEST_F(PageConsole, TabsNewlinesAndBackslashesSurviveBothWays) {
    ConsoleClient client;
    ASSERT_NO_FATAL_FAILURE(startWithPage(client));

    // The tag goes to the console and comes back in its "sent" line.
    for (const std::string tag : {"tab\there", "line\nbreak", "cr\rhere", "back\\slash",
                                  "\\t not a tab", "all\\\t\n\r\\n\\"}) {
        client.sendFields({kind::kSend, tag, "getVersion", ""});
        const auto sent = waitPumping(client, [&tag](const ConsoleLine& line) {
            return line.kind == kind::kSent && line.fields[0] == tag;
        });
        ASSERT_TRUE(sent) << tag;
        EXPECT_EQ(sent->fields[1], "getVersion");
    }

    // A payload with raw tabs, newlines and a carriage return between its
    // JSON tokens, and JSON escapes (backslashes) in its value; the program
    // keeps the value, and its reply text brings the backslashes back.
    const std::string payload =
        "{\"id\": \"7\",\n\t\"name\": \"storeData\",\r\n\"value\": {\"name\": \"note\", "
        "\"value\": \"a\\\\b\\tc\\\"d\"}}";
    const std::int64_t stored = sendPumping(client, "methodCall", payload);
    const auto storedReply = waitPumping(client, isKind(kind::kReply), stored);
    ASSERT_TRUE(storedReply);
    JSONObject result;
    ASSERT_TRUE(parseObject(storedReply->fields[1], result)) << storedReply->fields[1];
    EXPECT_EQ(result.getString("value"), "OK") << storedReply->fields[1];
    const std::int64_t loaded =
        sendPumping(client, "methodCall",
                    "{\"id\": \"8\", \"name\": \"loadData\",\t\"value\": {\"name\": \"note\"}}");
    const auto loadedReply = waitPumping(client, isKind(kind::kReply), loaded);
    ASSERT_TRUE(loadedReply);
    ASSERT_TRUE(parseObject(loadedReply->fields[1], result)) << loadedReply->fields[1];
    EXPECT_EQ(result.getString("value"), "a\\b\tc\"d");
    EXPECT_NE(loadedReply->fields[1].find('\\'), std::string::npos);
}

TEST_F(PageConsole, SendsWithoutAPageAndBadLinesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ConsoleClient client;
    client.connect(socketPath, 5s);
    try {
        client.send("getVersion", "");
        ADD_FAILURE() << "a send without a page was taken";
    } catch (const ConsoleError& error) {
        EXPECT_NE(std::string(error.what()).find("no page loaded"), std::string::npos)
            << error.what();
    }
    const ConsoleLine refused = client.lines().back();
    EXPECT_EQ(refused.kind, kind::kRefused);
    EXPECT_EQ(refused.fields.size(), 2u);

    const std::int64_t before = client.lines().back().seq;
    client.sendFields({"bogus", "x"});
    client.sendFields({kind::kSend, "only a tag"});
    const int fd = connectRaw(socketPath);
    ASSERT_GE(fd, 0);
    const std::string badEscape = "send\ttag\tgetVersion\t\\q\n";
    ASSERT_EQ(::write(fd, badEscape.data(), badEscape.size()),
              static_cast<ssize_t>(badEscape.size()));
    std::vector<std::string> errors;
    for (std::int64_t since = before; errors.size() < 3;) {
        const auto error = client.waitFor(isKind(kind::kError), 5s, since);
        ASSERT_TRUE(error) << errors.size();
        errors.push_back(error->fields.at(0));
        since = error->seq;
    }
    ::close(fd);
    int badEscapes = 0;
    for (const std::string& error : errors)
        if (error.find("bad escape") != std::string::npos) ++badEscapes;
    EXPECT_EQ(badEscapes, 1);

    // The page comes later: the same client's sends go through, text only.
    showPage();
    ASSERT_TRUE(waitPumping(client, isLoadOf(pageAddress)));
    EXPECT_GT(sendPumping(client, "getVersion", ""), 0);
    for (const auto& notText :
         {std::make_pair(std::string("getVersion"), std::string("\xC0\x80")),
          std::make_pair(std::string("getVer\xFFsion"), std::string()),
          std::make_pair(std::string("getVersion"), std::string("a\0b", 3))}) {
        try {
            client.send(notText.first, notText.second);
            ADD_FAILURE() << "text that is not UTF-8 was sent";
        } catch (const ConsoleError& error) {
            EXPECT_NE(std::string(error.what()).find("not UTF-8"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(PageConsole, ClientsThatLeaveOrStallDisturbNothing) {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    showPage();
    ConsoleClient watcher;
    watcher.connect(socketPath, 5s);
    ASSERT_TRUE(waitPumping(watcher, isLoadOf(pageAddress)));

    // Half a line, then gone.
    int fd = connectRaw(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "send\ttag\tgetVer", 15), 15);
    ::close(fd);
    // Sends, then leaves without reading the answers.
    {
        ConsoleClient leaver;
        leaver.connect(socketPath, 5s);
        for (int i = 0; i < 20; ++i)
            leaver.sendFields({kind::kSend, "leaver" + std::to_string(i), "getVersion", ""});
    }
    ASSERT_TRUE(waitPumping(watcher,
                            [](const ConsoleLine& line) {
                                return line.kind == kind::kSent && line.fields[0] == "leaver19";
                            }))
        << [&] {
               std::string all;
               for (const auto& line : watcher.lines()) all += xre::console::formatLine(line);
               return all;
           }();
    // A client that never reads while lines pile up past its socket's buffer.
    const int stalled = connectRaw(socketPath);
    ASSERT_GE(stalled, 0);
    const std::string bulk(8000, 'x');
    for (int i = 0; i < 100; ++i)
        watcher.sendFields({kind::kSend, bulk + std::to_string(i), "getVersion", ""});
    ASSERT_TRUE(waitPumping(watcher, [&bulk](const ConsoleLine& line) {
        return line.kind == kind::kSent && line.fields[0] == bulk + "99";
    }));

    // The program goes on: a new client sends and gets its reply.
    ConsoleClient next;
    next.connect(socketPath, 5s);
    const std::int64_t sent = sendPumping(next, "getVersion", "");
    const auto reply = waitPumping(next, isKind(kind::kReply), sent);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->fields[1], kVersionText);

    // Shutdown does not wait for the stalled client, and ends the others'
    // connections after the page's unload.
    page.reset();
    kvbrowser::termMozillaBridge();
    EXPECT_TRUE(watcher.waitFor(isKind(kind::kUnload), 5s, sent));
    EXPECT_TRUE(pumping([&] {
        for (int i = 0; i < 500 && watcher.connected(); ++i) std::this_thread::sleep_for(10ms);
        return !watcher.connected();
    }));
    struct stat info {};
    EXPECT_NE(::lstat(socketPath.c_str(), &info), 0) << "the socket file is removed";
    ::close(stalled);
}

TEST_F(PageConsole, AStaleSocketIsReplacedAndAnythingElseIsLeftAlone) {
    // A socket file left by a program that ended without removing it.
    const int stale = bindAt(socketPath);
    ASSERT_GE(stale, 0);
    ::close(stale);
    ConsoleClient client;
    ASSERT_NO_FATAL_FAILURE(startWithPage(client));
    page.reset();
    kvbrowser::termMozillaBridge();
    client.close();

    // A program that listens there keeps its socket.
    {
        const int live = bindAt(socketPath);
        ASSERT_GE(live, 0);
        ASSERT_EQ(::listen(live, 1), 0);
        testing::internal::CaptureStderr();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("another program listens there"), std::string::npos) << said;
        const int fd = connectRaw(socketPath);
        EXPECT_GE(fd, 0) << "the other program's socket is still there";
        if (fd >= 0) ::close(fd);
        kvbrowser::termMozillaBridge();
        ::close(live);
        ::unlink(socketPath.c_str());
    }

    // A file of someone else's at the path: no console, the file is kept,
    // and the engine runs as without a console.
    ASSERT_TRUE(kvtest::writeFile(socketPath, "not a socket"));
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("page console: cannot listen at " + socketPath), std::string::npos) << said;
    EXPECT_EQ(kvtest::readFile(socketPath), "not a socket");
    ConsoleClient refused;
    EXPECT_THROW(refused.connect(socketPath, 100ms), ConsoleError);
    showPage();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

}  // namespace
