#pragma once
// LibraryExporter: writes the library file "iTunes Music Library.xml" from
// the player's library store, for the programs that read the player's
// library (the program's importer among them). The store is the truth; the
// file is written again whenever it is older than the store, or is not the
// file the store last wrote (a backup put back, a file another program
// wrote): at every opening and after changes (library_saver.h), each time
// once the store compared the file in place with itself and took it in or
// kept it aside (library_store_take_in.cpp), so that a file edited by hand
// while a player runs is not written over either. The file carries the mark of the store's state it
// holds (StoreMark), by which a later opening tells a file newer than the store, or one edited by
// hand, from an older one.
//
// A write reads one snapshot of the store, streams it into a file of its
// own beside the library file ("iTunes Music Library.xml.saving-XXXXXX",
// held while written), syncs it, and renames it over the library file while
// it holds the store's write lock, so that of two openings exporting at
// once the newer snapshot is the one left; the folder is synced after.
//
// Threads: one exporter per opening, used by one thread at a time (the
// saver's, or the opening's own at open and close); it has a connection of
// its own, so the player answers calls while it writes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::player {

class LibraryStore;
struct StoreMark;

class LibraryExporter {
public:
    explicit LibraryExporter(std::string folder);
    ~LibraryExporter();
    LibraryExporter(const LibraryExporter&) = delete;
    LibraryExporter& operator=(const LibraryExporter&) = delete;

    // Writes the library file when it is not the store's latest export.
    // True when the file holds the store as it was at the call. A file in
    // place that the store did not write is first taken in, or kept aside
    // (LibraryStore::takeInNewerLibraryFile), and `notes` gets what was
    // done, as lines for the player's log.
    bool exportWhenStale(std::string* error, std::vector<std::string>* notes = nullptr);

private:
    bool ensureStore(std::string* error);
    int writeSnapshot(std::string* temporary, StoreMark* mark, std::uint64_t* digest,
                      std::string* error);

    const std::string folder_;
    std::unique_ptr<LibraryStore> store_;  // connected at the first export
};

// The library file of `store` as it reads now (in the caller's snapshot or
// write transaction), written into a new file beside the library file of
// `folder` and synced: its name, the mark it carries, and the file, held
// open and locked (no opening takes it for a leftover) until the caller
// closes it, and the digest of its bytes (byte_digest.h). -1 with the
// reason when it cannot be written.
int writeLibraryFileOf(LibraryStore& store, const std::string& folder, std::string* temporary,
                       StoreMark* mark, std::uint64_t* digest, std::string* error);

// Files of exports that ended before they were put in place; removed by
// the next opening.
void removeLeftoverExports(const std::string& folder);

}  // namespace kv::player
