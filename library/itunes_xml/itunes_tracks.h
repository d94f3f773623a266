#pragma once
// ItunesTracks: the process-wide index of the player's library file: file
// path -> track ID, file path -> persistent ID, track ID -> position in the
// player's library playlist. It lets the workers reach a track through the
// player's iterator without walking the library.
//
// Who calls it: the analyzer thread and the engine's apply, undo and
// album-art threads, through getInstance(). Its re-entrant lock serialises
// parses and every table access; a lookup that misses holds it while it
// re-parses. The library file is parsed again only when a lookup misses or
// the player does not confirm a position, at most once per 30000 ms, and
// only when the file's size or modification time changed since the last
// parse: an unchanged file would give the same answers. The tables only
// grow. Paths are matched exactly.
//
// The process-wide object takes its library file, clock and player from
// configure(), which the application calls before first use; tests build
// their own objects with their own Environment.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "library/itunes_xml/track_index_store.h"
#include "library/itunes_xml/track_parsed_listener.h"
#include "library/player/persistent_id.h"

class CKivoroClientPlayer;

class ItunesTracks : public I_TrackParsedListener {
public:
    static constexpr std::int64_t kReparseIntervalMs = 30000;

    struct Environment {
        // The library file (the importer's search); asked once, at construction.
        std::function<juce::String()> findLibraryFile;
        // Milliseconds of the system clock; null: the wall clock.
        std::function<std::int64_t()> clockMs;
        // A connected player with count 1 that the caller releases, or null.
        std::function<CKivoroClientPlayer*()> connectedPlayer;
    };

    // Sets the environment of the process-wide index; only before its first use.
    static void configure(Environment environment);
    // The process-wide index, built and parsed on first use.
    static ItunesTracks& getInstance();

    // Builds the index and parses the library file at once.
    explicit ItunesTracks(Environment environment);
    ItunesTracks(const ItunesTracks&) = delete;
    ItunesTracks& operator=(const ItunesTracks&) = delete;

    // (high, low), or (0, 0) when the file is not in the library file.
    PersistentId getPersistentId(const juce::String& path);
    // The 1-based library position, confirmed through the player; -1 when it
    // cannot be found or confirmed.
    int getTrackOrder(const juce::String& path);
    // The position from the library file alone; -1 when it gives none.
    int _getTrackOrder(const juce::String& path);

    bool trackParsed(const juce::StringPairArray& track) override;

    const juce::String& xmlPath() const { return xmlPath_; }
    // How many parses ran (for tests and the log).
    int parseCount() const;
    // The heap the index's tables take, and how many paths they hold.
    size_t heapBytes() const;
    size_t trackCount() const;

private:
    // What identifies one version of the library file.
    struct FileVersion {
        bool exists = false;
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const FileVersion& other) const {
            return exists == other.exists && size == other.size && modifiedNs == other.modifiedNs;
        }
    };
    FileVersion currentFileVersion() const;

    std::int64_t now() const;
    bool lastParseIsFresh() const;  // at most 30000 ms old
    // Parses when the last parse is more than 30000 ms old and the file
    // changed since; then notes the time.
    void _parseXML();
    // Runs find; when it finds nothing and the last parse is stale, re-parses
    // once and runs it again.
    template <typename Find>
    auto _lookUp(Find find) -> decltype(find());

    Environment environment_;
    juce::String xmlPath_;
    kv::itunes::TrackIndexStore store_;
    std::int64_t lastParseMs_ = 0;
    bool parsed_ = false;
    FileVersion parsedVersion_;
    int parseCount_ = 0;
    mutable std::recursive_mutex lock_;
};
