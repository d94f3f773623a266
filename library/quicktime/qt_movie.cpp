/*
 * Turns a file path into a QuickTime data reference and opens a movie from it, logging each
 * failure. OpenedMovie's constructor leaves the movie null when either step fails, so callers must
 * check get() for null before use. The destructor disposes of whichever of the two handles was
 * obtained.
 */
#include "library/quicktime/qt_movie.h"

#include "utl/log/syslog.h"

bool fileToDataRef(const juce::String& file, qt::Handle* dataRef, qt::OSType* dataRefType) {
    // The whole path goes to QuickTime: a path cut to a fixed length would
    // name another file.
    const juce::CharPointer_UTF16 utf16 = file.toUTF16();
    // Reads the UTF-16 code units up to the first zero unit, so the whole path reaches QuickTime.
    const std::u16string path(reinterpret_cast<const char16_t*>(utf16.getAddress()));
    const qt::OSErr err = qt::quickTime().QTNewDataReferenceFromFullPathCFString(
        path, qt::kQTWindowsPathStyle, 0, dataRef, dataRefType);
    if (err != qt::noErr) {
        utl::syslog(utl::kLogErr, "%s: QTNewDataReferenceFromFullPathCFString(%s) failed (%d)",
                    "fileToDataRef", file.toRawUTF8(), int(err));
        return false;
    }
    return true;
}

OpenedMovie::OpenedMovie(const juce::String& file, const char* jobName) {
    qt::OSType dataRefType = 0;
    if (!fileToDataRef(file, &dataRef_, &dataRefType)) {
        // Cleared so the destructor does not dispose of a handle that the failed call may have
        // left behind.
        dataRef_ = nullptr;
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: using data reference %p", jobName,
                static_cast<void*>(dataRef_));
    const qt::OSErr err =
        qt::quickTime().NewMovieFromDataRef(&movie_, 0, nullptr, dataRef_, dataRefType);
    if (err != qt::noErr) {
        utl::syslog(utl::kLogErr, "%s: NewMovieFromDataRef(%s) failed (%d)", jobName,
                    file.toRawUTF8(), int(err));
        // Nulled so get() reports the failure and the destructor skips DisposeMovie.
        movie_ = nullptr;
    } else if (movie_ == nullptr) {
        utl::syslog(utl::kLogErr, "%s: can't process NULL movie", jobName);
    }
}

OpenedMovie::~OpenedMovie() {
    // The movie is disposed of before the data reference it was opened from.
    if (movie_ != nullptr) qt::quickTime().DisposeMovie(movie_);
    if (dataRef_ != nullptr) qt::quickTime().DisposeHandle(dataRef_);
}
