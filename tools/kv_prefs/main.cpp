// kv_prefs: reads and writes named entries of preferences files.
#include "platform/win/version_resource.h"
#include "tools/kv_prefs/prefs_main.h"

// The version that the version line reports.
KV_VERSION_RESOURCE(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_PATCH, 0);

int main(int argc, char* argv[]) {
    return kvprefs::kv_prefs_main(argc, argv);
}
