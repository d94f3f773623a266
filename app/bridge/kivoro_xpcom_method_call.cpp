/*
 * Runs the page's named method calls and builds each answer as a JSON object that starts with the
 * call's "name" and "id" and gets a "value" or an "error". handleMethodCall picks a branch by
 * name. The audio branches open a short-lived player connection through connectPlayer. The data
 * branches share runDataMethod, which calls the file-backed store, load and clear methods. Most
 * calls are answered before handleMethodCall returns; "getAlbumsMissingCoverArt" is parked as the
 * pending call and answered later by sendAlbumsMissingCoverArtResponse on another thread, with the
 * pending call's mutex as the only state the two share.
 */
#include "app/bridge/kivoro_xpcom_method_call.h"

#include <memory>
#include <mutex>

#include "app/bridge/bridge_services.h"
#include "app/bridge/page_version.h"
#include "app/json/json_array.h"
#include "app/json/json_keys.h"
#include "app/json/json_object.h"
#include "app/json/page_text.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace {

// The pending "getAlbumsMissingCoverArt" call: "name" and "id" until it is
// answered, and the last answer's "value".
struct PendingCoverArtCall {
    std::mutex lock;
    JSONObject call;  // lock
};

PendingCoverArtCall& pendingCoverArtCall() {
    static auto* pending = new PendingCoverArtCall;  // lives until the process ends
    return *pending;
}

// One data method ("storeData", "loadData", "clearData"): reads the data
// name, runs, and fills the answer: "id", then "name" = the data name, then
// "value" on success; the method's error otherwise.
using DataMethod = bool (*)(const std::string& name, const JSONObject& value, juce::String& answer);

// The name is read from the call's "value" as raw UTF-8 and handed to the data method unconverted;
// only the answer and the error text use the converted form. On failure the result gets just the
// error, with the name appended to errorText, e.g. "error loading data for name: notes".
void runDataMethod(const JSONObject& value, JSONObject& result, const char* errorName,
                   const char* errorText, DataMethod run) {
    std::string dataName;
    value.getUTF8(JSONKeys::kName, dataName);
    // A missing or empty name never reaches the data method; the page gets "emptyName" instead.
    if (dataName.empty()) {
        KivoroXpcomMethodCall::_setError(result, "emptyName", "missing data name");
        return;
    }
    // A name that is not text shows as empty; the data method refuses it.
    const juce::String shownName = utl::juceStringOrEmpty(dataName, "runDataMethod");
    juce::String answer;
    if (!run(dataName, value, answer)) {
        KivoroXpcomMethodCall::_setError(result, errorName, errorText + shownName);
        return;
    }
    result.putString(JSONKeys::kName, shownName);
    result.putString(JSONKeys::kValue, answer);
}

bool runStore(const std::string& name, const JSONObject& value, juce::String& answer) {
    // Set before the store runs, but runDataMethod ignores the answer on failure, so kOK reaches
    // the page only when the store succeeded.
    answer = JSONKeys::kOK;
    return KivoroXpcomMethodCall::_storeData(name, value.getString(JSONKeys::kValue));
}

// The loaded text is itself the answer and becomes the result's "value".
bool runLoad(const std::string& name, const JSONObject&, juce::String& answer) {
    return KivoroXpcomMethodCall::_loadData(name, answer);
}

bool runClear(const std::string& name, const JSONObject&, juce::String& answer) {
    answer = JSONKeys::kOK;
    return KivoroXpcomMethodCall::_clearData(name);
}

// The file name the page asks "playAudio" to play: "trackId" of the first
// element of "tracks"; empty when there is none.
juce::String firstTrackId(const JSONObject& value) {
    // No "tracks" array, or an empty one, gives an empty name, and _playAudio then calls Play
    // without a file.
    JSONArray tracks;
    JSONObject first;
    if (!value.getObject(JSONKeys::kTracks, tracks) || !tracks.getObject(0, first))
        return {};
    return first.getString(JSONKeys::kTrackId);
}

// now: answered at the end of handleMethodCall; later: answered by
// sendAlbumsMissingCoverArtResponse; never: an unknown method, logged and left unanswered.
enum class Answer { now, later, never };

// A fresh connection to the player, or null without an application or a
// connected player. The connection is released when it goes out of scope,
// on every path of its user.
std::unique_ptr<I_BridgePlayer> connectPlayer() {
    I_BridgeServices* services = getBridgeServices();
    return services != nullptr ? services->connectPlayer() : nullptr;
}

}  // namespace

void KivoroXpcomMethodCall::handleMethodCall(const juce::String& name, const juce::String& id,
                                             const JSONObject& value) {
    I_BridgeServices* services = getBridgeServices();
    JSONObject result;
    result.putString(JSONKeys::kName, name);
    result.putString(JSONKeys::kId, id);

    Answer answer = Answer::now;
    if (name == "getVersion") {
        JSONObject version;
        _getVersion(version);
        result.putObject(JSONKeys::kValue, version);
    } else if (name == "getPreferences") {
        JSONObject preferences;
        _getPreferences(preferences);
        result.putObject(JSONKeys::kValue, preferences);
    } else if (name == "setPreferences") {
        // Without services the preferences are dropped, and no answer is sent either, because the
        // check at the end also needs services.
        if (services != nullptr)
            services->setPreferencesFromPage(value);
    } else if (name == "playAudio") {
        // Example: value {"tracks":[{"trackId":"a.mp3"}]} plays "a.mp3"; if that file is already
        // playing, _playAudio returns false and the page gets "playAudioFailed".
        if (!_playAudio(firstTrackId(value)))
            _setError(result, "playAudioFailed", "_playAudio() failed");
    } else if (name == "stopAudio") {
        if (!_stopAudio())
            _setError(result, "stopAudioFailed", "_stopAudio() failed");
    } else if (name == "pauseAudio") {
        if (!_pauseAudio())
            _setError(result, "pauseAudioFailed", "_pauseAudio() failed");
    } else if (name == "isAudioPlaying") {
        result.putBool(JSONKeys::kValue, _isAudioPlaying());
    } else if (name == "getAlbumsMissingCoverArt") {
        {
            PendingCoverArtCall& pending = pendingCoverArtCall();
            // Held only while the pending name and id are written, and released before the import
            // starts, so the import is never started under this lock.
            std::lock_guard<std::mutex> lock(pending.lock);
            pending.call.putString(JSONKeys::kName, name);
            pending.call.putString(JSONKeys::kId, id);
        }
        if (services != nullptr)
            services->startLibraryImport();
        // Nothing is sent now; the page's call stays open until the album-art answer arrives.
        answer = Answer::later;
    } else if (name == "storeData") {
        runDataMethod(value, result, "storeDataError", "error storing data for name: ", runStore);
    } else if (name == "loadData") {
        runDataMethod(value, result, "loadDataError", "error loading data for name: ", runLoad);
    } else if (name == "clearData") {
        runDataMethod(value, result, "clearDataError", "error clearing data for name: ",
                      runClear);
    } else {
        utl::syslog(utl::kLogErr, "%s: received an unknown UI method call: '%s', %s",
                    "KivoroXpcomMethodCall::handleMethodCall", pagetext::loggable(name),
                    pagetext::loggable(id));
        answer = Answer::never;
    }

    // Without services nothing is sent, even for methods that have already run.
    if (answer != Answer::now || services == nullptr)
        return;
    if (id.isNotEmpty())
        services->sendMethodResponse(result);
    // The mini-player switch comes after the version answer, so the page has its version before it
    // is told to change mode.
    if (name == "getVersion" && services->isMiniPlayerMode())
        services->setMiniPlayerMode();
}

void KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(const JSONValue& value) {
    static const char* const kWhere = "KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse";
    PendingCoverArtCall& pending = pendingCoverArtCall();
    std::lock_guard<std::mutex> lock(pending.lock);
    JSONObject& call = pending.call;
    // An empty name or id means no call is pending: either none was asked for or it was already
    // answered, since both are cleared below.
    if (call.getString(JSONKeys::kName).isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: called without method name.", kWhere);
        return;
    }
    if (call.getString(JSONKeys::kId).isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: called without method id.", kWhere);
        return;
    }
    // The lock stays held while the answer is sent, so a new call cannot replace the pending id
    // between sending and clearing.
    call.putObject(JSONKeys::kValue, value);
    // Without services the answer is dropped, yet the call is still cleared below, so it cannot be
    // answered later.
    if (I_BridgeServices* services = getBridgeServices())
        services->sendMethodResponse(call);
    // A second answer to the same call is refused.
    call.putString(JSONKeys::kName, "");
    call.putString(JSONKeys::kId, "");
}

void KivoroXpcomMethodCall::_getVersion(JSONObject& out) {
    juce::String version, buildDate;
    getPageVersion(version, buildDate);
    out.putString(JSONKeys::kFileVersion, version);
    out.putString(JSONKeys::kBuildDate, buildDate);
}

void KivoroXpcomMethodCall::_getPreferences(JSONObject& out) {
    I_BridgeServices* services = getBridgeServices();
    if (services == nullptr)
        return;
    juce::String defaultTab = services->getStringPreference(JSONKeys::kDefaultTab);
    if (defaultTab == "PipeCleanupTab")
        defaultTab = "PipeCleanUpTab";  // the page's spelling
    out.putString(JSONKeys::kDefaultTab, defaultTab);
    out.putString(JSONKeys::kLanguage, services->getStringPreference(JSONKeys::kLanguagePreference));
    // Each of these eight keys is copied under its own name as a boolean.
    for (const char* key :
         {JSONKeys::kNormalizeFeaturing, JSONKeys::kNormalizeAnd, JSONKeys::kNormalizeAlbumTitle,
          JSONKeys::kTagSinglesWithOriginalAlbumYear, JSONKeys::kAutoApplySureResults,
          JSONKeys::kContinuousAutoClean, JSONKeys::kEmailNotifications, JSONKeys::kHideTips})
        out.putBool(key, services->getBoolPreference(key));
}

bool KivoroXpcomMethodCall::_playAudio(const juce::String& fileName) {
    const std::unique_ptr<I_BridgePlayer> player = connectPlayer();
    if (player == nullptr)
        return false;
    if (fileName.isEmpty())
        return player->Play();
    // Only a playing player is asked what it plays; if that cannot be read, the call fails rather
    // than restarting playback.
    if (player->isPlaying()) {
        juce::StringPairArray current;
        if (!player->GetCurrentMediaInfo(current))
            return false;
        if (current["Filename"] == fileName) {
            utl::syslog(utl::kLogDebug, "%s: track %s already playing.",
                        "KivoroXpcomMethodCall::_playAudio", pagetext::loggable(fileName));
            // Asking for the track that is already playing is reported as a failure, so the page
            // gets "playAudioFailed" rather than a restart.
            return false;
        }
    }
    return player->PlayFile(fileName);
}

bool KivoroXpcomMethodCall::_stopAudio() {
    const std::unique_ptr<I_BridgePlayer> player = connectPlayer();
    // No player connection counts as a failure; the connection is released when the function
    // returns.
    return player != nullptr && player->Stop();
}

bool KivoroXpcomMethodCall::_pauseAudio() {
    const std::unique_ptr<I_BridgePlayer> player = connectPlayer();
    return player != nullptr && player->Pause();
}

bool KivoroXpcomMethodCall::_isAudioPlaying() {
    const std::unique_ptr<I_BridgePlayer> player = connectPlayer();
    // Also false when no player is connected, so the page cannot tell "not playing" from "no
    // player".
    return player != nullptr && player->isPlaying();
}

void KivoroXpcomMethodCall::_setError(JSONObject& result, const juce::String& errorName,
                                      const juce::String& message) {
    JSONObject error;
    error.putString(JSONKeys::kName, errorName);
    error.putString(JSONKeys::kMessage, message);
    result.putObject(JSONKeys::kError, error);
}
