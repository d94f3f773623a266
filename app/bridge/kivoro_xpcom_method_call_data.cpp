// The page's named values: one file per name in the page data folder.
#include <string>

#include "app/bridge/bridge_services.h"
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/page_text.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"
#include "utl/text/utf8.h"

namespace {

// A data name as text, for paths and log lines; empty when not UTF-8.
juce::String nameText(const std::string& name) {
    return utl::juceStringOrEmpty(name, "KivoroXpcomMethodCall::dataName");
}

// The file of a data name that passed isSafeDataName. The path is joined by
// hand: juce::File::getChildFile would read a leading "~" as the home folder.
juce::File dataFile(const std::string& name) {
    const juce::File folder = KivoroXpcomMethodCall::_getDataStoreDir();
    if (folder == juce::File())
        return {};
    return juce::File(folder.getFullPathName() + juce::File::getSeparatorString() +
                      nameText(name));
}

// The checked file of a data name, or none (logged) when the name is not safe.
juce::File checkedDataFile(const std::string& name, const char* where) {
    if (!KivoroXpcomMethodCall::isSafeDataName(name)) {
        utl::syslog(utl::kLogErr, "%s: refusing data name '%s'", where,
                    pagetext::loggable(nameText(name)));
        return {};
    }
    return dataFile(name);
}

}  // namespace

bool KivoroXpcomMethodCall::isSafeDataName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           utl::isStrictUtf8(name);  // refuses NUL as well
}

juce::File KivoroXpcomMethodCall::_getDataStoreDir() {
    I_BridgeServices* services = getBridgeServices();
    if (services == nullptr)
        return {};
    const juce::File folder =
        services->getUserAppDataFolder().getChildFile("KivoroWorks").getChildFile("uiData");
    if (!folder.isDirectory() && folder.createDirectory().failed())
        utl::syslog(utl::kLogErr, "%s: error creating directory: %s",
                    "KivoroXpcomMethodCall::_getDataStoreDir", folder.getFullPathName().toRawUTF8());
    return folder;
}

bool KivoroXpcomMethodCall::_storeData(const std::string& name, const juce::String& text) {
    const juce::File file = checkedDataFile(name, "KivoroXpcomMethodCall::_storeData");
    if (file == juce::File())
        return false;
    if (text.isEmpty()) {
        file.deleteFile();
        return !file.exists();
    }
    // Written to a temporary file and moved into place, so a failed write
    // leaves the earlier value whole.
    return file.replaceWithData(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool KivoroXpcomMethodCall::_loadData(const std::string& name, juce::String& text) {
    static const char* const kWhere = "KivoroXpcomMethodCall::_loadData";
    const juce::File file = checkedDataFile(name, kWhere);
    if (file == juce::File())
        return false;
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data)) {
        // The path ends in the page's data name, so it is as private as the name.
        utl::syslog(utl::kLogErr, "%s: error reading value of %s from %s", kWhere,
                    pagetext::loggable(nameText(name)),
                    pagetext::loggable(file.getFullPathName()));
        return false;
    }
    // The file may have been changed outside the program: a value that is not
    // UTF-8 is refused, never handed to the page half decoded.
    if (!utl::juceStringFromUtf8(static_cast<const char*>(data.getData()), data.getSize(), &text)) {
        utl::syslog(utl::kLogErr, "%s: refusing value of %s: not valid UTF-8", kWhere,
                    pagetext::loggable(nameText(name)));
        return false;
    }
    return true;
}

bool KivoroXpcomMethodCall::_clearData(const std::string& name) {
    const juce::File file = checkedDataFile(name, "KivoroXpcomMethodCall::_clearData");
    if (file == juce::File())
        return false;
    return file.deleteFile();  // a missing file counts as cleared
}
