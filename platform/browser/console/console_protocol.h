#pragma once
// The page console's line protocol, shared by the console in the program and
// its clients. One line per record, UTF-8, ended by '\n'; fields are
// separated by TAB, and each field escapes backslash, TAB, LF and CR as
// "\\", "\t", "\n" and "\r".
//
// Console lines: <seq> TAB <kind> TAB <fields...>, seq counting from 1.
//   load     <address>                       a page loaded; its "initialize" is sent
//   unload   <address>
//   sent     <tag> <message> <immediate answer of Send>
//   refused  <tag> <why>
//   reply    <responseMsg> <responseText>    a reply reached the page's callback
//   error    <text>
//   synced   <tag>                           every line before it was written
// Client lines: send TAB <tag> TAB <message> TAB <payload>; sync TAB <tag>.
#include <cstdint>
#include <string>
#include <vector>

namespace xre::console {

namespace kind {
constexpr const char* kLoad = "load";
constexpr const char* kUnload = "unload";
constexpr const char* kSent = "sent";
constexpr const char* kRefused = "refused";
constexpr const char* kReply = "reply";
constexpr const char* kError = "error";
constexpr const char* kSynced = "synced";
constexpr const char* kSend = "send";  // the client's commands
constexpr const char* kSync = "sync";
}  // namespace kind

std::string escapeField(const std::string& text);
// False on an unknown escape or a backslash that ends the field.
bool unescapeField(const std::string& text, std::string& out);

// Escaped fields joined by TAB, without the line's end.
std::string joinFields(const std::vector<std::string>& fields);
// The line (without its end) cut at each TAB and unescaped; false when a
// field holds a bad escape.
bool splitFields(const std::string& line, std::vector<std::string>& fields);

// One console line.
struct ConsoleLine {
    std::int64_t seq = 0;
    std::string kind;
    std::vector<std::string> fields;  // after the kind
};

// The line's text, with its '\n'.
std::string formatLine(const ConsoleLine& line);
// A console line without its '\n'; false unless it starts with a positive
// decimal seq and a kind.
bool parseLine(const std::string& text, ConsoleLine& line);

}  // namespace xre::console
