/*
 * Implements copying, value access, and the comparison and merging of two track results. Values
 * live in a string pair array that ignores case, and the left-alone keys live in a string array.
 * sameValues walks this record's keys and then the other's. MergeFrom builds a trial copy, checks
 * it with sameValues, and only then replaces this record.
 */
#include "library/player/music_id_track_result.h"

#include <new>

#include "utl/log/syslog.h"

CMusicIDTrackResult::CMusicIDTrackResult() = default;
CMusicIDTrackResult::CMusicIDTrackResult(const CMusicIDTrackResult& other) = default;
CMusicIDTrackResult& CMusicIDTrackResult::operator=(const CMusicIDTrackResult& other) = default;
CMusicIDTrackResult::~CMusicIDTrackResult() = default;

// Both bad_alloc and any other exception from the copy are caught and logged, so callers only ever
// see a null pointer, never an exception.
std::unique_ptr<CMusicIDTrackResult> CMusicIDTrackResult::Duplicate() const {
    try {
        return std::make_unique<CMusicIDTrackResult>(*this);
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for CMusicIDTrackResult copy",
                    "CMusicIDTrackResult::Duplicate");
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing CMusicIDTrackResult copy",
                    "CMusicIDTrackResult::Duplicate");
    }
    return nullptr;
}

juce::String CMusicIDTrackResult::getValue(const juce::String& key) const {
    // An absent key gives an empty string, so a missing field and an empty one read the same.
    return values_.getValue(key, juce::String());
}

void CMusicIDTrackResult::setValue(const juce::String& key, const juce::String& value) {
    values_.set(key, value);
}

void CMusicIDTrackResult::leaveAlone(const juce::String& key) {
    // The second argument makes the duplicate check ignore case, so "Genre" after "genre" is
    // stored only once.
    leftAlone_.addIfNotAlreadyThere(key, true);
}

bool CMusicIDTrackResult::isLeftAlone(const juce::String& key) const {
    return leftAlone_.contains(key, true);
}

bool CMusicIDTrackResult::sameValues(const CMusicIDTrackResult& other, bool allowEmpty) const {
    const juce::StringArray& keys = values_.getAllKeys();
    const juce::StringArray& values = values_.getAllValues();
    bool allEqual = true;
    // This fast path only checks this record's keys. With this {Artist: "A"} and other {Artist:
    // "A", Title: "T"}, the answer is true at once, and the other's extra Title is never looked
    // at.
    for (int i = 0; i < keys.size(); ++i) {
        if (other.getValue(keys[i]) != values[i]) {
            allEqual = false;
            break;
        }
    }
    if (allEqual) return true;

    bool same = true;
    auto compare = [&](const juce::String& key) {
        const juce::String mine = getValue(key);
        const juce::String theirs = other.getValue(key);
        if (mine == theirs) return;
        utl::syslog(utl::kLogErr, "%s: key: \"%s\", this value: \"%s\", other value: \"%s\"",
                    "CMusicIDTrackResult::sameValues", key.toRawUTF8(), mine.toRawUTF8(),
                    theirs.toRawUTF8());
        // With allowEmpty, a difference where one side is empty is still logged but tolerated. For
        // example, mine "Rock" against theirs "" keeps same true, while "Rock" against "Pop" makes
        // it false.
        if (!(allowEmpty && (mine.isEmpty() || theirs.isEmpty()))) same = false;
    };
    for (const juce::String& key : keys) compare(key);
    // Keys only the other holds (under exactly that spelling).
    for (const juce::String& key : other.values_.getAllKeys())
        if (!keys.contains(key, false)) compare(key);
    return same;
}

bool CMusicIDTrackResult::MergeFrom(const CMusicIDTrackResult& other) {
    // Check on a trial copy first, so that a refused merge leaves this record
    // exactly as it was.
    CMusicIDTrackResult merged(*this);
    // The file name is taken over before the check, so two results for different files can still
    // merge. If the other has no Filename, the trial copy's becomes "".
    merged.setValue("Filename", other.getValue("Filename"));
    // A user value of 0 in the other counts as unset and keeps this record's value.
    if (other.userValue_ != 0) merged.userValue_ = other.userValue_;
    // A refusal returns here, before this record is touched; only the trial copy held the changes.
    if (!merged.sameValues(other, true)) return false;

    merged.extra_ = false;
    utl::syslog(utl::kLogDebug, "%s: track no longer extra, match type was %d, now %d",
                "CMusicIDTrackResult::MergeFrom", matchType_, other.matchType_);
    // The match type is taken over even when it is lower than this record's own.
    merged.matchType_ = other.matchType_;
    auto takeOver = [&merged, &other](const juce::String& key) {
        const juce::String theirs = other.getValue(key);
        // Empty values in the other never clear a field. Only non-empty, differing values replace
        // or append.
        if (theirs.isNotEmpty() && theirs != merged.getValue(key)) merged.setValue(key, theirs);
    };
    // The first loop goes over this record's own keys. The second loop then appends the keys that
    // only the other holds.
    const juce::StringArray ownKeys = merged.values_.getAllKeys();
    for (const juce::String& key : ownKeys) takeOver(key);
    for (const juce::String& key : other.values_.getAllKeys()) takeOver(key);
    *this = std::move(merged);
    return true;
}
