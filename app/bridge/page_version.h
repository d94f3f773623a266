#pragma once
// The version and build date that the page is told, for "getVersion" both
// as a message and as a method call.
#include <juce_core/juce_core.h>

// Each later source replaces the value when it is not empty: the program's
// version label and build stamp, the user settings "ForceVersion" and
// "ForceBuildDate", the environment variables KIVORO_FORCE_VERSION_STRING
// and KIVORO_FORCE_BUILDDATE_STRING. Any thread.
void getPageVersion(juce::String& version, juce::String& buildDate);

// The text with a backslash before every backslash and every apostrophe, for
// the page's apostrophe-quoted script values.
juce::String escapeForPageScript(const juce::String& text);
