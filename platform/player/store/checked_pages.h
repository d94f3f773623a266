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
// Pages only where the store was made with room for the sums: a store whose
// header (byte 20) reserves no bytes at the end of its pages (one rebuilt
// by SQLite's own tools into a new file) keeps its row data there, and its
// pages are left as they are.
//
// A page that reads cut short, or in a store with sums as all zeros (a page
// SQLite never wrote), passes the read (SQLite zero-fills a short read, and
// leaves free pages unwritten), but is counted: the opening's check reads
// only pages that hold data, and takes either for damage.
//
// Threads: any; the layer is registered once per process and keeps no
// state of its own beyond each open file's.
struct sqlite3;

namespace kv::player {

// The name to open a store with (sqlite3_open_v2's zVfs); registers the
// layer at the first call.
const char* checkedPagesVfs();
// Reserved bytes per page a new store is made with.
constexpr int kCheckedPageReserve = 8;

// Pages of the store's file that `db` has read since it opened it that were
// cut short, or all zeros where the store has sums.
struct PageReadFaults {
    int cutShort = 0;
    int zeroed = 0;
};
PageReadFaults pageReadFaults(sqlite3* db);

}  // namespace kv::player
