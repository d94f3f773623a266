/*
 * Builds the track, analyzer and undo payloads sent to the page, and reads the page's track list
 * back into records. Each builder assembles local JSONObject and JSONArray wrappers from the
 * bottom up, then shares them into the caller's object with putObject. The locals can therefore go
 * out of scope while the caller's object keeps the values. The reader goes the other way:
 * JSONParser stores the parsed value under RESULT, and each level is taken with getObject, whose
 * kind check turns a wrong type into an early return.
 */
#include "app/json/kivoro_xpcom_payload_factory.h"

#include "app/json/json_array.h"
#include "app/json/json_keys.h"
#include "app/json/json_parser.h"
#include "app/json/page_text.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace {

void putError(const juce::String& errorName, JSONObject& out) {
    // An empty name means no error, so the "error" member is left out rather than written empty.
    if (errorName.isEmpty())
        return;
    JSONObject error;
    error.putString(JSONKeys::kName, errorName);
    out.putObject(JSONKeys::kError, error);
}

// The page's member names and the record keys they fill, in reading order.
struct PageKey {
    const char* page;
    const char* record;
};
// Only these three members of a page track are read; any other member of an element is ignored.
constexpr PageKey kTrackListKeys[] = {
    {JSONKeys::kTrackId, "TrackID"},
    {JSONKeys::kCoverArt, "AlbumArt"},
    {JSONKeys::kFileName, "Filename"},
};

}  // namespace

void KivoroXpcomPayloadFactory::makeTrackPayload(const TrackRecord& record,
                                                 const juce::String& albumId,
                                                 const juce::String& errorName, JSONObject& out) {
    JSONObject track;
    if (albumId.isNotEmpty())
        track.putString(JSONKeys::kAlbumId, albumId);
    // Here the track is known by its file, unlike the list payloads.
    track.putString(JSONKeys::kTrackId, record["Filename"]);
    track.putString(JSONKeys::kFileName, record["Filename"]);
    track.putString(JSONKeys::kTrackTitle, record["TrackTitle"]);
    track.putString(JSONKeys::kAlbum, record["AlbumTitle"]);
    track.putString(JSONKeys::kArtist, record["TrackArtist"]);
    track.putString(JSONKeys::kAlbumArtist, record["AlbumArtist"]);

    JSONArray tracks;
    // A single track still goes into a one-element array, so the page gets the same "tracks" list
    // shape as from the list builders.
    tracks.addObject(track);
    out.putObject(JSONKeys::kTracks, tracks);
    // putError runs last, so "error" comes after "tracks" in member order.
    putError(errorName, out);
}

void KivoroXpcomPayloadFactory::makeAnalyzerPayload(const AnalyzerCounts& counts,
                                                    JSONObject& out) {
    // Each counter goes through putInt, so it stays a JSON integer; for example, 1200 tracks gives
    // "numberOfTracksInCollection": 1200.
    out.putInt(JSONKeys::kNumberOfTracksInCollection, counts.numberOfTracksInCollection);
    out.putInt(JSONKeys::kNumberOfDirtyTracks, counts.numberOfDirtyTracks);
    out.putInt(JSONKeys::kNumberOfTracksAnalyzed, counts.numberOfTracksAnalyzed);
    out.putInt(JSONKeys::kMissingTrackName, counts.missingTrackName);
    out.putInt(JSONKeys::kMissingTrackArtist, counts.missingTrackArtist);
    out.putInt(JSONKeys::kMissingAlbumName, counts.missingAlbumName);
    out.putInt(JSONKeys::kMissingTrackNumber, counts.missingTrackNumber);
    out.putInt(JSONKeys::kMissingGenre, counts.missingGenre);
    out.putInt(JSONKeys::kMissingYear, counts.missingYear);
    out.putInt(JSONKeys::kMissingArtwork, counts.missingArtwork);
}

void KivoroXpcomPayloadFactory::makeTrackListPayload(const juce::StringArray& trackIds,
                                                     const juce::String& key,
                                                     const juce::String& errorName,
                                                     JSONObject& out) {
    // An empty trackIds list still produces a "tracks" member holding an empty array.
    JSONArray tracks;
    for (const auto& id : trackIds) {
        JSONObject track;
        track.putString(JSONKeys::kTrackId, id);
        tracks.addObject(track);
    }
    // With the key "undo", the list and the error are nested one level down, so out becomes
    // {"undo": {"tracks": [...], "error": {...}}}. With no key they go straight into out.
    if (key.isEmpty()) {
        out.putObject(JSONKeys::kTracks, tracks);
        putError(errorName, out);
        return;
    }
    JSONObject keyed;
    keyed.putObject(JSONKeys::kTracks, tracks);
    putError(errorName, keyed);
    out.putObject(key, keyed);
}

void KivoroXpcomPayloadFactory::makeUndoPayload(const juce::String& fileName,
                                                const juce::String& errorName, JSONObject& out) {
    // A StringArray built from one String has one element, so the result is {"undo": {"tracks":
    // [{"trackId": fileName}]}}.
    makeTrackListPayload(juce::StringArray(fileName), JSONKeys::kUndo, errorName, out);
}

void KivoroXpcomPayloadFactory::tracksToJSON(const TrackRecordList& records, JSONObject& out) {
    JSONArray tracks;
    for (const auto& record : records) {
        JSONObject track;
        // fileName and trackId are always written, as empty text when the record lacks the key;
        // only the title is optional.
        track.putString(JSONKeys::kFileName, record["Filename"]);
        track.putString(JSONKeys::kTrackId, record["TrackID"]);
        const juce::String title = record["TrackTitle"];
        if (title.isNotEmpty())
            track.putString(JSONKeys::kTrackTitle, title);
        tracks.addObject(track);
    }
    out.putObject(JSONKeys::kTracks, tracks);
}

void KivoroXpcomPayloadFactory::makeProcessingPayload(const TrackRecordList& records,
                                                      JSONObject& out) {
    JSONObject bin;
    // Both bin builders share tracksToJSON and differ only in the member name the bin is put
    // under.
    tracksToJSON(records, bin);
    out.putObject(JSONKeys::kProcessing, bin);
}

void KivoroXpcomPayloadFactory::makePendingPayload(const TrackRecordList& records,
                                                   JSONObject& out) {
    JSONObject bin;
    tracksToJSON(records, bin);
    out.putObject(JSONKeys::kPending, bin);
}

void KivoroXpcomPayloadFactory::trackInfoToJSON(const TrackRecord& record, JSONObject& out) {
    out.putString(JSONKeys::kArtist, record["TrackArtist"]);
    out.putString(JSONKeys::kAlbum, record["AlbumTitle"]);
    out.putString(JSONKeys::kTrackTitle, record["TrackTitle"]);
    out.putString(JSONKeys::kTrackNumber, record["TrackNumber"]);
    out.putString(JSONKeys::kFileName, record["Filename"]);
}

void KivoroXpcomPayloadFactory::makeCleanUndoPayload(const TrackRecordList& records,
                                                     JSONObject& out) {
    // Only whole pairs: reading past the end for an odd last record would
    // touch memory that is not there.
    const size_t pairs = records.size() / 2;
    // With 5 records, pairs is 2: records 0 to 3 are used, and record 4 is only logged.
    if (records.size() % 2 != 0)
        utl::syslog(utl::kLogWarning, "%s: odd record count %d; the last record has no pair",
                    "KivoroXpcomPayloadFactory::makeCleanUndoPayload",
                    static_cast<int>(records.size()));
    JSONArray tracks;
    for (size_t i = 0; i < pairs; ++i) {
        // Even indexes hold the values before the clean-up, and odd indexes hold the cleaned
        // values.
        const TrackRecord& before = records[2 * i];
        const TrackRecord& cleaned = records[2 * i + 1];
        JSONObject original;
        trackInfoToJSON(before, original);
        JSONObject clean;
        trackInfoToJSON(cleaned, clean);
        JSONObject track;
        // The entry takes its ID from the record before the clean-up; the cleaned record's TrackID
        // is never read.
        track.putString(JSONKeys::kTrackId, before["TrackID"]);
        track.putObject(JSONKeys::kOriginal, original);
        track.putObject(JSONKeys::kClean, clean);
        tracks.addObject(track);
    }
    JSONObject undo;
    undo.putObject(JSONKeys::kTracks, tracks);
    out.putObject(JSONKeys::kUndo, undo);
}

void KivoroXpcomPayloadFactory::parseJSONTracksList(const juce::String& payload,
                                                    TrackRecordList& out) {
    static const char* const kWhere = "KivoroXpcomPayloadFactory::parseJSONTracksList";
    JSONObject parsed;
    // A syntax error, trailing text or text that is not valid UTF-8 each give a non-zero result.
    // Going through loggable keeps a text with a password member out of the log.
    if (JSONParser::parse(payload, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: unable to parse JSON payload: %s", kWhere,
                    pagetext::loggable(payload));
        return;
    }
    JSONObject result;
    // Fails when the top-level value is not an object, which includes the text "null".
    if (!parsed.getObject(JSONParser::RESULT, result)) {
        utl::syslog(utl::kLogErr, "%s: did not receive expected JSON result in: %s", kWhere,
                    pagetext::loggable(payload));
        return;
    }
    JSONArray tracks;
    if (!result.getObject(JSONKeys::kTracks, tracks)) {
        // A missing list is an empty one; a list of the wrong type is the
        // page's mistake and worth a line.
        if (result.has(JSONKeys::kTracks))
            utl::syslog(utl::kLogErr, "%s: \"tracks\" is not an array in: %s", kWhere,
                        pagetext::loggable(payload));
        return;
    }
    // Every element yields one record, even one that is not an object, so out grows by exactly
    // tracks.size().
    for (int i = 0; i < tracks.size(); ++i) {
        TrackRecord record;
        JSONObject element;
        if (tracks.getObject(i, element)) {
            for (const auto& key : kTrackListKeys) {
                std::string text;
                juce::String value;
                // An empty text, or one that juceStringFromUtf8 rejects, leaves the record key
                // unset instead of storing empty text.
                if (element.getUTF8(key.page, text) && !text.empty() &&
                    utl::juceStringFromUtf8(text, &value))
                    record.set(key.record, value);
            }
        }
        out.push_back(record);
    }
}
