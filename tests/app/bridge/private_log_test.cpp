// A page text that carries "\"password\":" never reaches the log, on any
// path through the program's side of the bridge.
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_parser.h"
#include "tests/app/bridge/page_bridge_fixture.h"

namespace kvtest {
namespace {

// Runs a method call whose value is the JSON object text.
void callMethod(const char* name, const char* value) {
    JSONObject parsed, object;
    EXPECT_EQ(JSONParser::parse(juce::String::fromUTF8(value), parsed), 0) << value;
    EXPECT_TRUE(parsed.getObject(JSONParser::RESULT, object)) << value;
    KivoroXpcomMethodCall::handleMethodCall(name, "1", object);
}

constexpr const char* kSecretPayload = R"({"serialNumber": "ABC", "password": "hunter2"})";

TEST_F(PageBridgeTest, PasswordsNeverReachTheLog) {
    log_.showDebugLines();
    services_.runMethodCalls = true;

    // Page to program: the channel and the endpoint log what arrives.
    channel_->sendMessage("onSetPreferences", kSecretPayload, nullptr);
    channel_->sendMessage("initialize", R"({id:"password":hunter2})", nullptr);
    juce::String message, payload, channel;
    while (bridge_.popMessage(message, payload, channel)) {
    }
    // Program to page, linked and not linked.
    bridge_.sendMessage("preferences", kSecretPayload);
    CKivoroXpcom unlinked("NobodyHome", CKivoroXpcom::Ticking::byCaller);
    unlinked.sendMessage("preferences", kSecretPayload);
    // Error lines that show payloads.
    push("onNavigate", kSecretPayload);
    push("methodCall", R"({"id": "1", "password": "hunter2")");
    push("methodCall", R"({"id": "{\"password\": \"hunter2\"}", "name": "{\"password\": 1}"})");
    for (int i = 0; i < 3; ++i)
        bridge_.tick();
    KivoroXpcomMethodCall::handleMethodCall("x", R"("password": hunter2)", JSONObject());
    // Page data names end up in paths, and a name may carry the password.
    services_.appDataFolder =
        juce::File(juce::String::fromUTF8(log_.home().path().c_str())).getChildFile("appdata");
    services_.player.playing = true;
    services_.player.currentFile = R"(/m/"password":hunter2.mp3)";
    callMethod("loadData", R"({"name": "x\"password\":hunter2"})");
    callMethod("playAudio", R"({"tracks": [{"trackId": "/m/\"password\":hunter2.mp3"}]})");

    const std::string text = log_.text();
    EXPECT_EQ(text.find("\"password\":"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // The lines are there, with the stand-in words.
    EXPECT_TRUE(log_.contains("Channel::sendMessage: Message: onSetPreferences: private message"));
    EXPECT_TRUE(log_.contains("MozzXpcom::fromMozilla: msg: 'onSetPreferences', payload: private message"));
    EXPECT_TRUE(log_.contains("MozzXpcom::SendToMozilla: 'preferences', 'private message'"));
    EXPECT_TRUE(log_.contains("MozzXpcom::toMozilla: Sending to XPCOM: 'preferences', 'private message'"));
    EXPECT_TRUE(log_.contains("MozzXpcom::toMozilla: Trying to send to XPCOM: 'preferences', 'private message'"));
    EXPECT_TRUE(log_.contains("invalid onNavigate payload: private message"));
    EXPECT_TRUE(log_.contains("error in methodCall JSON payload: private message"));
    EXPECT_TRUE(log_.contains("received an unknown UI method call: 'private message', private message"));
    EXPECT_TRUE(log_.contains("error reading value of private message from private message"));
    EXPECT_TRUE(log_.contains("_playAudio: track private message already playing."));
    // The page still got its message whole.
    ASSERT_FALSE(page_.received().empty());
    EXPECT_EQ(page_.received()[0].payload, kSecretPayload);
}

}  // namespace
}  // namespace kvtest
