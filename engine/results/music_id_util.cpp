/*
 * Places a newly identified album in an album list. The new album's key is built once. The listed
 * albums are then walked in order, and the first entry with an equal key has its files digest
 * recorded and the new album merged into it. A merge that finds a duplicate slot moves on to the
 * next entry with that key. A conflict stops the search and appends the new album beside the old
 * one, both at level 1. When no entry takes it, the album is appended and the list owns it.
 */
#include "engine/results/music_id_util.h"

#include "utl/log/syslog.h"

namespace MusicIDUtil {

bool AddAlbumToArray(CMusicIDAlbumList& albums, std::unique_ptr<CMusicIDAlbumResult>& newAlbum,
                     int& index, juce::String& oldDigest) {
    static const char* const kName = "MusicIDUtil::AddAlbumToArray";
    oldDigest = juce::String();
    // A null album fails before any key is built, and oldDigest is already cleared, so a caller
    // never sees a stale digest.
    if (!newAlbum) return false;

    // The new album's key once, outside the loop; the listed albums carry theirs.
    juce::String newKey;
    if (!newAlbum->getAlbumKey(newKey)) return false;

    const int count = albums.size();
    for (int i = 0; i < count; ++i) {
        CMusicIDAlbumResult* album = albums.get(i);
        const std::optional<juce::String> key = albums.keyAt(i);
        // A missing entry or key aborts the whole placement rather than skipping that entry;
        // newAlbum stays with the caller.
        if (album == nullptr || !key) return false;
        if (*key != newKey) continue;

        utl::syslog(utl::kLogDebug, "%s: album %d is the same as the new album (%s,%s,%s)", kName,
                    i, album->getValue("AlbumArtist").toRawUTF8(),
                    album->getValue("AlbumTitle").toRawUTF8(),
                    album->getValue("TrackCount").toRawUTF8());
        // The digest is taken before MergeFrom so the caller gets the entry's file set as it
        // stood; every path that does not end in a merge clears it again.
        album->getFilesDigest(oldDigest);
        bool conflict = false;
        bool duplicate = false;
        if (!album->MergeFrom(*newAlbum, conflict, duplicate)) {
            oldDigest = juce::String();
            return false;
        }
        if (conflict) {
            utl::syslog(utl::kLogWarning,
                        "%s: conflict between album %d and the new album...keeping both around",
                        kName, i);
            album->setLevel(1);
            newAlbum->setLevel(1);
            break;
        }
        // A duplicate slot keeps the two albums apart, so the search goes on; if no later entry
        // takes the album, it is appended below.
        if (duplicate) continue;
        // Merged: the new album's tracks now live in the listed album, so the new album is deleted
        // and index names the entry that absorbed it.
        newAlbum.reset();
        index = i;
        return true;
    }

    oldDigest = juce::String();
    utl::syslog(utl::kLogDebug, "%s: adding new_album (%s,%s,%s) to the array", kName,
                newAlbum->getValue("AlbumArtist").toRawUTF8(),
                newAlbum->getValue("AlbumTitle").toRawUTF8(),
                newAlbum->getValue("TrackCount").toRawUTF8());
    index = albums.append(std::move(newAlbum));
    return true;
}

}  // namespace MusicIDUtil
