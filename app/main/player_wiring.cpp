#include "app/main/player_wiring.h"

#include <sys/stat.h>

#include <cstdlib>

#include "library/player/client_player_itunes_win.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/known_folders.h"
#include "utl/log/syslog.h"

namespace kvapp {

namespace {

bool isFolder(const std::string& path) {
    // The stat buffer is value-initialized. An empty path is refused before stat is called.
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string documentsFolder() { return win::known_folder(win::KnownFolder::Documents); }

}  // namespace

// A non-empty KV_PLAYER_DIR wins. Otherwise a Documents folder D gives D/My Music/iTunes, and an
// unknown Documents folder gives an empty string.
std::string playerLibraryFolder() {
    const char* chosen = std::getenv("KV_PLAYER_DIR");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    const std::string documents = documentsFolder();
    return documents.empty() ? std::string() : documents + "/My Music/iTunes";
}

PlayerServerStatus installPlayerServer() {
    PlayerServerStatus status;
    status.folder = playerLibraryFolder();
    // A missing folder, including the empty string, ends here with installed false and the folder
    // kept for the log.
    if (!isFolder(status.folder)) {
        status.error = "no player library folder";
        return status;
    }
    std::shared_ptr<kv::player::StandInPlayer> player =
        kv::player::StandInPlayer::open(status.folder, &status.error);
    // On this path status.error holds whatever open wrote through the pointer it was given.
    if (!player) return status;
    status.openingNotes = player->openingNotes();
    kv::player::installComServer(player);
    status.installed = true;
    return status;
}

// Installing null takes the object server down again.
void uninstallPlayerServer() { kv::player::installComServer(nullptr); }

void ClientPlayerAccess::logStatusOnce() {
    // call_once logs the status only on the first create, even when several threads create players
    // at the same time.
    std::call_once(statusLogged_, [this] {
        static const char* kFn = "ClientPlayerAccess::create";
        if (status_.installed) {
            utl::syslog(utl::kLogInfo, "%s: the player's library is in %s", kFn,
                        status_.folder.c_str());
            for (const std::string& note : status_.openingNotes)
                utl::syslog(utl::kLogWarning, "%s: the player's library: %s", kFn, note.c_str());
        } else
            utl::syslog(utl::kLogErr, "%s: the player is not available (%s at \"%s\")", kFn,
                        status_.error.c_str(), status_.folder.c_str());
    });
}

CKivoroClientPlayer* ClientPlayerAccess::create() {
    logStatusOnce();
    // A player that fails to connect is released here, so the caller gets either a connected
    // player or null.
    auto* player = new CClientPlayerITunesWin();  // logs a failed connection itself
    if (player->isConnected()) return player;
    player->Release();
    return nullptr;
}

bool ClientPlayerAccess::canIterateLibrary(CKivoroClientPlayer* player) {
    // The iterator is created only to test whether one can be made; its smart pointer frees it on
    // return.
    CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
    return static_cast<bool>(iterator);
}

bool ClientPlayerAccess::isMiniPlayer(CKivoroClientPlayer* player) {
    return player->isMiniPlayer();
}

bool ClientPlayerAccess::isPlaying(CKivoroClientPlayer* player) { return player->isPlaying(); }

void ClientPlayerAccess::getCurrentMediaInfo(CKivoroClientPlayer* player, TrackRecord* track) {
    juce::StringPairArray record;
    // On failure the track is left unchanged. Otherwise each key overwrites any value the track
    // already had for it.
    if (!player->GetCurrentMediaInfo(record)) return;
    const juce::StringArray& keys = record.getAllKeys();
    const juce::StringArray& values = record.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        (*track)[keys[i].toStdString()] = values[i].toStdString();
}

void ClientPlayerAccess::release(CKivoroClientPlayer* player) {
    if (player != nullptr) player->Release();
}

}  // namespace kvapp
