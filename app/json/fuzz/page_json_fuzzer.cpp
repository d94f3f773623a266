// libFuzzer target for the page's JSON: every input is a page text, parsed,
// walked through every member as the method calls read them and written
// back, and read as a track list by the payload factory, whose records are then
// built into the payloads that go back to the page. A crash, a hang or a
// sanitizer report is a finding; a text that is refused is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/json/json_array.h"
#include "app/json/json_parser.h"
#include "app/json/json_string.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace {

std::size_t g_sum = 0;

void touch(const juce::String& text) {
    g_sum += static_cast<std::size_t>(text.hashCode());
}

void walkArray(const JSONArray& array);

void walkObject(const JSONObject& object) {
    juce::StringArray keys;
    object.getKeys(keys);
    for (const juce::String& key : keys) {
        touch(key);
        touch(object.getString(key));
        std::string bytes;
        if (object.getUTF8(key, bytes)) g_sum += bytes.size();
        JSONObject inner;
        JSONArray items;
        if (object.getObject(key, inner)) walkObject(inner);
        if (object.getObject(key, items)) walkArray(items);
    }
    touch(object.toString());
}

void walkArray(const JSONArray& array) {
    for (int i = 0; i < array.size(); ++i) {
        JSONObject inner;
        JSONArray items;
        JSONString text;
        if (array.getObject(i, inner)) walkObject(inner);
        if (array.getObject(i, items)) walkArray(items);
        if (array.getObject(i, text)) touch(text.toString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // refusals are expected: only emergencies are logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Page texts reach the program as strings; bytes that are not text never
    // get this far.
    juce::String text;
    if (!utl::juceStringFromUtf8(reinterpret_cast<const char*>(data), size, &text)) return 0;

    JSONObject out;
    if (JSONParser::parse(text, out) == 0) walkObject(out);

    TrackRecordList records;
    KivoroXpcomPayloadFactory::parseJSONTracksList(text, records);
    JSONObject payload;
    KivoroXpcomPayloadFactory::tracksToJSON(records, payload);
    KivoroXpcomPayloadFactory::makeProcessingPayload(records, payload);
    KivoroXpcomPayloadFactory::makeCleanUndoPayload(records, payload);
    if (!records.empty()) {
        KivoroXpcomPayloadFactory::makeTrackPayload(records.front(), "album", "", payload);
        KivoroXpcomPayloadFactory::trackInfoToJSON(records.front(), payload);
    }
    touch(payload.toString());
    return 0;
}
