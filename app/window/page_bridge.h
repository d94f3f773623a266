#pragma once
// PageBridge: what the window and its controllers need of the main page's
// bridge object (the page's send and receive queues): send a text or a JSON
// message to page script, and take the oldest received message off the
// queue. Any thread may call it; the bridge has its own lock.
//
// The process-wide main-page bridge is published here once the main window
// has created its page, and cleared (under this lock) before the page and
// its bridge go away. withMainPageBridge runs a call under the same lock, so
// a worker never sends through a bridge that is being deleted.
#include <functional>
#include <string>

namespace kvapp {

class PageBridge {
public:
    virtual ~PageBridge() = default;
    virtual bool sendMessage(const std::string& message, const std::string& payload) = 0;
    // json: the JSON text of an object or a string.
    virtual bool sendJSONMessage(const std::string& message, const std::string& json) = 0;
    // The oldest received message; false when the queue is empty.
    virtual bool popMessage(std::string* message, std::string* payload,
                            std::string* channel) = 0;
};

void setMainPageBridge(PageBridge* bridge);
// Runs fn with the bridge under the publication lock; false when none.
bool withMainPageBridge(const std::function<void(PageBridge&)>& fn);

}  // namespace kvapp
