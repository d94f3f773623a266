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

enum class When { kBefore, kAfter, kStopAfter };

struct Rule {
    When when = When::kBefore;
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
        const std::string when = rule.substr(0, first);
        auto parsed = std::make_unique<Rule>();
        parsed->when = when == "after"  ? When::kAfter
                       : when == "stop" ? When::kStopAfter
                                        : When::kBefore;
        if (first != std::string::npos && last > first + 1) {
            parsed->call = rule.substr(first + 1, last - first - 1);
            parsed->nth = std::atoi(rule.c_str() + last + 1);
        }
        if ((when != "before" && when != "after" && when != "stop") || parsed->call.empty() ||
            parsed->nth < 1) {
            std::fprintf(stderr, "KV_PLAYER_KILL_POINTS: ignoring \"%s\"\n", rule.c_str());
            continue;
        }
        rules.push_back(std::move(parsed));
    }
    return rules;
}

const std::vector<std::unique_ptr<Rule>>& rules() {
    static const std::vector<std::unique_ptr<Rule>> parsed =
        parseRules(std::getenv("KV_PLAYER_KILL_POINTS"));
    return parsed;
}

void pass(const char* call, bool after) {
    for (const auto& rule : rules()) {
        if ((rule->when != When::kBefore) != after || std::strcmp(rule->call.c_str(), call) != 0)
            continue;
        if (rule->seen.fetch_add(1) + 1 != rule->nth) continue;
        ::kill(::getpid(), rule->when == When::kStopAfter ? SIGSTOP : SIGKILL);
    }
}

}  // namespace

void killPointBefore(const char* call) { pass(call, false); }
void killPointAfter(const char* call) { pass(call, true); }

}  // namespace kv::player
