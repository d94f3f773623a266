#include "platform/player/change_log_fold.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/player/durable_file.h"
#include "platform/player/media_file_writer.h"

namespace kv::player {

namespace {

StoredTrack* trackOf(const ChangeRecord& record, LibraryModel* library) {
    if (StoredTrack* track = library->trackByPersistentId(record.track.persistentId)) return track;
    if (record.track.location.empty()) return nullptr;
    return library->trackByLocation(record.track.location);
}

// The track's values as its media file holds them now.
void readAgain(StoredTrack* track) {
    const std::string file = taggedFileOf(*track);
    if (file.empty()) return;
    readMediaFile(file, track);
    track->fileIdentity = identityOf(file);
}

void applyValues(const ChangeRecord& record, StoredTrack* track) {
    track->changedNs = record.timeNs;
    copyTagValues(record.track, track);
    track->artworkFiles = record.track.artworkFiles;
    track->fileIdentity = record.track.fileIdentity;
    const std::string file = taggedFileOf(*track);
    if (!file.empty() && record.track.fileIdentity &&
        identityOf(file) != *record.track.fileIdentity)
        readAgain(track);
}

// A write that ended with the process: what it left is cleared up and the
// track takes its file's tags as they are. Only what the write itself made
// goes: the copy beside the track's file, the images staged in the track's
// artwork folder (a log names paths; none other is touched).
void closeWrite(const ChangeRecord& intent, StoredTrack* track, const LibraryModel& library) {
    std::error_code ec;
    const std::string file = track ? taggedFileOf(*track) : std::string();
    if (!file.empty() && intent.copyPath == mediaWriteCopyOf(file))
        std::filesystem::remove(intent.copyPath, ec);
    const bool landed = !file.empty() && (!intent.before || identityOf(file) != *intent.before);
    for (const auto& [staged, final] : intent.stagedImages) {
        if (!track || staged != final + ".adding" ||
            std::filesystem::path(final).parent_path() != library.artworkFolder(*track))
            continue;
        if (!landed) {
            std::filesystem::remove(staged, ec);
            continue;
        }
        // The image may have taken its place before the process ended.
        if (std::filesystem::exists(staged, ec)) renameDurably(staged, final);
        if (std::filesystem::exists(final, ec) &&
            std::find(track->artworkFiles.begin(), track->artworkFiles.end(), final) ==
                track->artworkFiles.end())
            track->artworkFiles.push_back(final);
    }
    if (!track) return;
    readAgain(track);
    // It holds its file's values as they are after that write.
    track->changedNs = std::max(track->changedNs, intent.timeNs);
}

}  // namespace

std::unordered_set<std::int32_t> foldChangeRecords(const std::vector<ChangeRecord>& records,
                                                   LibraryModel* library, std::string* problems) {
    std::unordered_set<std::int32_t> changed;
    // Writes begun and not yet ended, by the track's persistent id.
    std::map<std::uint64_t, const ChangeRecord*> underWay;
    for (const ChangeRecord& record : records) {
        const std::uint64_t id = record.track.persistentId;
        switch (record.kind) {
            case ChangeRecord::Kind::kIntent:
                underWay[id] = &record;
                break;
            case ChangeRecord::Kind::kAbandoned:
                underWay.erase(id);
                break;
            case ChangeRecord::Kind::kValues: {
                underWay.erase(id);
                StoredTrack* track = trackOf(record, library);
                if (!track && !record.track.location.empty()) {
                    // A track that joined after the last save of the library.
                    StoredTrack joined;
                    joined.persistentId = id;
                    joined.location = record.track.location;
                    track = &library->addTrack(std::move(joined));
                }
                if (!track) {
                    if (problems)
                        *problems += "a change of track " + formatPersistentId(id) +
                                     " names no track of the library, passed over\n";
                    break;
                }
                // The library holds later values of the track (saved by an
                // opening that wrote it after this one, or this log was
                // folded before): this record is history.
                if (record.timeNs < track->changedNs) break;
                applyValues(record, track);
                changed.insert(track->trackId);
                break;
            }
        }
    }
    for (const auto& [id, intent] : underWay) {
        StoredTrack* track = trackOf(*intent, library);
        closeWrite(*intent, track, *library);
        if (track) changed.insert(track->trackId);
    }
    return changed;
}

}  // namespace kv::player
