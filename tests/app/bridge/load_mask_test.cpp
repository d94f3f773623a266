// A program that holds the page bridge starts with the log mask at 63: the
// bridge writes its trace through the stream loggers, whose syslog sink is
// built while the program's static objects are built and sets the mask
// then, before start-up sets it again. This test program holds the bridge
// and sets no mask of its own.
#include <gtest/gtest.h>

#include "app/bridge/channel.h"
#include "utl/log/syslog.h"

namespace {

TEST(BridgeLogMask, ProgramsWithThePageBridgeStartWithMask63) {
    EXPECT_EQ(utl::setlogmask(0), 63);
    // The bridge is part of this program (and its trace is built only when
    // debug lines pass the mask).
    Channel channel(nullptr);
    EXPECT_EQ(channel.sendMessage("getVersion", "", nullptr), nullptr);
}

}  // namespace
