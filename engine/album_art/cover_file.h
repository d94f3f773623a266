#pragma once
// Names, addresses and contents of downloaded cover images.
//
// The album id comes from the page and the album key from the user's tags,
// so neither may shape a path: coverFileName keeps letters and digits and
// turns everything else (dots, slashes, colons, blanks, controls) into "_".
// Cover addresses come from the page too: only http and https are fetched.
// A cover is kept only when it is a whole image: a download cut short must
// not be taken for a cover, now or later.
// Stateless; any thread.
#include <juce_core/juce_core.h>

// The first 20 characters of the album id made safe, "_", the MD5 of the
// address (each character as a 32-bit little-endian value) as 32 lower-case
// hex digits, and ".jpg".
juce::String coverFileName(const juce::String& albumId, const juce::String& address);

// An absolute http or https address.
bool isAllowedCoverAddress(const juce::String& address);

// The file holds one whole JPEG or PNG image that decodes without error.
bool isCompleteImage(const juce::File& file);
