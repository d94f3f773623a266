#pragma once
// The store's file as SQLite reads it: the store is opened through a file
// layer of our own (a SQLite VFS over the system's) that only looks at the
// pages SQLite reads from the store's own file. It changes nothing SQLite
// reads or writes, so that a store any SQLite program wrote, checkpointed or
// vacuumed (SQLite's shell, another program's library) reads as it left it.
//
// It notes the pages SQLite's own check of the store cannot tell from
// sound ones: a page that reads cut short (SQLite reads the missing part as
// zeros) and a page that reads as all zeros (a block a failing disk or a
// cut copy left; SQLite reads the zeros of the last page of a long value as
// the value's). The opening's check reads every page that holds data; a
// page of zeros it read is damage where it holds data, not where it is a
// free page SQLite cleared, in the same state of the store (another
// opening may take that free page for data a moment later).
//
// A store made by an earlier player keeps a sum in the 8 reserved bytes of
// each page; SQLite keeps reserved bytes as they are, and nothing reads
// them any more.
//
// A store opened as a file nothing changes (immutable: a read-only folder)
// gets no lock of SQLite's own; the layer holds SQLite's shared lock on it
// while it is open, as every other reader does, so that the last close of
// another opening does not take its log into the file under this one's
// reads (it leaves the log, which tells this opening the store changed).
// It does not hold off the checkpoint a writer runs on its own once its log
// is long (a thousand pages): a read already under way then may meet a page
// being written; the next statement opens the store again, through the log.
//
// Threads: any; the layer is registered once per process and keeps no
// state of its own beyond each open file's.
#include <cstdint>
#include <vector>

struct sqlite3;

namespace kv::player {

// The name to open a store with (sqlite3_open_v2's zVfs); registers the
// layer at the first call.
const char* checkedPagesVfs();

// Pages of the store's file that `db` has read since it opened it that were
// cut short, or all zeros (their numbers, the first few).
struct PageReadFaults {
    int cutShort = 0;
    std::vector<std::uint32_t> zeroed;
};
PageReadFaults pageReadFaults(sqlite3* db);
// Forgets the faults `db` has read so far: those read after are of the
// state of the store a later read sees.
void forgetPageReadFaults(sqlite3* db);

}  // namespace kv::player
