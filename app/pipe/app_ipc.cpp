/*
 * Turns each message from the player's pipe into one call on the event handler, chosen by the
 * event name, with the fields read from child elements. A missing child reads as empty text, and
 * an unknown event is dropped without a log.
 */
#include "app/pipe/app_ipc.h"

#include <juce_core/juce_core.h>

#include <utility>

#include "app/pipe/message_text.h"
#include "utl/log/syslog.h"

namespace {

// The text of the first child with this tag, empty when there is none.
std::string childText(const juce::XmlElement& message, const char* tag) {
    const juce::XmlElement* child = message.getChildByName(tag);
    return child ? child->getAllSubText().toStdString() : std::string();
}

}  // namespace

CKivoroAppIPC::CKivoroAppIPC(kvapp::PipeEventHandler& handler, kvapp::MainThreadPost post)
    : CKivoroIPCConnection(std::move(post)), handler_(handler) {}

void CKivoroAppIPC::handleIPCMessage(const std::string& event, const juce::XmlElement& message) {
    // Read for every event, though only hello and goodbye use it; without a Player child the name
    // is empty.
    const std::string player = childText(message, "Player");
    if (event == "PlayerHello") {
        handler_.handlePlayerHello(player);
    } else if (event == "PlayerGoodbye") {
        handler_.handlePlayerGoodbye(player);
    } else if (event == "PlayerMoved") {
        const std::string rectText = childText(message, "PlayerRect");
        // An empty or missing PlayerRect stops the move here, so the handler never gets a
        // rectangle parsed from no text.
        if (rectText.empty()) {
            utl::syslog(utl::kLogErr, "%s: received empty position data from iKivoro.",
                        "CKivoroAppIPC::handleIPCMessage");
            return;
        }
        const kvapp::PlayerRect r = kvapp::parsePlayerRect(rectText);
        const bool maximized =
            kvapp::parseMaximized(message.getStringAttribute("maximized").toStdString());
        handler_.handlePlayerMoved(r.x, r.y, r.width, r.height, maximized);
    } else if (event == "PlayStarted") {
        kvapp::TrackRecord track;
        // Each of the seven keys gets an entry, empty when its element is absent, so the handler
        // always sees all seven keys.
        for (const char* key : {"AlbumTitle", "TrackTitle", "TrackArtist", "Filename", "Genre_2",
                                "Year", "TrackNumber"})
            track[key] = childText(message, key);
        handler_.handlePlayStarted(track);
    } else if (event == "PlayStopped") {
        handler_.handlePlayStopped();
    }
}
