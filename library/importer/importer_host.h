#pragma once
// What the library importer needs of the application, implemented by the
// application object (and by recording fakes in tests).
//
// All of it is called on the importing thread: the importer's own thread,
// or the caller's thread for a synchronous import.
#include <cstdint>

#include "library/importer/album_art_request_list.h"

class SQLiteDB;
class CKivoroClientPlayer;

class ImporterHost {
public:
    virtual ~ImporterHost() = default;
    // The application's database, or null when it has none.
    virtual SQLiteDB* getDatabase() = 0;
    // A connected player with count 1 that the caller releases, or null.
    virtual CKivoroClientPlayer* GetConnectedPlayer() = 0;
    // Milliseconds since 1970 of the end of the last import of this run, 0 before.
    virtual std::int64_t getLastImportTime() = 0;
    virtual void setLastImportTime(std::int64_t timeMs) = 0;
    // The application's notification entry; the handlers run on this thread.
    virtual void notifyApplication(int code) = 0;
    // The application's albums missing artwork.
    virtual AlbumArtRequestList& albumArtRequests() = 0;
};
