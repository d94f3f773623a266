/*
 * Keeps one process-wide index from file paths to track IDs, persistent IDs and library positions,
 * filled by parsing the player's library file. A parse runs an ItunesTrackOrderParser with this
 * object as its listener, so each record arrives in trackParsed and goes into the store, which
 * settle() then merges so lookups can see it. Every parse and table access runs under the
 * recursive lock_, and a lookup that misses may re-parse through _parseXML while still holding it.
 * getTrackOrder also checks the position through the connected player's library iterator, and
 * re-parses once when the player names a different file there. configure must run before the first
 * getInstance, because the environment is copied into the object when it is built.
 */
#include "library/itunes_xml/itunes_tracks.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "library/itunes_xml/itunes_track_order_parser.h"
#include "library/itunes_xml/location.h"
#include "library/itunes_xml/number_text.h"
#include "library/player/kivoro_client_player.h"
#include "utl/log/syslog.h"

namespace {

// The lock, the configured environment and the instance are function-local statics, built on first
// call; the lock keeps configure and the first getInstance from running at the same time.
std::mutex& instanceLock() {
    static std::mutex lock;
    return lock;
}
ItunesTracks::Environment& configuredEnvironment() {
    static ItunesTracks::Environment environment;
    return environment;
}
std::unique_ptr<ItunesTracks>& instance() {
    static std::unique_ptr<ItunesTracks> object;
    return object;
}

std::string bytesOf(const juce::String& path) {
    return path.toStdString();
}

}  // namespace

void ItunesTracks::configure(Environment environment) {
    std::lock_guard<std::mutex> guard(instanceLock());
    configuredEnvironment() = std::move(environment);
}

ItunesTracks& ItunesTracks::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock());
    // Built once, from the environment as it stands at this call; a later configure changes the
    // stored environment but not the existing object.
    if (!instance()) instance() = std::make_unique<ItunesTracks>(configuredEnvironment());
    return *instance();
}

ItunesTracks::ItunesTracks(Environment environment) : environment_(std::move(environment)) {
    // Without a findLibraryFile the path stays empty, and the file-version check then fails and
    // reads as a missing file.
    if (environment_.findLibraryFile) xmlPath_ = environment_.findLibraryFile();
    // _parseXML takes lock_ again; the lock is recursive, so the nested lock does not block.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _parseXML();
}

std::int64_t ItunesTracks::now() const {
    return environment_.clockMs ? environment_.clockMs() : juce::Time::currentTimeMillis();
}

bool ItunesTracks::lastParseIsFresh() const {
    // A parse must have run and at most kReparseIntervalMs have passed: with lastParseMs_ 1000, a
    // clock of 31000 is fresh and 31001 is stale.
    return parsed_ && now() - lastParseMs_ <= kReparseIntervalMs;
}

int ItunesTracks::parseCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return parseCount_;
}

size_t ItunesTracks::heapBytes() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return store_.heapBytes();
}

size_t ItunesTracks::trackCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return store_.trackCount();
}

ItunesTracks::FileVersion ItunesTracks::currentFileVersion() const {
    FileVersion version;
    std::error_code error;
    const std::filesystem::path file(xmlPath_.toStdString());
    const auto size = std::filesystem::file_size(file, error);
    // On a filesystem error the default version comes back (exists false, size and time 0), so two
    // failed reads compare equal.
    if (error) return version;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return version;
    version.exists = true;
    version.size = size;
    // Nanoseconds since the clock's epoch, used only in the equality test.
    version.modifiedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return version;
}

void ItunesTracks::_parseXML() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The time check comes first, so within the interval the file is not even examined.
    if (lastParseIsFresh()) return;
    // Taken before the parse: a change made while it runs shows next time.
    const FileVersion version = currentFileVersion();
    // An unchanged file returns here without moving lastParseMs_, so the parse stays stale and the
    // next miss checks the file again.
    if (parsed_ && version == parsedVersion_) return;
    // The parser hands each record to trackParsed on this object; lock_ is held throughout, so
    // other threads' lookups wait for the whole parse.
    ItunesTrackOrderParser parser(xmlPath_, this);
    parser.parse();
    // Entries added during the parse stay invisible to lookups until settle merges them.
    store_.settle();
    ++parseCount_;
    utl::syslog(utl::kLogDebug, "%s: parsed iTunes xml for persistent id/track ordering.",
                "ItunesTracks::_parseXML");
    parsed_ = true;
    // The version taken before the parse is recorded, with the time taken after it.
    parsedVersion_ = version;
    lastParseMs_ = now();
}

template <typename Find>
auto ItunesTracks::_lookUp(Find find) -> decltype(find()) {
    // A hit, or a miss right after a recent parse, is returned as is; otherwise one _parseXML runs
    // (it may still skip an unchanged file) and find runs once more. Callers already hold lock_.
    auto found = find();
    if (found || lastParseIsFresh()) return found;
    _parseXML();
    return find();
}

PersistentId ItunesTracks::getPersistentId(const juce::String& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::string key = bytesOf(path);
    // The store reports a track without a persistent ID as a miss too, so such a path can trigger
    // a re-parse and ends with the (0, 0) value.
    if (const auto id = _lookUp([&] { return store_.persistentId(key); })) return *id;
    utl::syslog(utl::kLogErr, "%s: %s not found in iTunes xml.", "ItunesTracks::getPersistentId",
                path.toRawUTF8());
    return PersistentId{};
}

int ItunesTracks::_getTrackOrder(const juce::String& path) {
    static const char* const fn = "ItunesTracks::_getTrackOrder";
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::string key = bytesOf(path);
    // If this lookup re-parses, the parse is then fresh, so the position lookup below runs find
    // again without parsing a second time.
    const auto trackId = _lookUp([&] { return store_.trackId(key); });
    if (!trackId) {
        utl::syslog(utl::kLogErr, "%s: %s not found in iTunes xml.", fn, path.toRawUTF8());
        return -1;
    }
    const auto position = _lookUp([&] { return store_.position(*trackId); });
    if (!position) {
        utl::syslog(utl::kLogErr, "%s: iTunes order of %s not found.", fn, path.toRawUTF8());
        return -1;
    }
    return *position;
}

int ItunesTracks::getTrackOrder(const juce::String& path) {
    static const char* const fn = "ItunesTracks::getTrackOrder";
    // The player and its iterator are obtained before lock_ is taken; without either there is
    // nothing to confirm against and -1 is returned.
    CKivoroClientPlayerPtr player(environment_.connectedPlayer ? environment_.connectedPlayer()
                                                               : nullptr);
    if (!player) {
        utl::syslog(utl::kLogErr, "%s: no connection to iTunes. aborting.", fn);
        return -1;
    }
    CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
    if (!iterator) {
        utl::syslog(utl::kLogErr, "%s: unable to get a CKivoroPlayerIterator. aborting...", fn);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int position = _getTrackOrder(path);
    if (position == -1) {
        utl::syslog(utl::kLogDebug, "%s: unable to find iTunes order of %s", fn, path.toRawUTF8());
        return -1;
    }
    // At most two rounds, comparing the player's file at the position exactly with path. A
    // mismatch in the first round with a stale parse re-parses and tries the new position; a
    // second mismatch, or one while the parse is fresh, gives -1, since _parseXML would return at
    // once.
    for (int attempt = 0;; ++attempt) {
        juce::String found;
        if (!iterator->GetFilenameAt(position, found)) {
            utl::syslog(utl::kLogErr, "%s: unable to access iTunes to verify ordering of %s.", fn,
                        path.toRawUTF8());
            return -1;
        }
        if (found == path) return position;
        if (attempt > 0 || lastParseIsFresh()) {
            utl::syslog(utl::kLogDebug, "%s: unable to get correct order for %s.", fn,
                        path.toRawUTF8());
            return -1;
        }
        _parseXML();
        position = _getTrackOrder(path);
        if (position == -1) return -1;
    }
}

bool ItunesTracks::trackParsed(const juce::StringPairArray& track) {
    static const char* const fn = "ItunesTracks::trackParsed";
    // Every path returns true, including records that are skipped.
    const juce::String trackIdText = track["Track ID"];
    if (trackIdText.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: missing expected 'Track ID' field. bailing.", fn);
        return true;
    }
    // parseInt32 reads the leading integer after blanks, so "12abc" gives 12.
    const std::optional<std::int32_t> trackId = kv::itunes::parseInt32(trackIdText);
    if (!trackId) {
        // Not a 32-bit number: it could only collide with another track's id.
        utl::syslog(utl::kLogErr, "%s: invalid 'Track ID' field %s. skipped.", fn,
                    trackIdText.toRawUTF8());
        return true;
    }
    const juce::String location = track["Location"].trim();
    // Records with a Location come from the tracks section; the master playlist's records carry
    // only Track ID and Order and fall through to the order branch.
    if (location.isNotEmpty()) {
        const juce::String path = locationToFilename(location);
        if (path.isEmpty()) return true;  // a stream or a remote file: no path to look up
        const juce::String persistentId = track["Persistent ID"];
        PersistentId id;
        if (persistentId.isEmpty()) {
            utl::syslog(utl::kLogErr, "%s: %s is missing Persistent ID", fn, path.toRawUTF8());
        } else {
            // The first 8 hex digits become high and the rest low, each as a signed 32-bit
            // pattern: 89ABCDEF0000000A gives high 0x89ABCDEF (negative) and low 10.
            const auto high = kv::itunes::parseHex32(persistentId.substring(0, 8));
            const auto low = kv::itunes::parseHex32(persistentId.substring(8));
            if (persistentId.length() != 16 || !high || !low)
                utl::syslog(utl::kLogErr, "%s: %s contains invalid Persistent ID: %s", fn,
                            path.toRawUTF8(), persistentId.toRawUTF8());
            else
                id = PersistentId{*high, *low};
        }
        // Without a persistent ID the track is still found by path.
        store_.addTrack(bytesOf(path), *trackId, id);
        return true;
    }
    const juce::String orderText = track["Order"].trim();
    if (orderText.isNotEmpty()) {
        const std::optional<std::int32_t> order = kv::itunes::parseInt32(orderText);
        // Negative or unreadable orders are dropped; a later order for the same track ID replaces
        // an earlier one when the store settles.
        if (order && *order >= 0) store_.addPosition(*trackId, *order);
    }
    return true;
}
