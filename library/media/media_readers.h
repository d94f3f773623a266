#pragma once
// The one pair of reader managers that serves the whole program, and the
// readers behind them. Built on first use and kept until exit; nobody else
// creates or deletes a manager.
//
// The QuickTime readers (AAC/MP4 metadata, and audio of every file) are
// installed once at start-up by their owner with installQuickTimeReaders();
// until then the managers answer for them as a reader that could not start
// its job: false.
#include "library/media/kivoro_audio_data_mgr.h"
#include "library/media/kivoro_gracenote_id3.h"
#include "library/media/kivoro_meta_data_mgr.h"

namespace kv::media {

KivoroAudioDataMgr& audioDataManager();
KivoroMetaDataMgr& metaDataManager();
CKivoroGracenoteID3& gracenoteId3Reader();

// Borrowed; both must live until exit. Either may be null.
void installQuickTimeReaders(KivoroAudioData* audioReader, KivoroMetaData* metaDataReader);

}  // namespace kv::media
