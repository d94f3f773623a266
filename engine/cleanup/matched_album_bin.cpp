/*
 * Holds the matched album results in a CMusicIDAlbumList and gives callers access to them by
 * index. merge, copyAt, readAt and removeFirst take the list's re-entrant lock for the span of
 * their work. getLocked instead hands out a borrowed pointer that the caller guards with lock()
 * itself. A null album is dropped by append and refused by merge.
 */
#include "engine/cleanup/matched_album_bin.h"

#include "engine/results/music_id_util.h"

int MatchedAlbumBin::size() const {
    return albums_.size();
}

void MatchedAlbumBin::append(std::unique_ptr<CMusicIDAlbumResult> album) {
    if (album) albums_.append(std::move(album));
}

bool MatchedAlbumBin::merge(std::unique_ptr<CMusicIDAlbumResult>& album, int& index,
                            juce::String& oldDigest) {
    if (!album) return false;
    const juce::ScopedLock hold(lock());
    return MusicIDUtil::AddAlbumToArray(albums_, album, index, oldDigest);
}

std::optional<juce::String> MatchedAlbumBin::keyAt(int index) const {
    return albums_.keyAt(index);
}

std::unique_ptr<CMusicIDAlbumResult> MatchedAlbumBin::copyAt(int index) const {
    const juce::ScopedLock hold(lock());
    const CMusicIDAlbumResult* album = albums_.get(index);
    if (!album) return nullptr;
    // CopyFrom fills a fresh result, so the caller's copy stays usable after the album leaves the
    // bin.
    auto copy = std::make_unique<CMusicIDAlbumResult>();
    copy->CopyFrom(*album);
    return copy;
}

bool MatchedAlbumBin::readAt(int index,
                             const std::function<void(const CMusicIDAlbumResult&)>& read) const {
    const juce::ScopedLock hold(lock());
    const CMusicIDAlbumResult* album = albums_.get(index);
    if (!album) return false;
    read(*album);
    return true;
}

CMusicIDAlbumResult* MatchedAlbumBin::getLocked(int index) const {
    return albums_.get(index);
}

bool MatchedAlbumBin::removeFirst(const std::function<bool(const CMusicIDAlbumResult&)>& matches) {
    const juce::ScopedLock hold(lock());
    for (int i = 0; i < albums_.size(); ++i) {
        const CMusicIDAlbumResult* album = albums_.get(i);
        // Removing inside the loop is harmless because the method returns right after the first
        // removal; later indices are never visited.
        if (album && matches(*album)) return albums_.remove(i);
    }
    return false;
}

bool MatchedAlbumBin::removeAt(int index) {
    return albums_.remove(index);
}

void MatchedAlbumBin::clear() {
    albums_.clear();
}
