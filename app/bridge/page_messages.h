#pragma once
// The words of the page bridge: page events with what the 50 ms tick does
// with each, the page map of "onNavigate", and the messages the program
// sends to the page.
namespace PageMessages {

// How the tick treats a page event at the head of the receive queue.
enum class QueueMode {
    // Leave it at the head and raise the code; the handler of the code takes
    // it off with popMessage.
    peek,
    // Take it off, then act.
    pop,
};

// Page events, in the order the tick compares them.
constexpr const char* kOnApply = "onApply";
constexpr const char* kOnOpenURL = "onOpenURL";
constexpr const char* kOnStartClean = "onStartClean";
constexpr const char* kOnStopClean = "onStopClean";
constexpr const char* kOnUndo = "onUndo";
constexpr const char* kOnStartAnalyzing = "onStartAnalyzing";
constexpr const char* kOnClear = "onClear";
constexpr const char* kOnDeny = "onDeny";
constexpr const char* kOnNavigate = "onNavigate";
constexpr const char* kOnMinimize = "onMinimize";
constexpr const char* kOnRestore = "onRestore";
constexpr const char* kOnClose = "onClose";
constexpr const char* kOnApplicationLoad = "onApplicationLoad";
constexpr const char* kOnApplyCoverArt = "onApplyCoverArt";
constexpr const char* kOnSetPreferences = "onSetPreferences";
constexpr const char* kMagicSpell = "magicSpell";
constexpr const char* kMethodCall = "methodCall";

// Messages that a channel handles itself.
constexpr const char* kInitialize = "initialize";
constexpr const char* kGetVersion = "getVersion";

struct PageEvent {
    const char* name;
    QueueMode mode;
    // The code the tick raises; 0 where the payload decides (onNavigate,
    // onApplicationLoad) or a method call runs.
    int code;
};

constexpr PageEvent kPageEvents[] = {
    {kOnApply, QueueMode::peek, 262},
    {kOnOpenURL, QueueMode::peek, 272},
    {kOnStartClean, QueueMode::peek, 257},
    {kOnStopClean, QueueMode::peek, 258},
    {kOnUndo, QueueMode::peek, 264},
    {kOnStartAnalyzing, QueueMode::peek, 353},
    {kOnClear, QueueMode::peek, 261},
    {kOnDeny, QueueMode::peek, 263},
    {kOnNavigate, QueueMode::pop, 0},
    {kOnMinimize, QueueMode::pop, 336},
    {kOnRestore, QueueMode::pop, 338},
    {kOnClose, QueueMode::pop, 337},
    {kOnApplicationLoad, QueueMode::pop, 0},
    {kOnApplyCoverArt, QueueMode::peek, 401},
    {kOnSetPreferences, QueueMode::peek, 513},
    {kMagicSpell, QueueMode::pop, 613},
    {kMethodCall, QueueMode::pop, 0},
};

struct NamedCode {
    const char* name;
    int code;
};

// "onNavigate": the page shown. "PipeHomeTab" gets no code.
constexpr NamedCode kPageMap[] = {
    {"home", 304},    {"analyzer", 305}, {"cleanUp", 306},  {"cleanup", 306},
    {"undo", 312},    {"explore", 307},  {"concerts", 308}, {"coverArt", 310},
};

// "onApplicationLoad": the tab that finished loading. Other tabs raise
// nothing.
constexpr NamedCode kApplicationTabs[] = {
    {"PipeAlbumArtTab", 400},
    {"PipeCleanupTab", 547},
    {"PipePreferencesTab", 548},
    {"PipeKivoro", 549},
};

// Messages the program sends to the page.
constexpr const char* kVersion = "version";
constexpr const char* kOnTooltipShow = "onTooltipShow";
constexpr const char* kOnTooltipHide = "onTooltipHide";
constexpr const char* kStopClean = "stopClean";
constexpr const char* kMethodResponse = "methodResponse";
constexpr const char* kMagicResult = "magicResult";
constexpr const char* kMenuClick = "menuClick";
constexpr const char* kMiniPlayerMode = "miniPlayerMode";
constexpr const char* kUpdateAvailable = "updateAvailable";
constexpr const char* kPreferences = "preferences";
constexpr const char* kAudioPlayed = "audioPlayed";
constexpr const char* kAudioPaused = "audioPaused";
constexpr const char* kFilesDropped = "filesDropped";
constexpr const char* kDragDropInProcess = "DragDropInProcess";
constexpr const char* kAdd = "add";
constexpr const char* kRemove = "remove";
constexpr const char* kAnalyzing = "analyzing";
constexpr const char* kTracksSaved = "tracksSaved";
constexpr const char* kTracksNotInItunes = "tracksNotInItunes";
constexpr const char* kResyncingDatabase = "resyncingDatabase";
constexpr const char* kResyncingDatabaseDone = "resyncingDatabaseDone";
constexpr const char* kMissingUndoData = "missingUndoData";
constexpr const char* kNoServerConnection = "noServerConnection";
constexpr const char* kNoGracenoteKey = "noGracenoteKey";
constexpr const char* kServiceNotAvailable = "serviceNotAvailable";
constexpr const char* kCannotAccessItunes = "cannotAccessItunes";
// The track database could not be read or opened (a damaged file): with the
// files concerned (a drop), as a track's error (an undo), or alone (a restore).
constexpr const char* kCannotAccessDatabase = "cannotAccessDatabase";
constexpr const char* kTracksArtSaved = "tracksArtSaved";
// A write into the user's files that the player refused because the music
// disk is full, or because a media file or its folder cannot be written
// (once per apply, undo or cover repair, besides each track's error).
constexpr const char* kMusicDiskFull = "musicDiskFull";
constexpr const char* kMusicFileNotWritable = "musicFileNotWritable";
// The same for a write the player refused because its own library folder is
// full or cannot be written, where it records every change: the music's disk
// and folder are not at fault.
constexpr const char* kPlayerLibraryFull = "playerLibraryFull";
constexpr const char* kPlayerLibraryNotWritable = "playerLibraryNotWritable";
// The player's opening found its library's store damaged, cut or not as it
// was left, and did something about it (kept aside and built again, took
// in, read again): {"notes": [one line each]}, once the main page has
// loaded, once a run. The program's log holds the same lines.
constexpr const char* kPlayerLibraryRecovered = "playerLibraryRecovered";

// The main page's name, under which its script links its channel.
constexpr const char* kMainPageName = "PipeKivoro";

}  // namespace PageMessages
