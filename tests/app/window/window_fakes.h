/*
 * Journal-writing implementations of a UI controller, the page bridge and the main page, so tests
 * can compare the exact order of notifications, messages, navigations and deletions. FakePage owns
 * a FakeBridge of its own and hands it out through bridge(). Each destructor writes a line, so
 * tests can check the order of destruction.
 */
#pragma once
// Recording controllers, page and bridge for the window's tests.
#include <memory>
#include <string>
#include <vector>

#include "app/shell/collaborators.h"
#include "app/window/main_page.h"
#include "app/window/page_bridge.h"
#include "tests/app/shell/app_fakes.h"

namespace kvtest {

class RecordingController : public I_KivoroUIController {
public:
    RecordingController(std::string name, Journal& j) : name_(std::move(name)), j_(j) {}
    // Writes "delete <name>" so tests can check the order in which controllers are destroyed.
    ~RecordingController() override { j_.add("delete " + name_); }
    void ApplicationNotify(int code) override { j_.add(name_ + " " + std::to_string(code)); }
    std::string getControllerName() const override { return name_; }

private:
    std::string name_;
    Journal& j_;
};

class FakeBridge : public kvapp::PageBridge {
public:
    explicit FakeBridge(Journal& j) : j_(j) {}
    bool sendMessage(const std::string& m, const std::string& p) override {
        j_.add("send " + m + " " + p);
        return true;
    }
    bool sendJSONMessage(const std::string& m, const std::string& json) override {
        j_.add("sendJSON " + m + " " + json);
        return true;
    }
    // Pops messages first in, first out and always reports the channel "PipeKivoro"; an empty
    // queue returns false and writes nothing.
    bool popMessage(std::string* m, std::string* p, std::string* c) override {
        if (queue.empty()) return false;
        *m = queue.front().first;
        *p = queue.front().second;
        *c = "PipeKivoro";
        queue.erase(queue.begin());
        j_.add("pop " + *m);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> queue;

private:
    Journal& j_;
};

class FakePage : public kvapp::MainPage {
public:
    FakePage(Journal& j, std::string start) : j_(j), bridge_(j), start_(std::move(start)) {}
    // Records whether a bridge was still published when the page was destroyed: "none" unless
    // withMainPageBridge runs its callback.
    ~FakePage() override {
        std::string still = "none";
        kvapp::withMainPageBridge([&](kvapp::PageBridge&) { still = "published"; });
        j_.add("delete Main; bridge " + still);
    }
    void ApplicationNotify(int code) override { j_.add("Main " + std::to_string(code)); }
    juce::Component& component() override { return view_; }
    void createBrowser() override {
        j_.add("createBrowser");
        if (failHost) throw kvapp::BrowserHostFailure("AxHost creation failure");
    }
    bool navigate(const std::string& a) override {
        // An empty address navigates to the start address given at construction.
        current_ = a.empty() ? start_ : a;
        j_.add("navigate " + current_);
        return true;
    }
    std::string currentAddress() const override { return current_; }
    kvapp::PageBridge* bridge() override { return &bridge_; }
    // True when any path longer than four characters ends in .mp3; a bare ".mp3" or an empty list
    // gives false.
    bool acceptDroppedFiles(const std::vector<std::string>& paths) override {
        for (const auto& p : paths)
            if (p.size() > 4 && p.substr(p.size() - 4) == ".mp3") return true;
        return false;
    }
    bool failHost = false;
    FakeBridge& fakeBridge() { return bridge_; }

private:
    Journal& j_;
    FakeBridge bridge_;
    juce::Component view_;
    std::string start_, current_;
};

}  // namespace kvtest
