#pragma once
// The track database behind the application's DatabaseAccess seam.
#include "app/shell/collaborators.h"

namespace kvapp {

class SqliteDatabaseAccess final : public DatabaseAccess {
public:
    SQLiteDB* open(const std::string& path) override;
    void close(SQLiteDB* db) override;
    int getAllArtists(SQLiteDB* db, std::vector<std::string>* artists) override;
};

}  // namespace kvapp
