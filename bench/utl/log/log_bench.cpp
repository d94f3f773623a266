// Log lines per second through the log writer, against a plain
// open-append-close loop that writes lines of the same length under a lock
// of the same kind, in the same run:
//   - one thread in this process;
//   - eight threads in each of four processes (this program started again
//     as workers), all appending to one file.
// Every multi-process run checks afterwards that the file holds every line.
// At the end a table shows both rates and their ratio.
//
// Usage: kv_utl_log_bench [--lines=N] [Google Benchmark flags]
//   --lines=N  lines per thread in the multi-process runs (default 500)
// It works in a temporary folder of its own (registry, log, lock files).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/handle.h"
#include "platform/win/named_mutex.h"
#include "platform/win/registry.h"
#include "utl/log/syslog.h"

// environ is passed to each spawned worker, so workers see the variables set_up_folder sets;
// without KV_LOG_BENCH_FOLDER a worker's main returns 2.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Each multi-process run expects kProcesses × kThreadsPerProcess × g_lines_per_thread lines, which
// is 4 × 8 × 500 = 16,000 with the defaults.
constexpr int kProcesses = 4;
constexpr int kThreadsPerProcess = 8;
// Set from --lines= in main and never below 1; workers receive the count on their command line.
int g_lines_per_thread = 500;
std::string g_folder;
std::string g_self;
// Written by the benchmark functions and read by print_table; a run that is skipped leaves its key
// missing, and the table then shows dashes for that case.
std::map<std::string, double> g_rates;  // lines per second by case

// Both benchmark functions delete and count this file; its prefix is the folder that set_up_folder
// stores as the Common AppData value.
std::string log_path() {
    return g_folder + "/common/KivoroWorks/Kivoro.log";
}
std::string plain_path() {
    return g_folder + "/plain.log";
}

// The plain reference: the same line layout, opened, appended and closed
// for every line under a named mutex of the same kind as the writer's (its
// own name, so the two never wait for each other), with no registry.
win::HANDLE plain_lock() {
    // A function-local static, so each process creates its handle once, on first use; every worker
    // process opens the same named mutex.
    static win::HANDLE lock = win::CreateMutexA(false, "Global\\KivoroLogBench");
    return lock;
}

void plain_line(const std::string& path, int thread, int line) {
    // The lock is held across the timestamp, the open, the write and the close, so lines from
    // different threads and processes cannot interleave; every return path releases it.
    win::WaitForSingleObject(plain_lock(), win::INFINITE);
    char time_text[25];
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The "YYYY-MM-DD HH:MM:SS" text is 19 characters plus the terminator, which fits in 25.
    std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);
    FILE* file = std::fopen(path.c_str(), "a");
    // A failed open drops the line; in a multi-process run the line count then falls short and the
    // run is skipped.
    if (file == nullptr) {
        win::ReleaseMutex(plain_lock());
        return;
    }
    std::fprintf(file, "%s : <5> bench : [%d] %s: thread %d line %d\n", time_text,
                 static_cast<int>(getpid()), "bench", thread, line);
    std::fclose(file);
    win::ReleaseMutex(plain_lock());
}

void writer_line(int thread, int line) {
    utl::syslog(utl::kLogNotice, "%s: thread %d line %d", "bench", thread, line);
}

// Runs in a child started with --worker; openlog is called once before the threads start and
// closelog after all have joined; it always returns 0, so lost lines show up only in the count.
int run_worker(bool plain, int threads, int lines) {
    utl::openlog("bench", utl::kLogPid, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Captured by value so each thread keeps its own t.
        workers.emplace_back([=] {
            for (int n = 0; n < lines; ++n) {
                if (plain)
                    plain_line(plain_path(), t, n);
                else
                    writer_line(t, n);
            }
        });
    }
    for (auto& w : workers) w.join();
    utl::closelog();
    return 0;
}

// A missing file yields 0, which never equals the expected count.
size_t count_lines(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

// Removes the file first so this case starts from an empty file; the library may call this
// function several times, and each call restarts n and overwrites the g_rates entry, so the last
// call's rate is the one kept.
void BM_OneThread(benchmark::State& state, bool plain) {
    std::filesystem::remove(plain ? plain_path() : log_path());
    utl::openlog("bench", utl::kLogPid, 0);
    int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (plain)
            plain_line(plain_path(), 0, n++);
        else
            writer_line(0, n++);
    }
    // Timed around the whole loop, so the rate is iterations over wall time, for example 200,000
    // lines in 4 s gives 50,000 lines/s.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    utl::closelog();
    state.SetItemsProcessed(state.iterations());
    g_rates[std::string(plain ? "plain" : "writer") + " 1 thread"] =
        static_cast<double>(state.iterations()) / seconds;
}

void BM_FourProcesses(benchmark::State& state, bool plain) {
    const std::string path = plain ? plain_path() : log_path();
    const size_t expected =
        static_cast<size_t>(kProcesses) * kThreadsPerProcess * g_lines_per_thread;
    // Each iteration removes the file, then spawns and waits for the workers; the time includes
    // process start-up.
    for (auto _ : state) {
        std::filesystem::remove(path);
        std::vector<pid_t> children;
        const std::string threads = std::to_string(kThreadsPerProcess);
        const std::string lines = std::to_string(g_lines_per_thread);
        const auto start = Clock::now();
        for (int p = 0; p < kProcesses; ++p) {
            const char* argv[] = {g_self.c_str(),  "--worker",    plain ? "plain" : "writer",
                                  threads.c_str(), lines.c_str(), nullptr};
            pid_t pid = -1;
            // A failed spawn leaves fewer children, which makes all_ok false.
            if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                            environ) == 0)
                children.push_back(pid);
        }
        bool all_ok = children.size() == static_cast<size_t>(kProcesses);
        for (pid_t pid : children) {
            int status = 0;
            // all_ok is tested last so every child is still waited on after an earlier one fails.
            all_ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0 && all_ok;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // UseManualTime makes this time the one reported.
        state.SetIterationTime(seconds);
        // Counted only after every child has exited, so all writes are finished.
        const size_t found = count_lines(path);
        if (!all_ok || found != expected) {
            state.SkipWithError(("workers failed or lines lost: " + std::to_string(found) + " of " +
                                 std::to_string(expected))
                                    .c_str());
            return;
        }
        // For example, 16,000 lines in 2.0 s gives 8,000 lines/s.
        g_rates[std::string(plain ? "plain" : "writer") + " 4x8 threads"] =
            static_cast<double>(expected) / seconds;
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected) * state.iterations());
}

void set_up_folder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; otherwise /tmp is used.
    std::string templ =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/kv-log-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_folder = templ;
    std::filesystem::create_directories(g_folder + "/run");
    // The replace option leaves the folder readable, writable and searchable by its owner alone.
    std::filesystem::permissions(g_folder + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // Set in the parent before any spawn, so workers inherit the same folders.
    setenv("XDG_RUNTIME_DIR", (g_folder + "/run").c_str(), 1);
    setenv("KV_NAMESPACE_DIR", (g_folder + "/run").c_str(), 1);
    setenv("KV_REGISTRY_FILE", (g_folder + "/registry.txt").c_str(), 1);
    setenv("KV_LOG_BENCH_FOLDER", g_folder.c_str(), 1);
    // Points Common AppData at g_folder/common, the prefix that log_path uses.
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        g_folder + "/common");
}

void print_table() {
    std::printf("\n%-14s %16s %16s %8s\n", "case", "writer lines/s", "plain lines/s", "ratio");
    // The ratio is writer over plain; for example, 30,000 against 60,000 gives 0.500.
    for (const char* name : {"1 thread", "4x8 threads"}) {
        auto writer = g_rates.find(std::string("writer ") + name);
        auto plain = g_rates.find(std::string("plain ") + name);
        if (writer == g_rates.end() || plain == g_rates.end()) {
            std::printf("%-14s %16s %16s %8s\n", name, "-", "-", "-");
            continue;
        }
        std::printf("%-14s %16.0f %16.0f %8.3f\n", name, writer->second, plain->second,
                    writer->second / plain->second);
    }
    std::printf(
        "(ratio: writer / plain; both take a cross-process lock and open, append and close "
        "the file per line; goal: at least 0.5)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Worker mode takes exactly four arguments (mode, threads, lines); its folder comes from the
    // environment, not from argv.
    if (argc == 5 && std::strcmp(argv[1], "--worker") == 0) {
        const char* folder = std::getenv("KV_LOG_BENCH_FOLDER");
        if (folder == nullptr) return 2;
        g_folder = folder;
        return run_worker(std::strcmp(argv[2], "plain") == 0, std::atoi(argv[3]),
                          std::atoi(argv[4]));
    }
    // --lines= is taken out here so the benchmark library never sees it.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--lines=", 8) == 0)
            g_lines_per_thread = std::max(1, std::atoi(argv[i] + 8));
        else
            args.push_back(argv[i]);
    }
    char self[4096];
    // readlink does not add a terminator, so one byte is kept free and the result is assigned by
    // length; workers are then spawned through this absolute path.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    g_self.assign(self, static_cast<size_t>(length));
    set_up_folder();

    benchmark::RegisterBenchmark("log/writer/1_thread", BM_OneThread, false);
    benchmark::RegisterBenchmark("log/plain/1_thread", BM_OneThread, true);
    // One iteration only, because each iteration spawns the processes and rewrites 16,000 lines.
    benchmark::RegisterBenchmark("log/writer/4_processes_x_8_threads", BM_FourProcesses, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("log/plain/4_processes_x_8_threads", BM_FourProcesses, true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    int bench_argc = static_cast<int>(args.size());
    benchmark::Initialize(&bench_argc, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after all runs, from whatever rates g_rates holds.
    print_table();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(g_folder, ec);
    return 0;
}
