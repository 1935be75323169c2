// Finding ExifTool, and what the bridge does when it cannot run it: every
// request fails at once and the reason is logged once.

#include "exiftool/exiftool_test_support.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/exiftool_worker.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using exiftool_test::message_log;
using clock_type = std::chrono::steady_clock;

namespace {

// Leaves no script choice behind for the next test.
class ExiftoolCommand : public testing::Test {
protected:
    void TearDown() override
    {
        // Shuts the bridge down, then clears the program's script choice and both environment
        // variables used by the tests.
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(QString());
        // exiftool_script_variable names the XO_EXIFTOOL_SCRIPT variable, as the origin text in
        // the command test shows.
        qunsetenv(xo::exiftool_script_variable);
        qunsetenv("FAKE_EXIFTOOL_EXIT_AT_START");
    }
};

class ExiftoolUnavailable : public ExiftoolCommand {
protected:
    // Every test gets the same small JPEG to read and write.
    void SetUp() override { image = QString::fromStdString(exiftool_test::make_jpeg(xo_test::temp_dir() + "/u.jpg")); }

    // A read and a write (the two requests of a batch image) both fail at
    // once instead of waiting for the 60 s request limit; the bound, half of
    // that limit, leaves room for a busy machine.
    void expect_fast_failures()
    {
        const auto bound = 30s;
        const auto start = clock_type::now();
        // A failed read gives an empty map and a failed write gives false.
        EXPECT_TRUE(xo::exiftool::read_tags(image).empty());
        EXPECT_LT(clock_type::now() - start, bound);
        const auto write_start = clock_type::now();
        EXPECT_FALSE(xo::exiftool::write_tags(image, {{"Artist", "Bob"}}));
        EXPECT_LT(clock_type::now() - write_start, bound);
    }

    QString image;
};

} // namespace

TEST_F(ExiftoolUnavailable, MissingScriptFailsEveryRequestAtOnceAndSaysWhyOnce)
{
    // A path set through the program is reported with the origin "set by the program".
    xo::exiftool::set_script_path("/nonexistent/exiftool");
    message_log log;
    expect_fast_failures();
    // A second round is just as fast and logs no second critical message.
    expect_fast_failures();
    const std::vector<QString> critical = log.texts(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical.front(),
              "void xo::exiftool_worker::become_unavailable(const QString &): ExifTool is unavailable: the ExifTool "
              "script '/nonexistent/exiftool' (set by the program) does not exist. Images are read without their "
              "tags and written without tag changes.");
    EXPECT_EQ(log.count(QtInfoMsg, "Worker started: Failed"), 1);
    // Requests that fail because ExifTool is unavailable log no warnings.
    EXPECT_TRUE(log.texts(QtWarningMsg).empty());
}

TEST_F(ExiftoolUnavailable, MissingPerlFailsEveryRequestAtOnce)
{
    const QByteArray path = qgetenv("PATH");
    // PATH names an empty directory, so perl cannot be found.
    qputenv("PATH", QByteArray::fromStdString(xo_test::make_temp_subdir("empty_path")));
    message_log log;
    expect_fast_failures();
    // The bridge is shut down while PATH is still empty, before the real PATH is restored.
    xo::exiftool::shutdown();
    qputenv("PATH", path);
    EXPECT_EQ(log.count(QtCriticalMsg, "ExifTool is unavailable: perl was not found on the PATH."), 1);
    EXPECT_EQ(log.texts(QtCriticalMsg).size(), 1u);
}

TEST_F(ExiftoolUnavailable, ProcessThatExitsAtOnceIsTriedTwiceThenGivenUp)
{
    qputenv(xo::exiftool_script_variable, exiftool_test::fake_script().toUtf8());
    // The fake script exits with code 2 as soon as it starts.
    qputenv("FAKE_EXIFTOOL_EXIT_AT_START", "1");
    message_log log;
    expect_fast_failures();
    expect_fast_failures();
    EXPECT_EQ(log.count(QtCriticalMsg, "ExifTool is unavailable: ExifTool stopped with exit code 2"), 1);
    EXPECT_EQ(log.texts(QtCriticalMsg).size(), 1u);
    // After giving up, no perl process is left running.
    EXPECT_TRUE(exiftool_test::perl_children().empty());
}

TEST_F(ExiftoolCommand, ScriptComesFromTheSetterThenTheEnvironmentThenThePath)
{
    const QString on_path = QStandardPaths::findExecutable("exiftool");
    // The test needs exiftool installed on the PATH.
    ASSERT_FALSE(on_path.isEmpty());

    // An empty argument means no program setting; TearDown leaves the variable unset, so the
    // search falls through to the PATH.
    const xo::exiftool_command searched = xo::find_exiftool_command(QString());
    EXPECT_EQ(searched.script, on_path);
    EXPECT_EQ(searched.origin, "found on the PATH");
    EXPECT_EQ(searched.perl, QStandardPaths::findExecutable("perl"));
    EXPECT_TRUE(searched.problem.isEmpty()) << searched.problem.toStdString();

    // The variable wins over the PATH.
    qputenv(xo::exiftool_script_variable, exiftool_test::fake_script().toUtf8());
    const xo::exiftool_command from_environment = xo::find_exiftool_command(QString());
    EXPECT_EQ(from_environment.script, exiftool_test::fake_script());
    EXPECT_EQ(from_environment.origin, "from XO_EXIFTOOL_SCRIPT");

    // A path passed by the program wins over the variable.
    const xo::exiftool_command overridden = xo::find_exiftool_command(on_path);
    EXPECT_EQ(overridden.script, on_path);
    EXPECT_EQ(overridden.origin, "set by the program");
}

TEST_F(ExiftoolCommand, ScriptFromTheEnvironmentAnswersRequests)
{
    qputenv(xo::exiftool_script_variable, exiftool_test::fake_script().toUtf8());
    // The fake script answers with its first argument, the path, so no real file is needed.
    EXPECT_EQ(xo::exiftool::read_tags("/fake/plain.jpg").at("Arg1"), "/fake/plain.jpg");
}
