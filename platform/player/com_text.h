#pragma once
// ComText: a text handed across the player's automation interface (what COM
// calls a BSTR): UTF-16, owned by whoever holds it, and possibly null. A null
// text is how the player says "no value"; it is not the same as "".
//
// Allocation can fail. Callers that build a text to pass in get a null text
// back and decide what to do; the server side answers E_OUTOFMEMORY. Tests
// make allocations fail with failTextAllocations().
//
// Threads: a ComText belongs to one thread at a time; the failure counter is
// process-wide and atomic.
#include <memory>
#include <string>
#include <string_view>

namespace kv::player {

class ComText {
public:
    ComText() = default;  // the null text
    ComText(ComText&&) noexcept = default;
    ComText& operator=(ComText&&) noexcept = default;
    ComText(const ComText&) = delete;
    ComText& operator=(const ComText&) = delete;

    // A new text, or the null text when the allocation fails.
    static ComText allocate(std::u16string_view text);
    static ComText fromUtf8(std::string_view utf8);
    // A text the player hands out. On the real platform the player runs in
    // its own process, so the caller's failing allocations do not reach it;
    // its own failures are injected per call (StandInPlayer::failOnce).
    static ComText fromPlayer(std::string_view utf8);

    bool isNull() const { return text_ == nullptr; }
    // The characters; empty for the null text.
    std::u16string_view view() const;
    std::string toUtf8() const;

private:
    std::unique_ptr<std::u16string> text_;
};

// Test hook: the next `count` allocations (allocate, fromUtf8) fail; -1 makes every one fail until
// the hook is called again with 0.
void failTextAllocations(int count);

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace kv::player
