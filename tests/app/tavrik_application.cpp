// The application object of the main window's tests is the program's own,
// xo::application<MainWindow>, with the program's identity, so events sent
// to the application reach a visible window as they do in the program.

#include "mainwindow.h"
#include "start_up.h"

#include "xo/application.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class tavrik_application : public testing::Environment {
public:
    void SetUp() override
    {
        app = std::make_unique<xo::application<MainWindow>>(argc, argv);
        set_identity();
    }
    void TearDown() override { app.reset(); }

private:
    int argc = 1;
    char program[16] = "test_tavrik";
    char* argv[2] = {program, nullptr};
    std::unique_ptr<xo::application<MainWindow>> app;
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new tavrik_application);

} // namespace
