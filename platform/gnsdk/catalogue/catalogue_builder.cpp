/*
 * Decodes the audio files a description names, fingerprints each one and writes the catalogue as
 * JSON. fingerprintFile opens a decoder, starts a Fingerprinter at the decoder's rate and channel
 * count, and feeds it blocks of PCM until the file ends or the fingerprinter has enough, then
 * finishes. buildCatalogue parses the description and fingerprints every track that names a file.
 * It stops at the first failure, unless `skipped` is given, in which case it collects the failures
 * there.
 */
#include "platform/gnsdk/catalogue/catalogue_builder.h"

#include "platform/gnsdk/catalogue/catalogue.h"
#include "platform/gnsdk/catalogue/fingerprint.h"
#include "platform/quicktime/ffmpeg_audio.h"

namespace gnsdk {

bool fingerprintFile(const std::string& path, std::vector<uint32_t>* items, std::string* error) {
    std::string reason;
    auto decoder = qt::FfmpegAudioDecoder::open(path, &reason);
    if (decoder == nullptr) {
        *error = path + ": " + reason;
        return false;
    }
    Fingerprinter fingerprinter;
    if (!fingerprinter.start(decoder->sampleRate(), decoder->channels())) {
        *error = path + ": unsupported sample rate or channels";
        return false;
    }
    // The buffer holds 4096 interleaved frames, so stereo needs 8192 samples.
    std::vector<int16_t> buffer(size_t(4096) * size_t(decoder->channels()));
    for (;;) {
        const long frames = decoder->read(buffer.data(), 4096);
        // A negative count is a decode error and zero is the end of the audio.
        if (frames < 0) {
            *error = path + ": the audio breaks off";
            return false;
        }
        if (frames == 0) break;
        // feed returns true once kMaxSeconds have been fed, so the rest of the file is not
        // decoded.
        if (fingerprinter.feed(buffer.data(), size_t(frames) * size_t(decoder->channels()))) break;
    }
    if (!fingerprinter.finish(items)) {
        *error = path + ": too short to fingerprint";
        return false;
    }
    return true;
}

bool buildCatalogue(const std::string& descriptionJson, const std::string& audioFolder,
                    std::string* catalogueJson, std::string* error,
                    std::vector<std::string>* skipped) {
    Catalogue catalogue;
    std::string reason;
    if (!parseCatalogue(descriptionJson, &catalogue, &reason)) {
        *error = "description: " + reason;
        return false;
    }
    for (CatalogueAlbum& album : catalogue.albums) {
        for (CatalogueTrack& track : album.tracks) {
            if (track.file.empty()) continue;
            // A path starting with '/' is used as it is; any other is taken relative to
            // audioFolder.
            const std::string path =
                track.file[0] == '/' ? track.file : audioFolder + "/" + track.file;
            if (!fingerprintFile(path, &track.fingerprint, &reason)) {
                const std::string where = "album \"" + album.title + "\", track " +
                                          std::to_string(track.number) + ": " + reason;
                if (skipped == nullptr) {
                    *error = where;
                    return false;
                }
                // This drops any fingerprint the track already carried, so the written catalogue
                // holds none for it.
                track.fingerprint.clear();
                skipped->push_back(where);
            }
        }
    }
    *catalogueJson = writeCatalogue(catalogue);
    return true;
}

}  // namespace gnsdk
