#include "library/importer/itunes_importer.h"

#include <strings.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>

#include "library/db/sqlite_db.h"
#include "library/itunes_xml/itunes_parser.h"
#include "library/itunes_xml/location.h"
#include "library/itunes_xml/number_text.h"
#include "library/player/kivoro_client_player.h"
#include "platform/win/known_folders.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

namespace {

juce::Thread::Priority threadPriority(int priority) {
    if (priority <= 2) return juce::Thread::Priority::low;
    if (priority <= 5) return juce::Thread::Priority::normal;
    return juce::Thread::Priority::high;
}

// The value of name in a record. Parsed tracks spell their keys as the
// player does and imported records as we do, so an exact match is tried
// first; only a key missing that way takes the lookup that ignores case.
juce::String valueOf(const juce::StringPairArray& record, const char* name) {
    const juce::StringArray& keys = record.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return record.getAllValues()[i];
    return record[name];
}

// The library keys an import reads, one per field, in the order of the
// imported record.
const char* const kLibraryKeys[] = {"Location",     "Name",        "Artist",       "Album Artist",
                                    "Album",        "Genre",       "Track Number", "Year",
                                    "Track Count",  "Disc Number", "Disc Count",   "Composer",
                                    "Artwork Count"};
constexpr int kFieldCount = static_cast<int>(std::size(kLibraryKeys));
enum Field {
    kLocation,
    kName,
    kArtist,
    kAlbumArtist,
    kAlbum,
    kGenre,
    kTrackNumber,
    kYear,
    kTrackCount,
    kDiscNumber,
    kDiscCount,
    kComposer,
    kArtworkCount
};

// The imported record's keys, made once (every record shares their texts):
// "Filename", then the key of each field after Location, then "state".
struct RecordKeys {
    const juce::String filename{"Filename"};
    const juce::String fields[kFieldCount] = {
        {},     "TrackTitle", "TrackArtist", "AlbumArtist", "AlbumTitle", "Genre_2", "TrackNumber",
        "Year", "TrackCount", "DiskNumber",  "DisksInSet",  "Composer",   "AlbumArt"};
    const juce::String state{"state"}, imported{"0"};
};
const RecordKeys& recordKeys() {
    static const RecordKeys keys;
    return keys;
}

bool startsWithUnknown(const juce::String& text) {
    return text.startsWithIgnoreCase("unknown");
}

}  // namespace

// The values of a track that an import reads, one per field.
struct CKivoroItunesImporter::TrackValues {
    juce::String field[kFieldCount];
};

// Matches a track's keys to the fields an import reads: the key spelt as the
// player spells it, or one that differs in letter case only. Every track
// repeats the same keys, so each key text is matched once and remembered (up
// to a bound, whatever a file holds). Used on the importing thread.
class CKivoroItunesImporter::TrackFields {
public:
    struct Match {
        int field;   // -1: no field an import reads
        bool exact;  // spelt as the player spells it
    };

    Match fieldOf(const std::string& key) {
        const auto known = fields_.find(key);
        if (known != fields_.end()) return known->second;
        const juce::String text = juce::String::fromUTF8(key.data(), static_cast<int>(key.size()));
        Match match{-1, false};
        for (int field = 0; field < kFieldCount && match.field < 0; ++field)
            if (text.equalsIgnoreCase(kLibraryKeys[field]))
                match = {field, key == kLibraryKeys[field]};
        if (fields_.size() < kMaxKeys) fields_.emplace(key, match);
        return match;
    }

    // A record's values as valueOf finds them: the exact spelling wins, else
    // the first key that differs in case (in a record that ignores case).
    void read(const juce::StringPairArray& track, TrackValues& values) {
        bool found[kFieldCount] = {};
        bool exact[kFieldCount] = {};
        const bool ignoresCase = track.getIgnoresCase();
        const juce::StringArray& keys = track.getAllKeys();
        const juce::StringArray& trackValues = track.getAllValues();
        for (int i = 0; i < keys.size(); ++i) {
            const auto [field, isExact] = fieldOf(keys[i].toStdString());
            if (field < 0 || exact[field] || (!isExact && (found[field] || !ignoresCase))) continue;
            values.field[field] = trackValues[i];
            found[field] = true;
            exact[field] = isExact;
        }
    }

private:
    static constexpr size_t kMaxKeys = 256;
    std::unordered_map<std::string, Match> fields_;
};

// The library parser of an import: it reads only the keys an import stores
// (a track of the library file holds two to four times as many) and hands
// each track's values straight to the importer, without a record of the
// whole track. A later key that differs from an earlier one in letter case
// only takes its place, as in the record the parser makes otherwise.
class CKivoroItunesImporter::KeysParser final : public KivoroItunesParser {
public:
    KeysParser(const juce::String& path, CKivoroItunesImporter& importer)
        : KivoroItunesParser(path, &importer), importer_(importer) {}

protected:
    bool keepsTrackValue(const std::string& key) const override {
        for (const char* name : kLibraryKeys)
            if (strcasecmp(key.c_str(), name) == 0) return true;  // as records compare keys
        return false;
    }
    void trackValue(const std::string& key, const juce::String& value) override {
        const int field = importer_.fields_->fieldOf(key).field;
        if (field >= 0) values_.field[field] = value;
    }
    bool endOfTrack() override {
        const bool goOn = importer_.importTrack(values_);
        values_ = TrackValues();
        return goOn;
    }

private:
    CKivoroItunesImporter& importer_;
    TrackValues values_;
};

CKivoroItunesImporter::CKivoroItunesImporter(int priority, ImporterHost& host, Timing timing)
    : juce::Thread("CKivoroItunesImporter"),
      priority_(priority),
      host_(host),
      timing_(timing),
      fields_(std::make_unique<TrackFields>()) {}

CKivoroItunesImporter::~CKivoroItunesImporter() {
    if (priority_ >= 0)
        utl::stopThreadSafely(*this, timing_.stopWaitMs,
                              "CKivoroItunesImporter::~CKivoroItunesImporter");
}

bool CKivoroItunesImporter::startImport() {
    if (priority_ < 0) {
        run();
        return true;
    }
    if (isThreadRunning()) {
        if (host_.getLastImportTime() > 0) host_.notifyApplication(kImportEndedNotification);
        return true;
    }
    startThread(threadPriority(priority_));
    return true;
}

void CKivoroItunesImporter::writeBatch() {
    tracksWritten_ += static_cast<std::int32_t>(batch_.size());
    if (SQLiteDB* db = host_.getDatabase()) db->writeTrackInfo(batch_);
    batch_.clear();
}

void CKivoroItunesImporter::run() {
    static const char* const fn = "CKivoroItunesImporter::run";
    const juce::File file = findITunesXMLFile(host_, timing_, [this] { return stopRequested(); });
    if (!file.existsAsFile()) {
        utl::syslog(utl::kLogDebug, "%s: unable to find 'iTunes Music Library.xml' file at %s", fn,
                    file.getFullPathName().toRawUTF8());
        return;
    }
    if (!stopRequested()) {
        batch_.clear();
        tracksWritten_ = 0;
        KeysParser parser(file.getFullPathName(), *this);
        parser.parse();
        if (!stopRequested()) writeBatch();
    }
    if (stopRequested())
        utl::syslog(utl::kLogNotice, "%s: import stopped by request after %d tracks", fn,
                    static_cast<int>(tracksWritten_));
    batch_.clear();
    host_.setLastImportTime(juce::Time::currentTimeMillis());
    host_.notifyApplication(kImportEndedNotification);
}

bool CKivoroItunesImporter::trackParsed(const juce::StringPairArray& track) {
    if (stopRequested()) return false;
    TrackValues values;
    fields_->read(track, values);
    return importTrack(values);
}

bool CKivoroItunesImporter::importTrack(const TrackValues& track) {
    static const char* const fn = "CKivoroItunesImporter::trackParsed";
    if (stopRequested()) return false;
    const juce::String(&values)[kFieldCount] = track.field;
    if (values[kLocation].isEmpty()) return true;
    // A stream, a file on another host or a refused location: no file to hold.
    const juce::String filename = locationToFilename(values[kLocation]);
    if (filename.isEmpty()) return !stopRequested();

    // Its keys are distinct: built with exact matches, then made to ignore
    // case like every record the database gets. TrackCount to Composer are
    // there because an undo writes them back as well: the undo record must
    // hold the user's own values of them.
    const RecordKeys& keys = recordKeys();
    juce::StringPairArray record(false);
    record.set(keys.filename, filename);
    for (int field = kName; field < kFieldCount; ++field)
        record.set(keys.fields[field], values[field]);
    record.set(keys.state, keys.imported);
    record.setIgnoresCase(true);

    if (static_cast<int>(batch_.size()) >= kBatchSize) {
        const int count = static_cast<int>(batch_.size());
        const std::int64_t started = juce::Time::currentTimeMillis();
        writeBatch();
        if (priority_ >= 0) {
            utl::syslog(utl::kLogDebug, "%s: importer wrote %d tracks in %d msecs.", fn, count,
                        static_cast<int>(juce::Time::currentTimeMillis() - started));
            utl::syslog(utl::kLogDebug, "%s: imported %d tracks total so far", fn, tracksWritten_);
            wait(timing_.batchPauseMs);  // a stop request ends the pause at once
        }
    }
    makeAlbumArtRequest(values[kArtist], values[kAlbumArtist], values[kAlbum],
                        values[kArtworkCount], filename);
    batch_.push_back(std::move(record));
    return !stopRequested();
}

void CKivoroItunesImporter::_makeAlbumArtRequest(const juce::StringPairArray& record) {
    makeAlbumArtRequest(valueOf(record, "TrackArtist"), valueOf(record, "AlbumArtist"),
                        valueOf(record, "AlbumTitle"), valueOf(record, "AlbumArt"),
                        valueOf(record, "Filename"));
}

void CKivoroItunesImporter::makeAlbumArtRequest(const juce::String& trackArtist,
                                                const juce::String& albumArtist,
                                                const juce::String& albumTitle,
                                                const juce::String& artworkCount,
                                                const juce::String& filename) {
    AlbumArtRequest request;
    if (trackArtist.isNotEmpty() && !startsWithUnknown(trackArtist))
        request.trackArtist = trackArtist;
    if (albumArtist.isNotEmpty() && !startsWithUnknown(albumArtist))
        request.albumArtist = albumArtist;
    request.albumTitle = albumTitle;
    const std::int32_t artwork = kv::itunes::int32OrZero(artworkCount);
    if (artwork > 0) request.artworkCount = artwork;
    if (request.albumArtist.isEmpty() && trackArtist.isNotEmpty())
        request.albumArtist = trackArtist;
    updateAlbumArtworkList(request, artwork, filename);
}

void CKivoroItunesImporter::_updateAlbumArtworkList(AlbumArtRequest& request,
                                                    const juce::StringPairArray& record) {
    updateAlbumArtworkList(request, kv::itunes::int32OrZero(valueOf(record, "AlbumArt")),
                           valueOf(record, "Filename"));
}

void CKivoroItunesImporter::updateAlbumArtworkList(AlbumArtRequest& request, std::int32_t artwork,
                                                   const juce::String& filename) {
    host_.albumArtRequests().withMap([&](AlbumArtRequestList::Map& albums) {
        if (albums.size() >= AlbumArtRequestList::kMaxAlbums) {
            utl::syslog(utl::kLogDebug, "%s: maxed out on number of albums",
                        "CKivoroItunesImporter::_updateAlbumArtworkList");
            return;
        }
        if (request.albumTitle.isEmpty() ||
            (request.trackArtist.isEmpty() && request.albumArtist.isEmpty()))
            return;
        // The tracks of an album follow each other: its key is made once.
        if (request.albumTitle != lastAlbum_.albumTitle ||
            request.albumArtist != lastAlbum_.albumArtist ||
            request.trackArtist != lastAlbum_.trackArtist) {
            lastAlbum_ = request;
            lastAlbum_.key = request.getKey();
        }
        const juce::String& key = lastAlbum_.key;
        auto entry = albums.find(key);
        if (entry == albums.end()) entry = albums.emplace(key, request).first;
        if (artwork == 0) {
            entry->second.artworkCount = 0;
            if (filename.isNotEmpty()) entry->second.addFilename(filename);
        }
    });
}

juce::File CKivoroItunesImporter::findITunesXMLFile(ImporterHost& host, const Timing& timing,
                                                    const StopCheck& shouldStop) {
    static const char* const fn = "CKivoroItunesImporter::findITunesXMLFile";
    const auto stopping = [&shouldStop] { return shouldStop && shouldStop(); };
    // The wait between asks, cut short by a stop request.
    const auto pause = [&] {
        if (timing.sleepMs) {
            timing.sleepMs(timing.playerRetryWaitMs);
            return;
        }
        constexpr int kSliceMs = 50;
        for (int waited = 0; waited < timing.playerRetryWaitMs && !stopping(); waited += kSliceMs)
            juce::Thread::sleep(std::min(kSliceMs, timing.playerRetryWaitMs - waited));
    };
    CKivoroClientPlayerPtr player;
    for (int ask = 0; ask < 5 && !player && !stopping(); ++ask) {
        player.reset(host.GetConnectedPlayer());
        if (!player) pause();
    }
    if (player) {
        int major = 0, minor = 0, patch = 0;
        if (!player->GetVersion(major, minor, patch)) {
            utl::syslog(utl::kLogErr, "%s: unable to retrieve iTunes version", fn);
        } else if (major >= 7) {
            const juce::String path = player->GetLibraryXMLPath();
            player.reset();
            if (path.isNotEmpty()) {
                utl::syslog(utl::kLogDebug, "%s: using itunes xml file at: %s", fn,
                            path.toRawUTF8());
                return juce::File(path);
            }
        }
        player.reset();
    }
    const std::string documents = win::known_folder(win::KnownFolder::Documents);
    const juce::String path =
        juce::String::fromUTF8(documents.c_str()) + "/My Music/iTunes/iTunes Music Library.xml";
    utl::syslog(utl::kLogDebug, "%s: falling back to xml file: %s", fn, path.toRawUTF8());
    return juce::File(path);
}
