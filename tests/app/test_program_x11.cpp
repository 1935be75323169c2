// The program itself on a real X server (the test runs inside xvfb-run): it
// starts and shows its window in the system's language, and a command-line
// batch ends with exit code 0 and its outputs.

#include "support/case_name.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

std::string program()
{
    return xo_test::binary_dir() + "/app/tavrik";
}

// The program's environment with the given system language and no stored
// settings.
QProcessEnvironment environment(const char* lang)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(name);
    env.insert("LANG", lang);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(xo_test::make_temp_subdir("config")));
    return env;
}

// The drop invitation of the background, which is drawn in the window's
// language; nothing of the window covers it.
const QRect invitation(20, 66, 210, 70);

QImage invitation_of(const QImage& image)
{
    return image.copy(invitation).convertToFormat(QImage::Format_RGB32);
}

struct language_case {
    const char* name;
    const char* lang;
    const char* background;
    const char* other_background;
};

class ProgramOnX11 : public testing::TestWithParam<language_case> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
    }
};

} // namespace

TEST_P(ProgramOnX11, ShowsItsWindowInTheSystemLanguage)
{
    const language_case& c = GetParam();
    const QImage expected = invitation_of(QImage(QString::fromLatin1(c.background)));
    const QImage other = invitation_of(QImage(QString::fromLatin1(c.other_background)));
    ASSERT_FALSE(expected.isNull());
    ASSERT_NE(expected, other);

    QProcess tavrik;
    tavrik.setProcessEnvironment(environment(c.lang));
    tavrik.start(QString::fromStdString(program()), QStringList());
    ASSERT_TRUE(tavrik.waitForStarted());
    // Without a window manager the window opens at the screen's top left.
    QImage shown;
    const bool seen = QTest::qWaitFor(
        [&] {
            shown = invitation_of(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 510, 400).toImage());
            return shown == expected;
        },
        30000);
    EXPECT_TRUE(seen) << "the window's background in " << c.lang << " did not show";
    EXPECT_EQ(tavrik.state(), QProcess::Running) << tavrik.readAllStandardError().toStdString();
    tavrik.kill();
    tavrik.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ProgramOnX11,
    testing::Values(
        language_case{"German", "de_DE.UTF-8", ":/images/background_de.png", ":/images/background_en.png"},
        language_case{"English", "en_US.UTF-8", ":/images/background_en.png", ":/images/background_de.png"}),
    xo_test::case_name());

TEST(ProgramOnX11Batch, CommandLineBatchEndsWithItsOutputs)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
    const std::string dir = xo_test::make_temp_subdir("x11_batch");
    const auto made = xo_test::run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/photo.png"});
    ASSERT_EQ(made.exit_code, 0) << made.error;

    QProcess tavrik;
    tavrik.setProcessEnvironment(environment("de_DE.UTF-8"));
    tavrik.start(QString::fromStdString(program()), {QString::fromStdString(dir + "/photo.png")});
    ASSERT_TRUE(tavrik.waitForFinished(120000));
    EXPECT_EQ(tavrik.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tavrik.exitCode(), 0) << tavrik.readAllStandardError().toStdString();
    EXPECT_TRUE(xo_test::file_exists(dir + "/photo_1500x1000.jpg"));
}
