#include "plugin/core/player_messages.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"
#include "utl/text/utf16.h"
#include "utl/text/utf8.h"

namespace ikivoro {
namespace {

// Characters an XML 1.0 document can hold, as text or as a reference; the
// main program's reader refuses a message with any other.
bool xmlCanCarry(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xD800) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The track text as a string, or empty (logged) when it cannot go into a
// message whole.
juce::String messageText(const char* tag, const std::string& text) {
    juce::String value;
    bool ok = utl::juceStringFromUtf8(text, &value);
    for (auto p = value.getCharPointer(); ok && !p.isEmpty();)
        ok = xmlCanCarry(static_cast<char32_t>(p.getAndAdvance()));
    if (ok) return value;
    utl::syslog(utl::kLogErr, "%s: dropped the %s of %zu bytes: not text a message can carry",
                "ikivoro::playStartedXml", tag, text.size());
    return {};
}

juce::XmlElement message(const char* event) {
    juce::XmlElement root("KivoroIPC");
    root.setAttribute("event", event);
    return root;
}

void addText(juce::XmlElement& root, const char* tag, const std::string& text) {
    root.createNewChildElement(tag)->addTextElement(messageText(tag, text));
}

// The whole document with its UTF-8 header and no DTD, over several lines.
std::string document(const juce::XmlElement& root) {
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    return root.toString(format).toStdString();
}

}  // namespace

std::string trackTextFromUtf16(const char16_t* units, std::size_t count, const char* field) {
    // Checked whole first: the converter would put U+FFFD in place of a lone
    // surrogate, and a value the player did not give is worse than none.
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (!xmlCanCarry(c)) {  // also a surrogate without its partner
            utl::syslog(utl::kLogErr,
                        "%s: dropped the track's %s: unit %zu of %zu is not text (U+%04X)",
                        "ikivoro::trackTextFromUtf16", field, i, count, static_cast<unsigned>(c));
            return {};
        }
    }
    return utl::utf16_to_utf8(std::u16string_view(units, count));
}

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
    // Checked first: the converter would put U+FFFD in place of broken bytes.
    if (!utl::isStrictUtf8(utf8Text)) {
        utl::syslog(utl::kLogErr, "%s: refused a message of %zu bytes that is not valid UTF-8",
                    "ikivoro::toPipeBody", utf8Text.size());
        return {};
    }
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
