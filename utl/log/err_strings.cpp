/*
 * Expands %m and %M in a log format into the texts of a saved errno and a saved Windows error
 * code. translate_err_strings counts the markers and fetches only the texts it needs. It escapes
 * each lone '%' in them so the result is still a valid format, and replace_err_markers writes the
 * new format. A "%%" passes through unchanged at every stage. The log flag of the Windows helpers
 * chooses syslog or report_failure for their own failures, and translate_err_strings passes 0.
 */
#include "utl/log/err_strings.h"

#include <cstdlib>
#include <cstring>

#include "platform/win/last_error.h"
#include "utl/log/syslog.h"
#include "utl/log/writer_report.h"

namespace utl {

// On every failure *out ends null and 0 is returned; on success *out holds the escaped copy and
// the system buffer has been released.
int win_err_str_intl(win::DWORD code, char** out, int log) {
    if (out == nullptr) return 0;
    *out = nullptr;
    char* system_text = nullptr;
    if (win::FormatSystemMessage(code, &system_text) == 0) {
        int err = static_cast<int>(win::GetLastError());
        if (log)
            syslog(kLogErr, "win_err_str_intl: FormatMessage failed (%d)", err);
        else
            detail::report_failure("E: win_err_str_intl: FormatMessage failed (%d)\n", err);
        return 0;
    }
    // System message texts end with a line end; cutting at the first '\r' turns "Access is
    // denied.\r\n" into "Access is denied.".
    char* cr = std::strchr(system_text, '\r');
    if (cr != nullptr) *cr = '\0';
    // Escaped so the text can sit inside a format: "50%" becomes "50%%".
    char* escaped = detail::escape_percent(system_text);
    // Released before the null check, so it is freed on both paths.
    win::LocalFree(system_text);
    if (escaped == nullptr) {
        int err = static_cast<int>(win::ERROR_NOT_ENOUGH_MEMORY);
        if (log)
            syslog(kLogErr, "%s: error allocating memory in FormatMessage result (%d)",
                   "win_err_str_intl", err);
        else
            detail::report_failure(
                "E: win_err_str_intl: error allocating memory in FormatMessage result(%d)\n", err);
        return 0;
    }
    *out = escaped;
    return 1;
}

void win_err_str_cleanup(char** text, int log) {
    // A null or already cleared pointer returns at once, so a second call does nothing.
    if (text == nullptr || *text == nullptr) return;
    if (win::LocalFree(*text) != nullptr) {
        int err = static_cast<int>(win::GetLastError());
        if (log)
            syslog(kLogErr, "win_err_str_cleanup: LocalFree failed (%d)", err);
        else
            detail::report_failure("E: win_err_str_cleanup: LocalFree failed (%d)\n", err);
        // The stand-in's text is plain heap memory: do not leak it.
        std::free(*text);
    }
    *text = nullptr;
}

namespace detail {

// A "%%" is skipped as a pair, so "%m: %%M" counts one errno marker and no Windows marker.
ErrMarkerCount count_err_markers(const char* format) {
    ErrMarkerCount count;
    if (format == nullptr) return count;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
        } else if (p[1] == 'm') {
            ++count.errnoMarkers;
            ++p;
        } else if (p[1] == 'M') {
            ++count.winErrMarkers;
            ++p;
        }
    }
    return count;
}

char* escape_percent(const char* text) {
    if (text == nullptr) return nullptr;
    // A "%%" is already the escaped form (system message texts write a
    // literal percent so); only a lone '%' needs its second one.
    size_t length = 0;
    // First pass sizes the copy: "5% or 10%%" needs 11 bytes, since a lone '%' grows to two and
    // "%%" stays two.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '%' && p[1] == '%') {
            length += 2;
            ++p;
        } else {
            length += (*p == '%') ? 2 : 1;
        }
    }
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) return nullptr;
    char* q = out;
    for (const char* p = text; *p != '\0'; ++p) {
        *q++ = *p;
        if (*p != '%') continue;
        *q++ = '%';
        // For a "%%" pair, the first '%' and its added one are written and the second is skipped,
        // so the pair stays "%%".
        if (p[1] == '%') ++p;
    }
    *q = '\0';
    return out;
}

char* replace_err_markers(const char* format, const char* errnoText, const char* winErrText) {
    const ErrMarkerCount count = count_err_markers(format);
    const size_t errno_length = errnoText != nullptr ? std::strlen(errnoText) : 0;
    const size_t win_length = winErrText != nullptr ? std::strlen(winErrText) : 0;
    // Each two-character marker gives way to its text: "open: %m" (8) with a 25-character errno
    // text gives 8 - 2 + 25 = 31.
    const size_t length = std::strlen(format) - 2 * (count.errnoMarkers + count.winErrMarkers) +
                          count.errnoMarkers * errno_length + count.winErrMarkers * win_length;
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) return nullptr;
    char* q = out;
    for (const char* p = format; *p != '\0'; ++p) {
        // "%%" is copied as it is, so the result still formats a literal percent.
        if (*p == '%' && p[1] == '%') {
            *q++ = *p++;
            *q++ = *p;
        } else if (*p == '%' && p[1] == 'm') {
            // A null text has length 0, so its marker is simply removed.
            if (errno_length) std::memcpy(q, errnoText, errno_length);
            q += errno_length;
            ++p;
        } else if (*p == '%' && p[1] == 'M') {
            if (win_length) std::memcpy(q, winErrText, win_length);
            q += win_length;
            ++p;
        } else {
            *q++ = *p;
        }
    }
    *q = '\0';
    return out;
}

bool translate_err_strings(const char* format, int savedErrno, win::DWORD savedWinError,
                           char** out) {
    const char* const fn = "translate_err_strings";
    *out = const_cast<char*>(format);
    const ErrMarkerCount count = count_err_markers(format);
    if (count.errnoMarkers == 0 && count.winErrMarkers == 0) return true;

    char* errno_text = nullptr;
    if (count.errnoMarkers > 0) {
        char buffer[256];
        // Only the returned pointer is used; it need not point into buffer.
        const char* text = strerror_r(savedErrno, buffer, sizeof buffer);
        // Escaped so a '%' in the system text is not read as a directive.
        errno_text = escape_percent(text != nullptr ? text : "");
        if (errno_text == nullptr) {
            report_failure("E: %s: error allocating memory for escaped strerror copy\n", fn);
            return false;
        }
    }
    char* win_text = nullptr;
    // Passes 0, so its own failures go to report_failure.
    if (count.winErrMarkers > 0 && !win_err_str_intl(savedWinError, &win_text, 0)) {
        report_failure("E: %s: error allocating win_err_str\n", fn);
        std::free(errno_text);
        return false;
    }
    char* replaced = replace_err_markers(format, errno_text, win_text);
    std::free(errno_text);
    // Released before replaced is checked, so the Windows text is freed on both paths.
    win_err_str_cleanup(&win_text, 0);
    if (replaced == nullptr) {
        report_failure("E: %s: failed to allocate memory for new format string\n", fn);
        return false;
    }
    *out = replaced;
    return true;
}

}  // namespace detail
}  // namespace utl
