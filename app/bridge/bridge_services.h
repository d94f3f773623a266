#pragma once
// What the page bridge and the UI method calls need from the application.
//
// The application object implements I_BridgeServices and registers itself
// with setBridgeServices at start-up (and clears it at shutdown); tests
// register a recording fake. Without a registered implementation the bridge
// still queues and delivers page messages, but raises no codes and runs no
// method calls (each such drop is logged).
//
// Threads: notifyApplication and handleMethodCall are called on the main
// thread by the bridge's tick, never under the bridge lock. The other
// operations are called on the thread of whoever needs them (the main
// thread for method calls, the album-art controller's thread for
// sendMethodResponse of a pending call) and must be safe there.
#include <memory>

#include <juce_core/juce_core.h>

class JSONObject;

// The connected media player, as far as the UI method calls use it. The
// application hands out a fresh connection for each use; destroying it
// releases the player (on the thread that asked for it).
class I_BridgePlayer {
public:
    virtual ~I_BridgePlayer() = default;
    virtual bool isPlaying() = 0;
    // Resumes playback.
    virtual bool Play() = 0;
    virtual bool PlayFile(const juce::String& path) = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    // Reads the current track into `record`; false when there is none.
    virtual bool GetCurrentMediaInfo(juce::StringPairArray& record) = 0;
};

class I_BridgeServices {
public:
    virtual ~I_BridgeServices() = default;

    // The notification entry: hands the code to the main window and from
    // there to the controllers, synchronously on the calling thread.
    virtual void notifyApplication(int code) = 0;
    // Whether some handler takes the page event of this code off the queue
    // (a peek event). One that nobody takes is dropped at once, so that the
    // messages behind it do not wait for it.
    virtual bool takesPageEvent(int code) {
        (void)code;
        return true;
    }
    // The method-call entry: passes the page's call on to
    // KivoroXpcomMethodCall::handleMethodCall.
    virtual void handleMethodCall(const juce::String& name, const juce::String& id,
                                  const JSONObject& value) = 0;

    // Preferences; false / empty text when missing.
    virtual bool getBoolPreference(const juce::String& key) = 0;
    virtual juce::String getStringPreference(const juce::String& key) = 0;
    // Stores each member of the page's object as a preference.
    virtual void setPreferencesFromPage(const JSONObject& preferences) = 0;
    // A value of the user settings ("ForceVersion", "ForceBuildDate");
    // empty when missing or when there are no user settings.
    virtual juce::String getUserSetting(const juce::String& key) = 0;

    // The program's version label and its build stamp.
    virtual juce::String getVersionLabel() = 0;
    virtual juce::String getBuildStamp() = 0;
    // The user's application-data folder; the page data lives in
    // "KivoroWorks/uiData" inside it.
    virtual juce::File getUserAppDataFolder() = 0;

    // The player shows its mini player.
    virtual bool isMiniPlayerMode() = 0;
    // The connected-player service: a new connection to the player, or
    // null when none is connected. (Named apart from the application's own
    // GetConnectedPlayer, which returns the player object itself.)
    virtual std::unique_ptr<I_BridgePlayer> connectPlayer() = 0;
    // Creates the library importer on first use and starts (or re-announces)
    // the import.
    virtual void startLibraryImport() = 0;

    // Through the main window: "methodResponse" with the object, and
    // "miniPlayerMode" "true". Nothing is sent without a main window.
    virtual void sendMethodResponse(const JSONObject& result) = 0;
    virtual void setMiniPlayerMode() = 0;
};

// The registered implementation, or null. Not owned.
void setBridgeServices(I_BridgeServices* services);
I_BridgeServices* getBridgeServices();
