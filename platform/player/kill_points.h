#pragma once
// Kill points: the stand-in player ends its whole process with SIGKILL at
// chosen calls, as a crash, a power cut or a user's "end task" would end the
// program that uses it. Crash tests start the real program with the
// environment variable KV_PLAYER_KILL_POINTS set and look at what the next
// start finds.
//
// KV_PLAYER_KILL_POINTS is a comma-separated list of rules
//   before:<call>:<n>   killed as the n-th call of that name in this
//                       process begins (nothing of it has happened)
//   after:<call>:<n>    killed as the n-th call of that name returns (all
//                       of it happened: a write is in its file)
// <call> is a call name as the player records it ("IITTrack::put_Name",
// "IITFileOrCDTrack::put_AlbumArtist") or a step of a media write (after:
// only):
//   "LibraryStore::intent"     the write's intent is synced in the store,
//                              the media file not yet touched;
//   "MediaFile::journalEntry"  the old tag is journalled and synced, the
//                              file not yet touched (in-place writes);
//   "MediaFile::writeInPlace"  the new tag is synced in the file, its
//                              journal entry not yet cleared;
//   "MediaFile::copyWritten"   the written copy ("<file>.kvwrite") is synced,
//                              not yet renamed over the file;
//   "MediaFile::written"       the file holds the new values, the store
//                              not yet;
//   "LibraryStore::values"     the store holds the values (and the intent is
//                              ended), the write not yet answered;
//   "LibraryExport::renamed"   an export of the library file is in place,
//                              the store has not recorded it yet;
//   "LibraryStore::logAsideBegun" an opening sets the store's write-ahead
//                              log aside: its index is removed, the log not
//                              yet renamed;
// n counts from 1. Without the variable nothing ever happens here. A rule
// that does not parse is said on stderr once and ignored.
//
// Stop points: KV_PLAYER_STOP_POINTS holds rules of the same form, at which
// the process stops itself (SIGSTOP) instead: a test changes the world at
// that exact moment (takes a drive away, as a user pulls it in the middle
// of a write) and lets the process go on (SIGCONT).
//
// Threads: any; the counts are atomic. The rules are read once, at the
// first call.
namespace kv::player {

void killPointBefore(const char* call);
void killPointAfter(const char* call);

}  // namespace kv::player
