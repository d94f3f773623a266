// A second process for the named-mutex tests.
//   hold <name> <ready-file>   take the mutex, create the ready file, wait to be killed
//   exists <name>              exit 0 when the mutex exists, else 1
//   create <name>              exit 0 for a new mutex, 3 when it already existed
//   take <name> <timeout-ms>   exit 0 obtained, 1 abandoned, 2 timed out, 4 failed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/last_error.h"
#include "platform/win/named_mutex.h"

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const char* mode = argv[1];
    const char* name = argv[2];
    if (std::strcmp(mode, "exists") == 0) return win::named_mutex_exists(name) ? 0 : 1;
    if (std::strcmp(mode, "create") == 0) {
        win::HANDLE mutex = win::CreateMutexA(false, name);
        if (mutex == nullptr) return 4;
        return win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 3 : 0;
    }
    if (std::strcmp(mode, "take") == 0 && argc == 4) {
        win::HANDLE mutex = win::CreateMutexA(false, name);
        if (mutex == nullptr) return 4;
        switch (win::WaitForSingleObject(mutex, static_cast<win::DWORD>(std::atoi(argv[3])))) {
            case win::WAIT_OBJECT_0:
                return 0;
            case win::WAIT_ABANDONED:
                return 1;
            case win::WAIT_TIMEOUT:
                return 2;
            default:
                return 4;
        }
    }
    if (std::strcmp(mode, "hold") == 0 && argc == 4) {
        win::HANDLE mutex = win::CreateMutexA(false, name);
        if (mutex == nullptr ||
            win::WaitForSingleObject(mutex, win::INFINITE) != win::WAIT_OBJECT_0)
            return 4;
        FILE* ready = std::fopen(argv[3], "w");
        if (ready == nullptr) return 4;
        std::fclose(ready);
        for (;;) pause();
    }
    return 64;
}
