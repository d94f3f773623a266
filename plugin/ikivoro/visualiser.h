#pragma once
// What the plug-in shows when the user picks it as the visualiser: its still
// picture in the middle of a white window.
//
// Threads: the player's user-interface thread makes every call.
// Ownership: the picture is loaded at the first draw after 'show' and
// deleted at 'hide'; the window is the player's.
// Failure: a picture that cannot be loaded is logged, the window is still
// painted white, and the next draw tries again.
#include "platform/player/plugin_host/player_windows.h"

namespace ikivoro {

class Visualiser {
public:
    static constexpr std::uint32_t kBackground = 0xFFFFFF;

    explicit Visualiser(playerwin::PlayerWindows& windows) : windows_(windows) {}
    // 'show': keep the window, show it, draw.
    void show(playerwin::WindowId window);
    // _drawPlugin: nothing without a window.
    void draw();
    // 'hide': forget the window and delete the picture.
    void hide();

private:
    playerwin::PlayerWindows& windows_;
    playerwin::WindowId window_ = 0;
    playerwin::BitmapId picture_ = 0;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

}  // namespace ikivoro
