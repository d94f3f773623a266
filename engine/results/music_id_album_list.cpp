/*
 * Implements the album list's operations, each of which takes lock_ once. append forms the album
 * key before taking the lock, and remove and clear move the albums out so they are destroyed only
 * after the lock is released.
 */
#include "engine/results/music_id_album_list.h"

int CMusicIDAlbumList::size() const {
    const juce::ScopedLock hold(lock_);
    return static_cast<int>(entries_.size());
}

CMusicIDAlbumResult* CMusicIDAlbumList::get(int index) const {
    const juce::ScopedLock hold(lock_);
    // An index outside the list gives null.
    if (index < 0 || index >= static_cast<int>(entries_.size())) return nullptr;
    return entries_[static_cast<size_t>(index)].album.get();
}

std::optional<juce::String> CMusicIDAlbumList::keyAt(int index) const {
    const juce::ScopedLock hold(lock_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return std::nullopt;
    return entries_[static_cast<size_t>(index)].key;
}

int CMusicIDAlbumList::append(std::unique_ptr<CMusicIDAlbumResult> album) {
    Entry entry;
    juce::String key;
    // The key is formed outside the lock. If it cannot be formed, the entry keeps an empty
    // optional, which keyAt reports as none.
    if (album->getAlbumKey(key)) entry.key = key;
    entry.album = std::move(album);
    const juce::ScopedLock hold(lock_);
    entries_.push_back(std::move(entry));
    // The index is taken from the size under the same lock as the push, so it is always the new
    // entry's position.
    return static_cast<int>(entries_.size()) - 1;
}

bool CMusicIDAlbumList::remove(int index) {
    std::unique_ptr<CMusicIDAlbumResult> gone;
    {
        const juce::ScopedLock hold(lock_);
        if (index < 0 || index >= static_cast<int>(entries_.size())) return false;
        // The album is moved into gone, which is destroyed after the lock is released.
        gone = std::move(entries_[static_cast<size_t>(index)].album);
        // Every later entry moves down one index, so indexes held from before the erase shift.
        entries_.erase(entries_.begin() + index);
    }
    return true;
}

void CMusicIDAlbumList::clear() {
    // Declared before the lock guard, so the old entries are destroyed after the lock is released.
    std::vector<Entry> gone;
    const juce::ScopedLock hold(lock_);
    gone.swap(entries_);
}
