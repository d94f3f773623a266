#include "utl/sys/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win/fault_injection.h"
#include "platform/win/system_info.h"
#include "tests/platform/win/child_process.h"
#include "tests/utl/log/log_fixture.h"

// This test program carries a version resource of its own.
KV_VERSION_RESOURCE(3, 1, 4, 159);

namespace {

class VersionTest : public kvtest::LogWriterTest {};

TEST_F(VersionTest, ProgramPathAndVersionAreThisProgramsOwn) {
    char path[utl::kPathBufferSize];
    // A null module selects this program; the result must match exactly what GetModuleFileNameA
    // reports for the same module.
    ASSERT_EQ(utl::program_full_path(nullptr, path, sizeof path), 1);
    char expected[utl::kPathBufferSize];
    ASSERT_GT(win::GetModuleFileNameA(nullptr, expected, sizeof expected), 0u);
    EXPECT_STREQ(path, expected);

    char* version = nullptr;
    // The version text is allocated by the call and released by the caller with std::free.
    ASSERT_EQ(utl::get_program_version(&version), 1);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "3.1.4.159");
    std::free(version);
}

TEST_F(VersionTest, CutProgramPathFailsAndIsLogged) {
    // Eight bytes cannot hold the full path, so the call returns 0 and logs the possible
    // truncation at priority <5>.
    char path[8];
    EXPECT_EQ(utl::program_full_path(nullptr, path, sizeof path), 0);
    EXPECT_NE(readLog().find("<5> unknown : program_full_path: the path may have been truncated"),
              std::string::npos);
    // While this object lives, GetModuleFileName fails with ERROR_ACCESS_DENIED even into a
    // full-size buffer.
    win::fault::Scoped failure(win::fault::Call::GetModuleFileName, win::ERROR_ACCESS_DENIED);
    char full[utl::kPathBufferSize];
    EXPECT_EQ(utl::program_full_path(nullptr, full, sizeof full), 0);
    EXPECT_NE(
        readLog().find("program_full_path: GetModuleFileName failed (5) -- Access is denied."),
        std::string::npos)
        << readLog();
}

TEST_F(VersionTest, FileWithoutVersionSucceedsWithoutText) {
    const std::string plain = home_.file("plain.txt");
    ASSERT_TRUE(kvtest::writeFile(plain, "no resource here"));
    // Preset to a literal so the test shows that a file with no version resource leaves the output
    // alone while still returning 1; the const_cast only fits the char** parameter.
    char* version = const_cast<char*>("untouched");
    EXPECT_EQ(utl::get_product_version(plain.c_str(), &version), 1);
    EXPECT_STREQ(version, "untouched");
    EXPECT_NE(readLog().find("<6> unknown : get_fixed_info: no version resource in " + plain),
              std::string::npos);
}

TEST_F(VersionTest, MissingOrUnreadableFilesFail) {
    char* version = nullptr;
    const std::string missing = home_.file("missing");
    // A missing file fails at the _stat step with errno 2, before any version lookup, and leaves
    // no text behind.
    EXPECT_EQ(utl::get_file_version(missing.c_str(), &version), 0);
    EXPECT_EQ(version, nullptr);
    EXPECT_NE(readLog().find("get_fixed_info: _stat(" + missing +
                             ") failed (2) -- No such file or directory"),
              std::string::npos);

    char path[utl::kPathBufferSize];
    ASSERT_EQ(utl::program_full_path(nullptr, path, sizeof path), 1);
    win::fault::Scoped failure(win::fault::Call::GetFileVersionInfo, win::ERROR_ACCESS_DENIED);
    // A non-null sentinel shows that a failed GetFileVersionInfo resets the block pointer to
    // nullptr.
    void* block = reinterpret_cast<void*>(1);
    win::VS_FIXEDFILEINFO* info = nullptr;
    EXPECT_EQ(utl::get_fixed_info(path, &block, &info), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_NE(readLog().find(std::string("get_fixed_info: GetFileVersionInfo(") + path +
                             ") failed (5) -- Access is denied."),
              std::string::npos);
}

TEST_F(VersionTest, VersionLineNamesPathVersionAndStamp) {
    char path[utl::kPathBufferSize];
    ASSERT_EQ(utl::program_full_path(nullptr, path, sizeof path), 1);
    // Standard output (descriptor 1) is captured to a file so print_version's line can be compared
    // after stop().
    kvtest::StreamCapture out(1, home_.file("out"));
    utl::print_version("kv_test");
    utl::log_version("kv_test", utl::kLogNotice);
    EXPECT_EQ(out.stop(),
              std::string("kv_test version 3.1.4.159 built ") + utl::build_stamp() + "\n");
    const auto lines = logLines();
    // Only log_version writes to the log, and its line names the full path rather than the name
    // passed in.
    ASSERT_EQ(lines.size(), 1u) << readLog();
    EXPECT_NE(lines[0].find(std::string("<5> unknown : ") + path + " version 3.1.4.159 built " +
                            utl::build_stamp()),
              std::string::npos)
        << lines[0];
    EXPECT_STRNE(utl::build_stamp(), "");
}

TEST_F(VersionTest, ProgramWithoutVersionSaysUnknown) {
    kvtest::StreamCapture out(1, home_.file("out"));
    // The helper has no version resource, so it prints "unknown" and logs an error at <3> under
    // its own name.
    ASSERT_EQ(kvtest::runChild({KV_UTL_LOG_HELPER, "version"}), 0);
    EXPECT_EQ(out.stop(), std::string("helper version unknown built ") + utl::build_stamp() + "\n");
    const std::string log = readLog();
    EXPECT_NE(log.find(std::string("<3> helper : ")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("unable to get version for ") + KV_UTL_LOG_HELPER),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(KV_UTL_LOG_HELPER) + " version unknown built "),
              std::string::npos)
        << log;
}

}  // namespace
