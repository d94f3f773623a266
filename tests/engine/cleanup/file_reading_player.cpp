/*
 * Wraps a player so that the track records it reads back carry, for chosen files and fields, the
 * values probed from the media file's own tags. readingFiles builds a ReadingPlayer around the
 * real player. The library and playlist iterators it hands out are wrapped in ReadingIterator.
 * Both wrappers pass each successful media-info read through overlay. Overlay finds the record's
 * Filename in the shared FileFields map and rewrites the listed keys from probeTags. Every other
 * call, writes included, goes straight to the wrapped object. The map is held by shared pointer
 * and consulted on each read, so edits made to it after wrapping change later reads.
 */
#include "tests/engine/cleanup/file_reading_player.h"

#include "tests/platform/player/media_probe.h"

namespace kvtest {

namespace {

// The file's value of a track record key, as a player reads it from tags.
std::string fileValue(const std::map<std::string, std::string>& tags, const std::string& key) {
    // Record keys are translated to the tag names probeTags reports. A key missing from this
    // table, or a tag missing from the file, yields an empty string.
    static const std::map<std::string, std::string> kTags = {
        {"TrackTitle", "title"}, {"TrackArtist", "artist"}, {"AlbumArtist", "album_artist"},
        {"AlbumTitle", "album"}, {"Genre_2", "genre"},      {"Composer", "composer"},
        {"Year", "date"},        {"TrackNumber", "track"}};
    const auto tag = kTags.find(key);
    if (tag == kTags.end()) return std::string();
    const auto found = tags.find(tag->second);
    if (found == tags.end()) return std::string();
    std::string value = found->second;
    // Only the first four characters of a date are kept, so "2019-03-01" becomes "2019". A track
    // number loses its total, so "3/12" becomes "3". A value with no slash is kept whole, because
    // find returns npos.
    if (key == "Year") value = value.substr(0, 4);
    if (key == "TrackNumber") value = value.substr(0, value.find('/'));
    return value;
}

// A record whose Filename is not a key of fields is left as the player filled it. For a listed
// file, every named key is set, even to an empty string when the file lacks that tag. So a missing
// tag clears the player's value rather than keeping it.
void overlay(const FileFields& fields, juce::StringPairArray& record) {
    const auto found = fields.find(record["Filename"].toStdString());
    if (found == fields.end()) return;
    const auto tags = probeTags(found->first);
    for (const std::string& key : found->second)
        record.set(juce::String(key), juce::String::fromUTF8(fileValue(tags, key).c_str()));
}

// The iterator forwards every call. Only the four media-info reads get the overlay; filename,
// artwork and write calls are untouched.
class ReadingIterator final : public CKivoroPlayerIterator {
public:
    ReadingIterator(CKivoroPlayerIterator* real, std::shared_ptr<FileFields> fields)
        : real_(real), fields_(std::move(fields)) {}
    // The destructor is private, so an iterator ends only through Release.
    void Release() override { delete this; }
    int GetCount() override { return real_->GetCount(); }
    int GetIndex() override { return real_->GetIndex(); }
    bool GetNextFilename(juce::String& f) override { return real_->GetNextFilename(f); }
    bool GetFilename(juce::String& f) override { return real_->GetFilename(f); }
    bool GetNextMediaInfo(juce::StringPairArray& r) override {
        return read(real_->GetNextMediaInfo(r), r);
    }
    bool GetCurrentMediaInfo(juce::StringPairArray& r) override {
        return read(real_->GetCurrentMediaInfo(r), r);
    }
    bool GetNextArtworkInfo(juce::StringPairArray& r) override {
        return real_->GetNextArtworkInfo(r);
    }
    bool GetMediaInfo(PersistentId id, juce::StringPairArray& r) override {
        return read(real_->GetMediaInfo(id, r), r);
    }
    bool GetMediaInfo(int position, juce::StringPairArray& r) override {
        return read(real_->GetMediaInfo(position, r), r);
    }
    bool GetFilenameAt(int position, juce::String& f) override {
        return real_->GetFilenameAt(position, f);
    }
    bool SetCurrentMediaInfo(const CMusicIDTrackResult& t, const juce::String& art,
                             bool undo) override {
        return real_->SetCurrentMediaInfo(t, art, undo);
    }
    bool SetMediaInfo(PersistentId id, const CMusicIDTrackResult& t, const juce::String& art,
                      bool undo) override {
        return real_->SetMediaInfo(id, t, art, undo);
    }
    bool SetMediaInfo(int position, const CMusicIDTrackResult& t, const juce::String& art,
                      bool undo) override {
        return real_->SetMediaInfo(position, t, art, undo);
    }
    void SetTagComments(bool on) override { real_->SetTagComments(on); }
    TrackWriteFailure lastWriteFailure() const override { return real_->lastWriteFailure(); }

private:
    ~ReadingIterator() override = default;
    // The overlay is applied only when the real read succeeded, and the real result is returned
    // unchanged. A failed read's record is therefore never rewritten.
    bool read(bool ok, juce::StringPairArray& record) {
        if (ok) overlay(*fields_, record);
        return ok;
    }
    CKivoroPlayerIteratorPtr real_;
    std::shared_ptr<FileFields> fields_;
};

// The player mirrors the iterator: the two media-info reads are overlaid, the iterator factories
// are wrapped, and everything else is forwarded.
class ReadingPlayer final : public CKivoroClientPlayer {
public:
    ReadingPlayer(CKivoroClientPlayer* real, std::shared_ptr<FileFields> fields)
        : real_(real), fields_(std::move(fields)) {}
    bool isConnected() override { return real_->isConnected(); }
    bool isPlaying() override { return real_->isPlaying(); }
    bool isStopped() override { return real_->isStopped(); }
    bool isShuffle() override { return real_->isShuffle(); }
    bool isRepeatOne() override { return real_->isRepeatOne(); }
    bool isRepeatAll() override { return real_->isRepeatAll(); }
    bool isMiniPlayer() override { return real_->isMiniPlayer(); }
    bool Pause() override { return real_->Pause(); }
    bool Stop() override { return real_->Stop(); }
    bool PlayFile(const juce::String& path) override { return real_->PlayFile(path); }
    bool Play() override { return real_->Play(); }
    bool GetCurrentMediaInfo(juce::StringPairArray& r) override {
        const bool ok = real_->GetCurrentMediaInfo(r);
        if (ok) overlay(*fields_, r);
        return ok;
    }
    bool GetMediaInfo(const juce::String& path, juce::StringPairArray& r) override {
        const bool ok = real_->GetMediaInfo(path, r);
        if (ok) overlay(*fields_, r);
        return ok;
    }
    bool SetMediaInfo(const juce::String& path, const CMusicIDTrackResult& t,
                      const juce::String& art, bool undo) override {
        return real_->SetMediaInfo(path, t, art, undo);
    }
    bool SaveArtworkToFile(const juce::String& path, juce::String& art) override {
        return real_->SaveArtworkToFile(path, art);
    }
    CKivoroPlayerIterator* CreateCurrentPlaylistIterator() override {
        return wrap(real_->CreateCurrentPlaylistIterator());
    }
    CKivoroPlayerIterator* CreateLibraryIterator() override {
        return wrap(real_->CreateLibraryIterator());
    }
    juce::String GetLibraryXMLPath() override { return real_->GetLibraryXMLPath(); }
    bool GetVersion(int& major, int& minor, int& patch) override {
        return real_->GetVersion(major, minor, patch);
    }
    bool hasPersistentIdAPI() override { return real_->hasPersistentIdAPI(); }
    bool CreatePlaylistFolders() override { return real_->CreatePlaylistFolders(); }
    bool AddToCleanedPlaylist(const juce::String& p, const juce::StringArray& f) override {
        return real_->AddToCleanedPlaylist(p, f);
    }
    bool AddToNotFoundPlaylist(const juce::String& p, const juce::StringArray& f) override {
        return real_->AddToNotFoundPlaylist(p, f);
    }
    bool AddToDirtyPlaylist(const juce::String& p, const juce::StringArray& f) override {
        return real_->AddToDirtyPlaylist(p, f);
    }

private:
    ~ReadingPlayer() override = default;
    // A null iterator from the real player stays null. Each non-null one gets its own wrapper
    // sharing the same fields map.
    CKivoroPlayerIterator* wrap(CKivoroPlayerIterator* real) {
        return real != nullptr ? new ReadingIterator(real, fields_) : nullptr;
    }
    CKivoroClientPlayerPtr real_;
    std::shared_ptr<FileFields> fields_;
};

}  // namespace

// The returned player holds the real one as real_ and shares fields with every iterator it creates
// later.
CKivoroClientPlayer* readingFiles(CKivoroClientPlayer* real, std::shared_ptr<FileFields> fields) {
    return new ReadingPlayer(real, std::move(fields));
}

}  // namespace kvtest
