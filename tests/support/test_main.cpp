// main() of every test executable: isolates the user's folders so tests never
// read or write the real settings, then runs GoogleTest.

#include "support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

void isolate_user_folders()
{
    const std::string& base = xo_test::temp_dir();
    const std::string home = base + "/home";
    const std::string config = base + "/config";
    const std::string runtime = base + "/runtime";
    for (const std::string& dir : {home, config, runtime})
        QDir().mkpath(QString::fromStdString(dir));
    chmod(runtime.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plugin keeps its screen objects until the process
// ends; LeakSanitizer would fail every GUI test executable for them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
// Tests provoke allocation failures on purpose; they must see them as the
// program does (a null result, std::bad_alloc), not as a sanitizer abort.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
// Qt and GLib are not built with ThreadSanitizer: their locks (futex based)
// are invisible to it, so the memory calls they make on either side of a
// queued call, a signal or the file dialog's own folder-reading thread look
// like races. Our own hand-overs use standard locks, which it sees.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

int main(int argc, char** argv)
{
    isolate_user_folders();
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        std::unique_ptr<QCoreApplication> app = xo_test::make_application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!std::getenv("XO_TEST_KEEP_TEMP"))
        QDir(QString::fromStdString(xo_test::temp_dir())).removeRecursively();
    return result;
}
