/*
 * A low-priority worker thread, started by its constructor, waits a configured delay and finds the
 * player's library file through a collaborator. It loads the file whole, compresses and encodes
 * it, and hands the text to the service client unless shutdown has begun. Failures and the
 * finished upload signal the thread's own exit, and the destructor stops it within the configured
 * wait.
 */
#include "app/shell/itunes_xml_uploader.h"

#include "app/shell/kivoro_app.h"
#include "app/utils/kivoro_utils.h"
#include "utl/juce/thread_stop.h"
#include "utl/log/syslog.h"

ITunesXmlUploader::ITunesXmlUploader(CKivoroApp& app)
    : juce::Thread("ITunesXmlUploader"),
      app_(app),
      delayMs_(app.collaborators().timing.uploaderDelayMs) {
    startThread(juce::Thread::Priority::low);
}

ITunesXmlUploader::~ITunesXmlUploader() {
    utl::stopThreadSafely(*this, app_.collaborators().timing.threadStopWaitMs,
                          "ITunesXmlUploader::~ITunesXmlUploader");
}

void ITunesXmlUploader::run() {
    static const char* kFn = "ITunesXmlUploader::run";
    // The wait can end early when the thread is notified, so the exit check follows it.
    wait(delayMs_);
    if (threadShouldExit()) return;
    const auto& find = app_.collaborators().findLibraryFile;
    const juce::File file(find ? juce::String(find()) : juce::String());
    if (!find || !file.existsAsFile()) {
        utl::syslog(utl::kLogErr, "%s: unable to find 'iTunes Music Library.xml' file", kFn);
        signalThreadShouldExit();
        return;
    }
    juce::MemoryBlock contents;
    if (!file.loadFileAsData(contents)) {
        utl::syslog(utl::kLogErr, "%s: unable to read %s", kFn,
                    file.getFullPathName().toRawUTF8());
        signalThreadShouldExit();
        return;
    }
    const juce::MemoryBlock encoded = KivoroUtils::zlibBase64(contents.getData(), contents.getSize());
    // Checked again after the slow load and encoding, so a shutdown begun meanwhile skips the
    // upload; a missing client skips it too.
    if (!app_.isShuttingDown() && !threadShouldExit()) {
        if (auto client = app_.getServiceClient())
            client->uploadCollection(static_cast<const char*>(encoded.getData()));
    }
    signalThreadShouldExit();
}
