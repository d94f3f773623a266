/*
 * Implements the main page. createBrowser builds a CAxHostWin with a page bridge and navigates it
 * to the start address, and navigate passes later addresses on to the host. Audio events, JSON and
 * text go to the page through the page services. makeAudioPlayedJson builds the payload of the
 * "audioPlayed" message from a track record. The destructor drops the bridge first, then destroys
 * the control and catches any exception from it.
 */
#include "app/browser/page_browser.h"

#include "app/json/json_object.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace kvbrowser {

CKivoroPageBrowser::CKivoroPageBrowser(const std::string& startAddress,
                                       ole::IControlFactory& controls, I_PageServices& services)
    : startAddress_(startAddress), controls_(controls), services_(services) {
    setName("Main");
}

CKivoroPageBrowser::~CKivoroPageBrowser() {
    bridge_.reset();
    if (host_) {
        // A destructor must not throw. If destroyControl throws, the reset is skipped, and the
        // unique_ptr member frees the host afterwards.
        try {
            host_->destroyControl();
            host_.reset();
        } catch (...) {
            utl::syslog(utl::kLogErr, "%s: caught exception from DestroyBrowser().",
                        "CKivoroPageBrowser::~CKivoroPageBrowser");
        }
    }
}

void CKivoroPageBrowser::createBrowser() {
    // A second call while a host exists does nothing, so the bridge is made once per host.
    if (host_) return;
    auto host = std::make_unique<CAxHostWin>(controls_, services_);
    bridge_ = services_.createPageBridge(bridgeName_);
    // The host covers the page except for its bottom two pixels; resized and getBrowserSize use
    // the same geometry.
    host->setBounds(0, 0, getWidth(), getHeight() - 2);
    addChildComponent(*host);
    try {
        // CAxHostWin's createControl returns true or throws, so this branch only matters for other
        // results.
        if (!host->createControl(bridgeName_)) {
            removeChildComponent(host.get());
            return;
        }
    } catch (...) {
        // No half-made host stays behind.
        removeChildComponent(host.get());
        // The local unique_ptr frees the host as the exception leaves. axHost_ and host_ stay
        // unset, so a later createBrowser can try again.
        throw;
    }
    axHost_ = host.get();
    host_ = std::move(host);
    host_->setVisible(true);
    // The host's result is ignored, and currentAddress_ is set either way.
    host_->navigate(startAddress_);
    currentAddress_ = startAddress_;
}

bool CKivoroPageBrowser::navigate(const std::string& address) {
    if (!host_) return false;
    // An empty address means the start address; when both are empty, nothing happens and false is
    // returned.
    const std::string& target = address.empty() ? startAddress_ : address;
    if (target.empty()) return false;
    currentAddress_ = target;
    // Returns the host's answer, which from CAxHostWin is always false.
    return host_->navigate(target);
}

void CKivoroPageBrowser::sendAudioPlayed(const std::string&, const TrackRecord&) {
    // The payload is built from getCurrentTrack(), not from the arguments passed in.
    services_.sendJSONMessage("audioPlayed", makeAudioPlayedJson(services_.getCurrentTrack()));
}

void CKivoroPageBrowser::sendAudioPaused(const std::string&) {
    services_.sendEvent("audioPaused");
}

void CKivoroPageBrowser::sendJSON(const std::string& message, const JSONValue& value) {
    services_.sendJSONMessage(message, value.toString().toStdString());
}

void CKivoroPageBrowser::sendText(const std::string& message, const std::string& text) {
    services_.sendMessage(message, text);
}

bool CKivoroPageBrowser::getBrowserSize(int& width, int& height) const {
    width = getWidth();
    // Two less than the page height, to match the host's bounds.
    height = getHeight() - 2;
    return true;
}

bool CKivoroPageBrowser::getPageName(std::string& name) {
    if (pageName_.empty()) return false;
    name = pageName_;
    return true;
}

void CKivoroPageBrowser::resized() {
    if (host_) host_->setBounds(0, 0, getWidth(), getHeight() - 2);
}

void CKivoroPageBrowser::notify() {
    services_.bringMainWindowToFront();
}

std::string makeAudioPlayedJson(const TrackRecord& track) {
    // A missing key gives an empty string, so all seven fields are always present in the payload.
    auto value = [&track](const char* key) {
        // A field that is not UTF-8 is left out (logged); the others still go.
        auto found = track.find(key);
        return found != track.end() ? utl::juceStringOrEmpty(found->second, "makeAudioPlayedJson")
                                    : juce::String();
    };
    JSONObject fields;
    fields.putString("artist", value("TrackArtist"));
    fields.putString("album", value("AlbumTitle"));
    fields.putString("trackTitle", value("TrackTitle"));
    fields.putString("genre", value("Genre_2"));
    fields.putString("year", value("Year"));
    fields.putString("trackNumber", value("TrackNumber"));
    fields.putString("trackId", value("Filename"));
    JSONObject payload;
    // The result has the shape {"track":{"artist":…,"album":…,…}}.
    payload.putObject("track", fields);
    return payload.toString().toStdString();
}

}  // namespace kvbrowser
