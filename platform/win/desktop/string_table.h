#pragma once
// The program's string-table resources. Like Windows' RT_STRING resources,
// strings are stored in blocks of sixteen: string id n lives in block
// n / 16 + 1 at index n % 16, and each entry is a 16-bit length followed by
// that many UTF-16 code units (an empty entry has length 0).
//
// The tray menu's texts are held in five languages: English under the
// neutral language (0), German (7), Spanish (10), French (12) and Italian
// (16). As the Windows loader does, a request for a valid language that has
// no block of its own falls back to the neutral block; an invalid language
// id (outside 0..0xFFFF) finds nothing.
//
// The data is constant; any thread may read it.
#include <string>

namespace desktop {

constexpr int kLangNeutral = 0;

// Copies the raw block (entries as described above) into *block.
bool findStringBlock(unsigned blockId, int languageId, std::u16string* block);

}  // namespace desktop
