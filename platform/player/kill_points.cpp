#include "platform/player/kill_points.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace kv::player {

namespace {

constexpr const char* kRulesVariable = "KV_PLAYER_KILL_POINTS";
constexpr const char* kHookVariable = "KV_PLAYER_HOOK";

enum class When { kBefore, kAfter, kStopAfter };

struct Rule {
    When when = When::kBefore;
    bool run = false;  // runs the hook instead of killing
    std::string call;
    int nth = 0;
    std::atomic<int> seen{0};
};

std::vector<std::unique_ptr<Rule>> parseRules(const char* text) {
    std::vector<std::unique_ptr<Rule>> rules;
    std::string all = text != nullptr ? text : "";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string rule = all.substr(start, end - start);
        start = end + 1;
        if (rule.empty()) continue;
        const size_t first = rule.find(':');
        const size_t last = rule.rfind(':');
        std::string when = rule.substr(0, first);
        auto parsed = std::make_unique<Rule>();
        if (when.rfind("run-", 0) == 0) {
            parsed->run = true;
            when.erase(0, 4);
        }
        parsed->when = when == "after"  ? When::kAfter
                       : when == "stop" ? When::kStopAfter
                                        : When::kBefore;
        if (first != std::string::npos && last > first + 1) {
            parsed->call = rule.substr(first + 1, last - first - 1);
            parsed->nth = std::atoi(rule.c_str() + last + 1);
        }
        const bool known = when == "before" || when == "after" || (when == "stop" && !parsed->run);
        if (!known || parsed->call.empty() || parsed->nth < 1) {
            std::fprintf(stderr, "%s: ignoring \"%s\"\n", kRulesVariable, rule.c_str());
            continue;
        }
        rules.push_back(std::move(parsed));
    }
    return rules;
}

const std::vector<std::unique_ptr<Rule>>& rules() {
    static const std::vector<std::unique_ptr<Rule>> parsed =
        parseRules(std::getenv(kRulesVariable));
    return parsed;
}

// The hook command through the shell, in this environment less the rules
// and the hook; waited for.
void runHook() {
    const char* command = std::getenv(kHookVariable);
    if (command == nullptr) return;
    std::vector<char*> environment;
    for (char** each = environ; *each != nullptr; ++each) {
        const std::string entry = *each;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != kRulesVariable && name != kHookVariable) environment.push_back(*each);
    }
    environment.push_back(nullptr);
    char shell[] = "/bin/sh", dashC[] = "-c";
    std::string text = command;
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environment.data()) != 0) {
        std::fprintf(stderr, "%s: cannot run \"%s\"\n", kHookVariable, command);
        return;
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void pass(const char* call, bool after) {
    for (const auto& rule : rules()) {
        if ((rule->when != When::kBefore) != after || std::strcmp(rule->call.c_str(), call) != 0)
            continue;
        if (rule->seen.fetch_add(1) + 1 != rule->nth) continue;
        if (rule->run)
            runHook();
        else
            ::kill(::getpid(), rule->when == When::kStopAfter ? SIGSTOP : SIGKILL);
    }
}

}  // namespace

void killPointBefore(const char* call) { pass(call, false); }
void killPointAfter(const char* call) { pass(call, true); }

}  // namespace kv::player
