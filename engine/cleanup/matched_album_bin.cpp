#include "engine/cleanup/matched_album_bin.h"

int MatchedAlbumBin::size() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(albums_.size());
}

void MatchedAlbumBin::append(std::unique_ptr<CMusicIDAlbumResult> album) {
    if (!album) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    albums_.push_back(std::move(album));
}

std::unique_ptr<CMusicIDAlbumResult> MatchedAlbumBin::copyAt(int index) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(albums_.size())) return nullptr;
    auto copy = std::make_unique<CMusicIDAlbumResult>();
    copy->CopyFrom(*albums_[static_cast<size_t>(index)]);
    return copy;
}

bool MatchedAlbumBin::readAt(int index,
                             const std::function<void(const CMusicIDAlbumResult&)>& read) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(albums_.size())) return false;
    read(*albums_[static_cast<size_t>(index)]);
    return true;
}

bool MatchedAlbumBin::removeFirst(const std::function<bool(const CMusicIDAlbumResult&)>& matches) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto it = albums_.begin(); it != albums_.end(); ++it) {
        if (matches(**it)) {
            albums_.erase(it);
            return true;
        }
    }
    return false;
}

bool MatchedAlbumBin::removeAt(int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(albums_.size())) return false;
    albums_.erase(albums_.begin() + index);
    return true;
}

void MatchedAlbumBin::clear() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    albums_.clear();
}
