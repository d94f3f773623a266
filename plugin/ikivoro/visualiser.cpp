/*
 * Paints the visualiser window. show keeps the window id and paints at once. draw builds the
 * picture bitmap on first use, fills the client area with the background colour and centres the
 * picture. hide drops the window and frees the bitmap. Because the window id acts as the on/off
 * switch, draw does nothing from hide until the next show.
 */
#include "plugin/ikivoro/visualiser.h"

#include <vector>

#include "plugin/ikivoro/captain_picture.h"
#include "utl/log/syslog.h"

namespace ikivoro {

void Visualiser::show(playerwin::WindowId window) {
    window_ = window;
    windows_.showWindow(window_, playerwin::ShowState::kNormal);
    draw();
}

void Visualiser::draw() {
    if (!window_) return;
    if (!picture_) {
        const std::vector<std::uint8_t> bits = loadPictureResource(kCaptainPictureResource);
        picture_ = windows_.createBitmap(kCaptainPictureWidth, kCaptainPictureHeight, bits.data(),
                                         bits.size());
        if (picture_) {
            pictureWidth_ = kCaptainPictureWidth;
            pictureHeight_ = kCaptainPictureHeight;
        } else {
            utl::syslog(utl::kLogErr, "%s: unable to load the captain bitmap resource",
                        "_drawPlugin");
        }
    }
    int width = 0, height = 0;
    if (!windows_.clientSize(window_, &width, &height)) return;
    windows_.fillRect(window_, {0, 0, width, height}, kBackground);
    if (picture_)
        windows_.drawBitmap(window_, (width - pictureWidth_) / 2, (height - pictureHeight_) / 2,
                            picture_);
    windows_.updateWindow(window_);
}

void Visualiser::hide() {
    window_ = 0;
    if (picture_) windows_.deleteBitmap(picture_);
    picture_ = 0;
    pictureWidth_ = pictureHeight_ = 0;
}

}  // namespace ikivoro
