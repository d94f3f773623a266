#include "app/main/library_wiring.h"

#include "app/shell/kivoro_app.h"
#include "library/importer/itunes_importer.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "utl/juce/thread_stop.h"

namespace kvapp {

namespace {

// The importer in the application's thread list.
class ThreadedImporter final : public LibraryImporter {
public:
    explicit ThreadedImporter(CKivoroApp& app) : importer_(kPriority, app) {}
    void startImport() override { importer_.startImport(); }
    void signalStop() override { utl::askThreadToStop(importer_); }

private:
    static constexpr int kPriority = 3;
    CKivoroItunesImporter importer_;  // its destructor stops and waits
};

}  // namespace

std::unique_ptr<LibraryImporter> makeProgramImporter(CKivoroApp& app) {
    return std::make_unique<ThreadedImporter>(app);
}

std::string findPlayerLibraryFile() {
    CKivoroApp* app = CKivoroApp::getInstance();
    if (!app) return std::string();
    // Once the program closes, nobody waits for a player to come back.
    return CKivoroItunesImporter::findITunesXMLFile(*app, {}, [app] { return app->isShuttingDown(); })
        .getFullPathName()
        .toStdString();
}

void installLibraryServices() {
    ItunesTracks::Environment environment;
    // The application's own search for the library file (its seam), so that
    // the index, the importer and the analyzer always read the same file.
    environment.findLibraryFile = [] {
        CKivoroApp* app = CKivoroApp::getInstance();
        const auto* find = app ? &app->collaborators().findLibraryFile : nullptr;
        return find && *find ? juce::String::fromUTF8((*find)().c_str()) : juce::String();
    };
    environment.clockMs = [] {
        CKivoroApp* app = CKivoroApp::getInstance();
        return app ? app->nowMs() : juce::Time::currentTimeMillis();
    };
    environment.connectedPlayer = []() -> CKivoroClientPlayer* {
        CKivoroApp* app = CKivoroApp::getInstance();
        return app ? app->GetConnectedPlayer() : nullptr;
    };
    ItunesTracks::configure(std::move(environment));
    kv::quicktime::installReaders();
}

}  // namespace kvapp
