#pragma once
// The collaborators of the real program: which implementation stands behind
// each seam of the application object in this build.
#include "app/main/player_wiring.h"
#include "app/shell/collaborators.h"

namespace kvapp {

// Fills everything except the host. The player access reports `player`,
// what the installation of the player's server found.
Collaborators makeProgramCollaborators(const PlayerServerStatus& player);

}  // namespace kvapp
