/*
 * Hosts the browser page in a window kept off the taskbar. It mirrors the window's bounds and
 * visibility into a desktop-windows record used to order it against the player's window, and turns
 * window actions into page messages. createPages must run after construction: it creates the page
 * and its browser, installs the page's bridge as the process-wide main bridge, and registers the
 * controllers with the dispatcher. Messages go out through withMainPageBridge. The current track
 * is guarded by its own mutex.
 */
#include "app/window/kivoro_parent.h"

#include "app/bridge/page_messages.h"
#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "app/shell/kivoro_app.h"
#include "app/window/kivoro_controller_prefs.h"
#include "app/window/page_bridge.h"
#include "platform/win/desktop/url_opener.h"
#include "utl/log/syslog.h"

namespace {

constexpr const char* kOwnClassName = "KivoroParent";

// Removes at most one quote at each end, of either kind, so 'abc' gives abc and inner quotes stay.
std::string stripOneQuote(std::string s) {
    if (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.erase(0, 1);
    if (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
    return s;
}

}  // namespace

// The z-order helper receives callbacks into the app and this window rather than pointers to them.
CKivoroParent::CKivoroParent(CKivoroApp& app, kvapp::WindowParts parts)
    : juce::ResizableWindow("Kivoro", false),
      app_(app),
      parts_(std::move(parts)),
      dispatcher_(*this),
      zorder_(app.desktopWindows(),
              {[&app] { return app.isInitialising(); }, [&app] { return app.isPlayerConnected(); },
               [&app] { return app.nowMs(); }, [this] { broughtToFront(); },
               [&app](const std::string& text) { app.sendIPCMessage(text); }}) {
    // The window stays hidden until createPages has built the page.
    content_.setVisible(false);
    setVisible(false);
    _buildStartUrl();
}

CKivoroParent::~CKivoroParent() {
    clearContentComponent();
    content_.removeAllChildren();
    // The engine's controllers go first: each stops its workers, which send
    // through the page's bridge. Then the bridge is withdrawn, under its
    // lock, and only then does the page (and its bridge) go.
    std::unique_ptr<I_KivoroUIController> page = dispatcher_.clearExcept("Main");
    kvapp::setMainPageBridge(nullptr);
    page_ = nullptr;
    page.reset();
    // The desktop record exists only after createPages, hence the test.
    if (zorder_.ownWindow()) app_.desktopWindows().removeWindow(zorder_.ownWindow());
}

void CKivoroParent::_buildStartUrl() {
    const std::string base = "http://" + app_.getUserSetting("UrlHost");
    std::string language = app_.getStringPreference("languagePreference");
    if (language.empty()) language = "en-US";
    const std::string path =
        app_.getUserSetting("PathMain") + "?language=" +
        juce::URL::addEscapeChars(juce::String(language), true).toStdString();
    startAddress_ = !path.empty() && path[0] == '/' ? base + path : path;
}

bool CKivoroParent::createPages() {
    static const char* kFn = "CKivoroParent::createPages";
    // The peer exists before the desktop record is added, so the record gets the window's current
    // bounds.
    addToDesktop(getDesktopWindowStyleFlags(), nullptr);
    setContentNonOwned(&content_, false);
    zorder_.setOwnWindow(app_.desktopWindows().addWindow(kOwnClassName, "Kivoro", getWindowBounds()));

    std::unique_ptr<kvapp::MainPage> page;
    if (parts_.createMainPage) page = parts_.createMainPage(*this, startAddress_);
    if (!page) {
        utl::syslog(utl::kLogErr, "%s: the browser pages are not available in this build", kFn);
        throw kvapp::BrowserHostFailure("AxHost creation failure");
    }
    juce::Component& view = page->component();
    // The page starts 600 pixels above the content area; _layout moves it to y 0.
    view.setBounds(0, -600, content_.getWidth(), content_.getHeight() + 2);
    // The page is the window's own child, beside the content component: the
    // layout hides the content component, which would hide its children too.
    addChildComponent(view);
    page->createBrowser();  // throws when the browser host cannot be made

    page_ = page.get();
    // The bridge is installed before the controllers are made, so anything they start can already
    // send through it.
    kvapp::setMainPageBridge(page->bridge());
    if (parts_.createControllers)
        for (auto& c : parts_.createControllers(*this)) dispatcher_.add(std::move(c));
    else
        utl::syslog(utl::kLogErr, "%s: the clean-up and album-art controllers are not available "
                    "in this build", kFn);
    // Prefs takes the page's bridge directly rather than through the process-wide one.
    dispatcher_.add(std::make_unique<KivoroControllerPrefs>(app_, page->bridge(),
                                                            parts_.buildPreferencesJson));
    // The page is added last. From here on page_ is a plain pointer to an object the dispatcher
    // owns.
    dispatcher_.add(std::move(page));

    // The window is placed off screen at the normal width until the layout runs.
    setBounds(-1000, -1000, kNormalWidth, 600);
    content_.setVisible(true);
    setVisible(true);
    return true;
}

void CKivoroParent::dispatchNotification(int code) { dispatcher_.dispatch(code); }

I_KivoroUIController* CKivoroParent::_getController(const std::string& name) const {
    return dispatcher_.find(name);
}

void CKivoroParent::showPage(const std::string& address) {
    // Navigation happens only when the address differs, so asking for the current address does not
    // reload it.
    if (page_ && page_->currentAddress() != address) page_->navigate(address);
}

void CKivoroParent::showStartPage() {
    if (page_) page_->navigate("");
}

void CKivoroParent::setCurrentTrack(const kvapp::TrackRecord& track) {
    std::lock_guard<std::mutex> guard(trackMutex_);
    // The record is copied under the lock and returned by value, so readers on other threads never
    // see a half-written record.
    currentTrack_ = track;
}

kvapp::TrackRecord CKivoroParent::getCurrentTrack() const {
    std::lock_guard<std::mutex> guard(trackMutex_);
    return currentTrack_;
}

desktop::WindowRect CKivoroParent::getWindowBounds() const {
    const auto b = juce::Component::getBounds();
    return {b.getX(), b.getY(), b.getWidth(), b.getHeight()};
}

void CKivoroParent::setWindowBounds(const desktop::WindowRect& r) {
    juce::Component::setBounds(r.x, r.y, r.width, r.height);
}

void CKivoroParent::_syncDesktopRect() {
    if (zorder_.ownWindow()) app_.desktopWindows().setRect(zorder_.ownWindow(), getWindowBounds());
}

void CKivoroParent::visibilityChanged() {
    juce::ResizableWindow::visibilityChanged();
    // The desktop record follows the window's visibility, position and size, so ordering decisions
    // use current data.
    if (zorder_.ownWindow()) app_.desktopWindows().setHidden(zorder_.ownWindow(), !isVisible());
}

void CKivoroParent::moved() {
    juce::ResizableWindow::moved();
    _syncDesktopRect();
}

bool CKivoroParent::zOrderBehindWindow(const std::string& className, const std::string& title) {
    return zorder_.zOrderBehindWindow(className, title);
}

bool CKivoroParent::zOrderBehindMe(const std::string& className, const std::string& title) {
    return zorder_.zOrderBehindMe(className, title);
}

void CKivoroParent::hideAndQuit() {
    setVisible(false);
    app_.quit();
}

void CKivoroParent::showKivoro() {
    auto& desk = app_.desktopWindows();
    // Only the player's window is restored. When it is missing, the failure is logged and nothing
    // else happens.
    const desktop::WindowId player = desk.findWindow("iTunes", "iTunes");
    if (!player) {
        utl::syslog(utl::kLogErr, "%s: unable to get iTunes' handle.", "CKivoroParent::showKivoro");
        return;
    }
    desk.showNormal(player);
}

void CKivoroParent::sendText(const std::string& message, const std::string& text) {
    kvapp::withMainPageBridge([&](kvapp::PageBridge& b) { b.sendMessage(message, text); });
}

void CKivoroParent::sendJSON(const std::string& message, const std::string& json) {
    kvapp::withMainPageBridge([&](kvapp::PageBridge& b) { b.sendJSONMessage(message, json); });
}

void CKivoroParent::setMiniPlayerMode() { sendText("miniPlayerMode", "true"); }

void CKivoroParent::sendMethodResponse(const std::string& json) {
    sendJSON("methodResponse", json);
}

void CKivoroParent::perform(kvapp::WindowAction action) {
    using A = kvapp::WindowAction;
    switch (action) {
        case A::kHideAndQuit: hideAndQuit(); break;
        case A::kOpenUrlFromPage: _openUrlFromPage(); break;
        case A::kMenuAbout: sendJSON("menuClick", "\"about\""); break;
        case A::kCompact:
            compact_ = true;
            _layout();
            break;
        case A::kExpand:
            compact_ = false;
            _layout();
            break;
        case A::kPageLoadedBegin: app_.handlePlayStarted({}); break;
        case A::kPageLoadedEnd:
            // After a page load the ordering timer restarts, the player is put behind this window,
            // and the library notes are offered.
            zorder_.resetTime();
            zOrderBehindMe("iTunes", "iTunes");
            _tellPlayerLibraryRecovered();
            break;
        case A::kMiniPlayerOn: sendText("miniPlayerMode", "true"); break;
        case A::kMiniPlayerOff: sendText("miniPlayerMode", "false"); break;
        case A::kUpdateAvailable: sendText("updateAvailable", "true"); break;
        case A::kMagicSpell: _processMagicSpell(); break;
    }
}

void CKivoroParent::_tellPlayerLibraryRecovered() {
    // The page the program shows once it is connected to the player hears
    // it: the one the window opens with is replaced at once.
    if (playerLibraryRecoveredTold_ || !app_.isPlayerConnected() ||
        app_.collaborators().player == nullptr)
        return;
    const std::vector<std::string> notes = app_.collaborators().player->libraryOpeningNotes();
    if (notes.empty()) return;
    JSONArray lines;
    for (const std::string& note : notes) lines.addString(juce::String::fromUTF8(note.c_str()));
    JSONObject payload;
    payload.putObject("notes", lines);
    const std::string json = payload.toString().toStdString();
    // The flag comes from withMainPageBridge's result, so when that reports false a later page
    // load tries again.
    playerLibraryRecoveredTold_ = kvapp::withMainPageBridge([&](kvapp::PageBridge& bridge) {
        bridge.sendJSONMessage(PageMessages::kPlayerLibraryRecovered, json);
    });
}

void CKivoroParent::_openUrlFromPage() {
    static const char* kFn = "CKivoroParent::dispatchNotification";
    std::string message, payload, channel;
    bool popped = false;
    kvapp::withMainPageBridge(
        [&](kvapp::PageBridge& b) { popped = b.popMessage(&message, &payload, &channel); });
    if (!popped) return;
    const std::string address = stripOneQuote(payload);
    if (address.empty()) return;
    // Page text goes to the system's opener: web addresses only.
    if (!desktop::isOpenableWebAddress(address)) {
        utl::syslog(utl::kLogErr, "%s: refusing to open '%s'", kFn, address.c_str());
        return;
    }
    if (!app_.urlOpener().open(address))
        utl::syslog(utl::kLogErr, "%s: unable to open %s", kFn, address.c_str());
}

void CKivoroParent::_processMagicSpell() {
    CKivoroClientPlayer* player = app_.GetConnectedPlayer();
    if (!player) {
        utl::syslog(utl::kLogErr, "%s: no connection to iTunes.", "CKivoroParent::_processMagicSpell");
        return;
    }
    // The player is released before the reply is sent, so it serves here only as a connection
    // check.
    app_.releasePlayer(player);
    sendText("magicResult", "\"done\"");
}

// The width follows compact_. The content component is hidden, and the page fills the content area
// plus two pixels of height.
void CKivoroParent::_layout() {
    const auto b = juce::Component::getBounds();
    juce::Component::setBounds(b.getX(), b.getY(), compact_ ? kCompactWidth : kNormalWidth,
                               b.getHeight());
    content_.setVisible(false);
    if (page_) {
        page_->component().setBounds(0, 0, content_.getWidth(), content_.getHeight() + 2);
        page_->component().setVisible(true);
    }
}

// Painting lays the window out again, so a change of mode shows on the next repaint.
void CKivoroParent::paint(juce::Graphics&) { _layout(); }

void CKivoroParent::resized() {
    juce::ResizableWindow::resized();
    if (page_) page_->component().setBounds(0, 0, content_.getWidth(), content_.getHeight() + 2);
    _syncDesktopRect();
}

void CKivoroParent::broughtToFront() {
    zOrderBehindMe("iTunes", "iTunes");
    if (zorder_.ownWindow()) app_.desktopWindows().setForeground(zorder_.ownWindow());
}

void CKivoroParent::toFront(bool shouldAlsoGainFocus) {
    // Requests made before the window shows are ignored. Each accepted request is recorded with
    // the z-order helper.
    if (!isShowing()) {
        utl::syslog(utl::kLogDebug, "%s: ignoring request until app is visible",
                    "CKivoroParent::toFront");
        return;
    }
    juce::ResizableWindow::toFront(shouldAlsoGainFocus);
    zorder_.recordChange();
}

// Closing the window quits the application without hiding it first.
void CKivoroParent::userTriedToCloseWindow() { app_.quit(); }

int CKivoroParent::getDesktopWindowStyleFlags() const {
    // The taskbar flag is masked out of the base flags, so the window gets no taskbar button.
    return juce::ResizableWindow::getDesktopWindowStyleFlags() &
           ~juce::ComponentPeer::windowAppearsOnTaskbar;
}

void CKivoroParent::filesDropped(const juce::StringArray& files, int, int) {
    if (!page_) return;
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.toStdString());
    // Code 288 is dispatched only when the page accepted the dropped paths.
    if (page_->acceptDroppedFiles(paths)) dispatchNotification(288);
}
