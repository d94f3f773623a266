#pragma once
// KivoroItunesParser: streams the player's XML library file through Expat
// and hands one record per track dictionary to its listener.
//
// The file is walked as the property list it must be: a "plist" root
// holding one dictionary, whose "Tracks" dictionary maps track ids to track
// dictionaries and whose "Playlists" array holds the playlists, in whatever
// order the player wrote them. What does not fit that shape is skipped with
// a log line naming it: a nested dictionary or array inside a track (its
// keys never stand for the track's own), a value whose element kind is wrong
// for its key, a track that is not a dictionary. A root that is not a
// property-list dictionary gives no records; a file that declares entities
// is refused whole. The parse ends once the tracks have been read.
//
// ItunesTrackOrderParser also reads the master playlist (the playlist whose
// "Master" is true, wherever that key stands) and numbers its items, so the
// listener learns each track's library position (see
// itunes_track_order_parser.h).
//
// A value's text is gathered from all the pieces Expat hands over, which
// break at every buffer end, entity and line break, and is kept exactly as
// the file holds it, white space included.
//
// A parser object lives for one parse() on one thread; the listener is
// borrowed and called on that thread. The file is read from a temporary
// ".ixml" copy in 10240-byte chunks, never whole. An XML error stops the
// parse where it happened (logged); the listener keeps what it received.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/itunes_xml/track_parsed_listener.h"

class KivoroItunesParser {
public:
    static constexpr size_t kChunkBytes = 10240;

    KivoroItunesParser(const juce::String& xmlPath, I_TrackParsedListener* listener);
    virtual ~KivoroItunesParser();
    KivoroItunesParser(const KivoroItunesParser&) = delete;
    KivoroItunesParser& operator=(const KivoroItunesParser&) = delete;

    void parse();
    // Parses the library file's bytes from `source`, open at its start, which
    // the caller read the file into (a copy of its own); no copy is made.
    void parse(std::FILE* source);

    // Expat's handlers land here (public for the C callbacks only).
    void characterData(const char* data, int length);
    virtual void _startElement(const char* name);
    virtual void _endElement(const char* name);
    // An entity reference Expat could not resolve; the value holding it is skipped.
    void skippedEntity(const char* name);
    // A file that declares entities is refused: none of ours does.
    void refuseEntityDeclaration(const char* name);

protected:
    // Whether a track's value under key is read into its record; the others
    // are passed over unread and unchecked.
    virtual bool keepsTrackValue(const std::string& key) const;
    // Whether the parse goes on to number the master playlist's items.
    virtual bool readsMasterPlaylist() const { return false; }
    // A value of the track being read that passed the checks. By default it
    // goes into the track's record: a key the record holds in another letter
    // case keeps its first spelling and takes the later value.
    virtual void trackValue(const std::string& key, const juce::String& value);
    // The end of the track's dictionary; false stops the parse. By default
    // the record goes to the listener, as a record that ignores case.
    virtual bool endOfTrack();

private:
    // The container being walked, innermost last.
    enum class Level : std::uint8_t {
        Document,
        Plist,
        Top,
        Tracks,
        Track,
        Playlists,
        Playlist,
        Items,
        Item
    };
    struct Frame {
        Level level;
        bool hasKey = false;  // a dictionary's key waits for its value
    };
    enum class Gathering : std::uint8_t { Nothing, Key, Value };

    void startInDictionary(Level level, std::string_view name);
    void startInArray(Level level, std::string_view name);
    void startTrackValue(const std::string& name);
    void endValue();
    void endTrackValue();
    void endContainer();
    // keepsTrackValue, asked once per key text.
    bool keepsKey(const std::string& key);
    void push(Level level) { frames_.push_back(Frame{level}); }
    void skip() { skipDepth_ = 1; }
    void deliverRecord(const juce::StringPairArray& record);
    // The listener asked to stop: the parse ends.
    void stopForListener();
    // Hands over the master playlist's items, numbered by their place in it.
    void deliverMasterPlaylist();

    juce::String xmlPath_;
    juce::StringPairArray record_{false};                     // ignores case only while delivered
    std::unordered_map<std::string, juce::String> keyTexts_;  // the record keys made so far
    std::unordered_map<std::string, bool> keptKeys_;          // keepsTrackValue's answers
    I_TrackParsedListener* listener_;
    bool done_ = false;
    bool refused_ = false;

    std::vector<Frame> frames_;
    int skipDepth_ = 0;  // elements open inside a value being skipped
    Gathering gathering_ = Gathering::Nothing;
    std::string elementText_;   // the key's or value's text so far, as UTF-8
    std::string currentKey_;    // the last complete key
    std::string valueElement_;  // the value element being read
    std::string valueFault_;    // why the value being read is skipped, or empty
    std::string trackKey_;      // the "Tracks" key of the track being read

    bool tracksSeen_ = false;
    bool tracksDone_ = false;
    bool playlistsSeen_ = false;
    bool playlistsDone_ = false;
    bool masterDone_ = false;
    bool playlistIsMaster_ = false;
    // The track ids of the playlist being read, kNoTrackId where an item has none.
    std::vector<std::int64_t> playlistItems_;
    std::int64_t itemTrackId_ = 0;
};
