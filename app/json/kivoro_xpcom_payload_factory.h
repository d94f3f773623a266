#pragma once
// KivoroXpcomPayloadFactory: builders and readers of the track payloads
// exchanged with the page.
//
// Static functions without state (apart from a constant key table); any
// thread may call them. Each builder fills an object that the caller owns
// and puts its members in a fixed order; the page relies on the member
// names, not on the spacing. A track record missing a key reads that key
// as empty text.
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "app/json/json_object.h"

// One track: text values keyed by field name ("Filename", "TrackID", ...).
using TrackRecord = juce::StringPairArray;
using TrackRecordList = std::vector<juce::StringPairArray>;

// A snapshot of the library analyzer's ten counters.
struct AnalyzerCounts {
    int32_t numberOfTracksInCollection = 0;
    int32_t numberOfTracksAnalyzed = 0;
    int32_t numberOfDirtyTracks = 0;
    int32_t missingTrackName = 0;
    int32_t missingTrackArtist = 0;
    int32_t missingAlbumName = 0;
    int32_t missingTrackNumber = 0;
    int32_t missingGenre = 0;
    int32_t missingYear = 0;
    int32_t missingArtwork = 0;
};

class KivoroXpcomPayloadFactory {
public:
    // {"tracks": [{"albumId"?, "trackId": file, "fileName": file, "trackTitle",
    //  "album", "artist", "albumArtist"}], "error"?: {"name"}}; "albumId"
    // and "error" only when not empty.
    static void makeTrackPayload(const TrackRecord& record, const juce::String& albumId,
                                 const juce::String& errorName, JSONObject& out);
    // The ten counters as integers, "numberOfTracksInCollection" first.
    static void makeAnalyzerPayload(const AnalyzerCounts& counts, JSONObject& out);
    // [{"trackId": id}, ...] as out["tracks"] (with out["error"]) when key
    // is empty, else as out[key] = {"tracks": ..., "error"?: ...}.
    static void makeTrackListPayload(const juce::StringArray& trackIds, const juce::String& key,
                                     const juce::String& errorName, JSONObject& out);
    // makeTrackListPayload of the one id under "undo".
    static void makeUndoPayload(const juce::String& fileName, const juce::String& errorName,
                                JSONObject& out);
    // out["processing"] / out["pending"] = tracksToJSON of the records.
    static void makeProcessingPayload(const TrackRecordList& records, JSONObject& out);
    static void makePendingPayload(const TrackRecordList& records, JSONObject& out);
    // Records in pairs (values before the clean-up, then the cleaned values):
    // out["undo"] = {"tracks": [{"trackId", "original", "clean"}, ...]}. A
    // record left without a partner is logged and left out.
    static void makeCleanUndoPayload(const TrackRecordList& records, JSONObject& out);
    // out["tracks"] = [{"fileName", "trackId", "trackTitle"?}, ...];
    // "trackTitle" only when not empty.
    static void tracksToJSON(const TrackRecordList& records, JSONObject& out);
    // "artist", "album", "trackTitle", "trackNumber", "fileName".
    static void trackInfoToJSON(const TrackRecord& record, JSONObject& out);

    // Reads the page's {"tracks": [{"trackId", "coverArt", "fileName"}, ...]}
    // into records ("TrackID", "AlbumArt", "Filename"; only the non-empty
    // text members), one record per element in order, appended to `out`.
    // Text that is not JSON, a value that is not an object, and a "tracks"
    // that is not an array are logged and add nothing.
    static void parseJSONTracksList(const juce::String& payload, TrackRecordList& out);
};
