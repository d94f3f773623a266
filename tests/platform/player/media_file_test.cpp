// The stand-in player writes tag values and cover art into the media files
// themselves, read back here with an independent reader, and refuses files
// it cannot read whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/player/itunes_interfaces.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/journal_test_support.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/other_tag_writer.h"
#include "tests/platform/player/tag_frames.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A user's file of a format, with an ID3v1 tag or not.
struct FileCase {
    const char* name;
    const char* format;
    bool id3v1;
};

// A comment longer than any tag's padding: a file another editor gives it
// grows.
std::string longComment(const std::string& start) {
    return start + " " + std::string(3000, 'c');
}

class MediaFiles : public ::testing::Test {
protected:
    MediaFiles() {
        player = StandInPlayer::open(home.file("lib"));
        installComServer(player);
        fs::create_directories(home.file("music"));
    }
    ~MediaFiles() override { installComServer(nullptr); }

    // A user's file with tags another program wrote: ID3v2.4 plus ID3v1 and
    // a private text frame for MP3, the encoder's atoms for M4A; `more`:
    // further options of ffmpeg's.
    std::string userFile(const std::string& name, const std::string& format, bool id3v1 = true,
                         const std::vector<std::string>& more = {}) {
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 3.0);
        const std::string path = home.file("music/" + name);
        std::vector<std::string> args = {
            "-metadata",       "title=old title", "-metadata", "artist=old artist", "-metadata",
            "album=old album", "-metadata",       "track=4",   "-metadata",         "mood=calm"};
        if (format == "mp3") {
            for (const char* a :
                 {"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", id3v1 ? "1" : "0"})
                args.push_back(a);
        } else {
            for (const char* a : {"-c:a", "aac", "-b:a", "96k"}) args.push_back(a);
        }
        args.insert(args.end(), more.begin(), more.end());
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav, args, path)) << path;
        return path;
    }

    ComPtr<IITTrack> trackAt(std::int32_t index) { return kvtest::libraryTrackAt(index); }

    std::int32_t add(const std::string& path) {
        NewTrack track;
        track.location = path;
        track.name = "old title";
        return player->addTrack(track);
    }

    // A track of the file with the values the player reads from it, as a
    // track the player read when the user added it.
    std::int32_t addAsRead(const std::string& path) {
        StoredTrack read;
        EXPECT_TRUE(readMediaFile(path, &read)) << path;
        NewTrack track;
        track.location = path;
        track.name = read.name;
        track.artist = read.artist;
        track.albumArtist = read.albumArtist;
        track.album = read.album;
        track.genre = read.genre;
        track.composer = read.composer;
        track.comment = read.comment;
        track.year = read.year;
        track.trackNumber = read.trackNumber;
        track.trackCount = read.trackCount;
        track.discNumber = read.discNumber;
        track.discCount = read.discCount;
        return player->addTrack(track);
    }

    // Where the library's track and its file differ (its tag values, and
    // whether it has a cover), one field a line; empty when they agree.
    std::string libraryAgainstFile(std::int32_t id, const std::string& path) {
        const std::optional<StoredTrack> library = player->track(id);
        if (!library) return "no track in the library";
        StoredTrack file = *library;
        if (!readMediaFile(path, &file)) return "the file cannot be read";
        std::string out;
        const auto differ = [&out](const char* field, const auto& inLibrary, const auto& inFile) {
            if (inLibrary != inFile) out += std::string(field) + " differs\n";
        };
        differ("name", library->name, file.name);
        differ("artist", library->artist, file.artist);
        differ("album artist", library->albumArtist, file.albumArtist);
        differ("album", library->album, file.album);
        differ("genre", library->genre, file.genre);
        differ("composer", library->composer, file.composer);
        differ("comment", library->comment, file.comment);
        differ("year", library->year, file.year);
        differ("track number", library->trackNumber, file.trackNumber);
        differ("track count", library->trackCount, file.trackCount);
        differ("disc number", library->discNumber, file.discNumber);
        differ("disc count", library->discCount, file.discCount);
        differ("cover", !library->artworkFiles.empty(), !kvtest::embeddedCover(path).empty());
        return out;
    }

    // The last track of the library, whose changes are written as one set at
    // the read that follows them; that read's answer.
    HRESULT writeLast(const std::function<void(IITTrack*)>& changes) {
        ComPtr<IITTrack> track = trackAt(static_cast<std::int32_t>(player->tracks().size()));
        if (!track) return kE_POINTER;
        changes(track.get());
        ComText name;
        return track->get_Name(&name);
    }

    // The title of the track at `index`, written as one set; the answer of
    // the read that ends it.
    HRESULT writeTrack(std::int32_t index, const std::string& title) {
        ComPtr<IITTrack> track = trackAt(index);
        if (!track) return kE_POINTER;
        EXPECT_EQ(track->put_Name(ComText::fromUtf8(title)), kS_OK);
        ComText name;
        return track->get_Name(&name);
    }

    std::string textOf(std::int32_t index, HRESULT (IITTrack::*get)(ComText*)) {
        ComPtr<IITTrack> track = trackAt(index);
        ComText value;
        EXPECT_EQ((track.get()->*get)(&value), kS_OK);
        return value.toUtf8();
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::shared_ptr<StandInPlayer> player;
};

TEST_F(MediaFiles, WritesEveryValueAndTheCoverIntoTheFileAndLeavesTheAudioAlone) {
    for (const std::string format : {"mp3", "m4a"}) {
        SCOPED_TRACE(format);
        const std::string path = userFile("song." + format, format);
        const std::string audio = kvtest::audioDigest(path);
        ASSERT_FALSE(audio.empty());
        const std::int32_t id = add(path);
        ComPtr<IITTrack> track = trackAt(static_cast<std::int32_t>(player->tracks().size()));
        ASSERT_TRUE(track);
        ComPtr<IITFileOrCDTrack> file;
        ASSERT_EQ(
            track->QueryInterface(IITFileOrCDTrack::kIid, reinterpret_cast<void**>(file.put())),
            kS_OK);

        EXPECT_EQ(track->put_Name(ComText::fromUtf8("Caf\xC3\xA9 Song")), kS_OK);
        EXPECT_EQ(track->put_Artist(ComText::fromUtf8("The Band")), kS_OK);
        EXPECT_EQ(file->put_AlbumArtist(ComText::fromUtf8("Various")), kS_OK);
        EXPECT_EQ(track->put_Album(ComText::fromUtf8("Best Of")), kS_OK);
        EXPECT_EQ(track->put_Genre(ComText::fromUtf8("Jazz")), kS_OK);
        EXPECT_EQ(track->put_Composer(ComText::fromUtf8("Someone")), kS_OK);
        EXPECT_EQ(track->put_Comment(ComText::fromUtf8("Cleaned")), kS_OK);
        EXPECT_EQ(track->put_Year(1999), kS_OK);
        EXPECT_EQ(track->put_TrackNumber(3), kS_OK);
        EXPECT_EQ(track->put_TrackCount(12), kS_OK);
        EXPECT_EQ(track->put_DiscNumber(1), kS_OK);
        EXPECT_EQ(track->put_DiscCount(2), kS_OK);
        const std::string cover = home.file("cover.jpg");
        ASSERT_TRUE(kvtest::makeJpeg(cover, "red"));
        EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr), kS_OK);
        // The changes reach the file as one set, when the track object gets
        // its first call that is not a change.
        EXPECT_EQ(kvtest::probeTags(path)["title"], "old title");
        ComText name;
        EXPECT_EQ(track->get_Name(&name), kS_OK);

        auto tags = kvtest::probeTags(path);
        EXPECT_EQ(tags["title"], "Caf\xC3\xA9 Song");
        EXPECT_EQ(tags["artist"], "The Band");
        EXPECT_EQ(tags["album_artist"], "Various");
        EXPECT_EQ(tags["album"], "Best Of");
        EXPECT_EQ(tags["genre"], "Jazz");
        EXPECT_EQ(tags["composer"], "Someone");
        EXPECT_EQ(tags["comment"], "Cleaned");
        EXPECT_EQ(tags["date"].substr(0, 4), "1999");
        EXPECT_EQ(tags["track"], "3/12");
        EXPECT_EQ(tags["disc"], "1/2");
        if (format == "mp3") {
            EXPECT_EQ(tags["mood"], "calm");  // another program's frame stays
        }
        EXPECT_EQ(kvtest::embeddedCover(path), kvtest::readFile(cover));
        EXPECT_EQ(kvtest::audioDigest(path), audio);
        EXPECT_EQ(player->track(id)->name, "Caf\xC3\xA9 Song");

        // Clearing a value takes it out of the file as well.
        EXPECT_EQ(track->put_Composer(ComText::fromUtf8("")), kS_OK);
        EXPECT_EQ(track->put_Year(0), kS_OK);
        std::int32_t year = -1;
        EXPECT_EQ(track->get_Year(&year), kS_OK);
        EXPECT_EQ(year, 0);
        tags = kvtest::probeTags(path);
        EXPECT_EQ(tags.count("composer"), 0u);
        EXPECT_EQ(tags.count("date"), 0u);
        EXPECT_EQ(tags["title"], "Caf\xC3\xA9 Song");
        EXPECT_EQ(kvtest::audioDigest(path), audio);
        EXPECT_FALSE(fs::exists(path + ".kvwrite"));
    }
}

TEST_F(MediaFiles, RefusesAFileItCannotReadWholeAndLeavesItAsItWas) {
    const std::string mp3 = userFile("good.mp3", "mp3");
    const std::string m4a = userFile("good.m4a", "m4a");
    const std::string mp3Bytes = kvtest::readFile(mp3);
    const std::string m4aBytes = kvtest::readFile(m4a);
    // An ID3v2 header promising more tag than the file holds.
    std::string oversized = mp3Bytes;
    oversized[6] = 0x7F;
    oversized[7] = 0x7F;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"noise.mp3", std::string(4096, '\x5A')},
        {"oversized-tag.mp3", oversized},
        {"cut-short.m4a", m4aBytes.substr(0, m4aBytes.size() - 200)},
        {"no-moov.m4a", m4aBytes.substr(0, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home.file(std::string("music/") + c.name);
        ASSERT_TRUE(kvtest::writeFile(path, c.bytes));
        const std::int32_t id = add(path);
        ComPtr<IITTrack> track = trackAt(static_cast<std::int32_t>(player->tracks().size()));
        ASSERT_TRUE(track);
        // The set is refused when it is written: at the first call that is
        // not a change, which answers the failure.
        EXPECT_EQ(track->put_Name(ComText::fromUtf8("new title")), kS_OK);
        EXPECT_EQ(track->put_Year(2001), kS_OK);
        ComText name;
        EXPECT_EQ(track->get_Name(&name), kE_FAIL);
        EXPECT_EQ(kvtest::readFile(path), c.bytes);
        EXPECT_EQ(player->track(id)->name, "old title");  // nothing half-kept
        EXPECT_EQ(player->track(id)->year, 0);
        EXPECT_FALSE(fs::exists(path + ".kvwrite"));
    }
}

// A new ID3v2 tag that fits the place of the old one (its padding) is
// written over it in the file itself, as the tag library saves; a tag that
// grows, or a file with an ID3v1 tag at its end, takes a copy that replaces
// the file. Either way the audio and the other programs' frames stay, and
// no write is left noted in the player's journal between writes.
TEST_F(MediaFiles, WritesATagThatFitsInTheFileItselfAndOtherwiseReplacesTheFile) {
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto journalEntries = [&] { return kvtest::journalsIn(home.file("lib")); };
    struct Case {
        const char* name;
        bool id3v1;
        // Whether each of the writes below keeps the file's inode.
        bool inPlace[3];
    };
    const Case cases[] = {
        // ffmpeg's tag has no room; the first write's tag has the padding.
        {"id3v2 only", false, {false, true, true}},
        {"id3v2 and id3v1", true, {false, false, false}},
    };
    // The third outgrows the padding in any encoding of the tag.
    const std::string titles[] = {
        "First Clean Title", "Second",
        "A Title Too Long For The Padding Of The Tag Written Before It: " + std::string(1500, '7')};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = userFile(std::string(c.name) + ".mp3", "mp3", c.id3v1);
        const std::string audio = kvtest::audioDigest(path);
        ASSERT_FALSE(audio.empty());
        const std::int32_t id = add(path);
        ComPtr<IITTrack> track = trackAt(static_cast<std::int32_t>(player->tracks().size()));
        ASSERT_TRUE(track);
        for (int w = 0; w < 3; ++w) {
            SCOPED_TRACE(titles[w]);
            const auto before = inode(path);
            EXPECT_EQ(track->put_Name(ComText::fromUtf8(titles[w])), kS_OK);
            EXPECT_EQ(track->put_Year(2001 + w), kS_OK);
            ComText name;
            EXPECT_EQ(track->get_Name(&name), kS_OK);
            // The third title outgrows the padding: written with a copy.
            const bool inPlace = w == 2 ? false : c.inPlace[w];
            EXPECT_EQ(inode(path) == before, inPlace);
            auto tags = kvtest::probeTags(path);
            EXPECT_EQ(tags["title"], titles[w]);
            EXPECT_EQ(tags["date"].substr(0, 4), std::to_string(2001 + w));
            EXPECT_EQ(tags["mood"], "calm");
            EXPECT_EQ(kvtest::audioDigest(path), audio);
            EXPECT_EQ(player->track(id)->name, titles[w]);
            EXPECT_EQ(journalEntries(), 0u);
            EXPECT_FALSE(fs::exists(path + ".kvwrite"));
        }
    }
    installComServer(nullptr);
    player.reset();
    EXPECT_EQ(journalEntries(), 0u);
}

// The identity a write answers is the file's as the write left it, the
// change time of the copy's rename into place included: the player does not
// take its own write for another program's and read the file again.
TEST_F(MediaFiles, AWriteAnswersTheIdentityTheFileHasAfterIt) {
    kvtest::StoreJournal journal(home.file("lib"));
    const FileCase cases[] = {
        // The first write takes a copy and gives the tag room: the second
        // is written in place.
        {"mp3 replaced, then written in place", "mp3", false},
        {"mp3 with an ID3v1 tag, replaced twice", "mp3", true},
        {"m4a, replaced twice", "m4a", false},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = userFile(std::string(c.name) + "." + c.format, c.format, c.id3v1);
        StoredTrack track = *player->track(add(path));
        for (const char* title : {"first", "second"}) {
            SCOPED_TRACE(title);
            track.name = title;
            MediaWrite write;
            write.fields = kTagName;
            std::string reason;
            FileIdentity written;
            ASSERT_EQ(journal.write(track, write, &reason, &written), kS_OK) << reason;
            const FileIdentity now = identityOf(path);
            EXPECT_NE(written.inodeChangedNs, 0);
            EXPECT_EQ(formatFileIdentity(written), formatFileIdentity(now));
        }
    }
}

// A track whose location is a symbolic link: the player writes the file the
// link names, and the link stays a link.
TEST_F(MediaFiles, ALinkedTrackWritesTheFileTheLinkNamesAndKeepsTheLink) {
    const std::string target = userFile("elsewhere.mp3", "mp3");
    const std::string audio = kvtest::audioDigest(target);
    fs::create_directories(home.file("links"));
    const std::string link = home.file("links/song.mp3");
    fs::create_symlink(target, link);
    const std::int32_t id = add(link);
    {
        ComPtr<IITTrack> track = trackAt(1);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->put_Name(ComText::fromUtf8("through the link")), kS_OK);
        EXPECT_EQ(track->put_Year(2004), kS_OK);
    }  // the last reference ends the set
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a copy";
    EXPECT_EQ(fs::read_symlink(link), target);
    const auto tags = kvtest::probeTags(target);
    EXPECT_EQ(tags.at("title"), "through the link");
    EXPECT_EQ(tags.at("date").substr(0, 4), "2004");
    EXPECT_EQ(kvtest::audioDigest(target), audio);
    EXPECT_EQ(player->track(id)->name, "through the link");
    EXPECT_FALSE(fs::exists(target + ".kvwrite"));
    EXPECT_FALSE(fs::exists(link + ".kvwrite"));
}

// A file that goes away while its set of changes is open fails the set: the
// values do not stay in the library as if they had been written.
TEST_F(MediaFiles, AFileGoneBeforeTheSetIsWrittenFailsIt) {
    const std::string path = userFile("leaving.mp3", "mp3");
    const std::int32_t id = add(path);
    ComPtr<IITTrack> track = trackAt(1);
    EXPECT_EQ(track->put_Name(ComText::fromUtf8("never written")), kS_OK);
    fs::remove(path);
    ComText name;
    EXPECT_EQ(track->get_Name(&name), kE_FAIL);
    EXPECT_EQ(player->track(id)->name, "old title");
}

// A track whose file the player knew and that is away now (its folder
// renamed away, as an unmounted drive or a renamed folder leaves it, or the
// file moved away) refuses every kind of write as a file that goes away
// during the set does: E_FAIL at the read that ends the set, with nothing
// stored and no cover image kept, also in an opening made while it is away.
// Back in its place, the file and the library agree, and a write goes
// through.
TEST_F(MediaFiles, AKnownFileAwayRefusesEveryWriteAndAgreesWithTheLibraryWhenBack) {
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "blue"));
    using Write = std::function<void(IITTrack*)>;
    const Write title = [](IITTrack* track) {
        EXPECT_EQ(track->put_Name(ComText::fromUtf8("never written")), kS_OK);
    };
    const Write yearAndGenre = [](IITTrack* track) {
        EXPECT_EQ(track->put_Year(1999), kS_OK);
        EXPECT_EQ(track->put_Genre(ComText::fromUtf8("never written")), kS_OK);
    };
    const Write artwork = [&cover](IITTrack* track) {
        EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr), kS_OK);
    };
    const Write titleAndArtwork = [&](IITTrack* track) {
        title(track);
        artwork(track);
    };
    struct Case {
        const char* name;
        const char* format;
        const char* away;  // "folder", "file"; "during": the file moved away after the puts
        bool reopen;       // the player opened again while the file is away
        Write write;
    };
    const Case cases[] = {
        {"title, mp3, its folder away", "mp3", "folder", false, title},
        {"year and genre, m4a, its folder away", "m4a", "folder", false, yearAndGenre},
        {"artwork, mp3, the file moved away", "mp3", "file", false, artwork},
        {"title and artwork, m4a, the file moved away, the player opened again", "m4a", "file",
         true, titleAndArtwork},
        {"title and artwork, mp3, the file moved away during the set", "mp3", "during", false,
         titleAndArtwork},
    };
    std::int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        const std::string sub = std::to_string(index);
        const std::string folder = home.file("music/" + sub);
        fs::create_directories(folder);
        const std::string path = userFile(sub + "/away." + c.format, c.format);
        const std::int32_t id = addAsRead(path);
        ASSERT_EQ(libraryAgainstFile(id, path), "");
        const StoredTrack before = *player->track(id);
        const std::string bytes = kvtest::readFile(path);
        const std::string away = std::string(c.away);
        const std::string awayFolder = folder + " (away)";
        const std::string awayPath = away == "folder"
                                         ? awayFolder + "/" + fs::path(path).filename().string()
                                         : home.file("elsewhere-" + sub + "." + c.format);
        const auto takeAway = [&] {
            if (away == "folder")
                fs::rename(folder, awayFolder);
            else
                fs::rename(path, awayPath);
        };
        if (away != "during") takeAway();
        if (c.reopen) {
            installComServer(nullptr);
            player.reset();
            player = StandInPlayer::open(home.file("lib"));
            ASSERT_TRUE(player);
            installComServer(player);
        }

        ComPtr<IITTrack> track = trackAt(index);
        ASSERT_TRUE(track);
        c.write(track.get());
        if (away == "during") takeAway();
        ComText name;
        EXPECT_EQ(track->get_Name(&name), kE_FAIL) << "a write the file did not get answered done";
        track.reset();

        const StoredTrack now = *player->track(id);
        EXPECT_EQ(now.name, before.name);
        EXPECT_EQ(now.year, before.year);
        EXPECT_EQ(now.genre, before.genre);
        EXPECT_EQ(now.artworkFiles, before.artworkFiles);
        EXPECT_TRUE(now.fileIdentity && before.fileIdentity &&
                    *now.fileIdentity == *before.fileIdentity);
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(artworkFolderOf(home.file("lib"), before.persistentId), ec) ||
                    !fs::exists(artworkFolderOf(home.file("lib"), before.persistentId)))
            << "a cover image stayed in the library";
        EXPECT_TRUE(kvtest::readFile(awayPath) == bytes) << "the file changed while away";

        // Back where it was.
        if (away == "folder")
            fs::rename(awayFolder, folder);
        else
            fs::rename(awayPath, path);
        EXPECT_EQ(textOf(index, &IITTrack::get_Name), before.name.value_or(""));
        EXPECT_EQ(libraryAgainstFile(id, path), "");
        track = trackAt(index);
        EXPECT_EQ(track->put_Name(ComText::fromUtf8("written once back")), kS_OK);
        EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr), kS_OK);
        EXPECT_EQ(track->get_Name(&name), kS_OK);
        EXPECT_EQ(kvtest::probeTags(path)["title"], "written once back");
        EXPECT_EQ(kvtest::embeddedCover(path), kvtest::readFile(cover));
        EXPECT_EQ(libraryAgainstFile(id, path), "");
    }
}

// A file of a kind without tags the player writes keeps its values in the
// library only; a file of a kind with tags that is not there (never was,
// since the player added it) refuses the write: the values would be taken
// for the file's once it comes.
TEST_F(MediaFiles, KeepsValuesInTheLibraryOnlyForAFileWithoutTags) {
    const std::string missing = home.file("music/gone.mp3");
    const std::string wav = home.file("music/plain.wav");
    ASSERT_TRUE(gnsdktest::writeMusicWav(wav, {5, 1.0}));
    const std::string wavBytes = kvtest::readFile(wav);
    const std::int32_t gone = add(missing);
    const std::int32_t plain = add(wav);
    EXPECT_EQ(writeTrack(1, "never kept"), kE_FAIL);
    EXPECT_EQ(writeTrack(2, "wav title"), kS_OK);
    EXPECT_EQ(player->track(gone)->name, "old title");
    EXPECT_EQ(player->track(plain)->name, "wav title");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(kvtest::readFile(wav), wavBytes);
}

// The player writes into the file only the fields it was asked to change:
// what another tag editor put in the file since (a comment, an album) stays,
// and the player reads those values again before it writes. With an ID3v1
// tag, that tag takes the written field too and keeps the other editor's
// comment.
TEST_F(MediaFiles, AnotherEditorsFieldsSurviveAWriteOfAnotherField) {
    struct Case {
        const char* name;
        const char* format;
        bool id3v1;
        bool inPlace;  // a first write of the player gives the tag room
    };
    const Case cases[] = {
        {"mp3 replaced by a copy", "mp3", false, false},
        {"mp3 with an ID3v1 tag", "mp3", true, false},
        {"mp3 written in place", "mp3", false, true},
        {"m4a", "m4a", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = userFile(std::string(c.name) + "." + c.format, c.format, c.id3v1);
        const std::string audio = kvtest::audioDigest(path);
        const std::int32_t id = add(path);
        if (c.inPlace) {
            ASSERT_EQ(
                writeLast([](IITTrack* track) { track->put_Composer(ComText::fromUtf8("first")); }),
                kS_OK);
            // The user's edit comes later than the player's write: the file
            // system's clock counts in ticks of a few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // In place, the other editor's comment fits the tag's room as well.
        const std::string comment = c.inPlace ? "from another editor " + std::string(300, 'c')
                                              : longComment("from another editor");
        ASSERT_TRUE(kvtest::editTagsElsewhere(
            path, {{"COMMENT", comment}, {"ALBUM", "album by another editor"}}));
        const auto inode = inodeOf(path);

        // Through a copy, the title outgrows the room the editor's tag has.
        const std::string title =
            c.inPlace ? "player title" : "player title " + std::string(1500, 't');
        ASSERT_EQ(writeLast([&title](IITTrack* track) {
                      EXPECT_EQ(track->put_Name(ComText::fromUtf8(title)), kS_OK);
                  }),
                  kS_OK);
        auto tags = kvtest::probeTags(path);
        EXPECT_EQ(tags["title"], title);
        EXPECT_EQ(tags["comment"], comment);
        EXPECT_EQ(tags["album"], "album by another editor");
        EXPECT_EQ(tags["track"], "4");
        if (std::string(c.format) == "mp3") {
            EXPECT_EQ(tags["mood"], "calm");
        }
        if (c.id3v1) {
            EXPECT_EQ(kvtest::id3v1Title(path), title.substr(0, 30));
            EXPECT_EQ(kvtest::id3v1Comment(path), comment.substr(0, 28));
        }
        EXPECT_EQ(inodeOf(path) == inode, c.inPlace);
        EXPECT_EQ(kvtest::audioDigest(path), audio);
        // The library took the other editor's values before the write.
        EXPECT_EQ(player->track(id)->comment, comment);
        EXPECT_EQ(player->track(id)->album, "album by another editor");
        EXPECT_EQ(player->track(id)->name, title);
        EXPECT_FALSE(fs::exists(path + ".kvwrite"));
    }
}

// A write of one field keeps the tags as the file has them: an ID3v2.4 tag
// stays 2.4 with the frames 2.3 lacks, and the values of an MP3 whose only
// tag is ID3v1 or APE stay visible once the write gives it an ID3v2 tag
// (readers then read that tag alone).
TEST_F(MediaFiles, AWriteOfOneFieldKeepsTheTagsOfEveryKindAndVersion) {
    const std::map<std::string, std::string> only24 = {{"ARTISTSORT", "Artist, The"},
                                                       {"ALBUMSORT", "Album Sort"},
                                                       {"TITLESORT", "Title Sort"},
                                                       {"MOOD", "calm"},
                                                       {"RELEASEDATE", "2001-02-03"}};
    struct Case {
        const char* name;
        bool id3v1;    // with an ID3v1 tag too: written through a copy
        int onlyTags;  // 0: the ID3v2.4 tag with the frames above; else the kinds it is moved to
    };
    const Case cases[] = {
        {"ID3v2.4 written in place", false, 0},
        {"ID3v2.4 and ID3v1 written through a copy", true, 0},
        {"ID3v1 alone", true, 1},
        {"APE alone", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = userFile(std::string(c.name) + ".mp3", "mp3", c.id3v1);
        if (c.onlyTags == 0) {
            ASSERT_TRUE(kvtest::editTagsElsewhere(path, only24));
        } else {
            ASSERT_TRUE(kvtest::retagMpegAs(path, c.onlyTags));
            ASSERT_EQ(kvtest::id3v2Version(path), 0);
        }
        const auto inode = inodeOf(path);
        const std::string audio = kvtest::audioDigest(path);
        add(path);
        ASSERT_EQ(
            writeLast([](IITTrack* track) { track->put_Name(ComText::fromUtf8("new title")); }),
            kS_OK);

        auto values = kvtest::id3v2Values(path);
        EXPECT_EQ(values["TITLE"], "new title");
        EXPECT_EQ(values["ARTIST"], "old artist");
        EXPECT_EQ(values["ALBUM"], "old album");
        EXPECT_EQ(values["TRACKNUMBER"], "4");
        StoredTrack read;
        ASSERT_TRUE(readMediaFile(path, &read));
        EXPECT_EQ(read.name.value_or(""), "new title");
        EXPECT_EQ(read.artist.value_or(""), "old artist");
        EXPECT_EQ(read.album.value_or(""), "old album");
        EXPECT_EQ(read.trackNumber, 4);
        auto probed = kvtest::probeTags(path);
        EXPECT_EQ(probed["title"], "new title");
        EXPECT_EQ(probed["artist"], "old artist");
        if (c.onlyTags == 0) {
            EXPECT_EQ(kvtest::id3v2Version(path), 4);
            for (const auto& [key, value] : only24) EXPECT_EQ(values[key], value) << key;
            EXPECT_EQ(inodeOf(path) == inode, !c.id3v1);
        }
        EXPECT_EQ(kvtest::audioDigest(path), audio);
    }
}

// Another editor's save of `values`. With `keepTime` it saves in place to
// the same size and puts the file's modification time back, as editors
// that preserve it do: only the inode's change time tells.
void editElsewhere(const std::string& path, const std::map<std::string, std::string>& values,
                   bool keepTime) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(kvtest::editTagsElsewhere(path, values));
    if (!keepTime) return;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "saved in place";
    ASSERT_EQ(after.st_size, before.st_size) << "saved to the same size";
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file another program changed since the player last read or wrote it is
// read again before the player answers a read of its track, and before it
// writes another field of it, also when the change came while the player
// was closed; also when that program kept the file's size and put its
// modification time back.
TEST_F(MediaFiles, AFileAnotherProgramChangedIsReadAgainAlsoAfterARestart) {
    struct Case {
        const char* format;
        bool keepTime;
    };
    const Case cases[] = {{"mp3", false}, {"m4a", false}, {"mp3", true}, {"m4a", true}};
    for (const Case& c : cases) {
        const std::string format = c.format;
        SCOPED_TRACE(format + (c.keepTime ? " with its size and time kept" : ""));
        const std::string path =
            userFile(std::string(c.keepTime ? "kept-" : "") + "edited." + format, format);
        // The encoder's tag has little room; an editor's earlier save that
        // grew it left the room its later saves in place take.
        if (c.keepTime && format == "mp3") {
            ASSERT_TRUE(kvtest::editTagsElsewhere(path, {{"ENCODEDBY", std::string(200, 'e')}}));
        }
        const std::int32_t id = add(path);
        const std::int32_t index = static_cast<std::int32_t>(player->tracks().size());
        ASSERT_EQ(
            writeLast([](IITTrack* track) { track->put_Name(ComText::fromUtf8("by the player")); }),
            kS_OK);
        // The edit comes later than the player's write: the file system's
        // clock counts in ticks of a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Values that grow the file, or that fit its tag's room.
        const auto value = [&c](const std::string& text) {
            return c.keepTime ? text : longComment(text);
        };
        const std::string comment = value("edited while open");
        ASSERT_NO_FATAL_FAILURE(
            editElsewhere(path, {{"TITLE", "edited title"}, {"COMMENT", comment}}, c.keepTime));
        EXPECT_EQ(textOf(index, &IITTrack::get_Name), "edited title");
        EXPECT_EQ(textOf(index, &IITTrack::get_Comment), comment);

        // Read again before a write of another field: the library takes the
        // file's album, and the file keeps it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string album = value("album edited while open");
        ASSERT_NO_FATAL_FAILURE(editElsewhere(path, {{"ALBUM", album}}, c.keepTime));
        ASSERT_EQ(
            writeLast([](IITTrack* track) { track->put_Composer(ComText::fromUtf8("composer")); }),
            kS_OK);
        EXPECT_EQ(player->track(id)->album, album);
        EXPECT_EQ(player->track(id)->composer, "composer");
        EXPECT_EQ(kvtest::probeTags(path)["album"], album);

        installComServer(nullptr);
        player.reset();
        const std::string artist = value("artist edited while closed");
        ASSERT_NO_FATAL_FAILURE(editElsewhere(path, {{"ARTIST", artist}}, c.keepTime));
        player = StandInPlayer::open(home.file("lib"));
        ASSERT_TRUE(player);
        installComServer(player);
        EXPECT_EQ(textOf(index, &IITTrack::get_Artist), artist);
        EXPECT_EQ(textOf(index, &IITTrack::get_Name), "edited title");
        EXPECT_EQ(textOf(index, &IITTrack::get_Comment), comment);
        EXPECT_EQ(textOf(index, &IITTrack::get_Album), album);
    }
}

// A write refused for want of room or of permission answers what it is,
// and leaves the file, the library and the folder as they were.
TEST_F(MediaFiles, AFullDiskAndAReadOnlyFolderAnswerWhatTheyAre) {
    const std::string music = home.file("music");
    const std::string cover = home.file("big-cover.jpg");
    // A cover the tag cannot take where the disk has only room for the copy.
    ASSERT_TRUE(
        kvtest::writeFile(cover, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300000, '\x37')));
    struct Case {
        const char* name;
        const char* format;
        const char* limit;  // "no room", "room for the copy only", "read-only"
        HRESULT answer;
    };
    const Case cases[] = {
        {"mp3, no room for the copy", "mp3", "no room", kE_DISK_FULL},
        {"m4a, no room for the copy", "m4a", "no room", kE_DISK_FULL},
        {"mp3, no room for the grown tag", "mp3", "room for the copy only", kE_DISK_FULL},
        {"m4a, no room for the grown tag", "m4a", "room for the copy only", kE_DISK_FULL},
        {"mp3, read-only folder", "mp3", "read-only", kE_ACCESSDENIED},
        {"m4a, read-only folder", "m4a", "read-only", kE_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string limit = c.limit;
        std::unique_ptr<kvtest::ScopedMount> mount;
        if (limit != "read-only") {
            mount = std::make_unique<kvtest::ScopedMount>(
                kvtest::ScopedMount::smallFileSystem(music, 2 * 1024 * 1024));
            ASSERT_TRUE(mount->mounted()) << mount->error();
        }
        const std::string path = userFile(std::string("limited.") + c.format, c.format);
        const std::string bytes = kvtest::readFile(path);
        const std::int32_t id = add(path);
        if (limit == "read-only") {
            mount = std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(music));
            ASSERT_TRUE(mount->mounted()) << mount->error();
        } else {
            ASSERT_GT(kvtest::fillFileSystem(music), 0u);
            if (limit == "room for the copy only") {
                // Room for the copy and a few pages more.
                const std::string filler = music + "/filler";
                const auto room = (bytes.size() / 4096 + 3) * 4096;
                ASSERT_EQ(
                    ::truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler) - room)),
                    0);
            }
        }
        const HRESULT answer = writeLast([&](IITTrack* track) {
            const HRESULT put = track->put_Name(ComText::fromUtf8("never written"));
            EXPECT_EQ(put, limit == "read-only" ? kE_ACCESSDENIED : kS_OK);
            if (limit == "room for the copy only") {
                EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr), kS_OK);
            }
        });
        // A read-only folder refuses the first change at once; the read
        // that ends the (empty) set then succeeds.
        if (limit == "read-only") {
            EXPECT_EQ(answer, kS_OK);
        } else {
            EXPECT_EQ(answer, c.answer) << std::hex << answer;
        }
        EXPECT_TRUE(kvtest::readFile(path) == bytes) << "the file changed";
        EXPECT_FALSE(fs::exists(path + ".kvwrite"));
        EXPECT_EQ(player->track(id)->name, "old title");
        EXPECT_TRUE(player->track(id)->artworkFiles.empty());

        // The writer's own words carry the system's reason.
        if (limit != "read-only") {
            StoredTrack track = *player->track(id);
            track.name = "never written";
            MediaWrite write;
            write.fields = kTagName;
            if (limit == "room for the copy only") write.addedImages = {cover};
            std::string reason;
            EXPECT_EQ(writeMediaFile(track, write, &reason), kE_DISK_FULL);
            EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << reason;
            EXPECT_FALSE(fs::exists(path + ".kvwrite"));
        }
        ASSERT_TRUE(mount->release()) << mount->error();
    }
}

using Values = std::map<std::string, std::vector<std::string>>;

// After the player wrote a genre, another editor gives the fields that hold
// several values several each: the player reads each field whole (its
// values joined with "; "), and a write of the whole values read (an undo
// keeping what the user added) leaves them as the editor left them: several
// values where the tag holds several (ID3v2.4, MP4), and in an ID3v2.3 tag
// one text, shown whole by other readers.
TEST_F(MediaFiles, AFieldOfSeveralValuesIsReadWholeAndWrittenBackAsItWas) {
    const Values several = {{"GENRE", {"Jazz", "Bebop"}},
                            {"ARTIST", {"Ann Smith", "Bob Jones"}},
                            {"ALBUMARTIST", {"Trio", "Guests"}},
                            {"COMPOSER", {"C. One", "C. Two", "C. Three"}}};
    struct Case {
        const char* name;
        const char* format;
        std::vector<std::string> more;  // ffmpeg's options
        bool holdsSeveral;
    };
    const Case cases[] = {
        {"mp3, ID3v2.4", "mp3", {}, true},
        {"mp3, ID3v2.3", "mp3", {"-id3v2_version", "3"}, false},
        {"m4a", "m4a", {}, true},
    };
    kvtest::StoreJournal journal(home.file("lib"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            userFile(std::string(c.name) + "." + c.format, c.format, false, c.more);
        StoredTrack track = *player->track(add(path));
        std::string reason;
        track.genre = "Jazz";
        ASSERT_EQ(journal.write(track, MediaWrite{kTagGenre, {}}, &reason), kS_OK) << reason;
        ASSERT_TRUE(kvtest::editTagsElsewhere(path, several, kvtest::Id3v2Save::asItWas));
        if (std::string(c.format) == "mp3") {
            ASSERT_EQ(kvtest::id3v2Version(path), c.more.empty() ? 4 : 3);
        }

        StoredTrack read = track;
        ASSERT_TRUE(readMediaFile(path, &read));
        EXPECT_EQ(read.genre.value_or(""), "Jazz; Bebop");
        EXPECT_EQ(read.artist.value_or(""), "Ann Smith; Bob Jones");
        EXPECT_EQ(read.albumArtist.value_or(""), "Trio; Guests");
        EXPECT_EQ(read.composer.value_or(""), "C. One; C. Two; C. Three");

        // Other values in between, then the whole values read written back.
        const MediaWrite fields{kTagGenre | kTagArtist | kTagAlbumArtist | kTagComposer, {}};
        StoredTrack other = read;
        other.genre = other.artist = other.albumArtist = other.composer = "Someone Else";
        ASSERT_EQ(journal.write(other, fields, &reason), kS_OK) << reason;
        ASSERT_EQ(kvtest::probeTags(path)["genre"], "Someone Else");
        ASSERT_EQ(journal.write(read, fields, &reason), kS_OK) << reason;

        StoredTrack again;
        ASSERT_TRUE(readMediaFile(path, &again));
        EXPECT_EQ(again.genre, read.genre);
        EXPECT_EQ(again.artist, read.artist);
        EXPECT_EQ(again.albumArtist, read.albumArtist);
        EXPECT_EQ(again.composer, read.composer);
        for (const auto& [key, values] : several) {
            if (c.holdsSeveral) {
                EXPECT_EQ(kvtest::valuesElsewhere(path, key), values) << key;
            } else {
                EXPECT_EQ(kvtest::valuesElsewhere(path, key).size(), 1u) << key;
            }
        }
        const auto tags = kvtest::probeTags(path);
        if (!c.holdsSeveral) {
            EXPECT_EQ(tags.at("genre"), "Jazz; Bebop");
            EXPECT_EQ(tags.at("artist"), "Ann Smith; Bob Jones");
        }
        EXPECT_EQ(tags.at("title"), "old title");
        EXPECT_EQ(tags.at("album"), "old album");
    }
}

// A file without a title shows its file's name, and the track knows that
// name is derived; a write of that name (an undo of a clean-up's title)
// leaves the file without a title, its other values and other tags (ID3v1)
// in step. A name set since, the mark still on, is written as the title.
TEST_F(MediaFiles, AnUntitledFileShowsItsNameAndAWriteOfThatNameLeavesItUntitled) {
    const FileCase cases[] = {
        {"mp3, the undo in place", "mp3", false},
        {"mp3 with an ID3v1 tag", "mp3", true},
        {"m4a", "m4a", false},
    };
    kvtest::StoreJournal journal(home.file("lib"));
    int row = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = "0" + std::to_string(++row) + " Track";
        const std::string path =
            userFile(stem + "." + c.format, c.format, c.id3v1, {"-metadata", "title="});
        ASSERT_EQ(kvtest::probeTags(path).count("title"), 0u);
        const std::string audio = kvtest::audioDigest(path);
        StoredTrack track = *player->track(add(path));
        track.nameFromFile = false;
        ASSERT_TRUE(readMediaFile(path, &track));
        EXPECT_EQ(track.name.value_or(""), stem);
        EXPECT_TRUE(track.nameFromFile);
        const StoredTrack untitled = track;

        // The clean-up's title, then its undo.
        std::string reason;
        track.name = "Applied Title";
        track.nameFromFile = false;
        ASSERT_EQ(journal.write(track, MediaWrite{kTagName, {}}, &reason), kS_OK) << reason;
        ASSERT_EQ(kvtest::probeTags(path)["title"], "Applied Title");
        ASSERT_TRUE(readMediaFile(path, &track));
        EXPECT_FALSE(track.nameFromFile);
        ASSERT_EQ(journal.write(untitled, MediaWrite{kTagName, {}}, &reason), kS_OK) << reason;
        auto tags = kvtest::probeTags(path);
        EXPECT_EQ(tags.count("title"), 0u) << tags["title"];
        EXPECT_EQ(tags["artist"], "old artist");
        EXPECT_EQ(tags["album"], "old album");
        EXPECT_EQ(tags["track"], "4");
        if (c.id3v1) {
            EXPECT_EQ(kvtest::id3v1Title(path), "");
        }
        EXPECT_EQ(kvtest::audioDigest(path), audio);
        StoredTrack again;
        ASSERT_TRUE(readMediaFile(path, &again));
        EXPECT_EQ(again.name.value_or(""), stem);
        EXPECT_TRUE(again.nameFromFile);

        // The user's own name, set over the derived one.
        StoredTrack typed = untitled;
        typed.name = "Typed By The User";
        ASSERT_EQ(journal.write(typed, MediaWrite{kTagName, {}}, &reason), kS_OK) << reason;
        EXPECT_EQ(kvtest::probeTags(path)["title"], "Typed By The User");
    }
}

// Some taggers keep the comment in a comments frame described "Comment",
// which readers (the player too) take for the comment: a comment the player
// writes replaces it, and what the player reads after is what it wrote. An
// encoder's frame under another description stays.
TEST_F(MediaFiles, ACommentWriteReplacesTheCommentAsThePlayerReadsIt) {
    struct Case {
        const char* name;
        std::function<void(TagLib::ID3v2::Tag*)> writeComment;  // "by another tagger"
    };
    const Case cases[] = {
        {"a comments frame described \"Comment\"",
         [](TagLib::ID3v2::Tag* tag) {
             auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
             frame->setLanguage("eng");
             frame->setDescription("Comment");
             frame->setText("by another tagger");
             tag->addFrame(frame);
         }},
        // As ffmpeg keeps the comment of a file it writes.
        {"a user text frame described \"comment\"",
         [](TagLib::ID3v2::Tag* tag) {
             auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
             frame->setDescription("comment");
             frame->setText("by another tagger");
             tag->addFrame(frame);
         }},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            userFile("described" + std::to_string(++row) + ".mp3", "mp3", false);
        {
            TagLib::MPEG::File mpeg(path.c_str(), false);
            ASSERT_TRUE(mpeg.isValid());
            c.writeComment(mpeg.ID3v2Tag(true));
            auto* loudness = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
            loudness->setLanguage("eng");
            loudness->setDescription("iTunNORM");
            loudness->setText("by another tagger: iTunNORM");
            mpeg.ID3v2Tag()->addFrame(loudness);
            ASSERT_TRUE(
                mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
        }
        StoredTrack track = *player->track(add(path));
        ASSERT_TRUE(readMediaFile(path, &track));
        ASSERT_EQ(track.comment.value_or(""), "by another tagger");
        kvtest::StoreJournal journal(home.file("lib"));
        std::string reason;
        for (const char* written : {"written by the player", ""}) {
            track.comment = written;
            ASSERT_EQ(journal.write(track, MediaWrite{kTagComment, {}}, &reason), kS_OK) << reason;
            StoredTrack read;
            ASSERT_TRUE(readMediaFile(path, &read));
            EXPECT_EQ(read.comment.value_or(""), written);
        }
        EXPECT_EQ(kvtest::valuesElsewhere(path, "COMMENT:ITUNNORM"),
                  std::vector<std::string>{"by another tagger: iTunNORM"});
    }
}

// A field written empty (a text "", a number 0) is taken out of the file:
// its frame or atom goes, in each tag kind kept in step, and no frame is
// left holding nothing; the other frames and the tag's version stay. One
// field at a time and all at once (as an undo of a file that had none of
// them writes them).
TEST_F(MediaFiles, AFieldWrittenEmptyLeavesNoFrameOrAtom) {
    struct Field {
        const char* name;
        std::vector<std::string> frames;  // the ID3v2 frames, MP4 atoms and APE items it is in
        std::function<void(IITFileOrCDTrack*)> clear;
    };
    const auto text = [](HRESULT (IITTrack::*put)(const ComText&)) {
        return [put](IITFileOrCDTrack* track) {
            EXPECT_EQ((track->*put)(ComText::fromUtf8("")), kS_OK);
        };
    };
    const auto numbers = [](HRESULT (IITTrack::*number)(std::int32_t),
                            HRESULT (IITTrack::*count)(std::int32_t)) {
        return [number, count](IITFileOrCDTrack* track) {
            EXPECT_EQ((track->*number)(0), kS_OK);
            if (count) EXPECT_EQ((track->*count)(0), kS_OK);
        };
    };
    const std::vector<Field> fields = {
        {"title", {"TIT2", "\u00A9nam", "TITLE"}, text(&IITTrack::put_Name)},
        {"artist", {"TPE1", "\u00A9ART", "ARTIST"}, text(&IITTrack::put_Artist)},
        {"album artist",
         {"TPE2", "aART", "ALBUM ARTIST"},
         [](IITFileOrCDTrack* track) {
             EXPECT_EQ(track->put_AlbumArtist(ComText::fromUtf8("")), kS_OK);
         }},
        {"album", {"TALB", "\u00A9alb", "ALBUM"}, text(&IITTrack::put_Album)},
        {"genre", {"TCON", "\u00A9gen", "GENRE"}, text(&IITTrack::put_Genre)},
        {"composer", {"TCOM", "\u00A9wrt", "COMPOSER"}, text(&IITTrack::put_Composer)},
        {"comment",
         {"COMM[]", "TXXX[comment]", "\u00A9cmt", "COMMENT"},
         text(&IITTrack::put_Comment)},
        // The tag library reads a 2.3 tag's year (TYER) as the 2.4 frame.
        {"year", {"TDRC", "\u00A9day", "YEAR"}, numbers(&IITTrack::put_Year, nullptr)},
        {"track number and count",
         {"TRCK", "trkn", "TRACK"},
         numbers(&IITTrack::put_TrackNumber, &IITTrack::put_TrackCount)},
        {"disc number and count",
         {"TPOS", "disk", "DISC"},
         numbers(&IITTrack::put_DiscNumber, &IITTrack::put_DiscCount)},
    };
    struct Kind {
        const char* name;
        const char* format;
        std::vector<std::string> ffmpeg;  // further options
        bool id3v1;
        bool ape;  // an APE tag kept beside the ID3v2 tag
        const char* tag;
    };
    const Kind kinds[] = {
        {"ID3v2.3", "mp3", {"-id3v2_version", "3"}, false, false, "ID3v2.3"},
        {"ID3v2.3 and ID3v1", "mp3", {"-id3v2_version", "3"}, true, false, "ID3v2.3"},
        {"ID3v2.4", "mp3", {}, false, false, "ID3v2.4"},
        {"ID3v2.4 and APE", "mp3", {}, false, true, "ID3v2.4"},
        {"m4a", "m4a", {}, false, false, "MP4"},
    };
    const std::vector<std::string> values = {"-metadata", "album_artist=old album artist",
                                             "-metadata", "genre=Jazz",
                                             "-metadata", "composer=old composer",
                                             "-metadata", "comment=old comment",
                                             "-metadata", "date=1999",
                                             "-metadata", "track=4/12",
                                             "-metadata", "disc=1/2"};
    // The frames of `before` but those of the fields cleared.
    const auto without = [](kvtest::TagFrames frames, const std::vector<const Field*>& cleared) {
        const auto owned = [&cleared](const std::pair<std::string, std::string>& frame) {
            return std::any_of(cleared.begin(), cleared.end(), [&frame](const Field* field) {
                return std::find(field->frames.begin(), field->frames.end(), frame.first) !=
                       field->frames.end();
            });
        };
        frames.frames.erase(std::remove_if(frames.frames.begin(), frames.frames.end(), owned),
                            frames.frames.end());
        return frames;
    };
    int row = 0;
    for (const Kind& kind : kinds) {
        std::vector<std::string> more = values;
        more.insert(more.end(), kind.ffmpeg.begin(), kind.ffmpeg.end());
        const std::string made = userFile(std::string("made ") + kind.name + "." + kind.format,
                                          kind.format, kind.id3v1, more);
        if (kind.ape) ASSERT_TRUE(kvtest::retagMpegAs(made, 2 | 4));
        const kvtest::TagFrames original = kvtest::tagFramesOf(made);
        const kvtest::TagFrames originalApe = kvtest::apeItemsOf(made);
        ASSERT_EQ(original.tag, kind.tag);
        ASSERT_EQ(originalApe.tag, kind.ape ? "APEv2" : "");
        std::vector<std::vector<const Field*>> sets;
        for (const Field& field : fields) sets.push_back({&field});
        sets.emplace_back();
        for (const Field& field : fields) sets.back().push_back(&field);
        for (const auto& cleared : sets) {
            const std::string name = cleared.size() == 1 ? cleared.front()->name : "every field";
            SCOPED_TRACE(std::string(kind.name) + ", " + name);
            // Every field is in the file before it is cleared.
            for (const Field* field : cleared) {
                EXPECT_NE(without(original, {field}), original) << field->name;
                if (kind.ape) EXPECT_NE(without(originalApe, {field}), originalApe) << field->name;
            }
            const std::string path =
                home.file("music/" + std::to_string(++row) + "." + kind.format);
            fs::copy_file(made, path);
            const std::string audio = kvtest::audioDigest(path);
            add(path);
            ASSERT_EQ(writeLast([&cleared](IITTrack* track) {
                          ComPtr<IITFileOrCDTrack> file;
                          ASSERT_EQ(track->QueryInterface(IITFileOrCDTrack::kIid,
                                                          reinterpret_cast<void**>(file.put())),
                                    kS_OK);
                          for (const Field* field : cleared) field->clear(file.get());
                      }),
                      kS_OK);
            EXPECT_EQ(kvtest::tagFramesOf(path), without(original, cleared));
            EXPECT_EQ(kvtest::apeItemsOf(path), without(originalApe, cleared));
            EXPECT_EQ(kvtest::audioDigest(path), audio);
        }
    }
}

}  // namespace
}  // namespace kv::player
