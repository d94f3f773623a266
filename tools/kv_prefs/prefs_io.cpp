#include "tools/kv_prefs/prefs_io.h"

#include <new>

#include "tools/kv_prefs/text_arg.h"
#include "utl/juce/properties_file.h"
#include "utl/log/syslog.h"

namespace kvprefs {

namespace {

// The option value of the stored format: XML.
constexpr auto kStorage = juce::PropertiesFile::storeAsXML;
// Never save by itself: the file is written only by an explicit save.
constexpr int kNeverSaveByItself = -1;

// fileName made absolute against the current directory.
bool absolute_file(const char* where, const char* fileName, juce::File* file) {
    juce::String text;
    if (!utf8_arg_to_string(fileName, &text)) {
        utl::syslog(utl::kLogErr, "%s: file name \"%s\" is not valid UTF-8", where,
                    fileName ? fileName : "");
        return false;
    }
    *file = juce::File::getCurrentWorkingDirectory().getChildFile(text);
    return true;
}

// Writes one value line and pushes it out, so that a failing device is
// noticed here and not lost when the stream is closed.
bool write_value(std::FILE* out, bool bareValue, const char* name, const char* value) {
    const int written = bareValue ? std::fprintf(out, "%s\n", value)
                                  : std::fprintf(out, "%s: \"%s\"\n", name, value);
    return written >= 0 && std::fflush(out) == 0;
}

}  // namespace

std::unique_ptr<juce::PropertiesFile> construct_props_file(const juce::File& file) {
    static const char* const kWhere = "construct_props_file";
    const juce::String fullPath = file.getFullPathName();
    const char* path = fullPath.toRawUTF8();
    try {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = kNeverSaveByItself;
        options.storageFormat = kStorage;
        options.ignoreCaseOfKeyNames = false;
        // A file that exists but is not a preferences file (not XML with the
        // right root, unreadable, or hostile to JUCE's reader) is refused:
        // reading it would report every entry as absent and saving it would
        // throw its contents away.
        std::string why;
        std::unique_ptr<juce::PropertiesFile> props = utl::openPropertiesFile(file, options, &why);
        if (props == nullptr)
            utl::syslog(utl::kLogErr, "%s: refused %s: %s", kWhere, path, why.c_str());
        return props;
    } catch (const std::bad_alloc&) {
        utl::syslog(utl::kLogErr, "%s: error allocating memory for PropertiesFile(%s) object",
                    kWhere, path);
    } catch (...) {
        utl::syslog(utl::kLogErr, "%s: unknown error constructing PropertiesFile(%s) object",
                    kWhere, path);
    }
    return nullptr;
}

bool do_read(const char* fileName, const juce::StringArray& names, std::FILE* out,
             const char* outName) {
    static const char* const kWhere = "do_read";
    juce::File file;
    if (!absolute_file(kWhere, fileName, &file)) return false;
    const juce::String fullPath = file.getFullPathName();
    const char* path = fullPath.toRawUTF8();

    if (!file.exists()) {
        utl::syslog(utl::kLogNotice, "%s: %s does not exist", kWhere, path);
        return false;
    }
    if (file.isDirectory()) {
        utl::syslog(utl::kLogNotice, "%s: %s is a directory", kWhere, path);
        return false;
    }

    std::unique_ptr<juce::PropertiesFile> props = construct_props_file(file);
    if (props == nullptr) {
        utl::syslog(utl::kLogErr, "%s: %s is not a valid preferences file", kWhere, path);
        return false;
    }

    const bool bareValue = names.size() == 1;
    for (const juce::String& name : names) {
        const char* rawName = name.toRawUTF8();
        if (!props->containsKey(name)) {
            std::printf("%s: <not present>\n", rawName);
            utl::syslog(utl::kLogNotice, "%s: %s doesn't contain a preference named \"%s\"", kWhere,
                        path, rawName);
            continue;
        }
        const juce::String value = props->getValue(name);
        const char* rawValue = value.toRawUTF8();
        utl::syslog(utl::kLogDebug, "%s: %s: name: \"%s\", value: \"%s\"", kWhere, path, rawName,
                    rawValue);
        if (!write_value(out, bareValue, rawName, rawValue)) {
            utl::syslog(utl::kLogErr, "%s: error writing output file \"%s\"", kWhere, outName);
            return false;
        }
    }
    return true;
}

bool do_write(const char* fileName, const juce::StringPairArray& pairs) {
    static const char* const kWhere = "do_write";
    juce::File file;
    if (!absolute_file(kWhere, fileName, &file)) return false;
    const juce::String fullPath = file.getFullPathName();
    const char* path = fullPath.toRawUTF8();

    if (file.isDirectory()) {
        utl::syslog(utl::kLogNotice, "%s: %s is a directory", kWhere, path);
        return false;
    }

    std::unique_ptr<juce::PropertiesFile> props = construct_props_file(file);
    if (props == nullptr) {
        utl::syslog(utl::kLogErr, "%s: %s is not a valid preferences file", kWhere, path);
        return false;
    }

    const juce::StringArray& keys = pairs.getAllKeys();
    const juce::StringArray& values = pairs.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        utl::syslog(utl::kLogDebug, "%s: writing (%s,%s) to %s", kWhere, keys[i].toRawUTF8(),
                    values[i].toRawUTF8(), path);
        props->setValue(keys[i], values[i]);
    }

    if (!props->save()) {
        utl::syslog(utl::kLogErr, "%s: error saving %s", kWhere, path);
        // The destructor would try the same save again.
        props->setNeedsToBeSaved(false);
        return false;
    }
    return true;
}

}  // namespace kvprefs
