#pragma once
// CMusicIDAlbumResult: one album the identification found for some of the
// user's files: the album's values, its tracks (the user's files and the
// album's other tracks, "extra"), a confidence score and a level (0 none,
// 1 fuzzy, 2 exact).
//
// Threads and locks: one re-entrant lock guards the track list and its slot
// numbers; setTrack, sortTracks, clearTracks, CopyFrom (on the target) and
// the track loop of Normalize hold it, single-track reads take it briefly.
// Values, level and confidence are unguarded: an album is built on the
// identification thread and afterwards used by one thread at a time (the
// run manager hands it over under its own list lock).
//
// Ownership: the album owns its track results. Pointers handed out by
// getTrack/getTrackByNumber stay valid until the track list changes.
//
// Failure: operations report by return value after logging why.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/normalize/normalize.h"
#include "library/player/music_id_track_result.h"

class CMusicIDAlbumResult {
public:
    CMusicIDAlbumResult();
    virtual ~CMusicIDAlbumResult();
    CMusicIDAlbumResult(const CMusicIDAlbumResult&) = delete;
    CMusicIDAlbumResult& operator=(const CMusicIDAlbumResult&) = delete;

    juce::String getValue(const juce::String& key) const;
    void setValue(const juce::String& key, const juce::String& value);
    const juce::StringPairArray& getValues() const { return values_; }
    juce::StringPairArray& getValues() { return values_; }

    std::int32_t getLevel() const { return level_; }
    void setLevel(std::int32_t level) { level_ = level; }
    std::int32_t getConfidence() const { return confidence_; }
    bool isCertified() const { return certified_; }

    int getTrackCount() const;
    // Borrowed; null (logged) when there is none.
    CMusicIDTrackResult* getTrack(int index) const;
    CMusicIDTrackResult* getTrackByNumber(int number) const;
    // Puts track under slot number, or appends it with that slot number.
    // When a user's file already holds the slot, the stronger match keeps
    // it: a file found by its sound (match type exact) before one found by
    // its tags, and between two found by sound the one whose fingerprint
    // agreed more closely (the lower bitErrorRate; kNotMeasured when the
    // answer did not say). Equal matches leave the slot to the later track.
    // The file that does not get the slot is kept among the displaced
    // files; a track that loses is deleted.
    static constexpr double kNotMeasured = -1;
    void setTrack(int number, std::unique_ptr<CMusicIDTrackResult> track,
                  double bitErrorRate = kNotMeasured);

    // A user's file the album matched but holds on none of its tracks:
    // another file of the same run, heldBy, holds its track. The clean-up
    // shows such files as pending; they must not vanish from a report
    // either.
    enum class Displacement {
        SameRecording,  // both were found by their sound
        CloserMatch,    // heldBy was found by its sound, file only by its tags
        SameTags,       // both were found only by their tags
    };
    struct DisplacedFile {
        juce::String file;
        juce::String heldBy;
        Displacement why = Displacement::SameRecording;
    };
    std::vector<DisplacedFile> getDisplacedFiles() const;
    void clearTracks(bool takeLock = true);

    // -1, 0 or 1 by the leading decimal digits of "TrackNumber" (none: 0).
    static int compareTrackNumbers(const CMusicIDTrackResult& a, const CMusicIDTrackResult& b);
    // Orders the tracks by track number; slots then read 1..N.
    void sortTracks();

    // Makes this album a deep copy of source (displaced files included);
    // false (tracks empty) when a track cannot be copied. Copying an album
    // onto itself changes nothing.
    bool CopyFrom(const CMusicIDAlbumResult& source);

    // Scores the album from its tracks' match types and sets confidence and
    // level. An album none of whose tracks is the user's scores 0, level 0.
    void CalculateConfidence();

    // The album key: artist and title normalised with every rewrite, then
    // "DiskNumber", "DisksInSet" and "TrackCount", joined. False (key
    // untouched) when a rewrite fails.
    bool getAlbumKey(juce::String& key) const;
    bool isSameAlbum(bool& same, const CMusicIDAlbumResult& other) const;
    // MD5 of the user's file names in track order, 32 lower-case hex digits.
    void getFilesDigest(juce::String& digest) const;

    // Merges other's tracks for the user's files into this album's extra
    // tracks. duplicate: the same slot holds two different user files, so
    // the albums stay apart; conflict: a track would not merge, this album
    // keeps its tracks as they were and drops to level 1. False when both
    // albums hold the same file with different values. A merged album takes
    // over other's displaced files.
    bool MergeFrom(const CMusicIDAlbumResult& other, bool& conflict, bool& duplicate);

    bool Normalize(const NormalizeOptions& options);

private:
    using TrackList = std::vector<std::unique_ptr<CMusicIDTrackResult>>;
    int indexOfSlot(int number) const;
    // How a file's match compares with another's for one slot.
    struct MatchStrength {
        bool bySound = false;
        double bitErrorRate = kNotMeasured;
    };
    MatchStrength strengthOf(const CMusicIDTrackResult& track) const;
    static bool weaker(const MatchStrength& challenger, const MatchStrength& holder);
    // Why a file gives way to the file that holds its slot.
    static Displacement displacement(bool fileBySound, bool holderBySound);

    juce::StringPairArray values_{true};
    std::int32_t level_ = 0;
    std::int32_t confidence_ = 0;
    bool certified_ = false;

    juce::CriticalSection lock_;
    TrackList tracks_;                 // guarded by lock_
    std::vector<std::int32_t> slots_;  // guarded by lock_; one per track
    std::vector<DisplacedFile> displaced_;  // guarded by lock_
    // File -> bit error rate of its match by sound, where the answer gave
    // one; guarded by lock_.
    std::map<juce::String, double> bitErrorRates_;
};
