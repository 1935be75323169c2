/*
 * Builds a full QApplication, which tests must have before creating any widget.
 */
#include "support/test_env.h"

#include <QApplication>

std::unique_ptr<QCoreApplication> xo_test::make_application(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}
