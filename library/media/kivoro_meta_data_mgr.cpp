#include "library/media/kivoro_meta_data_mgr.h"

#include "utl/log/syslog.h"

KivoroMetaDataMgr::KivoroMetaDataMgr(KivoroMetaData& id3Reader, KivoroMetaData* quickTimeReader)
    : id3Reader_(id3Reader), quickTimeReader_(quickTimeReader) {
    id3Extensions_.add("mp3");
    quickTimeExtensions_.add("aac");
    quickTimeExtensions_.add("mp4");
    quickTimeExtensions_.add("m4a");
}

bool KivoroMetaDataMgr::hasExtension(const juce::String& path, const juce::String& extension) {
    const int dot = path.length() - extension.length() - 1;
    return dot >= 0 && path[dot] == '.' && path.endsWithIgnoreCase(extension);
}

juce::String KivoroMetaDataMgr::extensionOf(const juce::String& path) {
    const int dot = path.lastIndexOfChar('.');
    const int separator = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    return dot > separator ? path.substring(dot) : juce::String();
}

KivoroMetaDataMgr::Route KivoroMetaDataMgr::routeFor(const juce::String& path) const {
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
            if (KivoroMetaData* reader = quickTimeReader_.load()) {
                return reader->ReadMetaData(path, callback, context, aborted);
            }
            utl::syslog(utl::kLogErr, "%s: no QuickTime metadata reader for \"%s\"", kName,
                        path.toRawUTF8());
            return false;
        case Route::none:
            break;
    }
    utl::syslog(utl::kLogNotice, "%s: unknown file extension: \"%s\"", kName,
                extensionOf(path).toRawUTF8());
    return false;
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
            utl::syslog(utl::kLogErr, "%s: no QuickTime metadata reader for \"%s\"", kName,
                        path.toRawUTF8());
            return false;
        case Route::none:
            break;
    }
    utl::syslog(utl::kLogNotice, "%s: unknown file extension: \"%s\"", kName,
                extensionOf(path).toRawUTF8());
    return false;
}
