/*
 * Test doubles that record what the page bridge does. FakePageMessenger stores each message sent
 * to the page, together with whether the bridge lock was held. RecordingServices registers itself
 * as the bridge's services and stores notifications, method calls and responses. FakePlayer writes
 * each player call into the FakePlayerState that the services own. The mutex-guarded records can
 * be read from the test thread while other threads deliver, and tests set the public fields before
 * exercising the bridge to steer the answers.
 */
#pragma once
// Recording fakes for the page bridge tests: the browser side's messenger,
// the application's services and the connected player.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/bridge_services.h"
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_object.h"
#include "component/api/vek_interfaces.h"

namespace kvtest {

// The browser component's side of a channel: records every message the
// program delivers, in order, from any thread. After close() any further
// delivery counts as a call through a dangling link.
class FakePageMessenger : public I_Messenger {
public:
    struct Message {
        std::string message;
        std::string payload;
        // Whether the delivering thread held BridgeLock at delivery, so a test can check which
        // side of that lock messages leave on.
        bool bridgeLockHeld;
    };

    // A null message or payload is stored as "<null>". The return is always null, so no reply
    // reaches the caller.
    char* sendMessage(const char* message, const char* payload, I_Messenger*) override {
        std::lock_guard<std::mutex> lock(mutex_);  // like the component's reply lock
        // A closed messenger still records the message but also counts it as a call after close.
        if (closed_)
            ++callsAfterClose_;
        received_.push_back({message != nullptr ? message : "<null>",
                             payload != nullptr ? payload : "<null>",
                             BridgeLock::instance().heldByCurrentThread()});
        return nullptr;
    }
    void notify() override {}

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    std::vector<Message> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Takes a locked copy through received(), then keeps only the message names, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> names;
        for (const auto& m : received())
            names.push_back(m.message);
        return names;
    }
    int callsAfterClose() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return callsAfterClose_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> received_;
    bool closed_ = false;
    int callsAfterClose_ = 0;
};

// The player as the UI method calls see it. Each connection counts itself
// in `open` until it is released, so a test can see that every path let go
// of its player.
struct FakePlayerState {
    bool connected = true;
    bool playing = false;
    bool operationsSucceed = true;
    bool currentTrackReadable = true;
    juce::String currentFile;
    std::vector<std::string> calls;
    // Each FakePlayer constructor raises this and its destructor lowers it; zero after a test
    // means every player was released.
    int open = 0;
};

class FakePlayer : public I_BridgePlayer {
public:
    explicit FakePlayer(FakePlayerState& state) : state_(state) { ++state_.open; }
    ~FakePlayer() override { --state_.open; }

    // The comma operator records the call first and then returns the state's value.
    bool isPlaying() override { return record("isPlaying"), state_.playing; }
    bool Play() override { return record("Play"), state_.operationsSucceed; }
    bool PlayFile(const juce::String& path) override {
        return record("PlayFile " + path.toStdString()), state_.operationsSucceed;
    }
    bool Pause() override { return record("Pause"), state_.operationsSucceed; }
    bool Stop() override { return record("Stop"), state_.operationsSucceed; }
    bool GetCurrentMediaInfo(juce::StringPairArray& record) override {
        // this-> is needed because the parameter named record hides the member function.
        this->record("GetCurrentMediaInfo");
        // An unreadable track fails without touching the record.
        if (!state_.currentTrackReadable)
            return false;
        record.set("Filename", state_.currentFile);
        return true;
    }

private:
    void record(const std::string& call) { state_.calls.push_back(call); }
    FakePlayerState& state_;
};

// The application as the bridge sees it. Registers itself for its lifetime.
class RecordingServices : public I_BridgeServices {
public:
    struct MethodCall {
        std::string name, id, value;
    };

    // Registered for the object's lifetime; the destructor resets the registration to null.
    RecordingServices() { setBridgeServices(this); }
    ~RecordingServices() override { setBridgeServices(nullptr); }

    void notifyApplication(int code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            codes_.push_back(code);
            // Counts the codes raised while the raising thread held BridgeLock.
            if (BridgeLock::instance().heldByCurrentThread())
                ++codesRaisedUnderLock_;
        }
        // Called after mutex_ is released, so the callback can read codes() or other records
        // without blocking on its own thread.
        if (onNotify)
            onNotify(code);
    }
    bool takesPageEvent(int code) override { return !takes || takes(code); }
    void handleMethodCall(const juce::String& name, const juce::String& id,
                          const JSONObject& value) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            methodCalls_.push_back(
                {name.toStdString(), id.toStdString(), value.toString().toStdString()});
        }
        // Forwarded outside mutex_, because the forwarded call may answer through
        // sendMethodResponse, which takes mutex_ again.
        if (runMethodCalls)
            KivoroXpcomMethodCall::handleMethodCall(name, id, value);
    }
    bool getBoolPreference(const juce::String& key) override {
        // Map operator[] inserts a missing key with false, so unset preferences read as false.
        return boolPreferences[key.toStdString()];
    }
    juce::String getStringPreference(const juce::String& key) override {
        // A missing key reads as an empty string and is added to the map on first read.
        return juce::String::fromUTF8(stringPreferences[key.toStdString()].c_str());
    }
    void setPreferencesFromPage(const JSONObject& preferences) override {
        pagePreferences.push_back(preferences.toString().toStdString());
    }
    juce::String getUserSetting(const juce::String& key) override {
        return juce::String::fromUTF8(userSettings[key.toStdString()].c_str());
    }
    juce::String getVersionLabel() override { return versionLabel; }
    juce::String getBuildStamp() override { return buildStamp; }
    juce::File getUserAppDataFolder() override { return appDataFolder; }
    bool isMiniPlayerMode() override { return miniPlayerMode; }
    std::unique_ptr<I_BridgePlayer> connectPlayer() override {
        // A disconnected state yields no player. Otherwise each call makes a new FakePlayer that
        // shares the one state and raises open.
        if (!player.connected)
            return nullptr;
        return std::make_unique<FakePlayer>(player);
    }
    void startLibraryImport() override { ++libraryImports; }
    void sendMethodResponse(const JSONObject& result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        responses_.push_back(result.toString().toStdString());
    }
    void setMiniPlayerMode() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored among the responses as a marker string, so its order relative to method responses
        // is visible.
        responses_.push_back("miniPlayerMode true");
    }

    std::vector<int> codes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    int codesRaisedUnderLock() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codesRaisedUnderLock_;
    }
    std::vector<MethodCall> methodCalls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return methodCalls_;
    }
    std::vector<std::string> responses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return responses_;
    }
    void clearRecords() {
        // Clears only the mutex-guarded records; pagePreferences, libraryImports and the player's
        // calls are kept.
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
        methodCalls_.clear();
        responses_.clear();
    }

    // Called after each code is recorded, on the raising thread.
    std::function<void(int)> onNotify;
    // Who takes peek events off; null: every code has a taker.
    std::function<bool(int)> takes;
    // Pass method calls on to KivoroXpcomMethodCall, as the application does.
    bool runMethodCalls = false;

    std::map<std::string, bool> boolPreferences;
    std::map<std::string, std::string> stringPreferences;
    std::map<std::string, std::string> userSettings;
    std::vector<std::string> pagePreferences;
    juce::String versionLabel = "1.0.0.1";
    juce::String buildStamp = "Mon Sep 22 15:55:49 PDT 2008";
    juce::File appDataFolder;
    bool miniPlayerMode = false;
    FakePlayerState player;
    int libraryImports = 0;

private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
    int codesRaisedUnderLock_ = 0;
    std::vector<MethodCall> methodCalls_;
    std::vector<std::string> responses_;
};

}  // namespace kvtest
