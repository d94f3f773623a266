/*
 * Turns a StoreOpenReport into log lines, one for each finding it holds, in a fixed order: a
 * foreign log, lost log changes, a log found set aside, a log left without its store, store
 * damage, carried media writes, lines from earlier logs, then the library file's damage or its
 * take-in, and what was taken from a library file. Text fields that hold several newline-ended
 * lines are split by addNoteLines, so each of their lines becomes its own entry.
 */
#include "platform/player/store/store_opening_notes.h"

namespace kv::player {

void addNoteLines(const std::string& text, std::vector<std::string>* lines) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Empty segments are skipped, so "a\n\nb\n" adds just "a" and "b".
        if (end > at) lines->push_back(text.substr(at, end - at));
        // When the text ends in a newline, end is size-1 and at becomes size, which ends the loop
        // without an empty last line.
        at = end + 1;
    }
}

std::vector<std::string> storeOpeningNotes(const StoreOpenReport& report,
                                           const std::string& folder) {
    std::vector<std::string> lines;
    if (!report.logNotItsOwn.empty())
        lines.push_back("the write-ahead log of the library store in " + folder +
                        " is not the store's own (" + report.logNotItsOwn + "); it is kept as " +
                        report.logKeptAs + " and was not taken in");
    if (!report.logDamage.empty())
        lines.push_back("the library store in " + folder + " lost changes: " + report.logDamage +
                        (report.logKeptAs.empty() || !report.logNotItsOwn.empty()
                             ? std::string()
                             : "; the log is kept as " + report.logKeptAs));
    if (!report.logFoundAside.empty())
        lines.push_back("the write-ahead log of the library store in " + folder + " is kept as " +
                        report.logFoundAside +
                        ": an opening set it aside and ended before it could say so");
    if (!report.orphanedLogKeptAs.empty())
        lines.push_back("the library store in " + folder +
                        " was gone while its write-ahead log stayed: the log is kept as " +
                        report.orphanedLogKeptAs +
                        ", and what it held after the library file was last written is not in "
                        "the library");
    if (!report.damage.empty())
        lines.push_back("the library store in " + folder + " is damaged (" + report.damage +
                        "); it is kept as " + report.keptAs +
                        ", and the library is built again from its library file and the media "
                        "files");
    // A count of 1 reads "1 note", any other count "notes".
    if (report.carriedMediaWrites > 0)
        lines.push_back("took " + std::to_string(report.carriedMediaWrites) +
                        (report.carriedMediaWrites == 1 ? " note" : " notes") +
                        " of media file writes from the damaged store: their files are mended "
                        "as after a kill");
    addNoteLines(report.earlierLogs, &lines);
    // The take-in line is chosen only when the library file is readable and the store has no
    // damage, since the damage line already says the store is built again.
    if (!report.libraryFileDamage.empty())
        lines.push_back("the library file cannot be read either (" + report.libraryFileDamage +
                        "); it is kept as " + report.libraryFileKeptAs +
                        ", and the library starts empty");
    else if (report.created && report.fromLibraryFile && report.damage.empty())
        lines.push_back("took the library file of " + folder + " into the library store");
    // What the store took from a library file it did not write, or that
    // the file is kept aside and where.
    addNoteLines(report.tookFromLibraryFile, &lines);
    return lines;
}

}  // namespace kv::player
