#pragma once
// The media player behind the application's PlayerAccess seam, and the
// player's object server that the program installs at start-up.
//
// Where the player is: this platform has no system-wide object server, so
// the program installs the stand-in player (platform/player) over the
// player's library folder:
//   - the environment variable KV_PLAYER_DIR when it is set and not empty;
//   - otherwise the player's usual folder, "My Music/iTunes" in the user's
//     documents folder ($HOME), which holds "iTunes Music Library.xml".
// When that folder does not exist the player counts as not installed: no
// server is installed and every connection fails, as on a machine without
// the player.
//
// Threads: installPlayerServer on the main thread before the application
// starts; the access object from any thread (each player object stays on
// the thread that created it, as CClientPlayerITunesWin requires).
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/collaborators.h"

namespace kvapp {

// The player's library folder as chosen above.
std::string playerLibraryFolder();

// What installPlayerServer found; logged by the access object once the log
// is open (the server is installed before it is).
struct PlayerServerStatus {
    bool installed = false;
    std::string folder;
    std::string error;  // why not, when not installed
    // What the player's opening found of its library and did (logged as
    // warnings, and told the page as "playerLibraryRecovered").
    std::vector<std::string> openingNotes;
};

// Installs the stand-in player of playerLibraryFolder() as the process's
// object server. Logs nothing.
PlayerServerStatus installPlayerServer();
// Uninstalls it (end of the program).
void uninstallPlayerServer();

// Players over the installed server (CClientPlayerITunesWin).
class ClientPlayerAccess final : public PlayerAccess {
public:
    explicit ClientPlayerAccess(PlayerServerStatus status) : status_(std::move(status)) {}

    // A connected player with one reference, or null (logged).
    CKivoroClientPlayer* create() override;
    bool canIterateLibrary(CKivoroClientPlayer* player) override;
    bool isMiniPlayer(CKivoroClientPlayer* player) override;
    bool isPlaying(CKivoroClientPlayer* player) override;
    void getCurrentMediaInfo(CKivoroClientPlayer* player, TrackRecord* track) override;
    void release(CKivoroClientPlayer* player) override;
    std::vector<std::string> libraryOpeningNotes() override { return status_.openingNotes; }

private:
    void logStatusOnce();

    const PlayerServerStatus status_;
    std::once_flag statusLogged_;
};

}  // namespace kvapp
