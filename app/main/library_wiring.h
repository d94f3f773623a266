#pragma once
// The music library behind the application's seams: the library importer,
// the one search for the player's library file, and what start-up installs
// for the library's workers (the track index's environment and the media
// readers).
//
// Threads: installLibraryServices on the main thread before the application
// starts; the importer runs on its own thread (CKivoroItunesImporter).
#include <memory>
#include <string>

#include "app/shell/collaborators.h"

namespace kvapp {

// The application's importer, priority 3, with the application as its host.
std::unique_ptr<LibraryImporter> makeProgramImporter(CKivoroApp& app);
// The player's library file as the importer finds it (the connected player's
// answer, else the documents folder's); empty before the application exists.
std::string findPlayerLibraryFile();
// Gives the process-wide track index its library file, clock and player, and
// installs the media readers. Once, at program entry.
void installLibraryServices();

}  // namespace kvapp
