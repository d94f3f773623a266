// libFuzzer target for preferences and settings files: every input is a
// file's bytes. In memory, whatever the check in front of JUCE accepts is
// then read by JUCE's own reader and written back as PropertiesFile does;
// on disk, kv_prefs reads the file and the program opens it as its settings
// and preferences. A crash, a hang or a sanitizer report is a finding; a
// file that is refused is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/kv_prefs/prefs_io.h"
#include "utl/juce/properties_file.h"
#include "utl/log/syslog.h"

namespace {

std::string g_path;
std::FILE* g_sink = nullptr;

// JUCE's reading of a file the check let through, including the value held
// as XML that PropertiesFile turns back into text.
void readAsJuceDoes(const char* data, std::size_t size) {
    std::string error;
    if (!utl::checkPropertiesXml(data, size, &error)) return;
    std::unique_ptr<juce::XmlElement> root =
        juce::XmlDocument::parse(juce::String::fromUTF8(data, static_cast<int>(size)));
    if (!root) return;
    for (auto* value : root->getChildWithTagNameIterator("VALUE")) {
        if (auto* first = value->getFirstChildElement())
            (void)first->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // refusals are expected: only emergencies are logged
    const char* tmp = std::getenv("TMPDIR");
    g_path = std::string(tmp != nullptr ? tmp : "/tmp") + "/kv_prefs_fuzz." +
             std::to_string(::getpid()) + ".xml";
    g_sink = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    readAsJuceDoes(bytes, size);

    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    // kv_prefs -r.
    juce::StringArray names;
    names.add("title");
    names.add("defaultTab");
    kvprefs::do_read(g_path.c_str(), names, g_sink, "/dev/null");

    // The program's settings and preferences, with their options.
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.doNotSave = true;
    auto props = utl::openPropertiesFileOrKeepInMemory(
        juce::File(juce::String::fromUTF8(g_path.c_str())), options, "fuzz");
    (void)props->getAllProperties().getDescription();
    return 0;
}
