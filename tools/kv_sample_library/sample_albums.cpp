/*
 * Holds the sample library as one list, built on the first call of albums() and returned by
 * reference to that same vector on every call. Each album gives its correct title, artist, year,
 * genre, disc position and cover colour. Each track gives its correct title and an artist only
 * where it differs from the album's. It also carries the tags its files arrive with, the seed of
 * its music and the encodings its files are made in. Every track has its own seed.
 */
#include "tools/kv_sample_library/sample_albums.h"

namespace sample {

// The static is built on the first call and lives until the program ends, so the returned
// reference may be kept.
const std::vector<Album>& albums() {
    // Faults as other programs leave them: blank tags, misspellings, "and"
    // for "&", wrong and missing track numbers, "ft" for "feat.", disc
    // numbers inside the album title, and a track ripped twice.
    static const std::vector<Album> kAlbums = {
        {"Harbour Songs",
         "Mara Quell & The Foghorns",
         "2004",
         "Folk",
         1,
         1,
         "0x2f5d7c",
         {
             {"Low Tide",
              "",
              {"low tide", "Mara Quell and the Foghorns", "Harbor Songs", "", 0, 0},
              101,
              {{"mp3", 128}, {"mp3", 192}}},
             {"Fog Horn", "", {"Fog Horn", "", "Harbour Songs", "", 5, 2004}, 102, {{"mp3", 160}}},
             {"Lighthouse Keeper", "", {"", "", "", "", 0, 0}, 103, {{"mp3", 128}}},
         }},
        {"Night Drives, Vol. 2",
         "The Velvet Orbit",
         "2019",
         "Electronic",
         1,
         2,
         "0x6b2d6f",
         {
             {"Neon Boulevard",
              "",
              {"Neon Blvd", "Velvet Orbit", "Night Drives Vol. 2 [Disc 1]", "", 1, 2019},
              201,
              {{"m4a", 128}}},
             {"Tunnel Vision",
              "The Velvet Orbit feat. Juno Ray",
              {"Tunnel Vision", "Velvet Orbit ft Juno Ray", "Night Drives Vol. 2 [Disc 1]", "", 7,
               0},
              202,
              {{"m4a", 96}, {"m4a", 160}}},
             {"Afterglow",
              "",
              {"AFTERGLOW", "", "Night Drives - Vol 2 (Disc 1)", "", 0, 0},
              203,
              {{"m4a", 128}}},
         }},
        {"Winter Pieces",
         "Ostrava String Collective",
         "2011",
         "Classical",
         1,
         1,
         "0xc9d6df",
         {
             {"First Snow",
              "",
              {"", "Ostrava Sting Collective", "Winter Peices", "", 2, 0},
              301,
              {{"m4a", 128}}},
             {"Thaw",
              "",
              {"Track 2", "Ostrava String Collective", "", "", 1, 2011},
              302,
              {{"mp3", 192}}},
         }},
    };
    return kAlbums;
}

}  // namespace sample
