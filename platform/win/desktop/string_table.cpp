/*
 * On first use, builds a map from (language, block id) to encoded sixteen-entry blocks out of the
 * flat entry list. findStringBlock looks up a block and falls back to the neutral language. The
 * map is a function-local static, so it is built once, and concurrent first calls wait for that
 * build.
 */
#include "platform/win/desktop/string_table.h"

#include <array>
#include <map>
#include <utility>

namespace desktop {
namespace {

struct Entry {
    int language;
    unsigned id;
    const char16_t* text;
};

// The tray menu (string ids 107, 108, 109, 111, 112, 113).
const Entry kEntries[] = {
    {kLangNeutral, 107, u"Show Kivoro"},
    {kLangNeutral, 108, u"Preferences"},
    {kLangNeutral, 109, u"Check for Update"},
    {kLangNeutral, 111, u"Help"},
    {kLangNeutral, 112, u"About Kivoro"},
    {kLangNeutral, 113, u"Exit"},
    {7, 107, u"Kivoro anzeigen"},
    {7, 108, u"Einstellungen"},
    {7, 109, u"Auf Update pr\u00fcfen"},
    {7, 111, u"Hilfe"},
    {7, 112, u"Infos \u00fcber Kivoro"},
    {7, 113, u"Beenden"},
    {10, 107, u"Mostrar Kivoro"},
    {10, 108, u"Preferencias"},
    {10, 109, u"Buscar Actualizaciones"},
    {10, 111, u"Ayuda"},
    {10, 112, u"Acerca de Kivoro"},
    {10, 113, u"Salir"},
    {12, 107, u"Afficher Kivoro"},
    {12, 108, u"Pr\u00e9f\u00e9rences"},
    {12, 109, u"V\u00e9rifier les mises \u00e0 jour"},
    {12, 111, u"Aide"},
    {12, 112, u"\u00c0 propos de Kivoro"},
    {12, 113, u"Quitter"},
    {16, 107, u"Mostra Kivoro"},
    {16, 108, u"Preferenze"},
    {16, 109, u"Controlla disponibilit\u00e0 nuovi aggiornamenti"},
    {16, 111, u"Aiuto"},
    {16, 112, u"Info su Kivoro"},
    {16, 113, u"Esci"},
};

using BlockKey = std::pair<int, unsigned>;  // language, block id

// Builds the encoded blocks once.
const std::map<BlockKey, std::u16string>& blocks() {
    static const std::map<BlockKey, std::u16string> built = [] {
        std::map<BlockKey, std::array<std::u16string, 16>> texts;
        // Block and slot come from the id: 107 goes to block 107/16+1 = 7, slot 11, and 112 to
        // block 8, slot 0. So the six menu texts of each language span blocks 7 and 8.
        for (const auto& e : kEntries) texts[{e.language, e.id / 16 + 1}][e.id % 16] = e.text;
        std::map<BlockKey, std::u16string> out;
        for (auto& [key, entries] : texts) {
            std::u16string block;
            for (const auto& t : entries) {
                // Each slot emits its length and then its text. Unused slots of the array stay
                // empty and emit a lone 0, so every block holds sixteen length units.
                block.push_back(static_cast<char16_t>(t.size()));
                block += t;
            }
            out[key] = block;
        }
        return out;
    }();
    return built;
}

}  // namespace

bool findStringBlock(unsigned blockId, int languageId, std::u16string* block) {
    if (languageId < 0 || languageId > 0xFFFF) return false;
    const auto& all = blocks();
    auto it = all.find({languageId, blockId});
    // The fallback is per block: a language that has its own block never mixes in neutral entries.
    if (it == all.end()) it = all.find({kLangNeutral, blockId});
    if (it == all.end()) return false;
    if (block) *block = it->second;
    return true;
}

}  // namespace desktop
