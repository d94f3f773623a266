#pragma once
// KivoroXpcomMethodCall: the named methods that page script calls with
// "methodCall" {"id", "name", "value"} and that answer with
// "methodResponse" {"name", "id", "value"?, "error"?}.
//
// Static functions; what they need of the application comes through
// I_BridgeServices (bridge_services.h). A call with an empty id runs but is
// not answered.
//
// Threads: handleMethodCall runs on the main thread (from the bridge's tick).
// sendAlbumsMissingCoverArtResponse runs on the album-art controller's
// thread. The one pending "getAlbumsMissingCoverArt" call is the only
// shared state; a lock guards it (taken before the bridge lock when the
// answer is sent, never inside it).
//
// Page data: each named value is one file in "KivoroWorks/uiData" of the
// user's application-data folder. Names become file names, so a name with
// "/", "\\", "..", a NUL or a leading "." is refused.
#include <string>

#include <juce_core/juce_core.h>

class JSONObject;
class JSONValue;

class KivoroXpcomMethodCall {
public:
    // Runs one call and sends its answer.
    static void handleMethodCall(const juce::String& name, const juce::String& id,
                                 const JSONObject& value);
    // Answers the pending "getAlbumsMissingCoverArt" call with `value` (any
    // JSON value wrapper); refused (logged) when none is pending.
    static void sendAlbumsMissingCoverArtResponse(const JSONValue& value);

    // The preferences object, also sent as "preferences" by the
    // preferences controller.
    static void _getPreferences(JSONObject& out);
    static void _getVersion(JSONObject& out);

    static bool _playAudio(const juce::String& fileName);
    static bool _stopAudio();
    static bool _pauseAudio();
    static bool _isAudioPlaying();

    // Data names as the page sent them (UTF-8, NULs kept) so that a name
    // that is no safe file name can be refused whole.
    static bool _storeData(const std::string& name, const juce::String& text);
    static bool _loadData(const std::string& name, juce::String& text);
    static bool _clearData(const std::string& name);
    // The page data folder, created when missing (a failure is logged and
    // tried again on the next use).
    static juce::File _getDataStoreDir();

    // result["error"] = {"name": errorName, "message": message}.
    static void _setError(JSONObject& result, const juce::String& errorName,
                          const juce::String& message);

    // A data name that is safe to use as a file name in the data folder.
    static bool isSafeDataName(const std::string& name);
};
