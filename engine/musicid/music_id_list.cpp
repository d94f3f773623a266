#include "engine/musicid/music_id_list.h"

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
    texts_.removeDuplicates(true);
}
