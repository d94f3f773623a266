/*
 * Provides the base page's painting: a white fill at the fade alpha, a two-pixel grey frame, and
 * then whatever a subclass draws in paintOverlay.
 */
#include "app/browser/client_page.h"

#include "utl/log/syslog.h"

namespace kvbrowser {

CKivoroClientPage::CKivoroClientPage() {
    setName("KivoroClientPage");
    setOpaque(true);
}

CKivoroClientPage::~CKivoroClientPage() {
    utl::syslog(utl::kLogDebug, "%s: the end", "CKivoroClientPage::~CKivoroClientPage");
}

void CKivoroClientPage::paintOverlay(juce::Graphics&) {}

void CKivoroClientPage::onPageShown() {}

void CKivoroClientPage::setFade(float level) {
    // For example, 1.5 gives an opaque page at fade 1, 0.3 gives a see-through page at 0.3, and
    // -0.2 keeps the old fade but still repaints. Clearing the opaque flag makes JUCE paint what
    // lies behind the page.
    if (level >= 1.0f) {
        setOpaque(true);
        fade_ = 1.0f;
    } else if (level >= 0.0f) {
        setOpaque(false);
        fade_ = level;
    }
    repaint();
}

void CKivoroClientPage::paint(juce::Graphics& g) {
    g.fillAll(juce::Colours::white.withAlpha(fade_));
    g.setColour(juce::Colour(0x55, 0x55, 0x55).withAlpha(0.5f));
    g.drawRect(getLocalBounds(), 2);
    paintOverlay(g);
}

}  // namespace kvbrowser
