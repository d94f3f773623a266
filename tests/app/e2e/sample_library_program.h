#pragma once
// The whole program docked at the player (ProgramWithPlayer) over the
// sample library: generated music with messy tags, and the web service
// stand-in serving the start page, the identification catalogue of the
// sample albums and their covers. The tests read the files' values back
// with ffprobe, not with the tag library the player writes with.
#include <map>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "tests/app/e2e/program_with_player.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace kvtest::e2e {

// What the catalogue knows of a file: title, artist, album, track, year.
struct RightTags {
    std::string title, artist, album, track, year;
};

// A count read from the database file with a connection of its own; -1 when
// it cannot be read.
int sqliteCount(const std::string& dbPath, const std::string& sql);
// The number before a "/" of a track tag ("2/3" -> "2").
std::string trackNumber(const std::string& tag);

using Tags = std::map<std::string, std::string>;
// A file's tags as ffprobe reads them, without the ones that hold nothing,
// and as the tag library reads them what ffprobe does not show: the tag's
// kind and version ("tag kind": "ID3v2.3"), and each frame or atom that
// holds nothing ("empty frame TRCK": ""), which a field the file never had
// must not come back as.
Tags tagsOf(const std::string& file);

// What an apply left in a file.
enum class FileState { untouched, applied, partly };

class SampleLibraryProgram : public ProgramWithPlayer {
protected:
    std::string samples() const { return home_.file("samples"); }
    std::string libraryFolder() const override { return samples() + "/player"; }
    std::string musicFolder() const { return libraryFolder() + "/Music"; }
    std::string consolePath() const { return home_.file("run/page-console"); }
    std::string database() const { return userDataFolder() + "/CleanupDB"; }

    // The library comes with the service, which serves its covers.
    void makeLibrary() override {}
    void startService() override;
    void TearDown() override;

    // The sample files, sorted.
    std::vector<std::string> files() const;
    // Builds the identification catalogue the service serves from albums
    // as albums.json describes them (the sample's own at the start). The
    // program reads the genres at its start.
    void buildCatalogue(const std::string& albumsJson);

    static std::string title(const pagescript::ShownAlbum& album);
    // The album of the shown ones whose clean title is `wanted`.
    static const pagescript::ShownAlbum* albumTitled(
        const std::vector<pagescript::ShownAlbum>& albums, const std::string& wanted);
    // The files of an album that are among the user's, as the page chose
    // them for an apply (cover: the address the page picked, or none).
    static std::vector<pagescript::TrackChoice> choicesOf(const pagescript::ShownAlbum& album,
                                                          const std::string& cover = "");

    // The file's tags against those it had before an apply (`before`) and
    // the catalogue's: every value applied (with the comment mark of a
    // program that marks cleaned files), none, or some.
    FileState stateOf(const std::string& file, const Tags& before) const;

    // Waits for the import at start-up: an undo record for every file.
    void waitForImport();
    // Starts the program docked at the player and waits, through the page
    // console, for its page and for the import at start-up.
    void startWithPage(xre::console::ConsoleClient& console, pagescript::CleanupPageScript& page);
    // Ends the program as a keyboard break does; true when it ended cleanly.
    bool endProgram();

    std::map<std::string, RightTags> right_;

private:
    // expected.tsv: file (below the samples folder), title, artist, album,
    // track, year.
    void readExpected();
};

}  // namespace kvtest::e2e
