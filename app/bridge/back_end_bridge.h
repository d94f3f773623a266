#pragma once
// BackEndBridge: the program's back end, handed to the browser component
// once at start-up. It opens and closes channels, one per browser-side
// request object, and shows and hides tooltips on a page.
//
// Threads and locks: the component calls it on the browser engine's thread.
// The channel list is guarded by the bridge lock; tooltips are sent to a
// channel's messenger directly (outside the queues) under that lock, so a
// channel cannot close under them.
//
// Ownership: the back end owns its channels. closeChannel deletes the
// channels of a messenger and makes every endpoint forget that messenger,
// so once it returns the program holds the messenger nowhere. There is one
// process-wide instance (getBackEndBridge); it lives for the whole run.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/api/vek_interfaces.h"

class Channel;

class BackEndBridge : public I_BackEndBridge {
public:
    BackEndBridge();
    ~BackEndBridge() override;

    // The log folder of this process.
    const char* getLogDirectory() override;
    I_Messenger* openChannel(I_Messenger* messenger) override;
    // Does nothing for a messenger without a channel.
    void closeChannel(I_Messenger* messenger) override;
    // Sends "onTooltipShow" {x: .., y: .., text: '..'} / "onTooltipHide" "{}"
    // to the first channel linked to the page; nothing when there is none.
    void showTooltip(const char* pageName, int x, int y, const char* text) override;
    void hideTooltip(const char* pageName) override;

    size_t getChannelCount() const;

    BackEndBridge(const BackEndBridge&) = delete;
    BackEndBridge& operator=(const BackEndBridge&) = delete;

private:
    Channel* _findChannelOfPage(const char* pageName) const;

    std::vector<std::unique_ptr<Channel>> channels_;  // bridge lock; opening order
    std::once_flag logDirectoryOnce_;
    std::string logDirectory_;
};

// The process-wide back end.
BackEndBridge& getBackEndBridge();
