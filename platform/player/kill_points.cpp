/*
 * Reads kill and stop rules from two environment variables once, into a static list shared by
 * every call. Each before or after hook walks that list, counts the calls whose name and side
 * match, and signals its own process when a rule's count reaches its n.
 */
#include "platform/player/kill_points.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv::player {

namespace {

struct Rule {
    int signal = SIGKILL;
    bool after = false;
    std::string call;
    int nth = 0;
    std::atomic<int> seen{0};
};

// Splits each rule at its first and last colon, so the call may hold colons:
// "after:IITTrack::put_Name:2" gives the call "IITTrack::put_Name" and n 2.
void parseRules(const char* variable, int signal, std::vector<std::unique_ptr<Rule>>* rules) {
    const char* text = std::getenv(variable);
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
        const std::string when = rule.substr(0, first);
        auto parsed = std::make_unique<Rule>();
        parsed->signal = signal;
        parsed->after = when == "after";
        // With one colon, first equals last, so the call stays empty and the rule is dropped.
        // atoi's 0 for a non-number fails n < 1 too.
        if (first != std::string::npos && last > first + 1) {
            parsed->call = rule.substr(first + 1, last - first - 1);
            parsed->nth = std::atoi(rule.c_str() + last + 1);
        }
        if ((when != "before" && when != "after") || parsed->call.empty() || parsed->nth < 1) {
            std::fprintf(stderr, "%s: ignoring \"%s\"\n", variable, rule.c_str());
            continue;
        }
        rules->push_back(std::move(parsed));
    }
}

const std::vector<std::unique_ptr<Rule>>& rules() {
    static const std::vector<std::unique_ptr<Rule>> parsed = [] {
        std::vector<std::unique_ptr<Rule>> all;
        parseRules("KV_PLAYER_KILL_POINTS", SIGKILL, &all);
        parseRules("KV_PLAYER_STOP_POINTS", SIGSTOP, &all);
        return all;
    }();
    return parsed;
}

void pass(const char* call, bool after) {
    for (const auto& rule : rules()) {
        if (rule->after != after || std::strcmp(rule->call.c_str(), call) != 0) continue;
        // fetch_add answers the count before this call, so only the n-th call signals, once, even
        // across threads.
        if (rule->seen.fetch_add(1) + 1 == rule->nth) ::kill(::getpid(), rule->signal);
    }
}

}  // namespace

void killPointBefore(const char* call) { pass(call, false); }
void killPointAfter(const char* call) { pass(call, true); }

}  // namespace kv::player
