/*
 * Wrappers that pass version, administrator and number-parsing calls straight to the utility
 * library.
 */
#include "app/shell/program_info.h"

#include <cstdlib>

#include "utl/sys/admin.h"
#include "utl/sys/version.h"
#include "utl/text/number.h"

namespace kvapp {

void logProgramVersion(int priority) { utl::log_version("KivoroApp", priority); }

void printProgramVersion(const char* name) { utl::print_version(name); }

int runningAsAdmin(int* isAdmin) { return utl::utl_running_as_admin_self(isAdmin); }

std::string programVersion() {
    // The library returns allocated text, which is copied and then freed here; a failed call or
    // null text gives an empty string.
    char* text = nullptr;
    if (!utl::get_program_version(&text) || !text) return "";
    std::string out(text);
    std::free(text);
    return out;
}

bool parseInt(const char* text, int* value) { return utl::str_to_int(text, value) == 1; }

}  // namespace kvapp
