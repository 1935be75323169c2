/*
 * Builds a QGuiApplication from the test's arguments, for GUI tests without widgets.
 */
#include "support/test_env.h"

#include <QGuiApplication>

std::unique_ptr<QCoreApplication> xo_test::make_application(int& argc, char** argv)
{
    return std::make_unique<QGuiApplication>(argc, argv);
}
