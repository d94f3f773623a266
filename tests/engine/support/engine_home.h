#pragma once
// An isolated home for one engine test: temporary HOME and XDG folders, the
// log file inside it (every level logged), and the log's lines for checks.
#include <string>

#include "tests/support/temp_home.h"

namespace kvtest {

class EngineHome {
public:
    EngineHome();
    ~EngineHome();
    EngineHome(const EngineHome&) = delete;
    EngineHome& operator=(const EngineHome&) = delete;

    std::string file(const std::string& name) const { return home_.file(name); }
    const std::string& path() const { return home_.path(); }

    std::string log() const;
    // Lines of the log file that contain text.
    int logCount(const std::string& text) const;

private:
    TempHome home_;
    int previousMask_ = 0;
};

}  // namespace kvtest
