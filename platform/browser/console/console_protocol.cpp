/*
 * Encodes and decodes the console's TAB-separated line format. escapeField and unescapeField map
 * backslash, TAB, LF and CR to two-character escapes and back. joinFields and splitFields build
 * whole lines from them, and formatLine and parseLine add the leading seq and kind. Because
 * escaping removes every TAB and LF from a field, a stream can be cut at '\n' and each line split
 * at TAB without ambiguity.
 */
#include "platform/browser/console/console_protocol.h"

namespace xre::console {

std::string escapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool unescapeField(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the end of the field has nothing to escape, so the field is bad.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            // Any other escaped character is refused, so decoding accepts only the escapes
            // escapeField writes.
            default:
                return false;
        }
    }
    return true;
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '\t';
        out += escapeField(fields[i]);
    }
    return out;
}

bool splitFields(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        std::string field;
        // npos is passed on as the length, so substr takes the rest of the line. An empty line
        // gives one empty field, and "a\t" gives "a" and "".
        if (!unescapeField(line.substr(start, tab == std::string::npos ? tab : tab - start), field))
            return false;
        fields.push_back(std::move(field));
        if (tab == std::string::npos) return true;
        start = tab + 1;
    }
}

std::string formatLine(const ConsoleLine& line) {
    std::vector<std::string> fields;
    fields.reserve(line.fields.size() + 2);
    fields.push_back(std::to_string(line.seq));
    fields.push_back(line.kind);
    fields.insert(fields.end(), line.fields.begin(), line.fields.end());
    return joinFields(fields) + '\n';
}

bool parseLine(const std::string& text, ConsoleLine& line) {
    std::vector<std::string> fields;
    if (!splitFields(text, fields) || fields.size() < 2) return false;
    const std::string& seq = fields[0];
    // At most 18 digits keeps value * 10 within int64_t. A leading zero is refused so each seq has
    // one spelling, which also rejects "0" itself.
    if (seq.empty() || seq.size() > 18 || seq[0] == '0') return false;
    std::int64_t value = 0;
    for (const char c : seq) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // A line needs a kind; "5\t" is refused.
    if (fields[1].empty()) return false;
    line.seq = value;
    line.kind = fields[1];
    line.fields.assign(fields.begin() + 2, fields.end());
    return true;
}

}  // namespace xre::console
