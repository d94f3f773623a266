/*
 * Forwards each RunManager call unchanged to one CMusicIDResultMgr that the constructor creates
 * and this object owns for its whole life; the album results getResult hands out stay owned by
 * that manager.
 */
#include "engine/cleanup/run_manager.h"

#include "engine/musicid/music_id_result_mgr.h"

MusicIDRunManager::MusicIDRunManager() : manager_(std::make_unique<CMusicIDResultMgr>()) {}
// Defaulted here, where CMusicIDResultMgr is a complete type, because the header only declares it
// and unique_ptr needs the full type to delete it.
MusicIDRunManager::~MusicIDRunManager() = default;

bool MusicIDRunManager::start(CMusicIDList& files, std::uint32_t flags,
                              const juce::String& clientId, const juce::String& clientTag,
                              const juce::String& language) {
    return manager_->StartMusicID(files, flags, clientId, clientTag, language);
}
bool MusicIDRunManager::stop() {
    return manager_->StopMusicID();
}
bool MusicIDRunManager::isRunning() {
    return manager_->IsMusicIDRunning();
}
int MusicIDRunManager::getResultCount() const {
    return manager_->getResultCount();
}
const CMusicIDAlbumResult* MusicIDRunManager::getResult(int index) const {
    return manager_->getResult(index);
}
void MusicIDRunManager::clearResults() {
    manager_->clearResults();
}
bool MusicIDRunManager::lastRunFailed() const {
    return manager_->lastRunFailed();
}
