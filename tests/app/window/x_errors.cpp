// Kept apart: Xlib's macros clash with GoogleTest's names.
#include <X11/Xlib.h>

namespace kvtest {

void tolerateXErrors() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace kvtest
