/*
 * Builds ComText values and converts between UTF-8 and UTF-16. `allocate` and `fromUtf8` first
 * consult a process-wide atomic counter that `failTextAllocations` sets, and they return the null
 * text when it says to fail. `fromPlayer` never reads the counter.
 */
#include "platform/player/com_text.h"

#include <atomic>
#include <new>

#include "utl/text/utf16.h"

namespace kv::player {
namespace {

// A positive value is the number of allocations still to fail, a negative value fails every
// allocation, and 0 fails none.
std::atomic<int> gFailAllocations{0};

// True when this allocation is to fail, consuming one from the counter.
bool allocationShouldFail() {
    int pending = gFailAllocations.load();
    while (pending != 0) {
        if (pending < 0) return true;
        // When the exchange loses a race, `pending` is reloaded and the loop tries again. So with
        // the counter at 2, exactly two allocations fail, even across threads.
        if (gFailAllocations.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

}  // namespace

ComText ComText::allocate(std::u16string_view text) {
    ComText result;
    if (allocationShouldFail()) return result;
    // If the nothrow new returns null, the result stays the null text as well.
    result.text_.reset(new (std::nothrow) std::u16string(text));
    return result;
}

ComText ComText::fromUtf8(std::string_view utf8) { return allocate(utf8ToUtf16(utf8)); }

ComText ComText::fromPlayer(std::string_view utf8) {
    ComText result;
    // The counter is skipped here, so `failTextAllocations` never makes a player text null.
    result.text_.reset(new (std::nothrow) std::u16string(utf8ToUtf16(utf8)));
    return result;
}

std::u16string_view ComText::view() const {
    // A null text gives an empty view, so `toUtf8` of a null text is "".
    return text_ ? std::u16string_view(*text_) : std::u16string_view();
}

std::string ComText::toUtf8() const { return utf16ToUtf8(view()); }

void failTextAllocations(int count) { gFailAllocations.store(count); }

std::u16string utf8ToUtf16(std::string_view in) {
    return utl::utf8_to_utf16(in);
}

std::string utf16ToUtf8(std::u16string_view in) {
    return utl::utf16_to_utf8(in);
}

}  // namespace kv::player
