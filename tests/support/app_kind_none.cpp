/*
 * Gives tests no application object; callers receive a null pointer.
 */
#include "support/test_env.h"

#include <QCoreApplication>

std::unique_ptr<QCoreApplication> xo_test::make_application(int& argc, char** argv)
{
    (void)argc;
    (void)argv;
    return nullptr;
}
