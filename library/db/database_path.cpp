/*
 * Builds the database file's path under the user's application data folder, or empty when that
 * folder is unknown.
 */
#include "library/db/database_path.h"

#include "platform/win/known_folders.h"

juce::String defaultDatabasePath() {
    const std::string folder = win::known_folder(win::KnownFolder::UserAppData);
    if (folder.empty()) return {};
    return juce::String::fromUTF8(folder.c_str()) + "/KivoroWorks/CleanupDB";
}
