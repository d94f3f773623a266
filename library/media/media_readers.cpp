/*
 * Holds the program's single ID3 reader and the two reader managers as function-local statics
 * built on first call. The metadata manager borrows the ID3 reader, and installQuickTimeReaders
 * hands each manager its QuickTime reader.
 */
#include "library/media/media_readers.h"

namespace kv::media {

CKivoroGracenoteID3& gracenoteId3Reader() {
    static CKivoroGracenoteID3 reader;
    return reader;
}

KivoroAudioDataMgr& audioDataManager() {
    static KivoroAudioDataMgr manager;
    return manager;
}

KivoroMetaDataMgr& metaDataManager() {
    static KivoroMetaDataMgr manager(gracenoteId3Reader());
    return manager;
}

void installQuickTimeReaders(KivoroAudioData* audioReader, KivoroMetaData* metaDataReader) {
    audioDataManager().setQuickTimeReader(audioReader);
    metaDataManager().setQuickTimeReader(metaDataReader);
}

}  // namespace kv::media
