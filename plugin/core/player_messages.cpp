#include "plugin/core/player_messages.h"

#include <juce_core/juce_core.h>

#include <cstdint>

#include "utl/text/utf16.h"

namespace ikivoro {
namespace {

juce::XmlElement message(const char* event) {
    juce::XmlElement root("KivoroIPC");
    root.setAttribute("event", event);
    return root;
}

void addText(juce::XmlElement& root, const char* tag, const std::string& text) {
    root.createNewChildElement(tag)->addTextElement(juce::String::fromUTF8(text.c_str()));
}

// The whole document with its UTF-8 header and no DTD, over several lines.
std::string document(const juce::XmlElement& root) {
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    return root.toString(format).toStdString();
}

}  // namespace

std::string playerHelloXml() {
    juce::XmlElement root = message("PlayerHello");
    addText(root, "Player", "iTunes");
    return document(root);
}

std::string playerGoodbyeXml() {
    juce::XmlElement root = message("PlayerGoodbye");
    addText(root, "Player", "iTunes");
    return document(root);
}

std::string playerMovedXml(const PlayerRect& r, bool maximized) {
    juce::XmlElement root = message("PlayerMoved");
    if (maximized) root.setAttribute("maximized", "1");
    addText(root, "PlayerRect",
            juce::String::formatted("%i,%i,%i,%i", r.x, r.y, r.width, r.height).toStdString());
    return document(root);
}

std::string playStartedXml(const PlayedTrack& t) {
    juce::XmlElement root = message("PlayStarted");
    addText(root, "TrackTitle", t.name);
    addText(root, "TrackArtist", t.artist);
    addText(root, "AlbumTitle", t.album);
    addText(root, "Genre_2", t.genre);
    addText(root, "Filename", t.fileName);
    return document(root);
}

std::string playStoppedXml() {
    return document(message("PlayStopped"));
}

std::string toPipeBody(const std::string& utf8Text) {
    std::string body;
    auto putUnit = [&body](char16_t unit) {
        body.push_back(static_cast<char>(unit & 0xFF));
        body.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    for (char16_t unit : utl::utf8_to_utf16(utf8Text)) putUnit(unit);
    putUnit(0);
    return body;
}

}  // namespace ikivoro
