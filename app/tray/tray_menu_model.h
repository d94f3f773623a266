#pragma once
// The tray menu's model: its six items with their string ids, texts in the
// user's language, enabled states and actions, without any window. The
// menu component (CMenuTrayIcon) shows what this model builds.
//
// Texts: each language's item texts are read once per run from the
// program's string-table resources and kept in a process-wide cache (under
// its own lock); a missing text is logged and replaced by the built-in
// English text, which is kept under the key "def".
#include <string>
#include <vector>

namespace kvapp {

struct TrayState {
    bool loggedIn = false;          // the service client is logged in
    bool miniPlayer = false;        // the application's mini-player mode
    bool playerConnected = false;   // the plug-in announced the player
    bool serviceConnected = false;  // the main window's connected flag
};

struct TrayMenuItem {
    int value = 0;  // the menu result value (the string id)
    std::string text;
    bool enabled = false;
    bool separatorAfter = false;
};

// What the items do.
class TrayActions {
public:
    virtual ~TrayActions() = default;
    virtual void showKivoro() = 0;          // restore the player, main window to front
    virtual void notify(int code) = 0;      // to the main window's dispatcher
    virtual void launchUpdater() = 0;
    virtual void openHelp() = 0;
    virtual void quit() = 0;
};

class TrayMenuModel {
public:
    enum Item { kShow = 107, kPreferences = 108, kCheckUpdate = 109, kHelp = 111, kAbout = 112,
                kExit = 113 };

    // Windows language id of a language code, -1 for codes not in the table.
    static int _getLangId(const std::string& code);
    // The item's string id, -1 for anything else.
    static int _getStringId(int item);
    // The item texts in menu order for the language code (cached).
    static std::vector<std::string> _getMenuItemStrings(const std::string& language);
    static void _loadMenuItemString(const std::string& language, int item,
                                    std::vector<std::string>* texts);
    // The items as the menu shows them.
    static std::vector<TrayMenuItem> buildItems(const TrayState& state,
                                                const std::string& language);
    // Acts on a chosen value; 0 (dismissed) and unknown values do nothing.
    static void act(int value, TrayActions& actions);
    // For tests: forget the cache.
    static void resetCache();
};

}  // namespace kvapp
