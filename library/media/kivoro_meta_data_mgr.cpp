/*
 * Routes each metadata read or write to one of two borrowed readers by the path's extension, and
 * refuses every other path with a logged false. routeFor tries the ID3 list before the QuickTime
 * list and compares the path's tail without regard to case. The QuickTime reader is loaded
 * atomically at each call, so a reader installed after construction is used from the next call on.
 * Neither refusal calls the callback or touches the aborted flag.
 */
#include "library/media/kivoro_meta_data_mgr.h"

#include "utl/log/syslog.h"

namespace {

// The answers, each logged once, for a file that no reader takes.
bool refuseUnknownExtension(const char* name, const juce::String& path) {
    // Logs only the text from the last dot, which is empty when that dot sits before the last
    // separator, so "C:\a.b\song" logs an empty extension.
    utl::syslog(utl::kLogNotice, "%s: unknown file extension: \"%s\"", name,
                KivoroMetaDataMgr::extensionOf(path).toRawUTF8());
    return false;
}

bool refuseWithoutQuickTime(const char* name, const juce::String& path) {
    utl::syslog(utl::kLogErr, "%s: no QuickTime metadata reader for \"%s\"", name,
                path.toRawUTF8());
    return false;
}

}  // namespace

KivoroMetaDataMgr::KivoroMetaDataMgr(KivoroMetaData& id3Reader, KivoroMetaData* quickTimeReader)
    : id3Reader_(id3Reader), quickTimeReader_(quickTimeReader) {
    id3Extensions_.add("mp3");
    quickTimeExtensions_.add("aac");
    quickTimeExtensions_.add("mp4");
    quickTimeExtensions_.add("m4a");
}

bool KivoroMetaDataMgr::hasExtension(const juce::String& path, const juce::String& extension) {
    // Index where the dot must sit: for "x.MP3" and "mp3" it is 5-3-1 = 1, which holds '.', so the
    // path matches. A path no longer than the extension gives a negative index and fails before
    // any character is read.
    const int dot = path.length() - extension.length() - 1;
    return dot >= 0 && path[dot] == '.' && path.endsWithIgnoreCase(extension);
}

juce::String KivoroMetaDataMgr::extensionOf(const juce::String& path) {
    const int dot = path.lastIndexOfChar('.');
    const int separator = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    // A dot before the last separator belongs to a folder name, so "dir.v2/track" gives empty;
    // otherwise the dot is kept, as in ".flac".
    return dot > separator ? path.substring(dot) : juce::String();
}

KivoroMetaDataMgr::Route KivoroMetaDataMgr::routeFor(const juce::String& path) const {
    // The ID3 list is tried first, so an extension listed in both would go to the ID3 reader.
    for (const auto& extension : id3Extensions_) {
        if (hasExtension(path, extension)) return Route::id3;
    }
    for (const auto& extension : quickTimeExtensions_) {
        if (hasExtension(path, extension)) return Route::quickTime;
    }
    return Route::none;
}

bool KivoroMetaDataMgr::ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback,
                                     void* context, bool* aborted) {
    static const char* const kName = "KivoroMetaDataMgr::ReadMetaData";
    switch (routeFor(path)) {
        case Route::id3:
            return id3Reader_.ReadMetaData(path, callback, context, aborted);
        case Route::quickTime:
            // The pointer is loaded once, so the null test and the call use the same reader even
            // if another thread installs one meanwhile.
            if (KivoroMetaData* reader = quickTimeReader_.load()) {
                return reader->ReadMetaData(path, callback, context, aborted);
            }
            return refuseWithoutQuickTime(kName, path);
        case Route::none:
            break;
    }
    return refuseUnknownExtension(kName, path);
}

bool KivoroMetaDataMgr::WriteMetaData(const juce::String& path,
                                      const juce::StringPairArray& values) {
    static const char* const kName = "KivoroMetaDataMgr::WriteMetaData";
    switch (routeFor(path)) {
        case Route::id3:
            return id3Reader_.WriteMetaData(path, values);
        case Route::quickTime:
            if (KivoroMetaData* reader = quickTimeReader_.load()) {
                return reader->WriteMetaData(path, values);
            }
            return refuseWithoutQuickTime(kName, path);
        case Route::none:
            break;
    }
    return refuseUnknownExtension(kName, path);
}
