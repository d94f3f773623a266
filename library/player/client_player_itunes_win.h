#pragma once
// CClientPlayerITunesWin: CKivoroClientPlayer over the player's automation
// interface (platform/player/itunes_interfaces.h).
//
// Connecting: the constructor initialises the object runtime for the calling
// thread and creates the player's application object with
// kv::player::coCreateInstance (a local server of kCLSID_iTunesApp). That
// reaches whatever server the process installed with
// kv::player::installComServer: in the program and the demo the stand-in
// player over the player's library folder, in tests the stand-in or a
// recording fake. Without an installed server (no player) or on any other
// failure the object stays unconnected: isConnected() is false and every
// operation fails quietly.
//
// Threads: created, used and released on one thread (the constructor
// initialises the runtime for it, the destructor ends that use). AddRef and
// Release may be called from any thread. Iterators hold a reference, so the
// player outlives them.
//
// Version cache: the first connection of the process whose version query
// succeeds fills a process-wide cache that every later player answers from;
// it is guarded by its own lock, since players connect on several threads.
//
// Writing a track: its values, cover and comment are put on one track
// object and then read back. The player writes a track's changes into its
// media file as one set, at the first call on the object that is not a
// change; the read-back is that call, so a file the player cannot write (or a
// value it did not keep) fails the write as the program sees it. A refused
// set is a failed write of the whole file, logged with the player's code
// named (a full disk, a file or folder that is not writable); so is a write
// of which the player took no change at all (a read-only folder refuses
// each one), named by the code it refused them with when it gave one.
// Fields the result leaves alone are not put at all.
//
// Paths are compared exactly (letter case counts), as the file systems the
// program runs on do. Playlists are filled with one call for all the files
// they do not hold yet.
//
// Failures are logged where they are found and reported by return value;
// only a text that cannot be allocated for the player throws std::bad_alloc.
#include <string>
#include <unordered_set>
#include <vector>

#include "library/player/kivoro_client_player.h"
#include "library/player/track_write_failure.h"
#include "platform/player/itunes_interfaces.h"

class CKivoroITunesIteratorWin;

class CClientPlayerITunesWin : public CKivoroClientPlayer {
public:
    CClientPlayerITunesWin();

    bool isConnected() override;
    bool isPlaying() override;
    bool isStopped() override;
    bool isShuffle() override;
    bool isRepeatOne() override;
    bool isRepeatAll() override;
    bool isMiniPlayer() override;
    bool Pause() override;
    bool Stop() override;
    bool PlayFile(const juce::String& path) override;
    bool Play() override;
    bool GetCurrentMediaInfo(juce::StringPairArray& record) override;
    bool GetMediaInfo(const juce::String& path, juce::StringPairArray& record) override;
    bool SetMediaInfo(const juce::String& path, const CMusicIDTrackResult& result,
                      const juce::String& artworkPath, bool undo) override;
    bool SaveArtworkToFile(const juce::String& path, juce::String& artworkPath) override;
    CKivoroPlayerIterator* CreateCurrentPlaylistIterator() override;
    CKivoroPlayerIterator* CreateLibraryIterator() override;
    juce::String GetLibraryXMLPath() override;
    bool GetVersion(int& major, int& minor, int& patch) override;
    bool hasPersistentIdAPI() override;
    bool CreatePlaylistFolders() override;
    bool AddToCleanedPlaylist(const juce::String& playlist, const juce::StringArray& files) override;
    bool AddToNotFoundPlaylist(const juce::String& playlist, const juce::StringArray& files) override;
    bool AddToDirtyPlaylist(const juce::String& playlist, const juce::StringArray& files) override;

    // Forgets the cached version, for a process that installs another player
    // (tests, the demo).
    static void resetVersionCache();

    // The program's top-level playlist folders, in creation order.
    static const char* const kCleanedFolder;   // "Kivoro: Cleaned"
    static const char* const kNotFoundFolder;  // "Kivoro: Not Found"
    static const char* const kDirtyFolder;     // "Kivoro: Dirty"

protected:
    ~CClientPlayerITunesWin() override;

private:
    friend class CKivoroITunesIteratorWin;
    template <typename T>
    using ComPtr = kv::player::ComPtr<T>;
    using IITFileOrCDTrack = kv::player::IITFileOrCDTrack;
    using HRESULT = kv::player::HRESULT;
    using IITUserPlaylist = kv::player::IITUserPlaylist;
    using IITSource = kv::player::IITSource;

    // Helpers shared with the iterator. `major` is the player's major version
    // (-1 when unknown): AlbumArtist is read and written only from 7.
    bool _readTrackInfo(IITFileOrCDTrack* track, juce::StringPairArray& record, int major);
    bool _readArtworkInfo(IITFileOrCDTrack* track, juce::StringPairArray& record);
    // failure (when given): why the write failed, none when it did not.
    bool _writeTrackInfo(IITFileOrCDTrack* track, const CMusicIDTrackResult& result,
                         const juce::String& artworkPath, bool undo, int major, bool tagComments,
                         TrackWriteFailure* failure = nullptr);
    // What one write put into a track, to be read back.
    struct WrittenValues {
        struct Text {
            const char* key;
            HRESULT (IITFileOrCDTrack::*get)(kv::player::ComText*);
            juce::String value;
        };
        struct Number {
            const char* key;
            HRESULT (IITFileOrCDTrack::*get)(std::int32_t*);
            std::int32_t value;
        };
        std::vector<Text> texts;
        std::vector<Number> numbers;
        bool artwork = false;
    };
    // Reads back what was put; the first read is the player's write of the
    // file. none when every value is there.
    TrackWriteFailure _confirmWrites(IITFileOrCDTrack* track, const WrittenValues& written);
    // Logs a write of which the file got nothing, with the player's code.
    void _logRefusedFile(IITFileOrCDTrack* track, TrackWriteFailure failure, HRESULT hr);
    bool _plannedComment(IITFileOrCDTrack* track, juce::String (*change)(const juce::String&),
                         const char* where, juce::String* comment, bool* write);
    void _readLocation(IITFileOrCDTrack* track, juce::StringPairArray& record);
    void _readArtworkCount(IITFileOrCDTrack* track, juce::StringPairArray& record);

    int _majorVersion();
    // Reads and parses the player's version text, without the cache.
    bool _queryVersion(int& major, int& minor, int& patch);
    ComPtr<IITFileOrCDTrack> _getTrackByFilename(const juce::String& path);
    CKivoroITunesIteratorWin* _createIterator(bool library);
    bool _libraryPlaylistFlag(bool shuffle, int repeatMode);

    ComPtr<IITSource> _getLibrarySource();
    std::vector<ComPtr<IITUserPlaylist>> _getUserPlaylists(IITSource* source, const juce::String& name);
    bool _isParentOf(IITUserPlaylist* playlist, IITUserPlaylist* folder);
    ComPtr<IITUserPlaylist> _getOrCreateUserFolder(IITSource* source, const juce::String& name);
    ComPtr<IITUserPlaylist> _getOrCreateUserPlaylist(IITSource* source, const juce::String& name,
                                                     IITUserPlaylist* folder);
    bool _addTracksToPlaylist(const juce::String& folder, const juce::String& playlist,
                              const juce::StringArray& files);
    bool _addTracksToPlaylist(const juce::StringArray& files, IITUserPlaylist* playlist);
    // The locations of the file tracks a playlist holds.
    std::unordered_set<std::string> _playlistLocations(IITUserPlaylist* playlist);

    ComPtr<kv::player::IiTunes> app_;
    bool comInitialized_ = false;
};
