#pragma once
// Checked pages for the player's library store: SQLite checks a store's
// structure, not what its pages hold, so a stretch of a page overwritten by
// a failing disk or another program (text in a track's row, the unused part
// of a page) reads back as if whole. The store is opened through a file
// layer of our own (a SQLite VFS over the system's) that keeps a checksum
// in the last 8 bytes of every page (the page's reserved bytes, which SQLite
// leaves to such layers), written with the page and checked whenever the
// page is read from the store's file (its write-ahead log has SQLite's own
// sums); a page that does not match reads as SQLITE_IOERR_DATA, which the
// store takes for damage.
//
// Threads: any; the layer is registered once per process and keeps no
// state of its own beyond each open file's.
namespace kv::player {

// The name to open a store with (sqlite3_open_v2's zVfs); registers the
// layer at the first call.
const char* checkedPagesVfs();
// Reserved bytes per page a new store is made with.
constexpr int kCheckedPageReserve = 8;

}  // namespace kv::player
