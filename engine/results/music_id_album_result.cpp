/*
 * An identified album: a value map, owned tracks, and the data that decides which of the user's
 * files holds each track number. tracks_ and slots_ are parallel vectors, where slots_[i] is the
 * track number of tracks_[i]. Both are guarded by the re-entrant lock_, along with the
 * displaced-file records and the per-file bit error rates; values_, level_, confidence_ and
 * certified_ are accessed without it. setTrack settles contests for a slot, sortTracks renumbers
 * the slots by position, CalculateConfidence scores the match, and MergeFrom fills this album's
 * extra tracks from another result for the same album. Because lock_ is re-entrant, MergeFrom can
 * call getTrackByNumber and CalculateConfidence while it holds lock_.
 */
#include "engine/results/music_id_album_result.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <climits>

#include "utl/log/syslog.h"

namespace {

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// The leading decimal digits of a track number text; 0 without any.
long long leadingNumber(const juce::String& text) {
    // Digits are read until the first non-digit, so "07/12" gives 7 and "A1" gives 0. Once the
    // value reaches LLONG_MAX / 10 - 10, further digits are skipped, so the value stops growing
    // instead of overflowing.
    long long number = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (c < '0' || c > '9') break;
        if (number < LLONG_MAX / 10 - 10) number = number * 10 + (c - '0');
    }
    return number;
}

// One scaled share of the tracks. The ratio is kept in single precision on
// purpose: stored confidences were computed that way (7 of 10 scores 34 of
// 50, not 35).
int share(int scale, int part, int whole) {
    // whole must be positive. For example, 7 of 10 gives 0.7f, which is slightly below 0.7, so
    // times 50 it is just under 35 and truncates to 34.
    const float ratio = static_cast<float>(part) / static_cast<float>(whole);
    return static_cast<int>(scale * static_cast<double>(ratio));
}

bool containsIgnoreCase(const juce::String& text, const char* what) {
    return text.containsIgnoreCase(what);
}

}  // namespace

CMusicIDAlbumResult::CMusicIDAlbumResult() = default;

CMusicIDAlbumResult::~CMusicIDAlbumResult() {
    // Clears the tracks under lock_; the unique_ptrs delete them.
    clearTracks(true);
}

juce::String CMusicIDAlbumResult::getValue(const juce::String& key) const {
    // A missing key reads as empty text.
    return values_.getValue(key, juce::String());
}

void CMusicIDAlbumResult::setValue(const juce::String& key, const juce::String& value) {
    values_.set(key, value);
}

int CMusicIDAlbumResult::getTrackCount() const {
    const juce::ScopedLock hold(lock_);
    return static_cast<int>(tracks_.size());
}

CMusicIDTrackResult* CMusicIDAlbumResult::getTrack(int index) const {
    const juce::ScopedLock hold(lock_);
    // The index is a position in tracks_, not a track number.
    if (index < 0 || index >= static_cast<int>(tracks_.size())) {
        utl::syslog(utl::kLogDebug, "%s: no track at index %d in album results",
                    "CMusicIDAlbumResult::getTrack", index);
        return nullptr;
    }
    return tracks_[static_cast<size_t>(index)].get();
}

int CMusicIDAlbumResult::indexOfSlot(int number) const {
    // This is a linear search that returns the first matching slot, or -1. The caller must hold
    // lock_.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] == number) return static_cast<int>(i);
    return -1;
}

CMusicIDTrackResult* CMusicIDAlbumResult::getTrackByNumber(int number) const {
    const juce::ScopedLock hold(lock_);
    // The track is looked up by its number in slots_, not by its position.
    const int index = indexOfSlot(number);
    if (index < 0) {
        utl::syslog(utl::kLogDebug, "%s: no track number %d in album results",
                    "CMusicIDAlbumResult::getTrackByNumber", number);
        return nullptr;
    }
    return tracks_[static_cast<size_t>(index)].get();
}

CMusicIDAlbumResult::MatchStrength CMusicIDAlbumResult::strengthOf(
    const CMusicIDTrackResult& track) const {
    MatchStrength strength;
    // Only an exact match counts as matched by sound. A measured bit error rate is attached only
    // to such a match, and only when one was recorded for the track's file name; otherwise the
    // default of MatchStrength stays.
    strength.bySound = track.getMatchType() == KIVORO_MATCH_EXACT;
    const auto measured = bitErrorRates_.find(track.getValue("Filename"));
    if (strength.bySound && measured != bitErrorRates_.end())
        strength.bitErrorRate = measured->second;
    return strength;
}

CMusicIDAlbumResult::Displacement CMusicIDAlbumResult::displacement(bool fileBySound,
                                                                    bool holderBySound) {
    // If the holder was not matched by sound, the reason is SameTags. If the holder was matched by
    // sound, the reason is SameRecording when the displaced file was matched by sound too, and
    // CloserMatch otherwise.
    if (!holderBySound) return Displacement::SameTags;
    return fileBySound ? Displacement::SameRecording : Displacement::CloserMatch;
}

bool CMusicIDAlbumResult::weaker(const MatchStrength& challenger, const MatchStrength& holder) {
    // If only one side was matched by sound, the other one is weaker.
    if (challenger.bySound != holder.bySound) return holder.bySound;
    // Closeness decides only where both were measured.
    if (challenger.bitErrorRate < 0 || holder.bitErrorRate < 0) return false;
    // A higher bit error rate loses. An equal rate, or an unmeasured one, is not weaker, so in
    // setTrack an equally strong newcomer takes the slot.
    return challenger.bitErrorRate > holder.bitErrorRate;
}

void CMusicIDAlbumResult::setTrack(int number, std::unique_ptr<CMusicIDTrackResult> track,
                                   double bitErrorRate) {
    static const char* const kName = "CMusicIDAlbumResult::setTrack";
    const juce::ScopedLock hold(lock_);
    // The rate is recorded for the newcomer's file before the contest, so it is kept even if that
    // file loses.
    const juce::String taker = track->getValue("Filename");
    if (taker.isNotEmpty() && bitErrorRate >= 0) bitErrorRates_[taker] = bitErrorRate;
    const int index = indexOfSlot(number);
    // A new track number is appended to both parallel vectors.
    if (index < 0) {
        tracks_.push_back(std::move(track));
        slots_.push_back(number);
        return;
    }
    std::unique_ptr<CMusicIDTrackResult>& slot = tracks_[static_cast<size_t>(index)];
    const juce::String holder = slot->getValue("Filename");
    // An empty slot or a refresh of the same file replaces the track and records no displacement.
    if (holder.isEmpty() || holder == taker) {
        utl::syslog(utl::kLogDebug, "%s: updating track %d at array index %d", kName, number,
                    index);
        slot = std::move(track);
        return;
    }
    const MatchStrength holderStrength = strengthOf(*slot);
    const MatchStrength takerStrength = strengthOf(*track);
    // An album track that is none of the user's files never takes a file's
    // slot.
    const bool keep = taker.isEmpty() || weaker(takerStrength, holderStrength);
    // These refer to holder and taker, which are locals, so they stay valid through the logging
    // and the push below.
    const juce::String& winner = keep ? holder : taker;
    const juce::String& loser = keep ? taker : holder;
    const MatchStrength& winnerStrength = keep ? holderStrength : takerStrength;
    const MatchStrength& loserStrength = keep ? takerStrength : holderStrength;
    // When the holder keeps the slot, the newcomer's track is not stored and is deleted as the
    // function returns.
    if (!keep) {
        utl::syslog(utl::kLogDebug, "%s: updating track %d at array index %d", kName, number,
                    index);
        // Files the old holder displaced now give way to the new one.
        for (DisplacedFile& earlier : displaced_)
            if (earlier.heldBy == holder) {
                // The earlier reason's SameRecording stands in for whether that file was matched
                // by sound, and the reason is recomputed against the new holder's strength.
                earlier.heldBy = taker;
                earlier.why =
                    displacement(earlier.why == Displacement::SameRecording, takerStrength.bySound);
            }
        // The old holder's track is deleted here.
        slot = std::move(track);
    }
    // This is reached only when the newcomer has no file name and lost, so there is no file to
    // record.
    if (loser.isEmpty()) return;
    const Displacement why = displacement(loserStrength.bySound, winnerStrength.bySound);
    utl::syslog(utl::kLogNotice, "%s: track %d: %s gives way to %s (%s)", kName, number,
                loser.toRawUTF8(), winner.toRawUTF8(),
                why == Displacement::SameRecording
                    ? "the same recording"
                    : (why == Displacement::CloserMatch ? "a closer match" : "the same tags"));
    displaced_.push_back({loser, winner, why});
}

std::vector<CMusicIDAlbumResult::DisplacedFile> CMusicIDAlbumResult::getDisplacedFiles() const {
    const juce::ScopedLock hold(lock_);
    // Returns a copy, so the caller can use it without holding lock_.
    return displaced_;
}

// Pass false from code that already holds lock_. Only the tracks and slots are cleared; the
// displaced files and bit error rates stay.
void CMusicIDAlbumResult::clearTracks(bool takeLock) {
    if (takeLock) lock_.enter();
    tracks_.clear();
    slots_.clear();
    if (takeLock) lock_.exit();
}

int CMusicIDAlbumResult::compareTrackNumbers(const CMusicIDTrackResult& a,
                                             const CMusicIDTrackResult& b) {
    // Only leading digits count, so "3/12" sorts as 3, and "" and "0" are equal.
    const long long x = leadingNumber(a.getValue("TrackNumber"));
    const long long y = leadingNumber(b.getValue("TrackNumber"));
    return x < y ? -1 : (x > y ? 1 : 0);
}

void CMusicIDAlbumResult::sortTracks() {
    const juce::ScopedLock hold(lock_);
    // Stable: tracks of equal numbers (restored ones without a number) keep
    // their order, so a restored album reads the same at every start.
    std::stable_sort(tracks_.begin(), tracks_.end(),
                     [](const std::unique_ptr<CMusicIDTrackResult>& a,
                        const std::unique_ptr<CMusicIDTrackResult>& b) {
                         return compareTrackNumbers(*a, *b) < 0;
                     });
    // After sorting, slots become positions from 1 to n, whatever the track numbers were. For
    // example, tracks numbered "3" and "7" end up in slots 1 and 2.
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i] = static_cast<std::int32_t>(i + 1);
}

bool CMusicIDAlbumResult::CopyFrom(const CMusicIDAlbumResult& source) {
    // Copying onto itself would otherwise clear its own tracks.
    if (&source == this) return true;

    // Copy the source's tracks under its lock first, then install them
    // under ours: the two locks are never held together.
    TrackList copies;
    std::vector<std::int32_t> slots;
    std::vector<DisplacedFile> displaced;
    std::map<juce::String, double> bitErrorRates;
    bool copied = true;
    {
        const juce::ScopedLock hold(source.lock_);
        copies.reserve(source.tracks_.size());
        for (const auto& track : source.tracks_) {
            // The first track that fails to duplicate stops the copying.
            std::unique_ptr<CMusicIDTrackResult> copy = track->Duplicate();
            if (!copy) {
                copied = false;
                break;
            }
            copies.push_back(std::move(copy));
        }
        slots = source.slots_;
        displaced = source.displaced_;
        bitErrorRates = source.bitErrorRates_;
    }

    // These are read without source.lock_. They are copied even when a track could not be
    // duplicated.
    values_ = source.values_;
    level_ = source.level_;
    confidence_ = source.confidence_;
    certified_ = source.certified_;

    const juce::ScopedLock hold(lock_);
    // On a failed duplicate the album is left with no tracks or slots, its old displaced files and
    // bit error rates, and the source's scalar fields, and the call answers false.
    clearTracks(false);
    if (!copied) return false;
    tracks_ = std::move(copies);
    slots_ = std::move(slots);
    displaced_ = std::move(displaced);
    bitErrorRates_ = std::move(bitErrorRates);
    return true;
}

void CMusicIDAlbumResult::CalculateConfidence() {
    static const char* const kName = "CMusicIDAlbumResult::CalculateConfidence";
    int all = 0, mine = 0, exact = 0, fuzzy = 0;
    {
        const juce::ScopedLock hold(lock_);
        // all counts every track; mine counts only tracks that are not extras, which are the
        // user's files. A track with no match or an unknown match type counts in mine but in
        // neither exact nor fuzzy.
        for (const auto& track : tracks_) {
            ++all;
            if (track->isExtra()) continue;
            ++mine;
            switch (track->getMatchType()) {
                case KIVORO_MATCH_EXACT:
                    ++exact;
                    break;
                case KIVORO_MATCH_FUZZY:
                    ++fuzzy;
                    break;
                case KIVORO_MATCH_NONE:
                    utl::syslog(utl::kLogErr,
                                "%s: track on album result with KIVORO_MATCH_NONE.  This should "
                                "never happen",
                                kName);
                    break;
                default:
                    utl::syslog(utl::kLogErr, "%s: unknown match type: %d", kName,
                                track->getMatchType());
                    break;
            }
        }
    }

    // Without any of the user's files there is nothing to be confident in
    // (and the shares below would divide by zero).
    if (mine == 0) {
        // all can still be positive here, since an album made only of extra tracks also ends with
        // level 0.
        utl::syslog(utl::kLogErr, "%s: no track of \"%s\" is one of the user's files", kName,
                    getValue("AlbumTitle").toRawUTF8());
        confidence_ = 0;
        level_ = 0;
        return;
    }

    // Exact matches earn up to 50 points against all tracks and up to 50 against the user's files,
    // while fuzzy matches cost up to 10 each way. For example, with 10 tracks, all the user's, 7
    // exact and 3 fuzzy: 34 + 34 - 3 - 3 = 62.
    const int x1 = share(50, exact, all);
    const int x2 = share(10, fuzzy, all);
    const int x3 = share(50, exact, mine);
    const int x4 = share(10, fuzzy, mine);
    utl::syslog(utl::kLogDebug,
                "%s: %0.2f/%0.2f fuzzy (%d/%d), %0.2f/%0.2f exact (%d/%d) (%d track(s), %d "
                "match(es))",
                kName, static_cast<double>(fuzzy) / all, static_cast<double>(fuzzy) / mine, x2, x4,
                static_cast<double>(exact) / all, static_cast<double>(exact) / mine, x1, x3, all,
                mine);

    const int classical = containsIgnoreCase(getValue("Genre_2"), "classical") ? 1 : 0;
    const int greatest = containsIgnoreCase(getValue("AlbumTitle"), "greatest hits") ? 1 : 0;
    const int various = containsIgnoreCase(getValue("AlbumArtist"), "various") ? 1 : 0;
    // Having every track be one of the user's files adds 10 points through the factor 5 * 2. That
    // takes the example above to 72, which is level 2.
    const int allMine = all == mine ? 1 : 0;
    const int certified = certified_ ? 1 : 0;

    // The highest possible value, 115, needs every track to be the user's file, every match exact,
    // and the album certified, not classical, not various and not a greatest-hits album: 50 + 50 +
    // 5 * (1 + 2).
    const int confidence =
        x1 + x3 - x2 - x4 + 5 * (certified + 2 * allMine - classical) - 3 * various - 2 * greatest;
    confidence_ = confidence;

    // The threshold is 15, so 15 itself is level 2.
    int level = confidence >= 15 ? 2 : 1;
    if (confidence < -30 || confidence > 115)
        utl::syslog(utl::kLogErr, "%s: confidence value %d out of expected range [-30,115]", kName,
                    confidence);
    utl::syslog(utl::kLogDebug, "%s: confidence for \"%s\" is %d (%d) (certified: %s)", kName,
                getValue("AlbumTitle").toRawUTF8(), confidence, level, yesNo(certified_));

    // For example, 1 exact file on a certified 12-track album scores share(50, 1, 12) = 4, plus 50
    // and 5, making 59. That would be level 2, so it is forced down to 1.
    if (mine == 1 && !allMine && level == 2) {
        utl::syslog(utl::kLogDebug,
                    "%s: album has only one match in %d track(s) but our formula says exact -- "
                    "forcing to fuzzy",
                    kName, all);
        level = 1;
    }
    level_ = level;
}

bool CMusicIDAlbumResult::getAlbumKey(juce::String& key) const {
    juce::String artist;
    juce::String title;
    // Both artist rewrites always apply, so albums whose artist text differs only by "&" or a
    // featuring tail give the same key.
    if (!Normalize::Artist(artist, getValue("AlbumArtist"), true, true)) return false;
    if (!Normalize::AlbumTitle(getValue("AlbumTitle"), title)) return false;
    // The parts are joined without separators and compared case-sensitively. For example, "Simon &
    // Garfunkel", "Hits [Disc 1]", "1", "2", "12" gives "Simon and GarfunkelHits (Disc 1)1212".
    key = artist + title + getValue("DiskNumber") + getValue("DisksInSet") + getValue("TrackCount");
    return true;
}

bool CMusicIDAlbumResult::isSameAlbum(bool& same, const CMusicIDAlbumResult& other) const {
    same = false;
    juce::String mine;
    juce::String theirs;
    // false means one of the keys could not be formed, and same then stays false.
    if (!getAlbumKey(mine) || !other.getAlbumKey(theirs)) return false;
    same = mine == theirs;
    return true;
}

void CMusicIDAlbumResult::getFilesDigest(juce::String& digest) const {
    // One byte per character for the characters that have one (the form
    // digests have always had); longer characters enter as their UTF-8.
    juce::MemoryOutputStream bytes;
    {
        const juce::ScopedLock hold(lock_);
        // File names are joined in tracks_ order with no separator, so the same files in another
        // order give another digest.
        for (const auto& track : tracks_) {
            const juce::String name = track->getValue("Filename");
            for (auto p = name.getCharPointer(); !p.isEmpty(); ++p) {
                const juce::juce_wchar c = *p;
                // Characters up to 0xFF enter as a single byte each, and anything above as its
                // UTF-8 bytes.
                if (c <= 0xFF) {
                    bytes.writeByte(static_cast<char>(c));
                } else {
                    // A code point takes at most four UTF-8 bytes, so eight bytes fit it and the
                    // terminator.
                    char utf8[8];
                    juce::CharPointer_UTF8 out(utf8);
                    out.write(c);
                    out.writeNull();
                    bytes.write(utf8, strlen(utf8));
                }
            }
        }
    }
    digest = juce::MD5(bytes.getData(), bytes.getDataSize()).toHexString();
}

bool CMusicIDAlbumResult::MergeFrom(const CMusicIDAlbumResult& other, bool& conflict,
                                    bool& duplicate) {
    static const char* const kName = "CMusicIDAlbumResult::MergeFrom";
    conflict = false;
    duplicate = false;
    // A merge with itself changes nothing and succeeds.
    if (&other == this) return true;

    const juce::String artist = getValue("AlbumArtist");
    const juce::String title = getValue("AlbumTitle");
    utl::syslog(utl::kLogDebug, "%s: merging album %s/%s", kName, artist.toRawUTF8(),
                title.toRawUTF8());

    // The other album's records are copied under its own lock, before this album's lock is taken.
    const std::vector<DisplacedFile> theirDisplaced = other.getDisplacedFiles();
    std::map<juce::String, double> theirBitErrorRates;
    {
        const juce::ScopedLock holdOther(other.lock_);
        theirBitErrorRates = other.bitErrorRates_;
    }
    const juce::ScopedLock hold(lock_);
    // Only track numbers from 1 to this album's track count are compared or merged.
    const int count = static_cast<int>(tracks_.size());

    for (int n = 1; n <= count; ++n) {
        const CMusicIDTrackResult* d = getTrackByNumber(n);
        const CMusicIDTrackResult* e = other.getTrackByNumber(n);
        // Numbers that are missing on either side, or held by an extra track, are skipped.
        if (d == nullptr || e == nullptr || d->isExtra() || e->isExtra()) continue;
        const juce::String mineFile = d->getValue("Filename");
        const juce::String theirFile = e->getValue("Filename");
        // Two different files claim the same track number. This is reported as a duplicate album,
        // with nothing merged and the call answering true.
        if (mineFile != theirFile) {
            utl::syslog(utl::kLogDebug, "%s: track %d from album %s/%s exists in %s and %s", kName,
                        n, artist.toRawUTF8(), title.toRawUTF8(), mineFile.toRawUTF8(),
                        theirFile.toRawUTF8());
            duplicate = true;
            return true;
        }
        utl::syslog(utl::kLogDebug, "%s: track %d from album %s/%s is the same file: %s", kName, n,
                    artist.toRawUTF8(), title.toRawUTF8(), mineFile.toRawUTF8());
        // The same file with different values is a hard failure: false, with nothing changed.
        if (!d->sameValues(*e, false)) {
            utl::syslog(utl::kLogErr,
                        "%s: metadata for duplicate tracks on the same album is different, "
                        "failing to merge (%s/%s, %s and %s)",
                        kName, artist.toRawUTF8(), title.toRawUTF8(), mineFile.toRawUTF8(),
                        theirFile.toRawUTF8());
            return false;
        }
    }

    // Merge into copies of the tracks and keep them only when every track
    // merged: a conflict half-way must not leave a half-merged album.
    TrackList merged;
    // The tracks are merged into copies, so the loop below can be abandoned without touching this
    // album's tracks.
    merged.reserve(tracks_.size());
    for (const auto& track : tracks_) {
        std::unique_ptr<CMusicIDTrackResult> copy = track->Duplicate();
        // If a track fails to duplicate, the merge fails and this album stays untouched.
        if (!copy) return false;
        merged.push_back(std::move(copy));
    }
    for (int n = 1; n <= count; ++n) {
        const int index = indexOfSlot(n);
        const CMusicIDTrackResult* e = other.getTrackByNumber(n);
        if (index < 0 || e == nullptr) continue;
        CMusicIDTrackResult& d = *merged[static_cast<size_t>(index)];
        // A track is filled only where this album holds an extra track and the other holds one of
        // the user's files.
        if (!d.isExtra() || e->isExtra()) continue;
        utl::syslog(utl::kLogDebug, "%s: merging track %d from album %s/%s", kName, n,
                    artist.toRawUTF8(), title.toRawUTF8());
        if (!d.MergeFrom(*e)) {
            utl::syslog(utl::kLogWarning, "%s: conflict merging track %d -- aborting merge", kName,
                        n);
            // The copies are discarded, but the level drops to 1 and the call still answers true,
            // reporting the conflict through its flag.
            level_ = 1;
            conflict = true;
            return true;
        }
    }
    tracks_ = std::move(merged);
    // Bit error rates already recorded here win, because map insert does not overwrite existing
    // keys.
    displaced_.insert(displaced_.end(), theirDisplaced.begin(), theirDisplaced.end());
    bitErrorRates_.insert(theirBitErrorRates.begin(), theirBitErrorRates.end());
    // lock_ is still held here, and CalculateConfidence takes it again, which the re-entrant lock
    // allows.
    CalculateConfidence();
    return true;
}

bool CMusicIDAlbumResult::Normalize(const NormalizeOptions& options) {
    utl::syslog(utl::kLogDebug,
                "%s: entry point: normalize_album_title: %s, normalize_album_artist_and: %s, "
                "normalize_album_artist_featuring: %s, normalize_track_artist_and: %s, "
                "normalize_track_artist_featuring: %s",
                "CMusicIDAlbumResult::Normalize", yesNo(options.title),
                yesNo(options.albumArtistAnd), yesNo(options.albumArtistFeaturing),
                yesNo(options.trackArtistAnd), yesNo(options.trackArtistFeaturing));
    // The album's own values are changed before any track. A failure partway leaves the earlier
    // changes in place.
    if (options.title && !Normalize::AlbumTitleValue(values_)) return false;
    // This always runs; with both flags off it stores the unchanged album artist, creating the key
    // as empty text if it was missing.
    if (!Normalize::AlbumArtistValue(values_, options.albumArtistAnd, options.albumArtistFeaturing))
        return false;

    const juce::ScopedLock hold(lock_);
    // Tracks are normalised under lock_ in list order, stopping at the first track that fails.
    for (const auto& track : tracks_)
        if (!Normalize::Track(*track, options)) return false;
    return true;
}
