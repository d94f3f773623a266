/*
 * Builds the tray menu's six items, with texts in the user's language and their enabled states,
 * and maps a chosen item to an action. Texts come from language resources, with a built-in default
 * for each item, and are cached per language code under one mutex until resetCache.
 */
#include "app/tray/tray_menu_model.h"

#include <map>
#include <mutex>

#include "app/utils/kivoro_utils.h"
#include "utl/log/syslog.h"

namespace kvapp {
namespace {

// Parallel to kDefaultTexts: position i is both the menu order and the index into each language's
// text list.
const int kItems[] = {TrayMenuModel::kShow,  TrayMenuModel::kPreferences,
                      TrayMenuModel::kCheckUpdate, TrayMenuModel::kHelp,
                      TrayMenuModel::kAbout, TrayMenuModel::kExit};
const char* const kDefaultTexts[] = {"Show Kivoro", "Preferences", "Check for Update",
                                     "Help",        "About Kivoro", "Exit"};

std::mutex gCacheMutex;
std::map<std::string, std::vector<std::string>> gCache;

int indexOf(int item) {
    for (int i = 0; i < 6; ++i)
        if (kItems[i] == item) return i;
    return -1;
}

void ensureDefaults() {
    if (!gCache.count("def")) gCache["def"] = {std::begin(kDefaultTexts), std::end(kDefaultTexts)};
}

}  // namespace

int TrayMenuModel::_getLangId(const std::string& code) {
    if (code == "en") return 9;
    if (code == "de") return 7;
    if (code == "es") return 10;
    if (code == "fr") return 12;
    if (code == "it") return 16;
    return -1;
}

// An item's resource id is its own value; a value not found in kItems gives -1.
int TrayMenuModel::_getStringId(int item) { return indexOf(item) >= 0 ? item : -1; }

void TrayMenuModel::_loadMenuItemString(const std::string& language, int item,
                                        std::vector<std::string>* texts) {
    const int index = indexOf(item);
    if (index < 0) return;
    std::string text;
    const int langId = _getLangId(language);
    if (!KivoroUtils::loadResourceStringByLanguage(static_cast<unsigned>(_getStringId(item)),
                                                   langId, text)) {
        utl::syslog(utl::kLogErr, "%s: text for menu item %d not found in langage %s",
                    "CMenuTrayIcon::_loadMenuItemString", item, language.c_str());
        // When the lookup fails, only that item takes its built-in text, so one menu can mix
        // languages.
        text = kDefaultTexts[index];
    }
    // Grows a short list to six slots so the indexed write stays in range.
    if (texts->size() < 6) texts->resize(6);
    (*texts)[static_cast<size_t>(index)] = text;
}

std::vector<std::string> TrayMenuModel::_getMenuItemStrings(const std::string& language) {
    std::lock_guard<std::mutex> guard(gCacheMutex);
    ensureDefaults();
    auto it = gCache.find(language);
    // Resources are read once per language code, and later menus reuse the cached texts. The
    // returned copy lets the caller work outside the lock.
    if (it == gCache.end()) {
        std::vector<std::string> texts(6);
        for (int item : kItems) _loadMenuItemString(language, item, &texts);
        it = gCache.emplace(language, std::move(texts)).first;
    }
    return it->second;
}

std::vector<TrayMenuItem> TrayMenuModel::buildItems(const TrayState& s,
                                                    const std::string& language) {
    const std::vector<std::string> texts = _getMenuItemStrings(language);
    // Listed in kItems order. For example, with the user logged in, the player connected, no
    // mini-player and the service down, Show, Preferences, Check for Update and Exit are enabled,
    // but Help and About are not.
    const bool enabled[] = {
        s.playerConnected,
        s.loggedIn && !s.miniPlayer && s.playerConnected,
        s.loggedIn,
        s.serviceConnected,
        s.serviceConnected && !s.miniPlayer && s.playerConnected,
        true,
    };
    std::vector<TrayMenuItem> items;
    // Separators follow Show, Check for Update and About, which splits the menu into three groups
    // of two.
    for (int i = 0; i < 6; ++i)
        items.push_back({kItems[i], texts[static_cast<size_t>(i)], enabled[i],
                         i == 0 || i == 2 || i == 4});
    return items;
}

void TrayMenuModel::act(int value, TrayActions& actions) {
    switch (value) {
        case kShow: actions.showKivoro(); break;
        case kPreferences: actions.notify(320); break;
        case kCheckUpdate: actions.launchUpdater(); break;
        case kHelp: actions.openHelp(); break;
        case kAbout: actions.notify(322); break;
        case kExit: actions.quit(); break;
        default: break;
    }
}

// Clears every language, so the next menu reloads its texts from the resources.
void TrayMenuModel::resetCache() {
    std::lock_guard<std::mutex> guard(gCacheMutex);
    gCache.clear();
}

}  // namespace kvapp
