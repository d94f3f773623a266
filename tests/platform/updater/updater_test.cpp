// The stand-in updater program's command line and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win/desktop/process.h"
#include "tests/support/temp_home.h"

namespace {

// Each test points the updater at its own config through KV_UPDATER_CONFIG, removed again on
// destruction; configure() always writes the record path first, so the program has a file for the
// arguments it received.
class UpdaterProgram : public ::testing::Test {
protected:
    UpdaterProgram() {
        config_ = home_.file("updater.conf");
        record_ = home_.file("record.txt");
        setenv("KV_UPDATER_CONFIG", config_.c_str(), 1);
    }
    ~UpdaterProgram() override { unsetenv("KV_UPDATER_CONFIG"); }

    void configure(const std::string& text) {
        kvtest::writeFile(config_, "record=" + record_ + "\n" + text);
    }
    // Runs the updater and returns its exit code (-1 when it did not end).
    int run(std::vector<std::string> args, int waitMs = 10000) {
        auto p = desktop::systemProcessRunner().start({KV_UPDATER_PROGRAM, std::move(args), {}},
                                                      nullptr);
        // A failed start, a wait that runs out and an unreadable exit code all give -1.
        if (!p || p->waitFor(waitMs) != desktop::WaitResult::kExited) return -1;
        int code = -1;
        return p->exitCode(&code) ? code : -1;
    }

    kvtest::TempHome home_;
    std::string config_, record_;
};

// With no check_exit line the check exits 0; otherwise it exits with the configured value.
TEST_F(UpdaterProgram, CheckAnswersWithTheConfiguredCode) {
    configure("");
    EXPECT_EQ(run({"-checkforupdates"}), 0);
    configure("check_exit=1\n");
    EXPECT_EQ(run({"-checkforupdates"}), 1);
    configure("check_exit=3\n");
    EXPECT_EQ(run({"-checkforupdates"}), 3);
}

// The check waits 2000 ms before answering, so the 100 ms wait ends first and run returns -1.
TEST_F(UpdaterProgram, ASlowCheckOutlastsAShortWait) {
    configure("check_exit=1\ncheck_delay_ms=2000\n");
    EXPECT_EQ(run({"-checkforupdates"}, 100), -1);
}

// Each run appends one line to the record file, option and value separated by a tab, in call
// order.
TEST_F(UpdaterProgram, SilentModeAndLanguage) {
    configure("silent_exit=0\n");
    EXPECT_EQ(run({"-mode", "silent"}), 0);
    EXPECT_EQ(run({"-language", "de"}), 0);
    EXPECT_EQ(kvtest::readFile(record_), "-mode\tsilent\n-language\tde\n");
}

// Exit code 2 for a language with a space or capitals, an unknown mode, no arguments, or an extra
// trailing argument.
TEST_F(UpdaterProgram, RefusesWhatItDoesNotKnow) {
    configure("");
    EXPECT_EQ(run({"-language", "d e"}), 2);
    EXPECT_EQ(run({"-language", "DE"}), 2);
    EXPECT_EQ(run({"-mode", "loud"}), 2);
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"-checkforupdates", "extra"}), 2);
}

// Without the variable the program reads updater.conf from its own folder, so a copy is placed in
// a fresh folder; once the file is removed the check exits 0.
TEST_F(UpdaterProgram, ReadsTheConfigurationBesideItselfWithoutTheVariable) {
    unsetenv("KV_UPDATER_CONFIG");
    const std::string dir = home_.file("install/updater");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KV_UPDATER_PROGRAM, dir + "/updater");
    kvtest::writeFile(dir + "/updater.conf", "check_exit=1\n");
    auto p = desktop::systemProcessRunner().start({dir + "/updater", {"-checkforupdates"}, {}},
                                                  nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->waitFor(10000), desktop::WaitResult::kExited);
    int code = -1;
    ASSERT_TRUE(p->exitCode(&code));
    EXPECT_EQ(code, 1);
    std::filesystem::remove(dir + "/updater.conf");
    p = desktop::systemProcessRunner().start({dir + "/updater", {"-checkforupdates"}, {}}, nullptr);
    ASSERT_NE(p, nullptr);
    p->waitFor(10000);
    ASSERT_TRUE(p->exitCode(&code));
    EXPECT_EQ(code, 0);  // no configuration: no update
}

}  // namespace
