#include "library/analyzer/kivoro_analyzer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/analyzer/artwork_check.h"
#include "library/itunes_xml/itunes_parser.h"
#include "library/itunes_xml/location.h"
#include "library/itunes_xml/number_text.h"
#include "library/itunes_xml/xml_copy.h"
#include "library/player/kivoro_client_player.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

namespace {

struct AnalyzerMessage : juce::Message {
    explicit AnalyzerMessage(int c) : code(c) {}
    const int code;
};

int notificationFor(int message) {
    switch (message) {
        case CKivoroAnalyzer::kParseBegins:
            return 353;
        case CKivoroAnalyzer::kAnalysisOver:
            return 354;
        case CKivoroAnalyzer::kProgress:
            return 355;
        case CKivoroAnalyzer::kNoIterator:
            return 375;
        default:
            return 0;
    }
}

bool missingOrUnknown(const juce::String& value) {
    return value.isEmpty() || value.startsWithIgnoreCase("unknown");
}

// Whether `text` holds the ASCII `part`: a search of its UTF-8 bytes, which
// finds exactly what a search of its characters finds.
bool holds(const juce::String& text, const char* part) {
    return std::strstr(text.toRawUTF8(), part) != nullptr;
}

bool missingOrZero(const juce::String& value) {
    return value.isEmpty() || kv::itunes::int32OrZero(value) == 0;
}

void decrement(std::atomic<std::int32_t>& counter, std::int32_t by) {
    counter.store(std::max(0, counter.load() - by));
}

// The keys of a track that trackParsed reads.
const char* const kReadKeys[] = {"Location", "Podcast",      "Movie", "TV Show",
                                 "Name",     "Artist",       "Album", "Track Number",
                                 "Genre",    "Year",         "Artwork Count"};

// The analyzer's parser keeps only the values trackParsed reads (a track
// holds two to four times as many), so that the record made for each track,
// and every look-up in it, is that much smaller. A key is kept when the
// record's look-up, which ignores case, would find it.
class ReadKeysParser final : public KivoroItunesParser {
public:
    using KivoroItunesParser::KivoroItunesParser;

protected:
    bool keepsTrackValue(const std::string& key) const override {
        const juce::String text = juce::String::fromUTF8(key.data(), static_cast<int>(key.size()));
        for (const char* name : kReadKeys)
            if (text.equalsIgnoreCase(name)) return true;
        return false;
    }
};

// The count of countTracks over the file's bytes, handed over in blocks.
// Asking every line for the two texts costs more than the parse of the
// line: the block is searched for their next places instead, the lines
// before the next place are passed over whole, and only a piece that holds
// the start of one is searched as such.
class TrackLineCount {
public:
    // False once the count has ended; the later bytes are not needed.
    bool add(const char* block, size_t size);
    // The count, after the last piece (one without a line end) was searched.
    std::int32_t finish();

private:
    static constexpr size_t kPiece = 8191;
    static constexpr char kArray[] = "<array>";
    static constexpr char kKey[] = "<key>Persistent ID</key>";

    // True at the piece that ends the count.
    bool endsCount(const char* piece, size_t length);

    std::int32_t count_ = 0;
    bool ended_ = false;
    std::string pending_;  // a piece that began in an earlier block
};

bool TrackLineCount::endsCount(const char* piece, size_t length) {
    if (const void* nul = std::memchr(piece, '\0', length))
        length = static_cast<size_t>(static_cast<const char*>(nul) - piece);
    if (::memmem(piece, length, kArray, sizeof kArray - 1) != nullptr) return ended_ = true;
    if (::memmem(piece, length, kKey, sizeof kKey - 1) != nullptr) ++count_;
    return false;
}

bool TrackLineCount::add(const char* block, size_t size) {
    if (ended_) return false;
    // Where each text next starts in the block, at or after `from`; size
    // when it does not.
    const auto find = [&](size_t from, const char* text, size_t length) {
        const void* at = ::memmem(block + from, size - from, text, length);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - block) : size;
    };
    size_t nextKey = find(0, kKey, sizeof kKey - 1);
    size_t nextArray = find(0, kArray, sizeof kArray - 1);
    for (size_t at = 0; at < size;) {
        if (nextKey < at) nextKey = find(at, kKey, sizeof kKey - 1);
        if (nextArray < at) nextArray = find(at, kArray, sizeof kArray - 1);
        const size_t next = std::min(nextKey, nextArray);
        if (pending_.empty() && next > at) {
            // No piece before the last line end ahead of `next` holds
            // either text: the count goes on at the line after it.
            if (const void* newline = ::memrchr(block + at, '\n', next - at)) {
                at = static_cast<size_t>(static_cast<const char*>(newline) - block) + 1;
                continue;
            }
        }
        const size_t room = kPiece - pending_.size();
        const size_t span = std::min(room, size - at);
        const void* newline = std::memchr(block + at, '\n', span);
        const size_t take =
            newline ? static_cast<size_t>(static_cast<const char*>(newline) - (block + at)) + 1
                    : span;
        const bool ended = newline != nullptr || take == room;
        if (pending_.empty() && ended) {
            if (next < at + take && endsCount(block + at, take)) return false;
        } else {
            pending_.append(block + at, take);
            if (ended) {
                if (endsCount(pending_.data(), pending_.size())) return false;
                pending_.clear();
            }
        }
        at += take;
    }
    return true;
}

std::int32_t TrackLineCount::finish() {
    if (!ended_ && !pending_.empty()) endsCount(pending_.data(), pending_.size());
    pending_.clear();
    return count_;
}

}  // namespace

CKivoroAnalyzer::CKivoroAnalyzer(const juce::String& threadName, AnalyzerHost& host)
    : juce::Thread(threadName), host_(host) {}

CKivoroAnalyzer::~CKivoroAnalyzer() {
    stop();
}

bool CKivoroAnalyzer::start() {
    startThread(juce::Thread::Priority::normal);
    return true;
}

bool CKivoroAnalyzer::stop() {
    return utl::stopThreadSafely(*this, kStopWaitMs, "CKivoroAnalyzer::stop");
}

void CKivoroAnalyzer::askToStop() {
    utl::askThreadToStop(*this);
}

void CKivoroAnalyzer::post(int code) {
    postMessage(new AnalyzerMessage(code));
}

void CKivoroAnalyzer::handleMessage(const juce::Message& message) {
    const auto* own = dynamic_cast<const AnalyzerMessage*>(&message);
    const int code = own ? notificationFor(own->code) : 0;
    if (code == 0) return;
    // The handler of 354 may delete this analyzer: nothing here touches a
    // member once the notification has been handed on, except the flag of
    // the start report, whose handler never deletes.
    if (code == 353) {
        reportingStart_ = true;
        host_.notifyApplication(code);
        reportingStart_ = false;
        return;
    }
    host_.notifyApplication(code);
}

bool CKivoroAnalyzer::shouldStop() {
    return threadShouldExit() || host_.isShuttingDown();
}

void CKivoroAnalyzer::finish(std::int64_t startMs) {
    over_ = true;
    post(kProgress);
    post(kAnalysisOver);
    utl::syslog(utl::kLogDebug, "%s: analyzer took %ld msecs", "CKivoroAnalyzer::run",
                static_cast<long>(juce::Time::currentTimeMillis() - startMs));
}

void CKivoroAnalyzer::run() {
    static const char* const fn = "CKivoroAnalyzer::run";
    const std::int64_t startMs = juce::Time::currentTimeMillis();
    over_ = false;
    const juce::String path = host_.findLibraryFile();
    // The page waits for the end of the analysis and no new one can start
    // before it: every way out of here posts it.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path)) {
        utl::syslog(utl::kLogErr,
                    "%s: unable to create an iTunes Music Library xml File object at %s. "
                    "skipping music collection analysis.",
                    fn, path.toRawUTF8());
        finish(startMs);
        return;
    }
    const juce::File file(path);
    if (!file.existsAsFile()) {
        utl::syslog(utl::kLogErr,
                    "%s: iTunes Music Library xml file not found at %s. skipping music "
                    "collection analysis.",
                    fn, path.toRawUTF8());
        finish(startMs);
        return;
    }

    // The player may rewrite its library file at any time: the count and the
    // parse read one copy of it, made once, so that both see the same tracks.
    const std::int64_t countStartMs = juce::Time::currentTimeMillis();
    const kv::itunes::LibraryFileCopy source(path.toStdString(), fn);
    if (source.file()) {
        result_.numberOfTracksInCollection =
            countTracks(source.file(), [this] { return shouldStop(); });
        std::rewind(source.file());
    } else {
        utl::syslog(utl::kLogErr, "%s: unable to open %s", "CKivoroAnalyzer::countTracks",
                    path.toRawUTF8());
        result_.numberOfTracksInCollection = 0;
    }
    result_.numberOfTracksAnalyzed = 0;
    dirtyFiles_.clear();
    candidates_.clear();
    utl::syslog(utl::kLogDebug, "%s: scanned %d tracks in iTunes xml file in %d msecs.", fn,
                static_cast<int>(result_.numberOfTracksInCollection.load()),
                static_cast<int>(juce::Time::currentTimeMillis() - countStartMs));

    if (shouldStop()) {
        finish(startMs);
        return;
    }
    post(kParseBegins);
    nextProgressMark_ = 0;
    if (source.file()) ReadKeysParser(path, this).parse(source.file());
    utl::syslog(utl::kLogDebug, "%s: xml parsing took %ld msecs", fn,
                static_cast<long>(juce::Time::currentTimeMillis() - startMs));

    if (!candidates_.empty() && !shouldStop()) _filterInternalCoverArt();
    finish(startMs);
}

// The file is read in large blocks and cut into the pieces a line-by-line
// read with an 8192-byte buffer gives (a line, cut after 8191 bytes); each
// piece is searched as such a read's C string is, up to its first NUL byte.
std::int32_t CKivoroAnalyzer::countTracks(const juce::File& file,
                                          const std::function<bool()>& shouldStop) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        std::fopen(file.getFullPathName().toRawUTF8(), "r"), &std::fclose);
    if (!in) {
        utl::syslog(utl::kLogErr, "%s: unable to open %s", "CKivoroAnalyzer::countTracks",
                    file.getFullPathName().toRawUTF8());
        return 0;
    }
    return countTracks(in.get(), shouldStop);
}

std::int32_t CKivoroAnalyzer::countTracks(std::FILE* in, const std::function<bool()>& shouldStop) {
    TrackLineCount count;
    std::vector<char> block(size_t(1) << 20);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
        if (shouldStop && shouldStop()) break;
        if (!count.add(block.data(), got)) break;
    }
    return count.finish();
}

void CKivoroAnalyzer::postProgressIfDue(std::int32_t done, std::int32_t total) {
    if (done < nextProgressMark_) return;
    // A step of at least one, and a tenth of what was done when the count
    // came out short: a library without the lines the fast count looks for
    // must not post on every one of its tracks.
    const std::int32_t step = std::max<std::int32_t>(1, std::max(total, done) / 10);
    nextProgressMark_ = done + step;
    post(kProgress);
}

bool CKivoroAnalyzer::trackParsed(const juce::StringPairArray& track) {
    static const char* const fn = "CKivoroAnalyzer::trackParsed";
    if (threadShouldExit()) return false;
    const juce::String location = track["Location"];
    const juce::String path = location.isEmpty() ? juce::String() : locationToFilename(location);

    const std::int32_t analyzed = result_.numberOfTracksAnalyzed;
    if (analyzed >= nextProgressMark_) {
        postProgressIfDue(analyzed, result_.numberOfTracksInCollection);
        utl::syslog(utl::kLogDebug, "%s: sent progress message after %d tracks", fn,
                    static_cast<int>(analyzed));
        juce::Thread::yield();
    }

    if (track["Podcast"] == "true" || track["Movie"] == "true" || track["TV Show"] == "true") {
        utl::syslog(utl::kLogDebug, "%s: skipping video or podcast file: %s", fn,
                    location.toRawUTF8());
        decrement(result_.numberOfTracksInCollection, 1);
        return true;
    }

    bool problem = false;
    auto count = [&problem](bool missing, std::atomic<std::int32_t>& counter) {
        if (!missing) return;
        ++counter;
        problem = true;
    };
    const juce::String name = track["Name"];
    count(missingOrUnknown(name) || name.startsWithIgnoreCase("Track") || holds(name, ".m4a") ||
              holds(name, ".mp3"),
          result_.missingTrackName);
    count(missingOrUnknown(track["Artist"]), result_.missingTrackArtist);
    count(missingOrUnknown(track["Album"]), result_.missingAlbumName);
    count(missingOrZero(track["Track Number"]), result_.missingTrackNumber);
    count(missingOrUnknown(track["Genre"]), result_.missingGenre);
    count(missingOrZero(track["Year"]), result_.missingYear);

    // A track without a local file (a stream) is counted, but there is no
    // file to double-check or to put into a playlist.
    const bool artworkMissing = missingOrZero(track["Artwork Count"]);
    if (artworkMissing) {
        ++result_.missingArtwork;
        if (path.isNotEmpty()) {
            Candidate& candidate = candidates_[path];
            ++candidate.tracks;
            if (!problem) ++candidate.onlyArtworkMissing;
        }
    }
    if (problem || artworkMissing) {
        ++result_.numberOfDirtyTracks;
        if (path.isNotEmpty()) dirtyFiles_.add(path);
    }
    // Counted last: a report that counts the track counts its findings too.
    ++result_.numberOfTracksAnalyzed;
    return true;
}

void CKivoroAnalyzer::_filterInternalCoverArt() {
    static const char* const fn = "CKivoroAnalyzer::_filterInternalCoverArt";
    utl::syslog(utl::kLogDebug, "%s: double-checking %d tracks missing cover art.", fn,
                static_cast<int>(candidates_.size()));
    CKivoroClientPlayerPtr player(host_.GetConnectedPlayer());
    if (!player || !player->isConnected()) {
        utl::syslog(utl::kLogErr,
                    "%s: no connection to iTunes. unable to double-check tracks missing artworks",
                    fn);
        return;
    }
    _filterInternalCoverArt_pre771(*player);
}

void CKivoroAnalyzer::correct(Candidates::iterator candidate) {
    decrement(result_.missingArtwork, candidate->second.tracks);
    decrement(result_.numberOfDirtyTracks, candidate->second.onlyArtworkMissing);
    candidates_.erase(candidate);
}

void CKivoroAnalyzer::_filterInternalCoverArt_pre771(CKivoroClientPlayer& player) {
    static const char* const fn = "CKivoroAnalyzer::_filterInternalCoverArt_pre771";
    utl::syslog(utl::kLogDebug, "%s: using pre-7.7.1 api", fn);
    CKivoroPlayerIteratorPtr iterator(player.CreateLibraryIterator());
    if (!iterator) {
        utl::syslog(utl::kLogErr, "%s: unable to get a player iterator.", fn);
        post(kNoIterator);
        return;
    }

    const std::int32_t total = static_cast<std::int32_t>(candidates_.size());
    std::vector<juce::String> paths;
    for (const auto& candidate : candidates_) paths.push_back(candidate.first);
    nextProgressMark_ = 0;
    std::int32_t corrected = 0;
    ArtworkCheck check;
    check.shouldStop = [this] { return shouldStop(); };
    check.trackOrder = [this](const juce::String& path) { return host_.getTrackOrder(path); };
    check.missingFile = [](const juce::String&) {};  // it stays counted
    check.artworkFound = [&](const juce::String& path) {
        const auto candidate = candidates_.find(path);
        if (candidate == candidates_.end()) return;
        correct(candidate);
        postProgressIfDue(++corrected, total);
    };
    checkArtworkByPosition(*iterator, paths, check, fn);
    iterator.reset();
    utl::syslog(utl::kLogDebug, "%s: done", fn);
}
