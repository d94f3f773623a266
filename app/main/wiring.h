#pragma once
// The collaborators of the real program: which implementation stands behind
// each seam of the application object in this build.
#include "app/shell/collaborators.h"

namespace kvapp {

// Fills everything except the host.
Collaborators makeProgramCollaborators();

}  // namespace kvapp
