// The objects of the stand-in player's automation interface. Each is a
// light handle (the player's core and an id) that takes the core's lock for
// the length of one call.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/player/durable_file.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/stand_in_core.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

// The name a query of the interface is recorded (and failed) by.
const char* queryName(const Guid& iid) {
    // Each known interface id maps to a fixed literal, so Call can keep the pointer as its name.
    // Ids not listed are all recorded, and can be failed, under one shared name.
    if (iid == IUnknown::kIid) return "IUnknown::QueryInterface";
    if (iid == IITObject::kIid) return "IITObject::QueryInterface";
    if (iid == IITTrack::kIid) return "IITTrack::QueryInterface";
    if (iid == IITFileOrCDTrack::kIid) return "IITFileOrCDTrack::QueryInterface";
    if (iid == IITPlaylist::kIid) return "IITPlaylist::QueryInterface";
    if (iid == IITUserPlaylist::kIid) return "IITUserPlaylist::QueryInterface";
    if (iid == IITTrackCollection::kIid) return "IITTrackCollection::QueryInterface";
    if (iid == IITPlaylistCollection::kIid) return "IITPlaylistCollection::QueryInterface";
    if (iid == IITSource::kIid) return "IITSource::QueryInterface";
    if (iid == IITSourceCollection::kIid) return "IITSourceCollection::QueryInterface";
    if (iid == IITArtwork::kIid) return "IITArtwork::QueryInterface";
    if (iid == IITArtworkCollection::kIid) return "IITArtworkCollection::QueryInterface";
    if (iid == IITBrowserWindow::kIid) return "IITBrowserWindow::QueryInterface";
    if (iid == IiTunes::kIid) return "IiTunes::QueryInterface";
    return "unknown interface::QueryInterface";
}

// One interface call: holds the core's lock and knows whether an injected
// failure answers it.
class Call {
public:
    // lock_ is declared first, so the core's mutex is held before core.enter() runs, as enter()
    // requires. Reordering the fields would call enter() unlocked.
    Call(PlayerCore& core, const char* name, const std::string& detail = std::string())
        : lock_(core.mutex), result_(core.enter(name, detail)), name_(name) {}
    // The destructor body runs before the members are destroyed, so the kill point fires after the
    // call's work while the lock is still held.
    ~Call() { killPointAfter(name_); }
    bool failed() const { return kv::player::failed(result_); }
    HRESULT result() const { return result_; }

private:
    std::lock_guard<std::mutex> lock_;
    HRESULT result_;
    const char* name_;  // a literal: the call names are fixed texts
};

template <typename Interface>
class Object : public Interface {
public:
    // liveObjects counts every object alive over this core, across all its types.
    explicit Object(std::shared_ptr<PlayerCore> core) : core_(std::move(core)) {
        ++core_->liveObjects;
    }
    ~Object() override { --core_->liveObjects; }

    // The count starts at 1: a new object carries the one reference its creator hands out, as the
    // factories promise.
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The local `left` is returned because after `delete this` the member is gone.
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Objects that are one interface answer for it and IUnknown; the others
    // override this.
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        // The base answers only for IUnknown and its own interface. Track, Playlist and Source
        // widen this to IITObject and more.
        HRESULT hr;
        if (!beginQuery(iid, out, &hr)) return hr;
        const bool ok = iid == IUnknown::kIid || iid == Interface::kIid;
        return answer(out, ok ? static_cast<Interface*>(this) : nullptr);
    }

protected:
    // Answers a query with `self` (already cast to the asked interface) or
    // with E_NOINTERFACE when it is null.
    HRESULT answer(void** out, void* self) {
        *out = self;
        // *out is already null here, so a refused query leaves no pointer behind.
        if (self == nullptr) return kE_NOINTERFACE;
        // The caller receives a new reference in addition to the one it used for the query.
        AddRef();
        return kS_OK;
    }
    // The start of every QueryInterface: records and may fail on injection.
    bool beginQuery(const Guid& iid, void** out, HRESULT* result) {
        // A null out pointer is answered before any Call, so such a query is neither recorded nor
        // failed by injection.
        if (out == nullptr) {
            *result = kE_POINTER;
            return false;
        }
        *out = nullptr;
        // The Call lives only inside beginQuery. Its lock is released before Track and Playlist
        // take core_->mutex themselves, and std::mutex would deadlock if it were still held.
        Call call(*core_, queryName(iid));
        *result = call.result();
        return !call.failed();
    }

    std::shared_ptr<PlayerCore> core_;

private:
    std::atomic<std::uint32_t> refs_{1};
};

// An empty optional gives an empty ComText with S_OK. A conversion that yields a null text is
// answered as out of memory.
HRESULT giveText(const std::optional<std::string>& value, ComText* out) {
    if (out == nullptr) return kE_POINTER;
    *out = ComText();
    if (!value) return kS_OK;
    *out = ComText::fromPlayer(*value);
    return out->isNull() ? kE_OUTOFMEMORY : kS_OK;
}

template <typename T>
HRESULT giveObject(T* object, T** out) {
    if (out == nullptr) {
        if (object) object->Release();
        return kE_POINTER;
    }
    *out = object;
    return kS_OK;
}

std::int32_t formatOfFile(const std::string& path) {
    // The extension is case-folded, so "COVER.JPG" and "cover.jpeg" both read as JPEG. The file's
    // contents are not looked at.
    const std::string ext = foldPathCase(fs::path(path).extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return kArtworkFormatJPEG;
    if (ext == ".png") return kArtworkFormatPNG;
    if (ext == ".bmp") return kArtworkFormatBMP;
    return kArtworkFormatUnknown;
}

// The image format by the file's first bytes.
std::int32_t sniffImage(const std::string& path) {
    // A missing or unreadable file reads nothing, gcount() is 0, and the answer is unknown. PNG
    // needs all eight bytes read, although only the first four are compared.
    std::ifstream in(path, std::ios::binary);
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = in.gcount();
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return kArtworkFormatJPEG;
    if (got >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return kArtworkFormatPNG;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return kArtworkFormatBMP;
    return kArtworkFormatUnknown;
}

// The start of a track's set of changes: a media file that is there but
// cannot be read, or whose folder cannot take the new file, refuses the
// first change at once (lock held).
HRESULT beginChanges(const StoredTrack& track, std::optional<TrackChanges>* changes) {
    // Only the first change of a set checks the media file; later changes join the set already
    // begun.
    if (*changes) return kS_OK;
    const HRESULT writable = checkMediaFile(track);
    // On a refusal no set is begun, so the next change checks the file again.
    if (failed(writable)) return writable;
    changes->emplace();
    return kS_OK;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Overwrites an existing target. Any failure is folded into false.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Copies `from` to `to` in `folder` (made when missing); 0 or the errno.
int copyInto(const std::string& folder, const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A directory error whose value is 0 is reported as EIO, so a failure never looks like success
    // to the caller.
    const int error = ec ? (ec.value() != 0 ? ec.value() : EIO) : copyWhole(from, to);
    // Removes a partly written target, and any old file at that name, on every failure.
    if (error != 0) std::remove(to.c_str());
    return error;
}

// A file the user gives the player that its library does not hold yet, as
// the player reads it: its tags where it carries them, its name otherwise.
StoredTrack trackOfNewFile(const std::string& file) {
    // For "/music/song.mp3" with no readable tags, the name becomes "song" and nameFromFile is
    // set.
    StoredTrack track;
    track.location = file;
    track.fileIdentity = identityOf(file);
    if (!carriesTags(file) || !readMediaFile(file, &track)) {
        track.name = fs::path(file).stem().string();
        track.nameFromFile = true;
    }
    return track;
}

// A new playlist, in one synced change, and the object over it (lock held).
HRESULT addPlaylist(const std::shared_ptr<PlayerCore>& core, StoredPlaylist playlist,
                    IITPlaylist** created) {
    // On failure `created` is left as the caller set it, and the library is not marked changed.
    if (!core->store->addPlaylist(&playlist, Durability::kSynced))
        return core->storeFailure("cannot add the playlist \"" + playlist.name + "\"");
    core->changed();
    *created = newPlaylist(core, playlist.playlistId);
    return kS_OK;
}

// ---------------------------------------------------------------- artwork

class Artwork final : public Object<IITArtwork> {
public:
    Artwork(std::shared_ptr<PlayerCore> core, std::int32_t trackId, std::int32_t index)
        : Object(std::move(core)), trackId_(trackId), index_(index) {}

    HRESULT get_Format(std::int32_t* format) override {
        // The Call holds the lock for the rest of the method, which fileLocked() relies on.
        Call call(*core_, "IITArtwork::get_Format");
        if (call.failed()) return call.result();
        if (format == nullptr) return kE_POINTER;
        const std::optional<std::string> file = fileLocked();
        if (!file) return kITUNES_E_OBJECTDELETED;
        *format = formatOfFile(*file);
        return kS_OK;
    }

    HRESULT SaveArtworkToFile(const ComText& path) override {
        const std::string target = path.toUtf8();
        Call call(*core_, "IITArtwork::SaveArtworkToFile", target);
        if (call.failed()) return call.result();
        // The call is recorded before an empty target is refused.
        if (target.empty()) return kE_INVALIDARG;
        const std::optional<std::string> file = fileLocked();
        if (!file) return kITUNES_E_OBJECTDELETED;
        // An existing file at the target is overwritten.
        return copyFile(*file, target) ? kS_OK : kE_FAIL;
    }

private:
    // Indexes are 1-based: with three stored images, index 3 reads artworkFiles[2], and 0 or 4
    // give nothing. An image still staged has an index past the stored ones, so it reads as
    // deleted until its set is written.
    std::optional<std::string> fileLocked() {
        const std::optional<StoredTrack> track = core_->store->track(trackId_, TrackParts::kWhole);
        if (!track || index_ < 1 || static_cast<size_t>(index_) > track->artworkFiles.size())
            return std::nullopt;
        return track->artworkFiles[static_cast<size_t>(index_ - 1)];
    }

    const std::int32_t trackId_;
    const std::int32_t index_;
};

class ArtworkCollection final : public Object<IITArtworkCollection> {
public:
    ArtworkCollection(std::shared_ptr<PlayerCore> core, std::int32_t trackId)
        : Object(std::move(core)), trackId_(trackId) {}

    HRESULT get_Count(std::int32_t* count) override {
        Call call(*core_, "IITArtworkCollection::get_Count");
        if (call.failed()) return call.result();
        if (count == nullptr) return kE_POINTER;
        const std::optional<StoredTrack> track = core_->store->track(trackId_, TrackParts::kWhole);
        if (!track) return kITUNES_E_OBJECTDELETED;
        *count = static_cast<std::int32_t>(track->artworkFiles.size());
        return kS_OK;
    }

    HRESULT get_Item(std::int32_t index, IITArtwork** artwork) override {
        Call call(*core_, "IITArtworkCollection::get_Item", std::to_string(index));
        if (call.failed()) return call.result();
        if (artwork == nullptr) return kE_POINTER;
        *artwork = nullptr;
        const std::optional<StoredTrack> track = core_->store->track(trackId_, TrackParts::kWhole);
        if (!track) return kITUNES_E_OBJECTDELETED;
        // 1-based, matching Artwork's fileLocked().
        if (index < 1 || static_cast<size_t>(index) > track->artworkFiles.size())
            return kE_INVALIDARG;
        // The new Artwork's single reference goes to the caller.
        return giveObject<IITArtwork>(new Artwork(core_, trackId_, index), artwork);
    }

private:
    const std::int32_t trackId_;
};

// ---------------------------------------------------------------- tracks

// A track object gathers the changes made through it (the put_ calls and
// AddArtworkFromFile) into one set, written into the media file and the
// library as one: at its first call that is not a change, whose answer is
// then the write's failure when it fails, or when its last reference goes.
// A process that ends before either leaves the file wholly as it was.
class Track final : public Object<IITFileOrCDTrack> {
public:
    Track(std::shared_ptr<PlayerCore> core, std::int32_t trackId, std::int32_t playlistId)
        : Object(std::move(core)), trackId_(trackId), playlistId_(playlistId) {}
    // The last reference gone: the changes not yet written are written now
    // (core_ lives until the base is destroyed).
    ~Track() override { endChanges(); }

    std::int32_t trackId() const { return trackId_; }

    // A track answers as IITFileOrCDTrack only while the store holds it as a file track. That
    // check needs the lock, taken here after beginQuery's Call has released it.
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        HRESULT hr;
        if (!beginQuery(iid, out, &hr)) return hr;
        void* self = nullptr;
        if (iid == IUnknown::kIid || iid == IITObject::kIid || iid == IITTrack::kIid) {
            self = static_cast<IITTrack*>(this);
        } else if (iid == IITFileOrCDTrack::kIid) {
            std::lock_guard<std::mutex> lock(core_->mutex);
            const std::optional<StoredTrack> track = core_->store->track(trackId_);
            if (track && track->kind == kTrackKindFile) self = static_cast<IITFileOrCDTrack*>(this);
        }
        return answer(out, self);
    }

    HRESULT GetITObjectIDs(std::int32_t* sourceID, std::int32_t* playlistID, std::int32_t* trackID,
                           std::int32_t* databaseID) override {
        // Pending changes are written before the Call takes the lock. writeTrackChanges takes
        // mediaWrites and then the mutex itself, so it must start with no lock held, and its
        // failure answers this call.
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, "IITTrack::GetITObjectIDs");
        if (call.failed()) return call.result();
        if (!sourceID || !playlistID || !trackID || !databaseID) return kE_POINTER;
        *sourceID = 1;
        *playlistID = playlistId_;
        *trackID = trackId_;
        *databaseID = trackId_;
        return kS_OK;
    }

    HRESULT get_Name(ComText* v) override {
        // Getters write any pending set first; putters only add to it.
        return getText("IITTrack::get_Name", &StoredTrack::name, v);
    }
    HRESULT put_Name(const ComText& v) override {
        return putText("IITTrack::put_Name", &StoredTrack::name, v);
    }
    HRESULT get_Artist(ComText* v) override {
        return getText("IITTrack::get_Artist", &StoredTrack::artist, v);
    }
    HRESULT put_Artist(const ComText& v) override {
        return putText("IITTrack::put_Artist", &StoredTrack::artist, v);
    }
    HRESULT get_Album(ComText* v) override {
        return getText("IITTrack::get_Album", &StoredTrack::album, v);
    }
    HRESULT put_Album(const ComText& v) override {
        return putText("IITTrack::put_Album", &StoredTrack::album, v);
    }
    HRESULT get_Genre(ComText* v) override {
        return getText("IITTrack::get_Genre", &StoredTrack::genre, v);
    }
    HRESULT put_Genre(const ComText& v) override {
        return putText("IITTrack::put_Genre", &StoredTrack::genre, v);
    }
    HRESULT get_Composer(ComText* v) override {
        return getText("IITTrack::get_Composer", &StoredTrack::composer, v);
    }
    HRESULT put_Composer(const ComText& v) override {
        return putText("IITTrack::put_Composer", &StoredTrack::composer, v);
    }
    HRESULT get_Comment(ComText* v) override {
        return getText("IITTrack::get_Comment", &StoredTrack::comment, v);
    }
    HRESULT put_Comment(const ComText& v) override {
        return putText("IITTrack::put_Comment", &StoredTrack::comment, v);
    }
    HRESULT get_Year(std::int32_t* v) override {
        return getInt("IITTrack::get_Year", &StoredTrack::year, v);
    }
    HRESULT put_Year(std::int32_t v) override {
        // Years, track numbers and track counts accept 0 to 9999, and disc numbers and counts 0 to
        // 999. Values outside these ranges are refused with E_INVALIDARG.
        return putInt("IITTrack::put_Year", &StoredTrack::year, v, 9999);
    }
    HRESULT get_TrackNumber(std::int32_t* v) override {
        return getInt("IITTrack::get_TrackNumber", &StoredTrack::trackNumber, v);
    }
    HRESULT put_TrackNumber(std::int32_t v) override {
        return putInt("IITTrack::put_TrackNumber", &StoredTrack::trackNumber, v, 9999);
    }
    HRESULT get_TrackCount(std::int32_t* v) override {
        return getInt("IITTrack::get_TrackCount", &StoredTrack::trackCount, v);
    }
    HRESULT put_TrackCount(std::int32_t v) override {
        return putInt("IITTrack::put_TrackCount", &StoredTrack::trackCount, v, 9999);
    }
    HRESULT get_DiscNumber(std::int32_t* v) override {
        return getInt("IITTrack::get_DiscNumber", &StoredTrack::discNumber, v);
    }
    HRESULT put_DiscNumber(std::int32_t v) override {
        return putInt("IITTrack::put_DiscNumber", &StoredTrack::discNumber, v, 999);
    }
    HRESULT get_DiscCount(std::int32_t* v) override {
        return getInt("IITTrack::get_DiscCount", &StoredTrack::discCount, v);
    }
    HRESULT put_DiscCount(std::int32_t v) override {
        return putInt("IITTrack::put_DiscCount", &StoredTrack::discCount, v, 999);
    }
    HRESULT get_BitRate(std::int32_t* v) override {
        return getInt("IITTrack::get_BitRate", &StoredTrack::bitRate, v);
    }

    HRESULT get_Kind(std::int32_t* kind) override {
        // A write failure of the pending set answers this call in place of the kind.
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, "IITTrack::get_Kind");
        if (call.failed()) return call.result();
        if (kind == nullptr) return kE_POINTER;
        const std::optional<StoredTrack> track = core_->store->track(trackId_);
        if (!track) return kITUNES_E_OBJECTDELETED;
        *kind = track->kind;
        return kS_OK;
    }

    HRESULT get_Artwork(IITArtworkCollection** artwork) override {
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, "IITTrack::get_Artwork");
        if (call.failed()) return call.result();
        if (artwork == nullptr) return kE_POINTER;
        *artwork = nullptr;
        const std::optional<StoredTrack> track = core_->store->track(trackId_);
        if (!track) return kITUNES_E_OBJECTDELETED;
        // A track that is not a file has no artwork collection: S_FALSE with a null out.
        if (track->kind != kTrackKindFile) return kS_FALSE;
        return giveObject<IITArtworkCollection>(new ArtworkCollection(core_, trackId_), artwork);
    }

    // The image is part of the set of changes: it waits beside the track's
    // other images under a name the library does not read, and takes its
    // place once the media file holds it. The artwork object answers from
    // then on.
    HRESULT AddArtworkFromFile(const ComText& path, IITArtwork** artwork) override {
        // This is a change, so nothing pending is written first. `artwork` may be null when the
        // caller wants no object back.
        const std::string source = path.toUtf8();
        Call call(*core_, "IITTrack::AddArtworkFromFile", source);
        if (call.failed()) return call.result();
        if (artwork) *artwork = nullptr;
        const std::optional<StoredTrack> track = core_->store->track(trackId_, TrackParts::kWhole);
        if (!track) return kITUNES_E_OBJECTDELETED;
        // Artwork is only added to file tracks.
        if (track->kind != kTrackKindFile) return kE_FAIL;
        // The format is read from the image's bytes before any set is begun, so an unknown image
        // refuses without starting one.
        const std::int32_t format = sniffImage(source);
        if (format == kArtworkFormatUnknown) return kE_FAIL;
        if (const HRESULT begun = beginChanges(*track, &changes_); failed(begun)) return begun;
        // Indexed directly by the sniffed format code to pick the stored file's extension.
        static const char* const kExtensions[] = {"", ".jpg", ".png", ".bmp"};
        const std::string folder = artworkFolderOf(core_->folder, track->persistentId);
        // The next index follows both the stored and the staged images: with 2 stored and 1 staged
        // it is 4, giving "4.jpg" staged as "4.jpg.adding".
        const std::int32_t index =
            static_cast<std::int32_t>(track->artworkFiles.size() + changes_->images.size()) + 1;
        const std::string stored = folder + "/" + std::to_string(index) + kExtensions[format];
        const std::string staged = stored + ".adding";
        // The image waits in the player's own folder (the source read, its
        // format known): a failure there is the library folder's, not the
        // media file's, and the set cannot be recorded whole: it is refused.
        if (const int error = copyInto(folder, source, staged)) {
            std::fprintf(stderr, "stand-in player: cannot stage the cover image %s: %s\n",
                         staged.c_str(), std::strerror(error));
            // The set stays refused: later changes still gather, but endChanges() deletes the
            // staged images and answers this error instead of writing.
            changes_->refused = libraryHresultFromErrno(error);
            return changes_->refused;
        }
        changes_->images.emplace_back(staged, stored);
        // The object's single reference goes to the caller. It reads as deleted until the set is
        // written.
        if (artwork) *artwork = new Artwork(core_, trackId_, index);
        return kS_OK;
    }

    HRESULT get_Location(ComText* path) override {
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, "IITFileOrCDTrack::get_Location");
        if (call.failed()) return call.result();
        const std::optional<StoredTrack> track = core_->store->track(trackId_);
        if (!track) return kITUNES_E_OBJECTDELETED;
        std::optional<std::string> location;
        // An empty location is answered as a null text with S_OK.
        if (!track->location.empty()) location = track->location;
        return giveText(location, path);
    }

    HRESULT get_AlbumArtist(ComText* v) override {
        // The 7 is a major-version gate: before version 7 these members answer
        // DISP_E_MEMBERNOTFOUND.
        return getText("IITFileOrCDTrack::get_AlbumArtist", &StoredTrack::albumArtist, v, 7);
    }
    HRESULT put_AlbumArtist(const ComText& v) override {
        return putText("IITFileOrCDTrack::put_AlbumArtist", &StoredTrack::albumArtist, v, 7);
    }

private:
    using TextField = std::optional<std::string> StoredTrack::*;
    using IntField = std::int32_t StoredTrack::*;

    // Writes the set of changes made so far, if any (no lock held).
    HRESULT endChanges() {
        // The set is taken out under the lock, so calls made during the write start a new set
        // rather than joining this one.
        std::optional<TrackChanges> changes;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            changes.swap(changes_);
        }
        if (!changes) return kS_OK;
        // A refused set is dropped: its staged images are removed and the refusal is returned
        // once. The next call finds no set.
        if (failed(changes->refused)) {
            for (const auto& image : changes->images) std::remove(image.first.c_str());
            return changes->refused;
        }
        return core_->writeTrackChanges(trackId_, std::move(*changes));
    }

    // The out pointer is checked by giveText(). readTrack() reads the file's tags again if another
    // program changed it.
    HRESULT getText(const char* name, TextField field, ComText* out, int sinceMajor = 0) {
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, name);
        if (call.failed()) return call.result();
        // The version gate follows the Call, so a gated call is still recorded and can still be
        // failed by injection.
        if (!core_->versionAtLeast(sinceMajor, 0, 0)) return kDISP_E_MEMBERNOTFOUND;
        const std::optional<StoredTrack> track = core_->readTrack(trackId_);
        if (!track) return kITUNES_E_OBJECTDELETED;
        return giveText((*track).*field, out);
    }

    HRESULT putText(const char* name, TextField field, const ComText& value, int sinceMajor = 0) {
        std::string text = value.toUtf8();
        Call call(*core_, name, text);
        if (call.failed()) return call.result();
        if (!core_->versionAtLeast(sinceMajor, 0, 0)) return kDISP_E_MEMBERNOTFOUND;
        // The player keeps no empty texts: writing "" clears the field.
        std::optional<std::string> kept;
        if (!text.empty()) kept = std::move(text);
        // The lambda captures `kept` by reference, which is sound because change() calls it before
        // returning.
        return change(tagFieldOf(field), [&](StoredTrack& values) { values.*field = kept; });
    }

    HRESULT getInt(const char* name, IntField field, std::int32_t* out) {
        if (const HRESULT ended = endChanges(); failed(ended)) return ended;
        Call call(*core_, name);
        if (call.failed()) return call.result();
        if (out == nullptr) return kE_POINTER;
        // Like getText, this reads through readTrack(), so an outside change to the media file is
        // seen.
        const std::optional<StoredTrack> track = core_->readTrack(trackId_);
        if (!track) return kITUNES_E_OBJECTDELETED;
        *out = (*track).*field;
        return kS_OK;
    }

    HRESULT putInt(const char* name, IntField field, std::int32_t value, std::int32_t maximum) {
        Call call(*core_, name, std::to_string(value));
        if (call.failed()) return call.result();
        // Negative values are refused along with values past the field's maximum.
        if (value < 0 || value > maximum) return kE_INVALIDARG;
        return change(tagFieldOf(field), [&](StoredTrack& values) { values.*field = value; });
    }

    // The media file's field a track value is written to.
    static TagFields tagFieldOf(TextField field) {
        // Maps a member to its media tag bit. A member not listed gives 0, so its value changes in
        // the set without marking a tag.
        const std::pair<TextField, TagFields> fields[] = {
            {&StoredTrack::name, kTagName},
            {&StoredTrack::artist, kTagArtist},
            {&StoredTrack::albumArtist, kTagAlbumArtist},
            {&StoredTrack::album, kTagAlbum},
            {&StoredTrack::genre, kTagGenre},
            {&StoredTrack::composer, kTagComposer},
            {&StoredTrack::comment, kTagComment}};
        for (const auto& [known, tag] : fields)
            if (known == field) return tag;
        return 0;
    }
    static TagFields tagFieldOf(IntField field) {
        const std::pair<IntField, TagFields> fields[] = {
            {&StoredTrack::year, kTagYear},
            {&StoredTrack::trackNumber, kTagTrackNumber},
            {&StoredTrack::trackCount, kTagTrackCount},
            {&StoredTrack::discNumber, kTagDiscNumber},
            {&StoredTrack::discCount, kTagDiscCount}};
        for (const auto& [known, tag] : fields)
            if (known == field) return tag;
        return 0;
    }

    // Adds one change, of the track's `field`, to the set (lock held).
    template <typename Edit>
    HRESULT change(TagFields field, const Edit& edit) {
        // Only the first change reads the track and checks its file. A set already refused keeps
        // gathering changes, which endChanges() then discards.
        if (!changes_) {
            const std::optional<StoredTrack> track = core_->store->track(trackId_);
            if (!track) return kITUNES_E_OBJECTDELETED;
            if (const HRESULT begun = beginChanges(*track, &changes_); failed(begun)) return begun;
        }
        // A field changed twice keeps the last value: put_Name("a") then put_Name("b") leaves "b",
        // with kTagName marked once.
        edit(changes_->values);
        changes_->fields |= field;
        return kS_OK;
    }

    const std::int32_t trackId_;
    const std::int32_t playlistId_;
    // Emptied by endChanges() and begun by the first change after it.
    std::optional<TrackChanges> changes_;  // guarded by core_->mutex
};

class TrackCollection final : public Object<IITTrackCollection> {
public:
    TrackCollection(std::shared_ptr<PlayerCore> core, std::int32_t playlistId)
        : Object(std::move(core)), playlistId_(playlistId) {}

    HRESULT get_Count(std::int32_t* count) override {
        Call call(*core_, "IITTrackCollection::get_Count");
        if (call.failed()) return call.result();
        if (count == nullptr) return kE_POINTER;
        // A deleted playlist answers as deleted rather than with a count of 0.
        if (!core_->store->playlist(playlistId_)) return kITUNES_E_OBJECTDELETED;
        *count = core_->store->playlistItemCount(playlistId_);
        return kS_OK;
    }

    HRESULT get_Item(std::int32_t index, IITTrack** track) override {
        Call call(*core_, "IITTrackCollection::get_Item", std::to_string(index));
        if (call.failed()) return call.result();
        if (track == nullptr) return kE_POINTER;
        *track = nullptr;
        if (!core_->store->playlist(playlistId_)) return kITUNES_E_OBJECTDELETED;
        const std::optional<std::int32_t> id = core_->store->playlistItemAt(playlistId_, index);
        // An index the store has no item for, such as 0 or one past the end, is an invalid
        // argument.
        if (!id) return kE_INVALIDARG;
        *track = newTrack(core_, *id, playlistId_);
        return kS_OK;
    }

    HRESULT get_ItemByPersistentID(std::int32_t high, std::int32_t low, IITTrack** track) override {
        Call call(*core_, "IITTrackCollection::get_ItemByPersistentID",
                  std::to_string(high) + "," + std::to_string(low));
        if (call.failed()) return call.result();
        // Persistent-id lookup exists only from version 7.7.1.
        if (!core_->versionAtLeast(7, 7, 1)) return kDISP_E_MEMBERNOTFOUND;
        if (track == nullptr) return kE_POINTER;
        *track = nullptr;
        if (!core_->store->playlist(playlistId_)) return kITUNES_E_OBJECTDELETED;
        // The high half is widened as unsigned so a negative value does not sign-extend. For
        // example, high 1 and low -1 give 0x1FFFFFFFF.
        const std::uint64_t id =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
            static_cast<std::uint32_t>(low);
        const std::optional<std::int32_t> found = core_->store->trackByPersistentId(id);
        // A track not found, or not in this playlist, is not an error: S_OK with a null track.
        if (!found || !core_->store->playlistHolds(playlistId_, *found)) return kS_OK;
        *track = newTrack(core_, *found, playlistId_);
        return kS_OK;
    }

private:
    const std::int32_t playlistId_;
};

// ---------------------------------------------------------------- playlists

class Playlist final : public Object<IITUserPlaylist> {
public:
    Playlist(std::shared_ptr<PlayerCore> core, std::int32_t playlistId)
        : Object(std::move(core)), playlistId_(playlistId) {}

    std::int32_t playlistId() const { return playlistId_; }

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        HRESULT hr;
        if (!beginQuery(iid, out, &hr)) return hr;
        void* self = nullptr;
        // Every playlist answers as IITPlaylist, but only a non-master one answers as
        // IITUserPlaylist.
        if (iid == IUnknown::kIid || iid == IITObject::kIid || iid == IITPlaylist::kIid) {
            self = static_cast<IITPlaylist*>(this);
        } else if (iid == IITUserPlaylist::kIid) {
            std::lock_guard<std::mutex> lock(core_->mutex);
            const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
            if (playlist && !playlist->master) self = static_cast<IITUserPlaylist*>(this);
        }
        return answer(out, self);
    }

    HRESULT GetITObjectIDs(std::int32_t* sourceID, std::int32_t* playlistID, std::int32_t* trackID,
                           std::int32_t* databaseID) override {
        Call call(*core_, "IITPlaylist::GetITObjectIDs");
        if (call.failed()) return call.result();
        if (!sourceID || !playlistID || !trackID || !databaseID) return kE_POINTER;
        *sourceID = 1;
        *playlistID = playlistId_;
        *trackID = 0;
        *databaseID = 0;
        return kS_OK;
    }

    HRESULT get_Name(ComText* name) override {
        Call call(*core_, "IITPlaylist::get_Name");
        if (call.failed()) return call.result();
        const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
        if (!playlist) return kITUNES_E_OBJECTDELETED;
        return giveText(playlist->name, name);
    }

    HRESULT get_Kind(std::int32_t* kind) override {
        Call call(*core_, "IITPlaylist::get_Kind");
        if (call.failed()) return call.result();
        if (kind == nullptr) return kE_POINTER;
        const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
        if (!playlist) return kITUNES_E_OBJECTDELETED;
        *kind = playlist->master ? kPlaylistKindLibrary : kPlaylistKindUser;
        return kS_OK;
    }

    HRESULT get_Tracks(IITTrackCollection** tracks) override {
        Call call(*core_, "IITPlaylist::get_Tracks");
        if (call.failed()) return call.result();
        if (tracks == nullptr) return kE_POINTER;
        *tracks = nullptr;
        if (!core_->store->playlist(playlistId_)) return kITUNES_E_OBJECTDELETED;
        return giveObject<IITTrackCollection>(new TrackCollection(core_, playlistId_), tracks);
    }

    HRESULT get_Shuffle(bool* shuffle) override {
        Call call(*core_, "IITPlaylist::get_Shuffle");
        if (call.failed()) return call.result();
        if (shuffle == nullptr) return kE_POINTER;
        *shuffle = core_->shuffle;
        return kS_OK;
    }

    HRESULT get_SongRepeat(std::int32_t* repeat) override {
        Call call(*core_, "IITPlaylist::get_SongRepeat");
        if (call.failed()) return call.result();
        if (repeat == nullptr) return kE_POINTER;
        *repeat = core_->songRepeat;
        return kS_OK;
    }

    HRESULT get_SpecialKind(std::int32_t* kind) override {
        Call call(*core_, "IITUserPlaylist::get_SpecialKind");
        if (call.failed()) return call.result();
        if (kind == nullptr) return kE_POINTER;
        const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
        if (!playlist) return kITUNES_E_OBJECTDELETED;
        *kind = playlist->specialKind;
        return kS_OK;
    }

    HRESULT get_Parent(IITUserPlaylist** parent) override {
        Call call(*core_, "IITUserPlaylist::get_Parent");
        if (call.failed()) return call.result();
        if (parent == nullptr) return kE_POINTER;
        *parent = nullptr;
        const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
        if (!playlist) return kITUNES_E_OBJECTDELETED;
        // A persistent parent id of 0 means a top-level playlist, which has no parent.
        if (playlist->parentPersistentId == 0) return kS_FALSE;
        const std::optional<std::int32_t> folder =
            core_->store->playlistByPersistentId(playlist->parentPersistentId);
        // A parent id the store no longer finds reads as no parent, not as an error.
        if (!folder) return kS_FALSE;
        *parent = new Playlist(core_, *folder);
        return kS_OK;
    }

    HRESULT CreatePlaylist(const ComText& name, IITPlaylist** created) override {
        const std::string text = name.toUtf8();
        Call call(*core_, "IITUserPlaylist::CreatePlaylist", text);
        if (call.failed()) return call.result();
        if (created == nullptr) return kE_POINTER;
        *created = nullptr;
        const std::optional<StoredPlaylist> folder = core_->store->playlist(playlistId_);
        if (!folder) return kITUNES_E_OBJECTDELETED;
        // Only folders hold playlists made through them.
        if (folder->specialKind != kSpecialKindFolder) return kE_FAIL;
        StoredPlaylist playlist;
        playlist.name = text;
        playlist.parentPersistentId = folder->persistentId;
        return addPlaylist(core_, std::move(playlist), created);
    }

    HRESULT AddFile(const ComText& path) override {
        const std::string file = path.toUtf8();
        Call call(*core_, "IITUserPlaylist::AddFile", file);
        if (call.failed()) return call.result();
        return addFiles({file});
    }

    HRESULT AddFiles(const std::vector<ComText>& paths) override {
        // Only the number of files is recorded as the call's detail, not the paths.
        Call call(*core_, "IITUserPlaylist::AddFiles", std::to_string(paths.size()));
        if (call.failed()) return call.result();
        std::vector<std::string> files;
        files.reserve(paths.size());
        for (const ComText& path : paths) files.push_back(path.toUtf8());
        return addFiles(files);
    }

private:
    // Adds the files at the end of the playlist, as one synced change (lock
    // held); a file that is not there is not added, and fails the call.
    HRESULT addFiles(const std::vector<std::string>& files) {
        const std::optional<StoredPlaylist> playlist = core_->store->playlist(playlistId_);
        // The master playlist and folders take no files.
        if (!playlist) return kITUNES_E_OBJECTDELETED;
        if (playlist->master || playlist->specialKind == kSpecialKindFolder) return kE_FAIL;
        HRESULT result = kS_OK;
        std::vector<std::int32_t> items;
        std::vector<StoredTrack> joining;
        for (const std::string& file : files) {
            // A file the library already holds is added by its existing track id; it is not read
            // again.
            if (const std::optional<std::int32_t> known = core_->store->trackByLocation(file)) {
                items.push_back(*known);
                continue;
            }
            // A file the library does not hold yet joins the library first.
            std::error_code ec;
            // An empty path, a directory or a missing file is skipped and marks the call failed,
            // while the other files are still added.
            if (file.empty() || !fs::is_regular_file(file, ec)) {
                result = kE_FAIL;
                continue;
            }
            // A 0 in items stands at the position of a joining file, paired in order with the
            // entries of `joining`.
            items.push_back(0);
            joining.push_back(trackOfNewFile(file));
        }
        // The whole batch is one store call. For files {a, missing, b}, a and b are added and the
        // call answers E_FAIL.
        if (!core_->store->addToPlaylist(playlistId_, &items, &joining, Durability::kSynced))
            return core_->storeFailure("cannot add to playlist \"" + playlist->name + "\"");
        core_->changed();
        return result;
    }

    const std::int32_t playlistId_;
};

class PlaylistCollection final : public Object<IITPlaylistCollection> {
public:
    PlaylistCollection(std::shared_ptr<PlayerCore> core, bool librarySource)
        : Object(std::move(core)), librarySource_(librarySource) {}

    HRESULT get_Count(std::int32_t* count) override {
        Call call(*core_, "IITPlaylistCollection::get_Count");
        if (call.failed()) return call.result();
        if (count == nullptr) return kE_POINTER;
        *count = librarySource_ ? core_->store->playlistCount() : 0;
        return kS_OK;
    }

    HRESULT get_Item(std::int32_t index, IITPlaylist** playlist) override {
        Call call(*core_, "IITPlaylistCollection::get_Item", std::to_string(index));
        if (call.failed()) return call.result();
        if (playlist == nullptr) return kE_POINTER;
        *playlist = nullptr;
        const std::optional<std::int32_t> id =
            librarySource_ ? core_->store->playlistAt(index) : std::nullopt;
        if (!id) return kE_INVALIDARG;
        *playlist = newPlaylist(core_, *id);
        return kS_OK;
    }

private:
    const bool librarySource_;
};

// ---------------------------------------------------------------- sources

struct SourceInfo {
    std::int32_t id;
    std::int32_t kind;
    const char* name;
};
// Sources are given out by 1-based index into this table. Id 1, the library, is the source id that
// track and playlist objects report.
constexpr SourceInfo kSources[] = {{1, kSourceKindLibrary, "Library"},
                                   {2, kSourceKindRadio, "Radio"}};

class Source final : public Object<IITSource> {
public:
    Source(std::shared_ptr<PlayerCore> core, const SourceInfo& info)
        : Object(std::move(core)), info_(info) {}

    const SourceInfo& info() const { return info_; }

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        HRESULT hr;
        if (!beginQuery(iid, out, &hr)) return hr;
        const bool ok = iid == IUnknown::kIid || iid == IITObject::kIid || iid == IITSource::kIid;
        return answer(out, ok ? static_cast<IITSource*>(this) : nullptr);
    }

    HRESULT GetITObjectIDs(std::int32_t* sourceID, std::int32_t* playlistID, std::int32_t* trackID,
                           std::int32_t* databaseID) override {
        Call call(*core_, "IITSource::GetITObjectIDs");
        if (call.failed()) return call.result();
        if (!sourceID || !playlistID || !trackID || !databaseID) return kE_POINTER;
        *sourceID = info_.id;
        *playlistID = *trackID = *databaseID = 0;
        return kS_OK;
    }

    HRESULT get_Name(ComText* name) override {
        Call call(*core_, "IITSource::get_Name");
        if (call.failed()) return call.result();
        // The name comes from the fixed table, so it is never absent.
        return giveText(std::string(info_.name), name);
    }

    HRESULT get_Kind(std::int32_t* kind) override {
        Call call(*core_, "IITSource::get_Kind");
        if (call.failed()) return call.result();
        if (kind == nullptr) return kE_POINTER;
        *kind = info_.kind;
        return kS_OK;
    }

    HRESULT get_Playlists(IITPlaylistCollection** playlists) override {
        Call call(*core_, "IITSource::get_Playlists");
        if (call.failed()) return call.result();
        if (playlists == nullptr) return kE_POINTER;
        *playlists = new PlaylistCollection(core_, info_.kind == kSourceKindLibrary);
        return kS_OK;
    }

private:
    const SourceInfo info_;
};

class SourceCollection final : public Object<IITSourceCollection> {
public:
    using Object::Object;

    HRESULT get_Count(std::int32_t* count) override {
        Call call(*core_, "IITSourceCollection::get_Count");
        if (call.failed()) return call.result();
        if (count == nullptr) return kE_POINTER;
        *count = static_cast<std::int32_t>(std::size(kSources));
        return kS_OK;
    }

    HRESULT get_Item(std::int32_t index, IITSource** source) override {
        Call call(*core_, "IITSourceCollection::get_Item", std::to_string(index));
        if (call.failed()) return call.result();
        if (source == nullptr) return kE_POINTER;
        *source = nullptr;
        // Only indexes 1 and 2 are valid, one per entry in kSources.
        if (index < 1 || static_cast<size_t>(index) > std::size(kSources)) return kE_INVALIDARG;
        *source = new Source(core_, kSources[index - 1]);
        return kS_OK;
    }
};

class BrowserWindow final : public Object<IITBrowserWindow> {
public:
    using Object::Object;

    HRESULT get_MiniPlayer(bool* mini) override {
        Call call(*core_, "IITBrowserWindow::get_MiniPlayer");
        if (call.failed()) return call.result();
        if (mini == nullptr) return kE_POINTER;
        *mini = core_->miniPlayer;
        return kS_OK;
    }
};

// ---------------------------------------------------------------- application

class Application final : public Object<IiTunes> {
public:
    using Object::Object;

    HRESULT get_PlayerState(std::int32_t* state) override {
        Call call(*core_, "IiTunes::get_PlayerState");
        if (call.failed()) return call.result();
        if (state == nullptr) return kE_POINTER;
        *state = core_->playState().state;
        return kS_OK;
    }

    HRESULT Play() override {
        Call call(*core_, "IiTunes::Play");
        if (call.failed()) return call.result();
        PlayerCore::PlayState play = core_->playState();
        // With no current track, Play picks the first file track of the current playlist, or of
        // the master when that playlist is gone. For [radio stream, file] it takes position 2.
        if (play.trackId == 0) {
            LibraryStore& store = *core_->store;
            std::int32_t playlist = play.playlistId;
            if (!store.playlist(playlist)) playlist = store.masterPlaylistId();
            const std::int32_t count = store.playlistItemCount(playlist);
            for (std::int32_t position = 1; position <= count; ++position) {
                const std::optional<std::int32_t> id = store.playlistItemAt(playlist, position);
                const std::optional<StoredTrack> track = id ? store.track(*id) : std::nullopt;
                if (track && track->kind == kTrackKindFile) {
                    play.trackId = *id;
                    play.playlistId = playlist;
                    break;
                }
            }
        }
        // If no file track is found, the state stays as it was, and it is still stored.
        if (play.trackId != 0) play.state = kPlayerStatePlaying;
        return core_->setPlayState(play);
    }

    HRESULT Pause() override {
        Call call(*core_, "IiTunes::Pause");
        if (call.failed()) return call.result();
        PlayerCore::PlayState play = core_->playState();
        // Pause keeps the track, so the next Play resumes it rather than choosing one.
        play.state = kPlayerStateStopped;
        return core_->setPlayState(play);
    }

    HRESULT Stop() override {
        Call call(*core_, "IiTunes::Stop");
        if (call.failed()) return call.result();
        PlayerCore::PlayState play = core_->playState();
        play.state = kPlayerStateStopped;
        // Stop clears the track, so the next Play chooses again from the playlist.
        play.trackId = 0;
        return core_->setPlayState(play);
    }

    HRESULT PlayFile(const ComText& path) override {
        const std::string file = path.toUtf8();
        Call call(*core_, "IiTunes::PlayFile", file);
        if (call.failed()) return call.result();
        // A file the library already holds plays by its existing track.
        std::int32_t id = core_->store->trackByLocation(file).value_or(0);
        if (id == 0) {
            std::error_code ec;
            if (file.empty() || !fs::is_regular_file(file, ec)) return kE_FAIL;
            std::vector<StoredTrack> added{trackOfNewFile(file)};
            if (!core_->store->addTracks(&added, Durability::kSynced))
                return core_->storeFailure("cannot add " + file + " to the library");
            core_->changed();
            // Uses the id that addTracks set on the added track.
            id = added.front().trackId;
        }
        // A played file always becomes current in the master playlist.
        return core_->setPlayState({kPlayerStatePlaying, id, core_->store->masterPlaylistId()});
    }

    HRESULT get_Version(ComText* version) override {
        Call call(*core_, "IiTunes::get_Version");
        if (call.failed()) return call.result();
        return giveText(core_->version, version);
    }

    HRESULT get_LibraryXMLPath(ComText* path) override {
        Call call(*core_, "IiTunes::get_LibraryXMLPath");
        if (call.failed()) return call.result();
        // The path is built from the folder; the library file may not exist yet.
        return giveText((fs::path(core_->folder) / kLibraryFileName).string(), path);
    }

    HRESULT get_LibraryPlaylist(IITPlaylist** playlist) override {
        Call call(*core_, "IiTunes::get_LibraryPlaylist");
        if (call.failed()) return call.result();
        if (playlist == nullptr) return kE_POINTER;
        *playlist = newPlaylist(core_, core_->store->masterPlaylistId());
        return kS_OK;
    }

    HRESULT get_CurrentPlaylist(IITPlaylist** playlist) override {
        Call call(*core_, "IiTunes::get_CurrentPlaylist");
        if (call.failed()) return call.result();
        if (playlist == nullptr) return kE_POINTER;
        *playlist = nullptr;
        const std::int32_t current = core_->playState().playlistId;
        // No current playlist, or a deleted one, answers S_FALSE with a null out.
        if (current == 0 || !core_->store->playlist(current)) return kS_FALSE;
        *playlist = newPlaylist(core_, current);
        return kS_OK;
    }

    HRESULT get_CurrentTrack(IITTrack** track) override {
        Call call(*core_, "IiTunes::get_CurrentTrack");
        if (call.failed()) return call.result();
        if (track == nullptr) return kE_POINTER;
        *track = nullptr;
        const PlayerCore::PlayState play = core_->playState();
        // No current track, or a deleted one, answers S_FALSE with a null out.
        if (play.trackId == 0 || !core_->store->track(play.trackId)) return kS_FALSE;
        *track = newTrack(core_, play.trackId, play.playlistId);
        return kS_OK;
    }

    HRESULT get_BrowserWindow(IITBrowserWindow** window) override {
        Call call(*core_, "IiTunes::get_BrowserWindow");
        if (call.failed()) return call.result();
        if (window == nullptr) return kE_POINTER;
        *window = new BrowserWindow(core_);
        return kS_OK;
    }

    HRESULT get_Sources(IITSourceCollection** sources) override {
        Call call(*core_, "IiTunes::get_Sources");
        if (call.failed()) return call.result();
        if (sources == nullptr) return kE_POINTER;
        *sources = new SourceCollection(core_);
        return kS_OK;
    }

    HRESULT CreateFolderInSource(const ComText& name, IITSource* source,
                                 IITPlaylist** folder) override {
        return createInSource("IiTunes::CreateFolderInSource", name, source, kSpecialKindFolder,
                              folder);
    }

    HRESULT CreatePlaylistInSource(const ComText& name, IITSource* source,
                                   IITPlaylist** playlist) override {
        return createInSource("IiTunes::CreatePlaylistInSource", name, source, kSpecialKindNone,
                              playlist);
    }

    HRESULT GetITObjectPersistentIDs(IITObject* object, std::int32_t* high,
                                     std::int32_t* low) override {
        Call call(*core_, "IiTunes::GetITObjectPersistentIDs");
        if (call.failed()) return call.result();
        if (!core_->versionAtLeast(7, 7, 1)) return kDISP_E_MEMBERNOTFOUND;
        if (!object || !high || !low) return kE_POINTER;
        std::uint64_t id = 0;
        // Only this player's own Track and Playlist objects have persistent ids; any other object
        // is an invalid argument.
        if (auto* track = dynamic_cast<Track*>(object)) {
            if (const std::optional<StoredTrack> stored = core_->store->track(track->trackId()))
                id = stored->persistentId;
        } else if (auto* playlist = dynamic_cast<Playlist*>(object)) {
            if (const std::optional<StoredPlaylist> stored =
                    core_->store->playlist(playlist->playlistId()))
                id = stored->persistentId;
        } else {
            return kE_INVALIDARG;
        }
        // A stored id of 0, or an object the store no longer holds, reads as deleted.
        if (id == 0) return kITUNES_E_OBJECTDELETED;
        *high = static_cast<std::int32_t>(static_cast<std::uint32_t>(id >> 32));
        *low = static_cast<std::int32_t>(static_cast<std::uint32_t>(id & 0xFFFFFFFFu));
        return kS_OK;
    }

private:
    HRESULT createInSource(const char* name, const ComText& title, IITSource* source,
                           std::int32_t specialKind, IITPlaylist** created) {
        const std::string text = title.toUtf8();
        Call call(*core_, name, text);
        if (call.failed()) return call.result();
        if (created == nullptr) return kE_POINTER;
        *created = nullptr;
        // Only sources of this player, and only its library, hold playlists.
        const auto* ours = dynamic_cast<Source*>(source);
        // Only a Source made by this player, and only its library, takes a new playlist, and the
        // name must not be empty.
        if (!ours || ours->info().kind != kSourceKindLibrary || text.empty()) return kE_INVALIDARG;
        StoredPlaylist playlist;
        playlist.name = text;
        playlist.specialKind = specialKind;
        return addPlaylist(core_, std::move(playlist), created);
    }
};

}  // namespace

// Each factory's new object starts with one reference, which belongs to the caller.
IiTunes* newApplication(std::shared_ptr<PlayerCore> core) {
    return new Application(std::move(core));
}

IITPlaylist* newPlaylist(std::shared_ptr<PlayerCore> core, std::int32_t playlistId) {
    return new Playlist(std::move(core), playlistId);
}

IITTrack* newTrack(std::shared_ptr<PlayerCore> core, std::int32_t trackId,
                   std::int32_t playlistId) {
    return new Track(std::move(core), trackId, playlistId);
}

}  // namespace kv::player
