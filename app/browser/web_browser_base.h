#pragma once
// The browser host as a page sees it: a component that creates, destroys
// and navigates the embedded browser control.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kvbrowser {

class CWebBrowserBase : public juce::Component {
public:
    // True when the control was made; throws CAxHostWinException when it
    // cannot be.
    virtual bool createControl(const std::string& bridgeName) = 0;
    virtual void destroyControl() = 0;
    virtual bool navigate(const std::string& address) = 0;
};

}  // namespace kvbrowser
