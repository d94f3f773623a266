#pragma once
// CMusicIDList: a list of file paths under a re-entrant lock of its own,
// handed between the threads that collect files and the one that runs an
// identification.
#include <juce_core/juce_core.h>

class CMusicIDList {
public:
    CMusicIDList() = default;
    explicit CMusicIDList(const juce::StringArray& paths);
    virtual ~CMusicIDList() = default;
    CMusicIDList(const CMusicIDList&) = delete;
    CMusicIDList& operator=(const CMusicIDList&) = delete;

    // The new number of texts.
    int add(const juce::String& text);
    // False for an index outside the list.
    bool get(int index, juce::String& text) const;
    int size() const;
    void clear();
    // Removes texts equal without regard to case, keeping the first.
    void removeDuplicates();

private:
    juce::CriticalSection lock_;
    juce::StringArray texts_;  // guarded by lock_
};
