/*
 * Checks and stores the command-line arguments of kv_prefs one at a time, then checks the whole
 * set once parsing is done. AddPrefToRead and AddPrefToWrite refuse a bad argument at once, so the
 * caller can stop at the first false. Validate runs after every option has been seen, because only
 * then are the read and write flags, the output file and the collected names all known together.
 */
#include "tools/kv_prefs/params.h"

#include "tools/kv_prefs/text_arg.h"
#include "utl/log/syslog.h"

namespace kvprefs {

Params::Params() : pairsToWrite_(/* ignoreCaseWhenComparingKeys */ true) {}

bool Params::AddPrefToRead(const char* name) {
    static const char* const kWhere = "Params::AddPrefToRead";
    juce::String text;
    // A null argument also fails this conversion, and the message then shows it as an empty
    // string.
    if (!utf8_arg_to_string(name, &text)) {
        utl::syslog(utl::kLogErr, "%s: \"%s\" is not valid UTF-8", kWhere, name ? name : "");
        return false;
    }
    if (text.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: empty preference name", kWhere);
        return false;
    }
    namesToRead_.add(text);
    return true;
}

bool Params::AddPrefToWrite(const char* argument) {
    static const char* const kWhere = "Params::AddPrefToWrite";
    juce::String text;
    if (!utf8_arg_to_string(argument, &text)) {
        utl::syslog(utl::kLogErr, "%s: \"%s\" is not valid UTF-8", kWhere,
                    argument ? argument : "");
        return false;
    }
    if (text.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: empty preference name", kWhere);
        return false;
    }
    // Only the first colon splits the argument: "a:b:c" gives name "a" and value "b:c", and "x:"
    // gives name "x" with an empty value.
    const int colon = text.indexOfChar(':');
    if (colon < 0) {
        utl::syslog(utl::kLogErr, "%s: %s must be of the form <name:value>", kWhere, argument);
        return false;
    }
    // ":value" would store an entry the file format cannot hold (the reader
    // drops nameless entries), so it is refused like an empty argument.
    if (colon == 0) {
        utl::syslog(utl::kLogErr, "%s: empty preference name", kWhere);
        return false;
    }
    const juce::String name = text.substring(0, colon);
    const juce::String value = text.substring(colon + 1);
    pairsToWrite_.set(name, value);
    utl::syslog(utl::kLogDebug, "%s: name: \"%s\"", kWhere, name.toRawUTF8());
    utl::syslog(utl::kLogDebug, "%s: value: \"%s\"", kWhere, value.toRawUTF8());
    return true;
}

// The checks run in a fixed order, and only the first that fails is logged. For example, -o given
// with -w and no -r passes the first four checks and is refused only by the last one.
int Params::Validate() const {
    static const char* const kWhere = "Params::Validate";
    if (read_ && write_) {
        utl::syslog(utl::kLogErr, "%s: can't both read and write", kWhere);
        return 0;
    }
    if (!read_ && !write_) {
        utl::syslog(utl::kLogErr, "%s: must either read or write", kWhere);
        return 0;
    }
    if (read_ && namesToRead_.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: must specify at least one preference to read", kWhere);
        return 0;
    }
    if (write_ && pairsToWrite_.size() == 0) {
        utl::syslog(utl::kLogErr, "%s: must specify at least one preference to write", kWhere);
        return 0;
    }
    if (hasOutputFile_ && !read_) {
        utl::syslog(utl::kLogErr, "%s: output file doesn't make sense when not reading", kWhere);
        return 0;
    }
    return 1;
}

}  // namespace kvprefs
