#pragma once
// The tray icon (CKivoroTrayIcon) and its right-click menu (CMenuTrayIcon).
// A left click restores the player's window and brings the main window to
// the front; a right click shows the menu of TrayMenuModel in the user's
// language and acts on the choice.
//
// Threads: the message thread only (mouse callbacks, the modal menu loop,
// the actions). The icon borrows the application and the main window, which
// outlive it (the application deletes the icon before the window).
#include <juce_gui_extra/juce_gui_extra.h>

#include "app/shell/collaborators.h"
#include "app/tray/tray_menu_model.h"

class CKivoroApp;
class CKivoroParent;

class PopupMenuLookAndFeel final : public juce::LookAndFeel_V4 {
public:
    PopupMenuLookAndFeel();
    juce::Font getPopupMenuFont() override { return juce::Font(14.0f, juce::Font::plain); }
};

// Carries out the menu's items on the application and its window.
class TrayMenuActions final : public kvapp::TrayActions {
public:
    TrayMenuActions(CKivoroApp& app, CKivoroParent& owner) : app_(app), owner_(owner) {}
    void showKivoro() override;
    void notify(int code) override;
    void launchUpdater() override;
    void openHelp() override;
    void quit() override;

private:
    CKivoroApp& app_;
    CKivoroParent& owner_;
};

kvapp::TrayState readTrayState(CKivoroApp& app, const CKivoroParent& owner);

class CMenuTrayIcon final : public juce::PopupMenu {
public:
    // Builds, shows and handles the menu.
    CMenuTrayIcon(CKivoroApp& app, CKivoroParent& owner);

private:
    PopupMenuLookAndFeel look_;
};

class CKivoroTrayIcon final : public juce::SystemTrayIconComponent, public kvapp::TrayIcon {
public:
    CKivoroTrayIcon(CKivoroApp& app, CKivoroParent& owner);
    ~CKivoroTrayIcon() override;
    void mouseDown(const juce::MouseEvent& e) override;

private:
    CKivoroApp& app_;
    CKivoroParent& owner_;
};
