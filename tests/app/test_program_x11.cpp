// The program itself on a real X server (the test runs inside xvfb-run): it
// starts and shows its window in the system's language, a command-line
// batch ends with exit code 0 and its outputs, and a pasted batch shows
// itself before its first image is decoded.

#include "slow_jpeg.h"
#include "x11_program.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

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

namespace {

// Parts of the main window (window coordinates): the counter's and the
// progress bar's row, Cancel, and locked controls (the default-settings
// radio and the X field).
const QRect counter_and_progress(250, 135, 255, 25);
const QRect cancel_area(250, 160, 255, 25);
const QRect locked_controls(245, 210, 260, 60);

} // namespace

// The first image of a batch can take long to decode (here minutes), and no
// event is handled meanwhile: the batch shows before it, as the X server has
// it (counter 0/2, progress bar, Cancel, the controls locked), not the idle
// window.
TEST(ProgramOnX11Batch, ShowsTheBatchBeforeTheFirstImageIsDecoded)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
    const std::string dir = xo_test::make_temp_subdir("first_decode");
    const std::string slow = dir + "/slow.jpg";
    xo_test::write_file(slow, app_test::slow_progressive_jpeg(false, 400000));
    QImage small(60, 40, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    ASSERT_TRUE(small.save(QString::fromStdString(dir + "/second.png")));
    auto* pasted = new QMimeData;
    pasted->setUrls({QUrl::fromLocalFile(QString::fromStdString(slow)),
                     QUrl::fromLocalFile(QString::fromStdString(dir + "/second.png"))});
    QGuiApplication::clipboard()->setMimeData(pasted);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(watch, slow.c_str(), IN_OPEN), 0);

    app_test::program_on_x11 program([](const std::string& out) {
        return std::map<QString, QString>{{"save_dir", QString::fromStdString(out)}, {"rb_dir", "2"}, {"lang", "en"}};
    });
    const std::optional<app_test::x11_window> window = program.main_window();
    ASSERT_TRUE(window) << "the main window did not show";
    // The idle window, once drawn.
    const QImage background = invitation_of(QImage(QStringLiteral(":/images/background_en.png")));
    QImage idle;
    ASSERT_TRUE(app_test::wait_until(
        [&] {
            idle = program.pixels(*window);
            return invitation_of(idle) == background;
        },
        app_test::show_limit))
        << "the idle window was not drawn";

    // Opened, the file is being read for its first decode.
    alignas(inotify_event) char events[4096];
    ASSERT_TRUE(program.paste_until(*window, [&] { return ::read(watch, events, sizeof events) > 0; }))
        << "the paste started no batch";
    ::close(watch);
    const auto differs = [&idle](const QImage& shown, const QRect& area) {
        return shown.copy(area) != idle.copy(area);
    };
    QImage shown;
    const bool batch_drawn = app_test::wait_until(
        [&] {
            shown = program.pixels(*window);
            return differs(shown, counter_and_progress) && differs(shown, cancel_area);
        },
        app_test::show_limit);
    EXPECT_TRUE(batch_drawn) << "the window looks idle while the first image decodes";
    EXPECT_TRUE(differs(shown, locked_controls)) << "the controls do not look locked";
    EXPECT_TRUE(QDir(QString::fromStdString(program.output_folder)).isEmpty()) << "the first image was decoded";
    program.process.kill();
    program.process.waitForFinished();
}
