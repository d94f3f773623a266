// kv_player_write_burst FOLDER ROUND REPORT
//
// A process that writes into the player as the program does, for tests that
// kill it: it opens the stand-in player over FOLDER (installed as this
// process's player), connects with CClientPlayerITunesWin and writes round
// ROUND's values (writeBurstValues) into every track of the library, by
// position through a library iterator. After each track it appends "done N"
// (or "failed N") to REPORT, with one write(2) so a kill never cuts a line;
// at the end "end". Then it closes the player, which writes its library file,
// and exits with 0 (2 on bad arguments, 1 when the player cannot be opened).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "platform/player/stand_in_player.h"
#include "tests/library/player/write_burst_values.h"

namespace {

void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kv_player_write_burst FOLDER ROUND REPORT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int round = std::atoi(argv[2]);
    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    std::string error;
    std::shared_ptr<kv::player::StandInPlayer> library = kv::player::StandInPlayer::open(folder, &error);
    if (!library) {
        std::fprintf(stderr, "kv_player_write_burst: %s\n", error.c_str());
        return 1;
    }
    kv::player::installComServer(library);
    {
        CKivoroClientPlayerPtr player(new CClientPlayerITunesWin());
        CKivoroPlayerIteratorPtr tracks(player->CreateLibraryIterator());
        const int count = tracks ? tracks->GetCount() : 0;
        for (int position = 1; position <= count; ++position) {
            const bool written =
                tracks->SetMediaInfo(position, kvtest::writeBurstValues(round, position), "", false);
            report(fd, (written ? "done " : "failed ") + std::to_string(position));
        }
    }
    report(fd, "end");
    kv::player::installComServer(nullptr);
    library.reset();
    ::close(fd);
    return 0;
}
