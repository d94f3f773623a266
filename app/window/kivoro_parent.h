#pragma once
// CKivoroParent: the program's only window. It stands at the right edge of
// the player's window, shows the main page, owns the UI controllers and
// dispatches every notification code to them (NotificationDispatcher). It
// keeps the stacking order with the player's window (ZOrderKeeper) and
// switches between its compact (50 px) and normal (310 px) width.
//
// Threads: a JUCE window, used on the main thread; dispatchNotification runs
// on the thread that raised the code (385 and 403 come from the importer's
// thread or the drop thread's re-import). The connected-to-service flag is
// written by the login thread. Other threads reach the window only through
// the application's withMainWindow, so none is inside it when it goes.
// Ownership: the content component, the main page (as the last controller),
// the other controllers and the dispatcher. The destructor deletes the
// engine's controllers first (their workers stop), then withdraws the
// page's bridge from the workers, then deletes the page.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/collaborators.h"
#include "app/window/main_page.h"
#include "app/window/notification_dispatcher.h"
#include "app/window/zorder_keeper.h"

class CKivoroApp;

class CKivoroParent final : public juce::ResizableWindow,
                            public juce::FileDragAndDropTarget,
                            public kvapp::MainWindow,
                            private kvapp::DispatchHost {
public:
    static constexpr int kNormalWidth = 310;
    static constexpr int kCompactWidth = 50;

    CKivoroParent(CKivoroApp& app, kvapp::WindowParts parts);
    ~CKivoroParent() override;

    // kvapp::MainWindow
    bool createPages() override;
    void dispatchNotification(int code) override;
    bool takesPageEvent(int code) const override { return dispatcher_.takesPageEvent(code); }
    void showPage(const std::string& address) override;
    void showStartPage() override;
    void setConnectedToService(bool connected) override { connected_ = connected; }
    bool isConnectedToService() const override { return connected_; }
    void setCurrentTrack(const kvapp::TrackRecord& track) override;
    kvapp::TrackRecord getCurrentTrack() const override;
    void hide() override { setVisible(false); }
    void show() override { setVisible(true); }
    desktop::WindowRect getWindowBounds() const override;
    void setWindowBounds(const desktop::WindowRect& bounds) override;
    bool zOrderBehindWindow(const std::string& className, const std::string& title) override;
    desktop::WindowId desktopId() const override { return zorder_.ownWindow(); }
    void askWorkersToStop() override { dispatcher_.askWorkersToStop(); }

    bool zOrderBehindMe(const std::string& className, const std::string& title);
    void hideAndQuit();
    void showKivoro();
    void setMiniPlayerMode();
    void sendMethodResponse(const std::string& json);
    I_KivoroUIController* _getController(const std::string& name) const;
    bool isCompact() const { return compact_; }
    const std::string& getStartAddress() const { return startAddress_; }
    kvapp::MainPage* getMainPage() const { return page_; }
    kvapp::ZOrderKeeper& zOrder() { return zorder_; }

    // Sends through the main page's bridge, when there is one.
    void sendText(const std::string& message, const std::string& text);
    void sendJSON(const std::string& message, const std::string& json);

    // juce::ResizableWindow
    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // The window system shows the window hidden or shown as it is.
    void visibilityChanged() override;
    void broughtToFront() override;
    // Hides Component::toFront (not virtual): the tray and the page call this one.
    void toFront(bool shouldAlsoGainFocus);
    int getDesktopWindowStyleFlags() const override;
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void moved() override;

private:
    // kvapp::DispatchHost
    void perform(kvapp::WindowAction action) override;

    void _buildStartUrl();
    void _layout();
    void _processMagicSpell();
    void _openUrlFromPage();
    // What the player's opening found of its library and did, told the
    // page once its main page has loaded (once a run).
    void _tellPlayerLibraryRecovered();
    void _syncDesktopRect();

    CKivoroApp& app_;
    kvapp::WindowParts parts_;
    juce::Component content_;
    kvapp::NotificationDispatcher dispatcher_;
    kvapp::ZOrderKeeper zorder_;
    kvapp::MainPage* page_ = nullptr;  // owned by the dispatcher's list
    std::atomic<bool> connected_{false};
    bool compact_ = false;
    bool playerLibraryRecoveredTold_ = false;  // main thread
    std::string startAddress_;
    mutable std::mutex trackMutex_;
    kvapp::TrackRecord currentTrack_;
};
