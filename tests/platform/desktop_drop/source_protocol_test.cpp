// The drag source against a bare X11 drop target: what goes over the wire,
// version agreement, and every way a drop can fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/desktop_drop/desktop_drop.h"
#include "tests/platform/desktop_drop/fake_xdnd_target.h"

namespace {

using desktopdrop::DropPoint;
using desktopdrop::DropStatus;
using desktopdrop::DropTarget;
using kvtest::FakeTargetOptions;
using kvtest::FakeXdndTarget;
using namespace std::chrono_literals;

// Absolute paths, one with spaces, non-ASCII letters, '#', '%' and parentheses.
const std::vector<std::string> kFiles = {"/home/ann/Music/Sigur Rós/Hoppípolla #2 (100%).mp3",
                                         "/home/ann/x.flac"};
// What a target must receive for kFiles: each path as a file URI with those bytes percent-encoded,
// each line ending in CRLF.
const std::string kWire =
    "file:///home/ann/Music/Sigur%20R%C3%B3s/Hopp%C3%ADpolla%20%232%20%28100%25%29.mp3\r\n"
    "file:///home/ann/x.flac\r\n";

bool contains(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& i : list)
        if (i == item) return true;
    return false;
}

// The XDND messages and data transfers, without the source's wake-up calls.
std::vector<std::string> xdndMessages(const kvtest::FakeTargetLog& log) {
    // SelectionNotify is kept, so a clean drop yields exactly four entries.
    std::vector<std::string> kept;
    for (const auto& m : log.messages)
        if (m != "_KV_DESKTOP_DROP_WAKE") kept.push_back(m);
    return kept;
}

class SourceProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        // Each fake opens and closes its own connection; holding one open stops the server
        // resetting between tests.
        kvtest::holdXServer();
    }
    // Without a point the source chooses one; the second drop below shows it lands at the window's
    // horizontal centre.
    static DropTarget named(const std::string& name, std::optional<DropPoint> at = std::nullopt) {
        DropTarget t;
        t.name = name;
        t.at = at;
        return t;
    }
};

TEST_F(SourceProtocol, HandsOverTheUriListAtThePointInScreenCoordinates) {
    FakeXdndTarget target({"kv fake accepting"});
    ASSERT_TRUE(target.ready());
    const auto r = desktopdrop::dropFiles(named(target.name(), DropPoint{30, 40}), kFiles, 10s);
    EXPECT_EQ(r.status, DropStatus::Accepted) << r.error;
    EXPECT_TRUE(r.error.empty());
    const auto log = target.log();
    // Exactly one XdndPosition: the source moves once, then drops on the first accepting
    // XdndStatus.
    EXPECT_EQ(xdndMessages(log), (std::vector<std::string>{"XdndEnter", "XdndPosition", "XdndDrop",
                                                           "SelectionNotify"}));
    EXPECT_EQ(log.offeredTypes, (std::vector<std::string>{"text/uri-list"}));
    EXPECT_TRUE(log.sourceOwnsSelection);
    // DropPoint is relative to the window, but XdndPosition carries root coordinates: 120 + 30 =
    // 150 and 90 + 40 = 130.
    EXPECT_EQ(log.rootX, FakeXdndTarget::kLeft + 30);
    EXPECT_EQ(log.rootY, FakeXdndTarget::kTop + 40);
    EXPECT_EQ(log.dataType, "text/uri-list");
    EXPECT_EQ(log.data, kWire);

    // The selection and the source window were given back: a second drop
    // works the same way.
    FakeXdndTarget again({"kv fake accepting again"});
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(desktopdrop::dropFiles(named(again.name()), {"/a"}, 10s).accepted());
    EXPECT_EQ(again.log().data, "file:///a\r\n");
    // With no point given, x is 120 + 200 / 2 = 220.
    EXPECT_EQ(again.log().rootX, FakeXdndTarget::kLeft + FakeXdndTarget::kWidth / 2);
}

TEST_F(SourceProtocol, DropsStartedTogetherTakeTurns) {
    // Each owns XdndSelection during its drop; at the same time they would
    // take it from each other.
    FakeXdndTarget first({"kv fake first"}), second({"kv fake second"});
    ASSERT_TRUE(first.ready() && second.ready());
    std::vector<std::future<desktopdrop::DropResult>> drops;
    // Eight drops start at once, four on each target; each must still end Accepted.
    for (int round = 0; round < 4; ++round) {
        for (const auto* target : {&first, &second}) {
            drops.push_back(std::async(std::launch::async, [target, round] {
                return desktopdrop::dropFiles(named(target->name()),
                                              {"/round/" + std::to_string(round)}, 20s);
            }));
        }
    }
    for (auto& drop : drops) {
        const auto r = drop.get();
        EXPECT_EQ(r.status, DropStatus::Accepted) << r.error;
    }
    // Four rounds of four messages give 16; interleaved or repeated exchanges would change the
    // count.
    EXPECT_EQ(xdndMessages(first.log()).size(), 16u);
    EXPECT_EQ(xdndMessages(second.log()).size(), 16u);
}

TEST_F(SourceProtocol, SpeaksTheTargetsVersionAndReadsAcceptanceOnlyWhereItHasIt) {
    struct Case {
        int targetVersion;
        bool acceptInFinished;
        int expectedVersion;
        DropStatus expected;
    };
    // The source speaks the lower of the target's version and 5, so 7 gives 5. Only version 5 has
    // an accepted bit in XdndFinished: a clear bit means Refused there, but 3 and 4 still count as
    // Accepted. The data arrives in every case.
    for (const Case& c :
         {Case{3, false, 3, DropStatus::Accepted}, Case{4, false, 4, DropStatus::Accepted},
          Case{5, false, 5, DropStatus::Refused}, Case{5, true, 5, DropStatus::Accepted},
          Case{7, true, 5, DropStatus::Accepted}}) {
        SCOPED_TRACE("target version " + std::to_string(c.targetVersion));
        FakeTargetOptions options{"kv fake versions"};
        options.version = c.targetVersion;
        options.acceptInFinished = c.acceptInFinished;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 10s);
        EXPECT_EQ(r.status, c.expected) << r.error;
        EXPECT_EQ(target.log().enterVersion, c.expectedVersion);
        EXPECT_EQ(target.log().data, kWire);
    }
    {
        FakeTargetOptions options{"kv fake closing"};
        // The window is destroyed on the first XdndPosition, so the drop fails rather than timing
        // out.
        options.answer = FakeTargetOptions::Answer::Close;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 10s);
        EXPECT_EQ(r.status, DropStatus::Failed);
        EXPECT_NE(r.error.find("closed during the drop"), std::string::npos) << r.error;
    }
}

TEST_F(SourceProtocol, ARefusalLeavesWithoutDropping) {
    FakeTargetOptions options{"kv fake refusing"};
    options.answer = FakeTargetOptions::Answer::Refuse;
    FakeXdndTarget target(options);
    ASSERT_TRUE(target.ready());
    const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 10s);
    EXPECT_EQ(r.status, DropStatus::Refused);
    EXPECT_NE(r.error.find("refused the drop"), std::string::npos) << r.error;
    // Waited for because the fake logs the source's XdndLeave on its own thread, possibly after
    // dropFiles has returned.
    ASSERT_TRUE(target.waitForMessage("XdndLeave", 5s));
    EXPECT_FALSE(contains(target.log().messages, "XdndDrop"));
    EXPECT_TRUE(target.log().data.empty());
}

TEST_F(SourceProtocol, ATargetThatFallsSilentOrClosesIsReported) {
    {
        FakeTargetOptions options{"kv fake silent"};
        options.answer = FakeTargetOptions::Answer::Silent;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        // A short time-out keeps the test fast; the error names it in milliseconds.
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 300ms);
        EXPECT_EQ(r.status, DropStatus::TimedOut);
        EXPECT_NE(r.error.find("sent no XdndStatus within 300 ms"), std::string::npos) << r.error;
        EXPECT_TRUE(target.waitForMessage("XdndLeave", 5s));
        EXPECT_FALSE(contains(target.log().messages, "XdndDrop"));
        // While it waited, the source nudged the target (as pointer motion
        // would in a real drag).
        EXPECT_TRUE(contains(target.log().messages, "_KV_DESKTOP_DROP_WAKE"));
    }
    {
        FakeTargetOptions options{"kv fake unfinished"};
        // The data is delivered, but without XdndFinished the drop still ends TimedOut.
        options.sendFinished = false;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 500ms);
        EXPECT_EQ(r.status, DropStatus::TimedOut);
        EXPECT_NE(r.error.find("did not finish the drop (XdndFinished)"), std::string::npos)
            << r.error;
        EXPECT_EQ(target.log().data, kWire);
    }
}

TEST_F(SourceProtocol, FindsTheAwareWindowUnderThePointOrSaysThereIsNone) {
    {
        FakeTargetOptions options{"kv fake unaware"};
        // With no XdndAware the source sends nothing, so the log stays empty.
        options.version = 0;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 10s);
        EXPECT_EQ(r.status, DropStatus::NotXdndAware);
        EXPECT_NE(r.error.find("does not take drops (no XdndAware)"), std::string::npos) << r.error;
        EXPECT_TRUE(target.log().messages.empty());
    }
    {
        FakeTargetOptions options{"kv fake aware child"};
        // The child covers window x 100 to 199: x 20 misses it, x 150 hits it.
        options.awareOnChild = true;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        // The left half has no aware window under it, the right half has.
        EXPECT_EQ(
            desktopdrop::dropFiles(named(target.name(), DropPoint{20, 20}), kFiles, 10s).status,
            DropStatus::NotXdndAware);
        const auto r =
            desktopdrop::dropFiles(named(target.name(), DropPoint{150, 20}), kFiles, 10s);
        EXPECT_EQ(r.status, DropStatus::Accepted) << r.error;
        EXPECT_EQ(target.log().data, kWire);
    }
    {
        FakeTargetOptions options{"kv fake ancient"};
        // Version 2 is reported as NotXdndAware, naming the version.
        options.version = 2;
        FakeXdndTarget target(options);
        ASSERT_TRUE(target.ready());
        const auto r = desktopdrop::dropFiles(named(target.name()), kFiles, 10s);
        EXPECT_EQ(r.status, DropStatus::NotXdndAware);
        EXPECT_NE(r.error.find("XDND version 2"), std::string::npos) << r.error;
    }
}

// The drops may take an hour: one that waited its time-out out would not end
// within the test's time-out.
TEST_F(SourceProtocol, AMissingWindowIsReportedWithoutWaitingForTheTimeout) {
    // A viewable fake that matches none of the targets; it must receive nothing.
    FakeXdndTarget other({"kv fake bystander"});
    ASSERT_TRUE(other.ready());
    DropTarget byPid;
    // The error prints this id in decimal as 2147483632.
    byPid.pid = 0x7FFFFFF0;
    DropTarget bothMustMatch = named(other.name());
    // Given both a name and a process id, a window must match both; the bare window matches the
    // name only.
    bothMustMatch.pid = getpid();  // the bare window carries no process id
    for (const auto& [target, text] :
         {std::pair{named("kv no such window"), "no viewable window of \"kv no such window\""},
          std::pair{byPid, "no viewable window of process 2147483632"},
          std::pair{bothMustMatch, "of process"}}) {
        // An hour-long time-out: the test ends in time only if a missing window is reported at
        // once.
        const auto r = desktopdrop::dropFiles(target, kFiles, std::chrono::hours(1));
        EXPECT_EQ(r.status, DropStatus::WindowNotFound);
        EXPECT_NE(r.error.find(text), std::string::npos) << r.error;
    }
    EXPECT_TRUE(other.log().messages.empty());
}

TEST_F(SourceProtocol, BadRequestsFailBeforeAnythingIsSent) {
    FakeXdndTarget target({"kv fake bad requests"});
    ASSERT_TRUE(target.ready());
    struct Case {
        DropTarget target;
        std::vector<std::string> files;
        std::string error;
    };
    // Window width 200 means x runs from 0 to 199, so x 200 is just outside. The other cases are
    // an empty list, an empty path, and a target with neither process id nor name.
    for (const Case& c : {Case{named(target.name(), DropPoint{FakeXdndTarget::kWidth, 10}), kFiles,
                               "the point 200,10 lies outside the window (200x150)"},
                          Case{named(target.name()), {}, "no files to drop"},
                          Case{named(target.name()), {"/a", ""}, "an empty file path"},
                          Case{DropTarget{}, kFiles, "give a process id or a name"}}) {
        const auto r = desktopdrop::dropFiles(c.target, c.files, 10s);
        EXPECT_EQ(r.status, DropStatus::Failed);
        // Same check as EXPECT_NE on find: the expected phrase must appear in the error.
        EXPECT_EQ(r.error.find(c.error) == std::string::npos, false) << r.error;
    }
    // No bad request sent anything to the fake.
    EXPECT_TRUE(target.log().messages.empty());
}

}  // namespace
