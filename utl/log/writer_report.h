#pragma once
// The log writer's reports about its own failures: printed to standard
// output only while option 0x02 (kLogCons) is set.
namespace utl::detail {

void report_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace utl::detail
