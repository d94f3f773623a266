#pragma once
// The page's preferences object (the payload of "onSetPreferences" and the
// value of the "setPreferences" method) as the texts the preferences file
// stores. A stored value is a text that cannot hold a NUL character: a page
// text with one ("\u0000" in the JSON) is refused whole, never cut short.
#include <string>
#include <utility>
#include <vector>

#include "app/json/json_object.h"

namespace pageprefs {

using Members = std::vector<std::pair<std::string, std::string>>;

// Every member, in member order: a text member's UTF-8 text, any other
// member's JSON text, empty text for null. A text member that holds a NUL
// is left out; the refusal is logged with `where` as the reporting function.
Members storableMembers(const JSONObject& preferences, const char* where);

}  // namespace pageprefs
