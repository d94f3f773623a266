#pragma once
// The player's automation object model, as far as the program uses it.
//
// Properties follow the automation convention: get_X(out) reads, put_X(value)
// writes, and every call answers an HRESULT. Objects returned through an
// out-argument carry a reference the caller releases (hold them in ComPtr).
// Collections count from 1. Texts are ComText; a null text read back means
// the object has no value there.
//
// Threads: an object is used on the thread that created the application
// object it came from; only AddRef and Release may be called from anywhere.
#include <cstdint>
#include <vector>

#include "platform/player/com_base.h"
#include "platform/player/com_text.h"

namespace kv::player {

// Class of the application object, offered as a local server.
constexpr Guid kCLSID_iTunesApp{
    0xDC0C2640, 0x1415, 0x4644, {0x87, 0x5C, 0x6F, 0x4D, 0x76, 0x98, 0x39, 0xBA}};

enum PlayerState : std::int32_t { kPlayerStateStopped = 0, kPlayerStatePlaying = 1 };
enum SongRepeat : std::int32_t { kRepeatOff = 0, kRepeatOne = 1, kRepeatAll = 2 };
enum SourceKind : std::int32_t { kSourceKindUnknown = 0, kSourceKindLibrary = 1, kSourceKindRadio = 6 };
enum PlaylistKind : std::int32_t {
    kPlaylistKindUnknown = 0,
    kPlaylistKindLibrary = 1,
    kPlaylistKindUser = 2,
};
enum SpecialKind : std::int32_t {
    kSpecialKindNone = 0,
    kSpecialKindPodcasts = 3,
    kSpecialKindFolder = 4,
    kSpecialKindMusic = 6,
};
enum TrackKind : std::int32_t {
    kTrackKindUnknown = 0,
    kTrackKindFile = 1,
    kTrackKindCD = 2,
    kTrackKindURL = 3,
    kTrackKindDevice = 4,
    kTrackKindSharedLibrary = 5,
};
enum ArtworkFormat : std::int32_t {
    kArtworkFormatUnknown = 0,
    kArtworkFormatJPEG = 1,
    kArtworkFormatPNG = 2,
    kArtworkFormatBMP = 3,
};

class IITTrack;
class IITPlaylist;
class IITUserPlaylist;
class IITTrackCollection;
class IITSource;

// Everything the player names and identifies.
class IITObject : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x01}};
    // The numeric ids of the object (0 where they do not apply).
    virtual HRESULT GetITObjectIDs(std::int32_t* sourceID, std::int32_t* playlistID,
                                   std::int32_t* trackID, std::int32_t* databaseID) = 0;
    virtual HRESULT get_Name(ComText* name) = 0;
};

class IITArtwork : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x02}};
    virtual HRESULT get_Format(std::int32_t* format) = 0;  // ArtworkFormat
    virtual HRESULT SaveArtworkToFile(const ComText& path) = 0;
};

class IITArtworkCollection : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x03}};
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IITArtwork** artwork) = 0;
};

class IITTrack : public IITObject {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x04}};
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;  // TrackKind
    virtual HRESULT put_Name(const ComText& value) = 0;
    virtual HRESULT get_Artist(ComText* value) = 0;
    virtual HRESULT put_Artist(const ComText& value) = 0;
    virtual HRESULT get_Album(ComText* value) = 0;
    virtual HRESULT put_Album(const ComText& value) = 0;
    virtual HRESULT get_Genre(ComText* value) = 0;
    virtual HRESULT put_Genre(const ComText& value) = 0;
    virtual HRESULT get_Composer(ComText* value) = 0;
    virtual HRESULT put_Composer(const ComText& value) = 0;
    virtual HRESULT get_Comment(ComText* value) = 0;
    virtual HRESULT put_Comment(const ComText& value) = 0;
    virtual HRESULT get_Year(std::int32_t* value) = 0;
    virtual HRESULT put_Year(std::int32_t value) = 0;
    virtual HRESULT get_TrackNumber(std::int32_t* value) = 0;
    virtual HRESULT put_TrackNumber(std::int32_t value) = 0;
    virtual HRESULT get_TrackCount(std::int32_t* value) = 0;
    virtual HRESULT put_TrackCount(std::int32_t value) = 0;
    virtual HRESULT get_DiscNumber(std::int32_t* value) = 0;
    virtual HRESULT put_DiscNumber(std::int32_t value) = 0;
    virtual HRESULT get_DiscCount(std::int32_t* value) = 0;
    virtual HRESULT put_DiscCount(std::int32_t value) = 0;
    virtual HRESULT get_BitRate(std::int32_t* value) = 0;  // read only, kbit/s
    // No collection (S_FALSE, null) for a track that cannot hold artwork.
    virtual HRESULT get_Artwork(IITArtworkCollection** artwork) = 0;
    virtual HRESULT AddArtworkFromFile(const ComText& path, IITArtwork** artwork) = 0;
};

// A track that is a file; asked for through QueryInterface on a track of
// kind kTrackKindFile.
class IITFileOrCDTrack : public IITTrack {
public:
    static constexpr Guid kIid{
        0x00D7FE99, 0x7868, 0x4CC7, {0xAD, 0x9E, 0xAC, 0xFD, 0x70, 0xD0, 0x95, 0x66}};
    virtual HRESULT get_Location(ComText* path) = 0;
    // From player version 7 on; older versions answer DISP_E_MEMBERNOTFOUND.
    virtual HRESULT get_AlbumArtist(ComText* value) = 0;
    virtual HRESULT put_AlbumArtist(const ComText& value) = 0;
};

class IITTrackCollection : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x05}};
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IITTrack** track) = 0;
    // From player version 7.7.1 on; null with S_OK when no track has that id.
    virtual HRESULT get_ItemByPersistentID(std::int32_t high, std::int32_t low,
                                           IITTrack** track) = 0;
};

class IITPlaylist : public IITObject {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x06}};
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;  // PlaylistKind
    virtual HRESULT get_Tracks(IITTrackCollection** tracks) = 0;
    virtual HRESULT get_Shuffle(bool* shuffle) = 0;
    virtual HRESULT get_SongRepeat(std::int32_t* repeat) = 0;  // SongRepeat
};

// A playlist the user made, or a folder of playlists.
class IITUserPlaylist : public IITPlaylist {
public:
    static constexpr Guid kIid{
        0x0A504DED, 0xA0B5, 0x465A, {0x8A, 0x94, 0x50, 0xE2, 0x0D, 0x7D, 0xF6, 0x92}};
    virtual HRESULT get_SpecialKind(std::int32_t* kind) = 0;  // SpecialKind
    // S_FALSE with a null parent for a top-level playlist.
    virtual HRESULT get_Parent(IITUserPlaylist** parent) = 0;
    // Only on folders: a new ordinary playlist inside it.
    virtual HRESULT CreatePlaylist(const ComText& name, IITPlaylist** playlist) = 0;
    // Adds the file (already in the library or not) at the end of the playlist.
    virtual HRESULT AddFile(const ComText& path) = 0;
    // Adds the files, in the order given, as AddFile does for each, in one
    // call. S_OK when every file was added; E_FAIL when one or more could
    // not be (the others are added all the same).
    virtual HRESULT AddFiles(const std::vector<ComText>& paths) = 0;
};

class IITPlaylistCollection : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x07}};
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IITPlaylist** playlist) = 0;
};

class IITSource : public IITObject {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x08}};
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;  // SourceKind
    virtual HRESULT get_Playlists(IITPlaylistCollection** playlists) = 0;
};

class IITSourceCollection : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x09}};
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IITSource** source) = 0;
};

class IITBrowserWindow : public IUnknown {
public:
    static constexpr Guid kIid{
        0x7B6D7C5A, 0x41E1, 0x4C55, {0x9A, 0x1E, 0x2B, 0x52, 0x10, 0x6C, 0x33, 0x0A}};
    virtual HRESULT get_MiniPlayer(bool* mini) = 0;
};

// The application object.
class IiTunes : public IUnknown {
public:
    static constexpr Guid kIid{
        0x9DD6680B, 0x3EDC, 0x40DB, {0xA7, 0x71, 0xE6, 0xFE, 0x48, 0x32, 0xE3, 0x4A}};
    virtual HRESULT get_PlayerState(std::int32_t* state) = 0;  // PlayerState
    virtual HRESULT Play() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT PlayFile(const ComText& path) = 0;
    // The four-part version text, as "7.7.1.11".
    virtual HRESULT get_Version(ComText* version) = 0;
    virtual HRESULT get_LibraryXMLPath(ComText* path) = 0;
    virtual HRESULT get_LibraryPlaylist(IITPlaylist** playlist) = 0;
    // S_FALSE with null while nothing is selected for playing.
    virtual HRESULT get_CurrentPlaylist(IITPlaylist** playlist) = 0;
    virtual HRESULT get_CurrentTrack(IITTrack** track) = 0;
    virtual HRESULT get_BrowserWindow(IITBrowserWindow** window) = 0;
    virtual HRESULT get_Sources(IITSourceCollection** sources) = 0;
    virtual HRESULT CreateFolderInSource(const ComText& name, IITSource* source,
                                         IITPlaylist** folder) = 0;
    virtual HRESULT CreatePlaylistInSource(const ComText& name, IITSource* source,
                                           IITPlaylist** playlist) = 0;
    // From player version 7.7.1 on.
    virtual HRESULT GetITObjectPersistentIDs(IITObject* object, std::int32_t* high,
                                             std::int32_t* low) = 0;
};

}  // namespace kv::player
