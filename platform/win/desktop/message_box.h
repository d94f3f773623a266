#pragma once
// The seam for modal message boxes. The program shows a box through
// showMessageBox; whoever runs the program decides how it appears:
// - the GUI installs a handler that shows a real modal box;
// - with KV_MESSAGE_BOX_FILE set (tests, unattended runs) the box is
//   appended to that file as one line "title<TAB>text" and counts as closed
//   with its first button at once;
// - with neither, the box is written to standard error.
//
// Threads: the handler is installed at start-up on the main thread; boxes are
// shown on the main thread.
#include <functional>
#include <string>

namespace desktop {

// Returns the index of the button the user chose (0: the first).
using MessageBoxHandler = std::function<int(const std::string& title, const std::string& text)>;

// Replaces the handler; an empty handler restores the default.
void setMessageBoxHandler(MessageBoxHandler handler);
int showMessageBox(const std::string& title, const std::string& text);

}  // namespace desktop
