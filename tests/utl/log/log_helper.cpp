// A second process for the log-writer tests.
//   write <ident> <threads> <lines>  each thread logs <lines> numbered lines
//   die-holding <ready-file>         takes the log lock, writes half a line,
//                                    creates the ready file and waits to be killed
//   late                             logs once in main and twice after the
//                                    library's own tear-down, printing the
//                                    number of open handles after each
//   version                          prints and logs the version line
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/handle.h"
#include "platform/win/named_mutex.h"
#include "utl/log/syslog.h"
#include "utl/sys/mkdir.h"
#include "utl/sys/version.h"

namespace {

bool g_log_after_exit = false;

// Registered before any static object is built, so it runs after every
// static destructor, the log writer's tear-down included.
void log_after_teardown() {
    if (!g_log_after_exit) return;
    for (int i = 1; i <= 2; ++i) {
        utl::syslog(utl::kLogErr, "%s: after tear-down %d", "late", i);
        std::printf("handles after %d: %zu\n", i, win::open_handle_count());
    }
    std::fflush(stdout);
}

__attribute__((constructor(101))) void register_late_logger() {
    std::atexit(log_after_teardown);
}

int write_lines(const char* ident, int threads, int lines) {
    utl::openlog(ident, utl::kLogPid, 0);
    const std::string payload(80, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, lines, &payload] {
            for (int n = 0; n < lines; ++n)
                utl::syslog(utl::kLogNotice, "%s: thread %d line %d %s", "writer", t, n,
                            payload.c_str());
        });
    }
    for (auto& worker : workers) worker.join();
    utl::closelog();
    return 0;
}

int die_holding(const char* ready) {
    char* folder = utl::get_log_file_path();
    if (folder == nullptr || !utl::utl_mkdir_multi_intl(folder, 0, 1, utl::kLogErr)) return 4;
    const std::string path = std::string(folder) + "/Kivoro.log";
    std::free(folder);
    win::HANDLE lock = win::CreateMutexA(false, "Global\\KivoroLog");
    if (lock == nullptr || win::WaitForSingleObject(lock, win::INFINITE) != win::WAIT_OBJECT_0)
        return 4;
    FILE* log = std::fopen(path.c_str(), "a");
    if (log == nullptr) return 4;
    std::fputs("partial line from a dying writer", log);
    std::fclose(log);
    FILE* signal = std::fopen(ready, "w");
    if (signal == nullptr) return 4;
    std::fclose(signal);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "write" && argc == 5)
        return write_lines(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "die-holding" && argc == 3) return die_holding(argv[2]);
    if (mode == "late") {
        utl::openlog("late", utl::kLogPid, 0);
        utl::syslog(utl::kLogErr, "%s: in main", "late");
        g_log_after_exit = true;
        return 0;
    }
    if (mode == "version") {
        utl::openlog("helper", utl::kLogPid, 0);
        utl::print_version("helper");
        utl::log_version("helper", utl::kLogNotice);
        utl::closelog();
        return 0;
    }
    return 64;
}
