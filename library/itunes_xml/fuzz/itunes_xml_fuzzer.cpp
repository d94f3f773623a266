// libFuzzer target for the player's XML library file: every input is a
// library file, read as the importer reads it (every record, its location
// decoded and its album key built) and as the track index reads it (tracks
// and master-playlist order), then looked up. A crash, a hang or a
// sanitizer report is a finding; log lines and empty answers are not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/itunes_xml/album_art_request.h"
#include "library/itunes_xml/itunes_parser.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/itunes_xml/location.h"
#include "library/itunes_xml/number_text.h"
#include "utl/log/syslog.h"

namespace {

std::string inputPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-itunes-xml-fuzz-input.xml";
}

class ImportLikeListener : public I_TrackParsedListener {
public:
    bool trackParsed(const juce::StringPairArray& track) override {
        const juce::String path = locationToFilename(track["Location"]);
        if (path.isNotEmpty() && paths.size() < 64) paths.push_back(path);
        juce::StringPairArray record;
        record.set("AlbumTitle", track["Album"]);
        record.set("AlbumArtist", track["Album Artist"]);
        record.set("TrackArtist", track["Artist"]);
        AlbumArtRequest request;
        request.albumTitle = track["Album"];
        request.artworkCount = kv::itunes::int32OrZero(track["Artwork Count"]);
        request.addFilename(path);
        keys += makeTrackAlbumKey(record).length() + request.getKey().length();
        kv::itunes::parseInt32(track["Track ID"]);
        return true;
    }
    std::vector<juce::String> paths;
    size_t keys = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // only emergencies: the parsers' log lines are expected here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;

    ImportLikeListener listener;
    KivoroItunesParser(juce::String(path), &listener).parse();

    ItunesTracks::Environment environment;
    environment.findLibraryFile = [&] { return juce::String(path); };
    environment.clockMs = [] { return std::int64_t{1000}; };
    ItunesTracks index(environment);
    for (const juce::String& trackPath : listener.paths) {
        index.getPersistentId(trackPath);
        index._getTrackOrder(trackPath);
    }
    index.getPersistentId("/not/in/the/library.mp3");
    return 0;
}
