#include "engine/musicid/music_id_list.h"

#include <set>

CMusicIDList::CMusicIDList(const juce::StringArray& paths) {
    const juce::ScopedLock hold(lock_);
    texts_ = paths;
}

int CMusicIDList::add(const juce::String& text) {
    const juce::ScopedLock hold(lock_);
    texts_.add(text);
    return texts_.size();
}

bool CMusicIDList::get(int index, juce::String& text) const {
    const juce::ScopedLock hold(lock_);
    if (index < 0 || index >= texts_.size()) return false;
    text = texts_[index];
    return true;
}

int CMusicIDList::size() const {
    const juce::ScopedLock hold(lock_);
    return texts_.size();
}

void CMusicIDList::clear() {
    const juce::ScopedLock hold(lock_);
    texts_.clear();
}

void CMusicIDList::removeDuplicates() {
    const juce::ScopedLock hold(lock_);
    // One pass through a set: the framework's own removal compares every
    // pair, which takes seconds for a dropped library of ten thousand files.
    // Its case-blind comparison compares characters in upper case.
    std::set<juce::String> seen;
    juce::StringArray kept;
    for (const juce::String& text : texts_)
        if (seen.insert(text.toUpperCase()).second) kept.add(text);
    texts_.swapWith(kept);
}
