#pragma once
// An isolated home for the library-file tests: the temporary folder, the log
// file at every priority inside it, and a listener that keeps what it gets.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/itunes_xml/itunes_parser.h"
#include "library/itunes_xml/itunes_track_order_parser.h"
#include "library/itunes_xml/track_parsed_listener.h"
#include "platform/win/registry.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace kvtest {

class XmlTestHome {
public:
    XmlTestHome() {
        std::filesystem::create_directories(home.commonAppData());
        std::filesystem::create_directories(home.file("tmp"));
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home.commonAppData());
        utl::closelog();
        utl::setlogmask(0xFF);
    }
    ~XmlTestHome() { utl::closelog(); }

    // Lines of the log that contain text.
    int logCount(const std::string& text) const {
        std::istringstream in(readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log"));
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }
    // Lines at priority that contain text.
    int logCount(int priority, const std::string& text) const {
        std::istringstream in(readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log"));
        const std::string mark = "<" + std::to_string(priority) + "> ";
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos)
                ++count;
        return count;
    }
    std::string log() const { return readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log"); }
    // The files of the temporary folder (TMPDIR) whose names end in ".ixml".
    std::vector<std::string> tempCopies() const {
        std::vector<std::string> out;
        const char* tmp = std::getenv("TMPDIR");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(tmp ? tmp : "/tmp", error))
            if (entry.path().extension() == ".ixml") out.push_back(entry.path().string());
        return out;
    }
    std::string writeLibrary(const std::string& contents, const std::string& name = "lib.xml") {
        const std::string path = home.file(name);
        EXPECT_TRUE(writeFile(path, contents));
        return path;
    }

    TempHome home;
};

// Keeps every record; answers false once it holds stopAfter records.
class RecordingListener : public I_TrackParsedListener {
public:
    bool trackParsed(const juce::StringPairArray& track) override {
        records.push_back(track);
        return stopAfter < 0 || static_cast<int>(records.size()) < stopAfter;
    }
    std::vector<juce::StringPairArray> records;
    int stopAfter = -1;
};

inline std::string text(const juce::String& s) {
    return s.toStdString();
}

// Every record a parser of the given kind hands over for the file at path.
template <typename Parser>
std::vector<juce::StringPairArray> parseRecords(const std::string& path, int stopAfter = -1) {
    RecordingListener listener;
    listener.stopAfter = stopAfter;
    Parser parser(juce::String(path), &listener);
    parser.parse();
    return listener.records;
}

// The "Name" of each record, in order.
inline std::vector<std::string> namesOf(const std::vector<juce::StringPairArray>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) names.push_back(text(record["Name"]));
    return names;
}

// Track ID -> Order of the records that carry an order.
inline std::map<std::string, std::string> ordersOf(
    const std::vector<juce::StringPairArray>& records) {
    std::map<std::string, std::string> orders;
    for (const auto& record : records)
        if (record.containsKey("Order")) orders[text(record["Track ID"])] = text(record["Order"]);
    return orders;
}

}  // namespace kvtest
