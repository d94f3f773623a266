// kv_sample_library --out FOLDER --art-base URL
//
// Writes the demo's sample library into FOLDER:
//   player/Music/...              MP3 and M4A files of generated music, their
//                                 tags messy, no artwork
//   player/iTunes Music Library.xml  the stand-in player's library file
//   masters/<seed>.wav            the recordings the catalogue knows
//   art/<n>.jpg                   one cover per album, served at URL/<n>.jpg
//   albums.json                   the right albums, for kv_gnsdk_catalogue
//   expected.tsv                  per file: its path and the right title,
//                                 artist, album, track number and year
// and prints one line with the counts. Needs ffmpeg on the PATH.
//
// Exit codes: 0 done, 1 something could not be written, 2 usage.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/stand_in_player.h"
#include "tools/kv_sample_library/sample_albums.h"
#include "tools/kv_sample_library/sample_music.h"

// posix_spawnp below hands this environment to ffmpeg, so the child sees the same PATH and
// variables as this program.
extern char** environ;

namespace {

// The length in seconds of every generated master recording, passed to writeMusic.
constexpr double kTrackSeconds = 14.0;

// Creates every prefix of path that ends before a '/', then path itself, as mkdir -p does. For
// "out/a/b" it makes "out", "out/a" and "out/a/b". The search starts at index 1 so that a leading
// '/' does not yield an empty prefix, and a folder that already exists is accepted.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Runs ffmpeg quietly with these arguments; true when it succeeded.
bool ffmpeg(std::vector<std::string> args) {
    // -nostdin keeps ffmpeg off the terminal, -loglevel error silences all but errors, and -y
    // overwrites outputs, so a second run into the same folder does not stop to ask.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    std::vector<char*> argv;
    // argv points into the strings held by args, which stay alive until the child has been waited
    // for.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Success means the child exited normally with status 0; a child ended by a signal counts as
    // failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds a JSON string literal by escaping only quote and backslash: He said "hi" becomes "He said
// \"hi\"".
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A path part made from a tag: no slashes, never empty.
std::string pathPart(const std::string& text, const char* whenBlank) {
    // "AC/DC" becomes "AC_DC", and an empty tag becomes whenBlank.
    std::string out = text.empty() ? whenBlank : text;
    for (char& c : out)
        if (c == '/') c = '_';
    return out;
}

struct Writer {
    std::string out;
    std::string artBase;
    std::vector<kv::player::NewTrack> libraryTracks;
    std::string albumsJson;
    std::string expected;
    int mp3 = 0, m4a = 0;

    // The genre is the album's: the player's library lists it, and the
    // player keeps its files in step with its library.
    bool encode(const std::string& master, const sample::Tags& tags, const std::string& genre,
                const sample::Encoding& e, const std::string& path) {
        // -map_metadata -1 drops the master's own metadata, so the file carries only the tags
        // added below.
        std::vector<std::string> args = {"-i", master,    "-map_metadata",
                                         "-1", "-fflags", "+bitexact"};
        // Every format other than "mp3" is encoded as AAC.
        if (e.format == "mp3")
            args.insert(args.end(),
                        {"-codec:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "0"});
        else
            args.insert(args.end(), {"-codec:a", "aac"});
        args.insert(args.end(), {"-b:a", std::to_string(e.kbps) + "k"});
        // An empty tag is left out entirely, so a messy file can lack a tag rather than hold an
        // empty one. Track and date are added only when positive.
        auto tag = [&args](const char* key, const std::string& value) {
            if (!value.empty()) args.insert(args.end(), {"-metadata", key + ("=" + value)});
        };
        tag("title", tags.title);
        tag("artist", tags.artist);
        tag("album", tags.album);
        tag("album_artist", tags.albumArtist);
        if (tags.trackNumber > 0) tag("track", std::to_string(tags.trackNumber));
        if (tags.year > 0) tag("date", std::to_string(tags.year));
        tag("genre", genre);
        // The output path comes last, and ffmpeg chooses the container from its extension.
        args.push_back(path);
        return ffmpeg(args);
    }

    bool writeAlbum(const sample::Album& album, int index) {
        const std::string cover = out + "/art/" + std::to_string(index) + ".jpg";
        // Draws one 300x300 frame in the album's colour with a translucent white box, as
        // art/<index>.jpg.
        if (!ffmpeg({"-f", "lavfi", "-i",
                     "color=c=" + album.coverColour +
                         ":s=300x300,drawbox=x=40:y=40:w=220:h=220:"
                         "color=white@0.6:t=12",
                     "-frames:v", "1", cover})) {
            std::fprintf(stderr, "kv_sample_library: cannot write %s\n", cover.c_str());
            return false;
        }
        std::string tracksJson;
        for (size_t i = 0; i < album.tracks.size(); ++i) {
            const sample::Track& track = album.tracks[i];
            // The path is relative to out: seed 42 gives "masters/42.wav". The relative form goes
            // into albums.json, the full form to writeMusic and writeFiles.
            const std::string master = "masters/" + std::to_string(track.seed) + ".wav";
            if (!sample::writeMusic(out + "/" + master, track.seed, kTrackSeconds)) {
                std::fprintf(stderr, "kv_sample_library: cannot write %s\n", master.c_str());
                return false;
            }
            // The track's own right artist when it has one, else the album's. This is used for
            // expected.tsv, while the JSON entry keeps track.rightArtist as it is.
            const std::string artist = track.rightArtist.empty() ? album.artist : track.rightArtist;
            // Numbers are 1-based positions within the album, not the messy track tag.
            const int number = int(i) + 1;
            if (!tracksJson.empty()) tracksJson += ",\n";
            tracksJson += "      {\"number\": " + std::to_string(number) +
                          ", \"title\": " + jsonText(track.right) +
                          ", \"artist\": " + jsonText(track.rightArtist) +
                          ", \"file\": " + jsonText(master) + ", \"product_id\": \"P-" +
                          std::to_string(track.seed) + "\"}";
            if (!writeFiles(track, artist, album, number, out + "/" + master)) return false;
        }
        if (!albumsJson.empty()) albumsJson += ",\n";
        // "genre" holds the album's index, which main uses as the id of that album's entry in the
        // genres list: album 3 gets "genre": 3 and the cover URL artBase + "/3.jpg". The disc and
        // discs numbers are written as strings.
        albumsJson +=
            "  {\"title\": " + jsonText(album.title) + ", \"artist\": " + jsonText(album.artist) +
            ", \"date\": " + jsonText(album.year) + ", \"disc\": \"" + std::to_string(album.disc) +
            "\", \"discs\": \"" + std::to_string(album.discs) +
            "\", \"genre\": " + std::to_string(index) +
            ", \"coverart_url\": " + jsonText(artBase + "/" + std::to_string(index) + ".jpg") +
            ",\n    \"tracks\": [\n" + tracksJson + "]}";
        return true;
    }

    bool writeFiles(const sample::Track& track, const std::string& artist,
                    const sample::Album& album, int number, const std::string& master) {
        // File tags, folders and names come from the messy tags; the right values reach only
        // expected.tsv.
        const sample::Tags& tags = track.messy;
        const std::string folder = "player/Music/" + pathPart(tags.artist, "Unknown Artist") + "/" +
                                   pathPart(tags.album, "Unknown Album");
        if (!makeFolders(out + "/" + folder)) return false;
        for (const sample::Encoding& e : track.encodings) {
            // Track number 7 gives the prefix "07 "; with no number, the name has no prefix.
            char prefix[16] = "";
            if (tags.trackNumber > 0)
                std::snprintf(prefix, sizeof prefix, "%02d ", tags.trackNumber);
            std::string name = prefix + pathPart(tags.title, "Track");
            // Several encodings of one track differ by bitrate in the name, e.g. "07 Song
            // 128k.mp3" and "07 Song 256k.mp3".
            if (track.encodings.size() > 1) name += " " + std::to_string(e.kbps) + "k";
            const std::string relative = folder + "/" + name + "." + e.format;
            const std::string path = out + "/" + relative;
            if (!encode(master, tags, album.genre, e, path)) {
                std::fprintf(stderr, "kv_sample_library: ffmpeg could not write %s\n",
                             path.c_str());
                return false;
            }
            (e.format == "mp3" ? mp3 : m4a)++;
            kv::player::NewTrack entry;
            entry.location = path;
            // An empty tag becomes an absent value in the library entry rather than an empty
            // string.
            auto optional = [](const std::string& text) {
                return text.empty() ? std::optional<std::string>() : std::optional(text);
            };
            entry.name = optional(tags.title);
            entry.artist = optional(tags.artist);
            entry.album = optional(tags.album);
            entry.genre = album.genre;
            entry.trackNumber = tags.trackNumber;
            entry.year = tags.year;
            entry.bitRate = e.kbps;
            libraryTracks.push_back(entry);
            // One tab-separated line per encoded file, so a track with two encodings yields two
            // lines with the same right values.
            expected += relative + "\t" + track.right + "\t" + artist + "\t" + album.title + "\t" +
                        std::to_string(number) + "\t" + album.year + "\n";
        }
        return true;
    }
};

// The file is binary, so no newline translation happens. Success is the stream state after the
// flush, which is also false when the file could not be opened.
bool writeText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    Writer writer;
    // Arguments are read as flag and value pairs. An unknown flag clears out and ends the loop,
    // which leads to the usage message below.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0)
            writer.out = argv[i + 1];
        else if (std::strcmp(argv[i], "--art-base") == 0)
            writer.artBase = argv[i + 1];
        else
            writer.out.clear(), i = argc;
    }
    // Exactly two flags with values are accepted. A repeated flag such as --out given twice leaves
    // artBase empty and is refused too.
    if (writer.out.empty() || writer.artBase.empty() || argc != 5) {
        std::fprintf(stderr, "usage: kv_sample_library --out FOLDER --art-base URL\n");
        return 2;
    }
    // player/Music is not made here; writeFiles creates its folders for each track.
    if (!makeFolders(writer.out + "/masters") || !makeFolders(writer.out + "/art") ||
        !makeFolders(writer.out + "/player")) {
        std::fprintf(stderr, "kv_sample_library: cannot create folders in %s\n",
                     writer.out.c_str());
        return 1;
    }
    std::string genres;
    int index = 0;
    for (const sample::Album& album : sample::albums()) {
        // index is incremented first, so albums are numbered from 1, matching their art file names
        // and genre ids.
        if (!writer.writeAlbum(album, ++index)) return 1;
        if (!genres.empty()) genres += ", ";
        genres += "{\"id\": " + std::to_string(index) + ", \"names\": {\"eng\": [" +
                  jsonText(album.genre) + "]}}";
    }
    std::string error;
    std::shared_ptr<kv::player::StandInPlayer> player =
        kv::player::StandInPlayer::open(writer.out + "/player", &error);
    // A library that already holds tracks is refused, so a second run into the same folder fails
    // instead of adding every track again.
    if (!player || !player->tracks().empty()) {
        std::fprintf(stderr, "kv_sample_library: no fresh player library in %s/player %s\n",
                     writer.out.c_str(), error.c_str());
        return 1;
    }
    player->addTracks(writer.libraryTracks);
    if (!writeText(writer.out + "/albums.json", "{\"genres\": [" + genres + "],\n\"albums\": [\n" +
                                                    writer.albumsJson + "\n]}\n") ||
        !writeText(writer.out + "/expected.tsv", writer.expected)) {
        std::fprintf(stderr, "kv_sample_library: cannot write the descriptions\n");
        return 1;
    }
    // index equals the number of albums written, and the file count is one per encoding.
    std::printf("%d albums, %zu files (%d MP3, %d M4A), library file %s\n", index,
                writer.libraryTracks.size(), writer.mp3, writer.m4a,
                player->libraryXmlPath().c_str());
    return 0;
}
