#pragma once
// ITunesXmlUploader: the collection-upload thread. Started at most once per
// run after the first library import, it waits 5 s, reads the player's
// library file, compresses and encodes it and uploads it unless the program
// is shutting down.
//
// Threads: its own ("ITunesXmlUploader"); owned by the application's thread
// list, whose deletion signals it and waits 30 s and then on with a log
// line, never killing it. It holds a shared
// reference to the service client only while it uploads.
#include <juce_core/juce_core.h>

#include "app/shell/collaborators.h"
#include "utl/juce/thread_stop.h"

class CKivoroApp;

class ITunesXmlUploader final : public juce::Thread, public kvapp::AppThread {
public:
    explicit ITunesXmlUploader(CKivoroApp& app);
    ~ITunesXmlUploader() override;
    void signalStop() override { utl::askThreadToStop(*this); }
    void run() override;

private:
    CKivoroApp& app_;
    int delayMs_;
};
