#pragma once
// StandInPlayer: the media player as the program sees it through its
// automation interface, kept small and honest.
//
// What it is: one "running player" with one library, kept in `folder` in
// the player's own store (library_store.h) plus artwork files, which every
// opening of the folder shares: the program, the player program, a test's
// player side, each with its own StandInPlayer. Every change is one
// transaction of the fields it changes, so that no opening's change undoes
// another's; a change is answered once the store holds it (synced where
// no media file holds it as well). Like the player, it writes tag values
// into the media files themselves, once per set of changes made through
// one track object (see stand_in_objects.cpp), only the fields the set
// changes; the write's intent is synced in the store before the file is
// touched, so that after any kill the next opening finds the library
// agreeing with the media files and no copy of a write left beside them.
// A media file another program changed since the player last read it is
// read again at every opening (one stat a track tells which) and before the
// player answers a read of its track or writes it; one the player never read
// (a library built from a library file holds no file's identity) is read
// there too, never its library values taken for the file's.
// The library file ("iTunes Music Library.xml") is the store's export for
// other programs, written when writes pause (a quarter of a second, at most
// two seconds after a change), at close, and at every opening that finds
// it older than the store or not the file the store last wrote; one newer
// than the store (the store went back) or changed by hand since the store
// wrote it is first taken in whole, and one the store cannot take (older
// than its state, of another library, unreadable) is kept aside and named
// (library_store_take_in.cpp).
//
// How the program reaches it: install it as the process's object server
// (com_runtime.h); every creation of the application object then gives a new
// IiTunes object over this one player, as every connection to a real player
// reaches the same running program.
//
// Tests and the demo drive the player's side through the methods below:
// version, playback switches, tracks added "by the user", injected failures
// and a record of the calls the program made.
//
// Threads: the program creates an application object per use on any thread;
// all objects of one StandInPlayer share its lock (held for the length of
// each call, never while calling out). Objects keep the player alive. A
// saver thread of its own writes the library file (library_saver.h).
//
// Failure: every call answers an HRESULT; a media file that cannot be written
// fails its set of changes (kE_DISK_FULL for a full disk, kE_ACCESSDENIED
// for a read-only file or folder, E_FAIL otherwise, also for a file that is
// not at its location, whether or not the player has read it; the reason
// goes to stderr), and the library
// keeps the track as it was. A change the store
// cannot hold is refused as well, as its own folder's failure
// (kITUNES_E_LIBRARYFULL, kITUNES_E_LIBRARYNOTWRITABLE), never the media
// file's: the file is then as it was. Another opening committing delays a
// change by kStoreBusyWait at most. A library file that cannot be written
// is tried again later: the store holds everything.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/player/com_runtime.h"
#include "platform/player/library_file.h"

namespace kv::player {

struct PlayerCore;

// A track as the user adds it to the player.
struct NewTrack {
    std::int32_t kind = 1;  // TrackKind; 3 (URL) tracks keep `url` as location
    std::string location;   // native file path
    std::string url;
    std::optional<std::string> name, artist, albumArtist, album, genre, composer, comment;
    std::int32_t year = 0, trackNumber = 0, trackCount = 0, discNumber = 0, discCount = 0;
    std::int32_t bitRate = 0;
};

class StandInPlayer : public IComServer {
public:
    // Opens (or starts) the library in `folder`; null with the reason when
    // its store cannot be opened or made (a first opening whose library file
    // cannot be read). A damaged store is kept aside and the library built
    // again from the library file, said on stderr and in openingNotes().
    static std::shared_ptr<StandInPlayer> open(const std::string& folder,
                                               std::string* error = nullptr);
    ~StandInPlayer() override;
    StandInPlayer(const StandInPlayer&) = delete;
    StandInPlayer& operator=(const StandInPlayer&) = delete;

    HRESULT createInstance(const Guid& clsid, IUnknown* outer, const Guid& iid,
                           void** out) override;

    std::string folder() const;
    std::string libraryXmlPath() const;
    // What the opening found of the library's store and its files and did
    // about them (store_opening_notes.h; writes a kill left settled, files
    // read again), one line each, as said on stderr; empty when it found
    // everything as the last opening left it.
    const std::vector<std::string>& openingNotes() const { return openingNotes_; }

    // The version text the application object reports, as "7.7.1.11". The
    // player's features follow it: AlbumArtist from 7, persistent ids from
    // 7.7.1.
    void setVersion(const std::string& text);
    std::string version() const;

    void setMiniPlayer(bool on);
    void setShuffle(bool on);
    void setSongRepeat(std::int32_t mode);  // SongRepeat
    std::int32_t playerState() const;
    // Makes the named playlist current (as if the user picked it); false when
    // there is none of that name.
    bool selectPlaylist(const std::string& name);

    // Writes the library file now when it is older than the store; false
    // when it cannot be written (the store holds everything).
    bool save();

    // The user adds tracks; returns the new track ids (0s when the store
    // cannot take them). One synced change per call; the library file holds
    // them on return.
    std::vector<std::int32_t> addTracks(const std::vector<NewTrack>& tracks);
    std::int32_t addTrack(const NewTrack& track) { return addTracks({track}).front(); }
    // The user adds an ordinary playlist (or folder), at the top level or
    // inside the folder with id `parentId`; returns its id (0 when the parent
    // is no folder).
    std::int32_t addPlaylist(const std::string& name, bool folder, std::int32_t parentId = 0);

    // Snapshots for inspection.
    std::optional<StoredTrack> track(std::int32_t trackId) const;
    std::optional<StoredTrack> trackByLocation(const std::string& path) const;
    std::vector<StoredTrack> tracks() const;
    std::vector<StoredPlaylist> playlists() const;
    // Paths of the tracks of a playlist (by id), in playlist order.
    std::vector<std::string> playlistLocations(std::int32_t playlistId) const;

    // Failure injection by call name, as recorded ("IITTrack::put_Year",
    // "IITFileOrCDTrack::QueryInterface" for the query of that interface,
    // "CoCreateInstance" for the connection). failOnce lets `skip` matching
    // calls pass first.
    void failOnce(const std::string& call, HRESULT hr = kE_FAIL, int skip = 0);
    void failAlways(const std::string& call, HRESULT hr = kE_FAIL);
    void clearFailures();

    // The calls the program made, as "IITTrack::put_Year(1999)".
    void setRecording(bool on);
    std::vector<std::string> recordedCalls() const;
    void clearRecordedCalls();
    // How many recorded calls start with `prefix`.
    size_t countCalls(const std::string& prefix) const;

    // Live application objects (to see that the program releases them).
    int liveObjects() const;

private:
    explicit StandInPlayer(std::shared_ptr<PlayerCore> core);
    std::shared_ptr<PlayerCore> core_;
    std::vector<std::string> openingNotes_;
};

}  // namespace kv::player
