// A program that carries a version resource, for the version-resource tests.
#include "platform/win/version_resource.h"

KV_VERSION_RESOURCE(2, 5, 17, 300);

int main() {
    return 0;
}
