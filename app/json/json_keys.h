/*
 * Holds, as compile-time C strings grouped by topic, the member names and literal values of the
 * JSON exchanged between the program and the page. The string value of each constant is part of
 * the message format: the page matches members by these exact spellings. Renaming a constant is
 * therefore harmless, but changing its text breaks the other side.
 */
#pragma once
// The JSON member names and plain values that the program and the page
// share. Every payload builder and reader uses these, never its own copy.
namespace JSONKeys {

// Tracks and albums.
constexpr const char* kTracks = "tracks";
constexpr const char* kTrack = "track";
// This member carries a file name in makeTrackPayload and makeUndoPayload, but a record's
// "TrackID" in tracksToJSON and makeCleanUndoPayload.
constexpr const char* kTrackId = "trackId";
constexpr const char* kTrackTitle = "trackTitle";
constexpr const char* kTrackNumber = "trackNumber";
// Written from the record key "Filename", and read back into that same key by parseJSONTracksList.
constexpr const char* kFileName = "fileName";
constexpr const char* kAlbum = "album";
constexpr const char* kAlbums = "albums";
constexpr const char* kAlbumId = "albumId";
constexpr const char* kAlbumArtist = "albumArtist";
constexpr const char* kArtist = "artist";
constexpr const char* kGenre = "genre";
constexpr const char* kYear = "year";
// parseJSONTracksList stores this member under the record key "AlbumArt", a different name from
// the one on the page.
constexpr const char* kCoverArt = "coverArt";
constexpr const char* kTotalTracks = "totalTracks";
constexpr const char* kOwnTracks = "ownTracks";
constexpr const char* kInCollection = "inCollection";
constexpr const char* kConfidence = "confidence";
// Each clean-up undo entry holds this member and kClean, each in the trackInfoToJSON shape: the
// values before the clean-up and the cleaned values.
constexpr const char* kOriginal = "original";
constexpr const char* kClean = "clean";
constexpr const char* kSureResults = "sureResults";
constexpr const char* kPrettySureResults = "prettySureResults";

// Bins of the clean-up page.
constexpr const char* kProcessing = "processing";
constexpr const char* kPending = "pending";
// The same member holds two shapes: makeUndoPayload's single {"trackId"} list, and
// makeCleanUndoPayload's list of original and clean pairs.
constexpr const char* kUndo = "undo";

// Library analyzer counters.
constexpr const char* kNumberOfTracksInCollection = "numberOfTracksInCollection";
constexpr const char* kNumberOfDirtyTracks = "numberOfDirtyTracks";
constexpr const char* kNumberOfTracksAnalyzed = "numberOfTracksAnalyzed";
constexpr const char* kMissingTrackName = "missingTrackName";
constexpr const char* kMissingTrackArtist = "missingTrackArtist";
constexpr const char* kMissingAlbumName = "missingAlbumName";
constexpr const char* kMissingTrackNumber = "missingTrackNumber";
constexpr const char* kMissingGenre = "missingGenre";
constexpr const char* kMissingYear = "missingYear";
constexpr const char* kMissingArtwork = "missingArtwork";

// Method calls and errors.
constexpr const char* kId = "id";
constexpr const char* kName = "name";
constexpr const char* kValue = "value";
// Holds an object whose only member is kName. Builders add it only when the error name is not
// empty.
constexpr const char* kError = "error";
constexpr const char* kMessage = "message";
constexpr const char* kFileVersion = "fileVersion";
constexpr const char* kBuildDate = "buildDate";

// Preferences.
constexpr const char* kDefaultTab = "defaultTab";
constexpr const char* kLanguage = "language";
constexpr const char* kLanguagePreference = "languagePreference";
constexpr const char* kAutoApplySureResults = "autoApplySureResults";
constexpr const char* kContinuousAutoClean = "continuousAutoClean";
constexpr const char* kEmailNotifications = "emailNotifications";
constexpr const char* kHideTips = "hideTips";
constexpr const char* kNormalizeAlbumTitle = "normalizeAlbumTitle";
constexpr const char* kNormalizeAnd = "normalizeAnd";
constexpr const char* kNormalizeFeaturing = "normalizeFeaturing";
constexpr const char* kTagSinglesWithOriginalAlbumYear = "tagSinglesWithOriginalAlbumYear";
constexpr const char* kTagComments = "tagComments";
constexpr const char* kCreateKivoroPlaylists = "createKivoroPlaylists";

// Plain values.
constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";
constexpr const char* kOK = "OK";
// Spaced the way JSONValue::toString writes an empty object, so it compares equal to that output.
constexpr const char* kEmptyObject = "{ }";

}  // namespace JSONKeys
