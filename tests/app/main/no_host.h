#pragma once
// The framework around an application object that the test drives itself:
// nothing to quit, and an exit is a test failure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell/collaborators.h"

namespace kvtest {

class NoHost final : public kvapp::AppHost {
public:
    void setReturnValue(int) override {}
    void quit() override {}
    [[noreturn]] void exitProcess(int code) override {
        ADD_FAILURE() << "exit " << code;
        std::abort();
    }
};

}  // namespace kvtest
