// kv_gnsdk_catalogue: builds the identification SDK stand-in's catalogue.
//   kv_gnsdk_catalogue --albums albums.json --audio <folder> --out catalogue.json
// A file that cannot be decoded is skipped with a line naming it on standard
// error; its track is then found only by its tags.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gnsdk/catalogue/catalogue_builder.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kv_gnsdk_catalogue --albums <description.json> --audio <folder> "
                 "--out <catalogue.json>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string albums;
    std::string audio;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--albums") == 0 && hasValue) {
            albums = argv[++i];
        } else if (std::strcmp(argv[i], "--audio") == 0 && hasValue) {
            audio = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && hasValue) {
            out = argv[++i];
        } else {
            return usage();
        }
    }
    if (albums.empty() || audio.empty() || out.empty()) return usage();
    std::ifstream in(albums, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kv_gnsdk_catalogue: cannot read %s\n", albums.c_str());
        return 1;
    }
    std::stringstream description;
    description << in.rdbuf();
    std::string catalogue;
    std::string error;
    std::vector<std::string> skipped;
    const bool built = gnsdk::buildCatalogue(description.str(), audio, &catalogue, &error, &skipped);
    for (const std::string& line : skipped)
        std::fprintf(stderr, "kv_gnsdk_catalogue: skipped %s\n", line.c_str());
    if (!built) {
        std::fprintf(stderr, "kv_gnsdk_catalogue: %s\n", error.c_str());
        return 1;
    }
    // Written whole to a temporary name first, so a failed write leaves no
    // half catalogue behind.
    const std::string temporary = out + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << catalogue;
        file.close();
        if (!file) {
            std::fprintf(stderr, "kv_gnsdk_catalogue: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "kv_gnsdk_catalogue: cannot write %s\n", out.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
