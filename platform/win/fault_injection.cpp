/*
 * Keeps one atomic slot per injectable call. take uses up the skip count first and then the
 * failure count, returning the stored code for each failing call.
 */
#include "platform/win/fault_injection.h"

#include <atomic>

namespace win::fault {

namespace {

struct Slot {
    std::atomic<DWORD> code{0};
    std::atomic<int> remaining{0};  // < 0: always
    std::atomic<int> skip{0};       // calls still to let through first
};

Slot& slot(Call call) {
    static Slot slots[static_cast<int>(Call::Count_)];
    return slots[static_cast<int>(call)];
}

}  // namespace

void arm(Call call, DWORD code, int times, int skip) {
    Slot& s = slot(call);
    s.code.store(code);
    s.skip.store(skip);
    // remaining is stored last and cleared first, and take reads it first, so a take that sees it
    // nonzero also sees the new code and skip.
    s.remaining.store(times);
}

void clear(Call call) {
    Slot& s = slot(call);
    s.remaining.store(0);
    s.skip.store(0);
    s.code.store(0);
}

void clear_all() {
    for (int i = 0; i < static_cast<int>(Call::Count_); ++i) clear(static_cast<Call>(i));
}

DWORD take(Call call) {
    Slot& s = slot(call);
    int remaining = s.remaining.load();
    if (remaining == 0) return 0;
    int skip = s.skip.load();
    while (skip > 0) {
        if (s.skip.compare_exchange_weak(skip, skip - 1)) return 0;
    }
    // With arm(call, 5, 2, 1) the first call passes, the next two return 5 and later ones return
    // 0; a negative count is never decremented.
    while (remaining != 0) {
        if (remaining < 0) return s.code.load();
        if (s.remaining.compare_exchange_weak(remaining, remaining - 1)) return s.code.load();
    }
    return 0;
}

}  // namespace win::fault
