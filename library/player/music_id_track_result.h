#pragma once
// CMusicIDTrackResult: one track as the identification engine sees it: the
// track-record values (text, keys compared without regard to case), how well
// it matched, whether it is an album track that is none of the user's files
// ("extra"), and an integer the engine carries for the user's file.
//
// A plain value: no lock of its own. Whoever shares one (an album result, a
// worker's list) locks around it. Copies own their values.
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

constexpr std::int32_t KIVORO_MATCH_NONE = 0;
constexpr std::int32_t KIVORO_MATCH_FUZZY = 1;
constexpr std::int32_t KIVORO_MATCH_EXACT = 2;

class CMusicIDTrackResult {
public:
    CMusicIDTrackResult();
    CMusicIDTrackResult(const CMusicIDTrackResult& other);
    CMusicIDTrackResult& operator=(const CMusicIDTrackResult& other);
    virtual ~CMusicIDTrackResult();

    // A copy the caller owns; null (and logged) when it cannot be made.
    std::unique_ptr<CMusicIDTrackResult> Duplicate() const;

    // The value of the key, found without regard to case; "" when absent.
    juce::String getValue(const juce::String& key) const;
    // Replaces an existing key's value (the stored key keeps its spelling)
    // or appends key and value.
    void setValue(const juce::String& key, const juce::String& value);
    const juce::StringPairArray& getValues() const { return values_; }

    // A field a write into the player leaves as the track holds it, whatever
    // value the record carries for it (an undo writes empty values as
    // clearing the field; a field left alone is not written at all). Keys
    // are compared without regard to case.
    void leaveAlone(const juce::String& key);
    bool isLeftAlone(const juce::String& key) const;

    bool isExtra() const { return extra_; }
    void setExtra(bool extra) { extra_ = extra; }
    std::int32_t getMatchType() const { return matchType_; }
    void setMatchType(std::int32_t type) { matchType_ = type; }
    std::int32_t getUserValue() const { return userValue_; }
    void setUserValue(std::int32_t value) { userValue_ = value; }

    // Whether both describe the same track. True at once when every key of
    // this record has the same text in the other (a key the other lacks reads
    // as ""). Otherwise every differing key is logged, and the answer is
    // false unless allowEmpty is set and one side of each difference is "".
    bool sameValues(const CMusicIDTrackResult& other, bool allowEmpty) const;

    // Takes over another result for the same track: its file, user value,
    // match type and every non-empty value; clears the extra flag. When the
    // two disagree (sameValues with allowEmpty) nothing changes and the
    // answer is false.
    bool MergeFrom(const CMusicIDTrackResult& other);

private:
    juce::StringPairArray values_{true};
    juce::StringArray leftAlone_;
    bool extra_ = false;
    std::int32_t matchType_ = KIVORO_MATCH_NONE;
    std::int32_t userValue_ = 0;
};
