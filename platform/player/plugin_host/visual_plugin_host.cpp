/*
 * Runs one visual plug-in for the player. load() maps the library and finds its entry point, and
 * init() passes the plug-in this host as a cookie along with appProc. The plug-in calls appProc to
 * hand over its visual handler, which fills registered_ and registration_. From then on idle,
 * play, show and hide go straight to that handler with the registration's refCon. The expected
 * order is load, then init, then visual messages. cleanup() and the destructor undo this in
 * reverse.
 */
#include "platform/player/plugin_host/visual_plugin_host.h"

#include <dlfcn.h>

#include <algorithm>

namespace player {
namespace {

// Keeps at most 255 UTF-16 units and drops the rest: 300 units become length 255 with units 0 to
// 254 copied. No terminator is written; the length field alone bounds the text.
void toStr255(const std::u16string& text, vpi::Str255U* out) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out->length = static_cast<char16_t>(n);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out->units);
}

}  // namespace

// Cleanup must run while the library is still mapped, since the plug-in's code lives in it, so
// dlclose comes after. The windows go last.
VisualPluginHost::~VisualPluginHost() {
    if (initialised_) cleanup();
    if (library_) ::dlclose(library_);
    if (visualiserWindow_) windows_.destroy(visualiserWindow_);
    if (playerWindow_) windows_.destroy(playerWindow_);
}

playerwin::WindowId VisualPluginHost::createPlayerWindow(const playerwin::WindowRect& rect) {
    // Creates the window only once: later calls return the existing id and ignore `rect`.
    if (!playerWindow_) playerWindow_ = windows_.createTopLevel("iTunes", "iTunes", rect);
    return playerWindow_;
}

bool VisualPluginHost::resizePlayerWindow(const playerwin::WindowRect& rect) {
    // kSwpNoZOrder moves and sizes the window without changing its place in the stacking order.
    return windows_.setWindowPos(
        playerWindow_, {rect.x, rect.y, rect.width, rect.height, playerwin::kSwpNoZOrder});
}

bool VisualPluginHost::dragPlayerWindow(int x, int y) {
    // kSwpNoSize makes the zero width and height ignored, so only the position changes.
    return windows_.setWindowPos(playerWindow_,
                                 {x, y, 0, 0, playerwin::kSwpNoSize | playerwin::kSwpNoZOrder});
}

bool VisualPluginHost::showPlayerWindow(playerwin::ShowState state,
                                        const playerwin::WindowRect& maximizedRect) {
    return windows_.showWindow(playerWindow_, state, maximizedRect);
}

vpi::OSStatus VisualPluginHost::showVisualiser(int width, int height) {
    // Without a registered handler there is nothing to show into, and no window is made.
    if (!registered_ || !registration_.handler) return vpi::kUnimpErr;
    // A second show replaces the earlier window, so the plug-in always draws into the newest one.
    if (visualiserWindow_) windows_.destroy(visualiserWindow_);
    visualiserWindow_ = windows_.createChild("iTunesVisual", width, height);
    vpi::VisualMessageInfo info{};
    info.window = visualiserWindow_;
    return registration_.handler(vpi::fourCc("show"), &info, registration_.registerRefCon);
}

vpi::OSStatus VisualPluginHost::hideVisualiser() {
    // 'hide' goes out while the window still exists, so the plug-in can stop drawing into it. The
    // window is destroyed and the id cleared whatever the plug-in answers.
    const vpi::OSStatus status = sendVisual(vpi::fourCc("hide"));
    if (visualiserWindow_) windows_.destroy(visualiserWindow_);
    visualiserWindow_ = 0;
    return status;
}

bool VisualPluginHost::load(const std::string& libraryPath) {
    // RTLD_NOW resolves every symbol here, so a missing dependency fails the load rather than a
    // later call. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    library_ = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        error_ = ::dlerror();
        return false;
    }
    main_ = reinterpret_cast<vpi::PluginMainProc>(::dlsym(library_, vpi::kPluginMainName));
    if (!main_) {
        error_ = "no entry point iTunesPluginMain";
        return false;
    }
    return true;
}

// The cookie is the host pointer that init() placed in info_. Every message is recorded before it
// is filtered, so unsupported calls appear in hostCalls() too. Only the registration message with
// parameters is taken; its struct is copied by value.
vpi::OSStatus VisualPluginHost::appProc(void* cookie, vpi::OSType message, void* params) {
    auto* host = static_cast<VisualPluginHost*>(cookie);
    host->hostCalls_.push_back(message);
    if (message != vpi::kRegisterVisualPluginMessage || !params) return vpi::kUnimpErr;
    host->registration_ = *static_cast<const vpi::RegisterVisualPluginInfo*>(params);
    host->registered_ = true;
    return vpi::kNoErr;
}

vpi::OSStatus VisualPluginHost::init() {
    if (!main_) return vpi::kUnimpErr;
    // Clearing info_ drops any refCon left from an earlier init before the plug-in fills it again.
    info_ = {};
    info_.init.appCookie = this;
    info_.init.appProc = &VisualPluginHost::appProc;
    const vpi::OSStatus status = main_(vpi::kPluginInitMessage, &info_, nullptr);
    // Set whatever the status, so cleanup() and the destructor still send the cleanup message
    // after a failed init.
    initialised_ = true;
    return status;
}

vpi::OSStatus VisualPluginHost::prepareToQuit() {
    return main_ ? main_(vpi::kPluginPrepareToQuitMessage, &info_, info_.init.refCon)
                 : vpi::kUnimpErr;
}

vpi::OSStatus VisualPluginHost::cleanup() {
    if (!main_ || !initialised_) return vpi::kUnimpErr;
    // The flags are cleared before the call, so a second cleanup() returns kUnimpErr instead of
    // messaging the plug-in twice.
    initialised_ = false;
    registered_ = false;
    return main_(vpi::kPluginCleanupMessage, &info_, info_.init.refCon);
}

vpi::OSStatus VisualPluginHost::sendVisual(vpi::OSType message) {
    if (!registered_ || !registration_.handler) return vpi::kUnimpErr;
    // The info is zeroed: messages sent this way carry no window and no track.
    vpi::VisualMessageInfo info{};
    return registration_.handler(message, &info, registration_.registerRefCon);
}

vpi::OSStatus VisualPluginHost::idle() {
    return sendVisual(vpi::kVisualIdleMessage);
}

vpi::OSStatus VisualPluginHost::play(const PlayingTrack& track, bool trackChanged) {
    if (!registered_ || !registration_.handler) return vpi::kUnimpErr;
    vpi::TrackInfoUnicode unicode{};
    toStr255(track.name, &unicode.name);
    toStr255(track.fileName, &unicode.fileName);
    toStr255(track.artist, &unicode.artist);
    toStr255(track.album, &unicode.album);
    toStr255(track.genre, &unicode.genre);
    vpi::VisualMessageInfo info{};
    info.trackUnicode = &unicode;
    // trackChanged picks the change-track message instead of play. The Unicode strings live on
    // this stack frame only for the handler call.
    return registration_.handler(
        trackChanged ? vpi::kVisualChangeTrackMessage : vpi::kVisualPlayMessage, &info,
        registration_.registerRefCon);
}

}  // namespace player
