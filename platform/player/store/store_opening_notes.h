#pragma once
// What an opening of the player's library found of its store and did about
// it (kept aside, built again, a log set aside, took in, read again), as
// lines for the player's log and for the program's (stand_in_player.h,
// StandInPlayer::openingNotes). Every field of StoreOpenReport that says
// something is told here, so that each way of telling says all of it.
//
// Stateless.
#include <string>
#include <vector>

#include "platform/player/store/library_store.h"

namespace kv::player {

// One line a finding, none for an opening that found its store as the last
// one left it.
std::vector<std::string> storeOpeningNotes(const StoreOpenReport& report,
                                           const std::string& folder);

// The lines of `text` (lines ended by newlines, as the opening's steps say
// what they did) added to `lines`, empty ones left out.
void addNoteLines(const std::string& text, std::vector<std::string>* lines);

}  // namespace kv::player
