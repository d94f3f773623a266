#include "platform/win/fault_injection.h"

#include <atomic>

namespace win::fault {

namespace {

struct Slot {
    std::atomic<DWORD> code{0};
    std::atomic<int> remaining{0};  // < 0: always
};

Slot& slot(Call call) {
    static Slot slots[static_cast<int>(Call::Count_)];
    return slots[static_cast<int>(call)];
}

}  // namespace

void arm(Call call, DWORD code, int times) {
    Slot& s = slot(call);
    s.code.store(code);
    s.remaining.store(times);
}

void clear(Call call) {
    Slot& s = slot(call);
    s.remaining.store(0);
    s.code.store(0);
}

void clear_all() {
    for (int i = 0; i < static_cast<int>(Call::Count_); ++i) clear(static_cast<Call>(i));
}

DWORD take(Call call) {
    Slot& s = slot(call);
    int remaining = s.remaining.load();
    while (remaining != 0) {
        if (remaining < 0) return s.code.load();
        if (s.remaining.compare_exchange_weak(remaining, remaining - 1)) return s.code.load();
    }
    return 0;
}

}  // namespace win::fault
