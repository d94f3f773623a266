#pragma once
// A player that reads what another tag editor wrote into a media file: it
// hands every call on to the real player and, over each track it reads,
// puts the values that the file itself holds now for the fields the test
// names, as a player that notices a changed file and reads it again does.
// Writes go to the real player unchanged.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "library/player/kivoro_client_player.h"

namespace kvtest {

// The fields of each file (by path) whose values a read takes from the file.
using FileFields = std::map<std::string, std::set<std::string>>;

// Wraps `real` (taking over its reference); `fields` is read at each read.
CKivoroClientPlayer* readingFiles(CKivoroClientPlayer* real, std::shared_ptr<FileFields> fields);

}  // namespace kvtest
