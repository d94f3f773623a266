#pragma once
// CKivoroClientPage: the base of the program's pages: an opaque component
// that paints a white veil at its fade level and a thin frame.
//
// Threads: the main thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

class CKivoroParent;

namespace kvbrowser {

class CKivoroClientPage : public juce::Component, public juce::MessageListener {
public:
    CKivoroClientPage();
    ~CKivoroClientPage() override;

    // Called at the end of paint with the same context; does nothing here.
    virtual void paintOverlay(juce::Graphics& g);
    // 1 or more: opaque at full level; 0 up to 1: see-through at that level;
    // anything else changes nothing. Repaints.
    virtual void setFade(float level);
    virtual void onPageShown();
    virtual bool isTransient() = 0;
    virtual int getOffsetX() const { return offsetX_; }
    virtual int getOffsetY() const { return offsetY_; }
    // The page's name; false when it has none.
    virtual bool getPageName(std::string& name) = 0;
    virtual bool wantsExclusiveFocus() = 0;
    virtual float getScale() const { return 1.0f; }
    virtual void setParentWindow(CKivoroParent* parent) { parent_ = parent; }

    float getFade() const { return fade_; }
    CKivoroParent* getParentWindow() const { return parent_; }

    void paint(juce::Graphics& g) override;
    void handleMessage(const juce::Message&) override {}

private:
    float fade_ = 1.0f;
    int offsetX_ = 0;
    int offsetY_ = 0;
    CKivoroParent* parent_ = nullptr;

    JUCE_DECLARE_NON_COPYABLE(CKivoroClientPage)
};

}  // namespace kvbrowser
