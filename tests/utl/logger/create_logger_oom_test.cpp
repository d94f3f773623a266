// Loggers asked for while memory is short. This program replaces the global
// allocation functions so that a test can make them fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "utl/logger/logger.h"

namespace {

std::atomic<bool> g_refuse{false};

void* allocate(std::size_t size) {
    if (g_refuse.load()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

TEST(CreateLogger, ShortMemoryStillGivesAUsableLogger) {
    g_refuse = true;
    Log::I_Logger* logger = Log::createLogger("Starved");
    g_refuse = false;
    ASSERT_NE(logger, nullptr);
    // Callers use it without a test: it must take values and lines.
    *logger << 1 << "text" << '\n';
    logger->emit().flush();
    Log::destroyLogger(logger);
    // The shared fallback survives being "destroyed" and is handed out again.
    g_refuse = true;
    Log::I_Logger* again = Log::createLogger("Starved");
    g_refuse = false;
    EXPECT_EQ(again, logger);
    Log::destroyLogger(again);

    Log::I_Logger* normal = Log::createLogger("Fed");
    EXPECT_NE(normal, logger);
    Log::destroyLogger(normal);
}

// Owners on different threads that were all starved share the fallback:
// using it at once must be safe (a logger with a line buffer would race).
TEST(CreateLogger, FallbackIsSafeToShareBetweenThreads) {
    g_refuse = true;
    Log::I_Logger* shared = Log::createLogger("Starved");
    g_refuse = false;
    ASSERT_NE(shared, nullptr);
    const std::string long_text(4096, 'z');
    std::vector<std::thread> owners;
    for (int t = 0; t < 8; ++t) {
        owners.emplace_back([shared, &long_text, t] {
            for (int i = 0; i < 2000; ++i) {
                shared->setName("owner") << long_text << t << long_text.c_str() << i;
                shared->nextLevel3() << '\n';
            }
        });
    }
    for (auto& owner : owners) owner.join();
    Log::destroyLogger(shared);
}

}  // namespace
