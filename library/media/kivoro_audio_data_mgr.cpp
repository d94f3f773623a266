/*
 * Forwards audio reads to a borrowed reader that may arrive after construction, logging each read
 * that finds none.
 */
#include "library/media/kivoro_audio_data_mgr.h"

#include "utl/log/syslog.h"

KivoroAudioDataMgr::KivoroAudioDataMgr(KivoroAudioData* quickTimeReader)
    : quickTimeReader_(quickTimeReader) {}

bool KivoroAudioDataMgr::ReadAudioData(const juce::String& path, Callback_ReadAudioData& callback,
                                       void* context, bool* aborted) {
    // Loaded once, so the null check and the call use the same pointer even if setQuickTimeReader
    // runs meanwhile.
    KivoroAudioData* reader = quickTimeReader_.load();
    if (reader == nullptr) {
        utl::syslog(utl::kLogErr, "%s: no QuickTime audio reader for \"%s\"",
                    "KivoroAudioDataMgr::ReadAudioData", path.toRawUTF8());
        return false;
    }
    return reader->ReadAudioData(path, callback, context, aborted);
}
