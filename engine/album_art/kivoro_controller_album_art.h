#pragma once
// KivoroControllerAlbumArt: the UI controller "Album Art". It finds the
// albums of the library that still lack cover art and repairs them with the
// covers the user picks on the page.
//
//   importer's thread (385)          main thread (401)        worker "album art repair"
//   re-check the importer's albums   pop "onApplyCoverArt",   while the queue has a payload:
//   against the player, answer       queue its payload;       parse it, download each cover,
//   "getAlbumsMissingCoverArt",      start the worker         write it into the album's
//   raise 403                        unless it runs           tracks, "tracksArtSaved" each;
//                                                             then clear "running" and end
//
// Locks: queueLock_ guards the request queue and the running flag. The
// worker decides to end and clears the flag under it, and 401 appends and
// tests the flag under it, so a request is never left in the queue with no
// worker to take it. The album list is the application's and has its own
// lock; the re-check changes only artworkCount of its entries.
// Players and iterators are created, used and released on the thread that
// needs them. Ownership: the host is borrowed.
// Stopping: the worker looks at its stop request between files, at each
// step of the library walk and before each queued payload; a cover's write
// is never cut. askWorkersToStop (shutdown) asks without waiting; the
// destructor asks and waits, 5000 ms and then on with a log line, never
// killing the thread (utl/juce/thread_stop.h). The re-check after an
// import runs on the importing thread and ends at the application's
// shutting-down flag.
// The undo record: a repair changes no value of a track. With "tagComments"
// it adds the comment mark, and stores first only what lets an undo take
// the mark back (SQLiteDB::storeCommentMark): a track never cleaned stays
// never cleaned, and its undo record keeps following imports. A write the
// player refused whole takes that record back: the file got no mark.
// Failures: no player leaves the album list (re-check) or the queue (worker)
// as it is; no iterator sends "cannotAccessItunes"; each track reports its
// own error name and the others go on. A file that is not on disk (its
// drive away, its folder renamed) is not written, "cannotAccessTrack": a
// player may keep the cover of a missing file in its library only. A full
// music disk, or a file or folder that cannot be written, is also told once
// per request ("musicDiskFull", "musicFileNotWritable"), and so is the
// player's own library folder full or not writable ("playerLibraryFull",
// "playerLibraryNotWritable"). A cover is downloaded only from an http or
// https address, under a name built from letters and digits, and kept only
// when it is a whole image.
#include <juce_core/juce_core.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/window/kivoro_ui_controller.h"
#include "engine/host/write_failure_events.h"
#include "library/db/track_write_guard.h"
#include "library/itunes_xml/album_art_request.h"

class CKivoroClientPlayer;
class CKivoroPlayerIterator;
class EngineHost;

class KivoroControllerAlbumArt final : public I_KivoroUIController, public juce::Thread {
public:
    static constexpr int kImportEnded = 385;
    static constexpr int kApplyCoverArt = 401;
    static constexpr int kAlbumsListed = 403;
    static constexpr int kStopWaitMs = 5000;

    using RequestMap = std::map<juce::String, AlbumArtRequest>;
    using RequestList = std::vector<AlbumArtRequest>;

    explicit KivoroControllerAlbumArt(EngineHost& host);
    ~KivoroControllerAlbumArt() override;

    void ApplicationNotify(int code) override;
    // Of the page's events it takes only "onApplyCoverArt".
    bool takesPageEvent(int code) const override { return code == kApplyCoverArt; }
    std::string getControllerName() const override { return "Album Art"; }
    void askWorkersToStop() override;

    // The re-check after an import, and the answer to the page.
    void _filterInternalCoverArt();
    void _sendAlbumsMissingCoverArt();
    // Parses one "onApplyCoverArt" payload into `out` (keyed by album id);
    // logs and leaves `out` empty when it does not parse.
    static void _parseUIAlbumData(const juce::String& payload, RequestMap& out);

    void run() override;
    bool isWorkerRunning();
    size_t queuedRequests();

private:
    // Working maps of the re-check: album key -> its files (true while the
    // file still lacks art), and file -> album key.
    struct Recheck {
        std::map<juce::String, std::map<juce::String, bool>> albums;  // key -> file -> open
        std::map<juce::String, juce::String> fileAlbum;
        void repaired(const juce::String& file);
    };
    void recheckByPersistentId(CKivoroClientPlayer& player, Recheck& recheck);
    void recheckByPosition(CKivoroClientPlayer& player, Recheck& recheck);
    bool iteratorOrReport(CKivoroPlayerIterator* iterator, const char* fn);

    void handleApplyCoverArt();
    void _applyUsingPersistentIds(CKivoroClientPlayer& player, RequestMap& requests);
    void _applyRandomAccess(CKivoroClientPlayer& player, RequestMap& requests,
                            RequestList& fallback);
    void _applyIterative(RequestList& fallback, CKivoroClientPlayer& player);
    // Calls perFile(albumId, request, albumFiles, file) for each file on disk
    // of each requested album, in key order, until a stop request; perFile
    // answers false to leave the rest of that album.
    template <typename PerFile>
    void forEachAlbumFile(RequestMap& requests, const char* fn, PerFile perFile);
    // The files of one requested album from the database; false (logged)
    // when the lookup failed.
    bool albumFiles(const AlbumArtRequest& request, const juce::String& albumId,
                    juce::StringArray& files, const char* fn);
    // Downloads the cover and writes it through `write` into the track of
    // `file`; the error name, or empty when the cover went in.
    template <typename Write>
    juce::String patchCover(CKivoroPlayerIterator& iterator, const juce::String& file,
                            const juce::String& albumId, const juce::String& address,
                            const char* fn, Write write);
    void sendTrackSaved(const juce::StringPairArray& record, const juce::String& albumId,
                        const juce::String& errorName);
    // A file of an album that is not on disk (its drive away, its folder
    // renamed, or deleted) is not written: logged, and its track reported
    // with the error name this returns.
    static juce::String fileAway(const juce::String& file, const char* fn);

    EngineHost& host_;
    // Worker thread only: the covers fetched for the payload being applied,
    // by file name.
    std::map<juce::String, juce::String> coversOfThisPass_;
    // Worker thread only: the writes that add the comment mark, each with
    // the record of the mark stored first, and the write failure events the
    // payload being applied sent.
    TrackWriteGuard writesOfThisPass_;
    WriteFailureEvents writeEvents_;
    std::recursive_mutex queueLock_;
    std::deque<juce::String> queue_;  // payloads of "onApplyCoverArt", oldest first
    bool workerRunning_ = false;
};
