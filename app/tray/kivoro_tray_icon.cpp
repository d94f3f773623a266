/*
 * A left click on the tray icon shows the windows. A right click builds a modal menu from the
 * current application state and carries out the choice through TrayMenuActions.
 */
#include "app/tray/kivoro_tray_icon.h"

#include "app/shell/kivoro_app.h"
#include "app/shell/service_defaults.h"
#include "app/tray/tray_icon_png.h"
#include "app/window/kivoro_parent.h"
#include "platform/win/desktop/url_opener.h"

// The menu waits for the user's choice in a modal loop.
static_assert(JUCE_MODAL_LOOPS_PERMITTED, "the tray menu needs JUCE's modal loops");

PopupMenuLookAndFeel::PopupMenuLookAndFeel() {
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(255, 255, 255));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colours::black);
    setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(197, 106, 49));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

void TrayMenuActions::showKivoro() {
    owner_.showKivoro();
    owner_.toFront(true);
}

void TrayMenuActions::notify(int code) { owner_.dispatchNotification(code); }

void TrayMenuActions::launchUpdater() { app_.launchUpdaterForLanguage(); }

void TrayMenuActions::openHelp() { app_.urlOpener().open(kvapp::kHelpPageUrl); }

void TrayMenuActions::quit() { app_.quit(); }

// A snapshot taken once per menu: the login, mini-player and player flags come from the
// application, and the service connection comes from the window.
kvapp::TrayState readTrayState(CKivoroApp& app, const CKivoroParent& owner) {
    kvapp::TrayState s;
    s.loggedIn = app.isLoggedInToService();
    s.miniPlayer = app.isMiniPlayerMode();
    s.playerConnected = app.isPlayerConnected();
    s.serviceConnected = owner.isConnectedToService();
    return s;
}

CMenuTrayIcon::CMenuTrayIcon(CKivoroApp& app, CKivoroParent& owner) {
    setLookAndFeel(&look_);
    const auto items = kvapp::TrayMenuModel::buildItems(readTrayState(app, owner),
                                                        app.getPreferredLang());
    for (const auto& item : items) {
        addItem(item.value, juce::String::fromUTF8(item.text.c_str()), item.enabled, false);
        if (item.separatorAfter) addSeparator();
    }
    // Blocks in a modal loop until the user picks an item or dismisses the menu; a dismissal
    // returns 0.
    const int choice = show();
    // Detaches the look-and-feel because look_, a member, is destroyed before the PopupMenu base,
    // so the menu never points at a destroyed look-and-feel.
    setLookAndFeel(nullptr);
    TrayMenuActions actions(app, owner);
    kvapp::TrayMenuModel::act(choice, actions);
}

CKivoroTrayIcon::CKivoroTrayIcon(CKivoroApp& app, CKivoroParent& owner)
    : app_(app), owner_(owner) {
    const juce::Image picture =
        juce::ImageFileFormat::loadFrom(kvapp::kTrayIconPng, kvapp::kTrayIconPngSize);
    // A picture that fails to decode leaves the icon without an image, but the tooltip is still
    // set.
    if (picture.isValid()) setIconImage(picture, picture);
    setIconTooltip("Kivoro");
}

CKivoroTrayIcon::~CKivoroTrayIcon() { removeFromDesktop(); }

void CKivoroTrayIcon::mouseDown(const juce::MouseEvent& e) {
    if (e.mods.isRightButtonDown()) {
        // The menu's whole life runs inside its constructor; the object is discarded right after
        // the choice is handled.
        CMenuTrayIcon menu(app_, owner_);
    } else if (e.mods.isLeftButtonDown()) {
        owner_.showKivoro();
        owner_.toFront(true);
    }
}
