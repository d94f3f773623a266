/*
 * Decides whether to start the main program, and how. A named-mutex check prevents a second start,
 * the machine settings key gives the install directory, and the runner starts the program found
 * there. Each outcome maps to one LaunchResult, and each outcome except a missing path is logged
 * under kFn.
 */
#include "plugin/core/launcher.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win/named_mutex.h"
#include "utl/log/syslog.h"
#include "utl/sys/registry_util.h"

namespace ikivoro {
namespace {
constexpr const char* kFn = "CKivoroMgr::LaunchKivoro";
constexpr const char* kProgramFile = "KivoroApp";
}  // namespace

LaunchResult launchKivoro(desktop::ProcessRunner& runner) {
    // Only test for the mutex: creating it here, as a probe, would make a
    // main program that starts meanwhile believe another instance runs.
    if (win::named_mutex_exists("KivoroApp_Process")) {
        utl::syslog(utl::kLogDebug, "%s: detected mutex from a KivoroApp instance", kFn);
        utl::syslog(utl::kLogDebug, "%s: returning %d", kFn, kAlreadyRunning);
        return kAlreadyRunning;
    }
    utl::syslog(utl::kLogDebug, "%s: no mutex detected. launching KivoroApp", kFn);

    char* path = utl::RegistryUtil::GetRegString(win::HKEY_LOCAL_MACHINE,
                                                 "Software\\KivoroWorks\\Settings", "Path", 1);
    // A null result leaves no directory to start from, so nothing is started and nothing is
    // logged.
    if (!path) return kNoInstallPath;
    desktop::ProcessStart start;
    start.program = std::string(path) + "/" + kProgramFile;
    // The registry helper's string is released with free once it has been copied into the program
    // path.
    std::free(path);

    int error = 0;
    std::unique_ptr<desktop::RunningProcess> process = runner.start(start, &error);
    // The result depends only on whether the runner handed back a process.
    const LaunchResult result = process ? kLaunched : kStartFailed;
    utl::syslog(utl::kLogDebug, "%s: returning %d", kFn, result);
    return result;
}

}  // namespace ikivoro
