/*
 * Puts a check in front of JUCE's PropertiesFile. openPropertiesFile refuses a folder, a file over
 * the size limit or one it cannot read. It then runs checkPropertiesXml on the bytes
 * (parseXmlDocument, then the root tag, then the tree shape) before JUCE opens the same path
 * itself, so the file is read twice. openPropertiesFileOrKeepInMemory logs a refusal and hands
 * back an empty set tied to no file.
 */
#include "utl/juce/properties_file.h"

#include "utl/juce/xml_reader.h"
#include "utl/log/syslog.h"

namespace utl {
namespace {

// JUCE writes an element that follows a text sibling with an indentation of
// zero even on a single line, and then writes the line end, which is null
// there, before each child element. Such an element (and so everything below
// it) may hold text only.
bool holdsOnlyWhatJuceCanWrite(const juce::XmlElement& element, bool afterText,
                               std::string* error) {
    // Whether the sibling just before the current child was text; an element child resets it. In
    // <A>x<B><C/></B></A>, B is checked with afterText true and refused for holding C.
    bool previousWasText = false;
    for (const juce::XmlElement* child = element.getFirstChildElement(); child != nullptr;
         child = child->getNextElement()) {
        if (child->isTextElement()) {
            previousWasText = true;
            continue;
        }
        // Text children of such an element are still allowed; its first element child refuses it.
        if (afterText) {
            *error = "element <" + element.getTagName().toStdString() +
                     "> follows text and holds elements";
            return false;
        }
        // Recursion depth is bounded by the nesting limit parseXmlDocument enforces.
        if (!holdsOnlyWhatJuceCanWrite(*child, previousWasText, error)) return false;
        previousWasText = false;
    }
    return true;
}

}  // namespace

bool checkPropertiesXml(const char* data, std::size_t size, std::string* error) {
    std::unique_ptr<juce::XmlElement> root = parseXmlDocument(data, size, error);
    if (!root) return false;
    if (root->getTagName() != "PROPERTIES") {
        *error = "the root element is <" + root->getTagName().toStdString() + ">, not <PROPERTIES>";
        return false;
    }
    // The root has no preceding sibling.
    return holdsOnlyWhatJuceCanWrite(*root, false, error);
}

std::unique_ptr<juce::PropertiesFile> openPropertiesFile(
    const juce::File& file, const juce::PropertiesFile::Options& options, std::string* error) {
    // Stays empty on success.
    error->clear();
    // A missing file skips the checks, and JUCE starts an empty set.
    if (file.exists()) {
        if (file.isDirectory()) {
            *error = "it is a folder";
            return nullptr;
        }
        // 16 << 20 is 16 MiB.
        if (file.getSize() > kMaxPropertiesFileBytes) {
            *error = "it is larger than any preferences file";
            return nullptr;
        }
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData(bytes)) {
            *error = "it cannot be read";
            return nullptr;
        }
        if (!checkPropertiesXml(static_cast<const char*>(bytes.getData()), bytes.getSize(), error))
            return nullptr;
    }
    auto props = std::make_unique<juce::PropertiesFile>(file, options);
    if (!props->isValidFile()) {
        *error = "it did not load";
        // A PropertiesFile saves as it is destroyed when it needs to; clearing the flag leaves the
        // refused file as it is.
        props->setNeedsToBeSaved(false);
        return nullptr;
    }
    return props;
}

std::unique_ptr<juce::PropertiesFile> openPropertiesFileOrKeepInMemory(
    const juce::File& file, const juce::PropertiesFile::Options& options, const char* where) {
    std::string why;
    if (auto props = openPropertiesFile(file, options, &why)) return props;
    utl::syslog(utl::kLogErr,
                "%s: %s is not a valid preferences file (%s); its values are kept in memory and it "
                "is left as it is",
                where, file.getFullPathName().toRawUTF8(), why.c_str());
    juce::PropertiesFile::Options inMemory = options;
    inMemory.doNotSave = true;
    // Both doNotSave and an empty juce::File keep this set away from the refused path.
    return std::make_unique<juce::PropertiesFile>(juce::File(), inMemory);
}

}  // namespace utl
