#pragma once
// Opening a web address in the user's browser. Only http and https
// addresses are opened, and the address is handed to the opener program as
// one argument, never through a shell. The opener is "xdg-open", or the
// program named by KV_URL_OPENER.
#include <string>

namespace desktop {

class ProcessRunner;

// True when the address is http or https, holds no white space or control
// characters and names a host.
bool isOpenableWebAddress(const std::string& address);

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address is refused or the opener cannot be started.
    virtual bool open(const std::string& address) = 0;
};

class SystemUrlOpener final : public UrlOpener {
public:
    explicit SystemUrlOpener(ProcessRunner& runner);
    bool open(const std::string& address) override;

private:
    ProcessRunner& runner_;
};

UrlOpener& systemUrlOpener();

}  // namespace desktop
