// A stop signal while a dialog of the program is open, on a real X server
// (the test runs inside xvfb-run): the program is started, the dialog opened
// with clicks and keys as a person opens it, and SIGTERM ends the program
// within a few seconds with 128 + 15, no crash, and the settings file whole
// and current; a batch held up under a dialog finishes its output in flight.

#include "x11_input.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using app_test::x11_input;
using app_test::x11_window;

namespace {

using clock_type = std::chrono::steady_clock;

// Keysyms (X11/keysymdef.h).
constexpr unsigned key_up = 0xff52;
constexpr unsigned key_return = 0xff0d;
constexpr unsigned key_escape = 0xff1b;
constexpr unsigned key_g = 0x67;
constexpr unsigned key_l = 0x6c;
constexpr unsigned key_v = 0x76;
constexpr unsigned ctrl_shift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// Where to click, inside a window.
struct spot {
    int x;
    int y;
};
// The main window's icons, the log window's Clear button and the Settings
// dialog's language list (the windows have fixed sizes).
constexpr spot settings_icon{418, 24};
constexpr spot about_icon{451, 24};
constexpr spot folder_icon{51, 285};
constexpr spot clear_button{656, 21};
constexpr spot language_list{134, 31};

// How long a window may take to show: a start on a busy machine takes
// seconds; the wait ends as soon as it is there.
constexpr auto show_limit = std::chrono::seconds(60);
// An input event sent before the program takes input is lost: a step is
// repeated until its window shows, no sooner than this.
constexpr auto repeat_after = std::chrono::milliseconds(1000);
// The stop ends the program within a second on a quiet machine; the bound
// only tells "promptly" from "at the limit" or "never".
constexpr double stop_limit_seconds = 10.0;
constexpr int hang_limit_ms = 60000;

// Handles the test's own events meanwhile: the program asks the test for
// the clipboard it pastes.
bool wait_until(const std::function<bool()>& done, clock_type::duration limit)
{
    const auto deadline = clock_type::now() + limit;
    while (!done()) {
        if (clock_type::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Qt adds " — <application>" to a dialog's title.
bool titled(const x11_window& window, const std::string& title)
{
    return window.title == title || window.title.rfind(title + " \u2014 ", 0) == 0;
}

// The values the program starts with, most of them not its defaults; the
// window stores all of them, and cb_folder_auto besides, when it goes.
std::map<QString, QString> starting_settings(const std::string& output_folder)
{
    return {{"save_dir", QString::fromStdString(output_folder)},
            {"rb_dir", "2"},
            {"rb_settings", "1"},
            {"res_x", "640"},
            {"res_y", "480"},
            {"rb_res", "0"},
            {"quality", "77"},
            {"suffix", "_stopped"},
            {"lang", "en"}};
}

// The program on the X server, in a settings folder of its own.
class program_on_x11 {
public:
    program_on_x11()
    {
        const std::string config = xo_test::make_temp_subdir("config");
        settings_file = QString::fromStdString(config) + "/Corvelle/Tavrik v2.conf";
        output_folder = xo_test::make_temp_subdir("out");
        {
            QSettings settings(settings_file, QSettings::IniFormat);
            for (const auto& entry : starting_settings(output_folder))
                settings.setValue(entry.first, entry.second);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(name);
        env.insert("LANG", "en_US.UTF-8");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
        process.setProcessEnvironment(env);
        process.start(QString::fromStdString(xo_test::binary_dir() + "/app/tavrik"), QStringList());
    }

    // Once shown; nothing when the program did not start or show it.
    std::optional<x11_window> main_window()
    {
        std::optional<x11_window> window;
        if (input.connected() && process.waitForStarted())
            wait_until([&] { return (window = shown("Tavrik")).has_value(); }, show_limit);
        return window;
    }
    long long pid() const { return process.processId(); }

    std::optional<x11_window> shown(const std::string& title)
    {
        for (const x11_window& window : input.windows_of(pid())) {
            if (titled(window, title))
                return window;
        }
        return std::nullopt;
    }

    // Repeats the action until the window with that title shows; the action
    // is repeated only while `target` is still there (a key that closed it
    // must not reach the window that follows).
    std::optional<x11_window> until_shown(const x11_window& target, const std::function<void()>& act,
                                          const std::string& title)
    {
        const auto deadline = clock_type::now() + show_limit;
        while (clock_type::now() < deadline) {
            if (is_there(target))
                act();
            std::optional<x11_window> window;
            wait_until([&] { return (window = shown(title)).has_value(); }, repeat_after);
            if (window)
                return window;
        }
        return std::nullopt;
    }

    std::optional<x11_window> click_until_shown(const x11_window& target, spot where, const std::string& title)
    {
        return until_shown(
            target, [&] { input.click(target, where.x, where.y); }, title);
    }

    std::optional<x11_window> key_until_shown(const x11_window& target, unsigned keysym, unsigned modifiers,
                                              const std::string& title)
    {
        return until_shown(
            target,
            [&] {
                input.focus(target);
                input.key(target, keysym, modifiers);
            },
            title);
    }

    // Chooses Deutsch in the Settings dialog's language list: a click opens
    // the list, Up and Return choose (the list takes the keys while open).
    bool choose_german(const x11_window& settings)
    {
        const auto deadline = clock_type::now() + show_limit;
        while (clock_type::now() < deadline) {
            const std::vector<x11_window> before = input.windows_of(pid());
            input.click(settings, language_list.x, language_list.y);
            if (wait_until([&] { return one_more_window(before); }, repeat_after)) {
                input.key(settings, key_up);
                input.key(settings, key_return);
            }
            if (wait_until([&] { return stored("lang") == "de"; }, repeat_after))
                return true;
        }
        return false;
    }

    QString stored(const QString& key) const
    {
        return QSettings(settings_file, QSettings::IniFormat).value(key).toString();
    }

    QProcess process;
    x11_input input;
    QString settings_file;
    std::string output_folder;

private:
    bool is_there(const x11_window& target)
    {
        for (const x11_window& window : input.windows_of(pid())) {
            if (window.id == target.id)
                return true;
        }
        return false;
    }

    // Whether a window has shown since `before` (a drop-down list has no
    // title of its own).
    bool one_more_window(const std::vector<x11_window>& before)
    {
        return input.windows_of(pid()).size() > before.size();
    }
};

std::optional<x11_window> open_about(program_on_x11& program, const x11_window& main_window)
{
    return program.click_until_shown(main_window, about_icon, "About");
}

std::optional<x11_window> open_settings(program_on_x11& program, const x11_window& main_window)
{
    return program.click_until_shown(main_window, settings_icon, "Settings");
}

struct dialog_case {
    const char* name;
    const char* title; // of the dialog open when the signal comes
    // Opens the dialog; false when a step's window did not show.
    std::function<bool(program_on_x11&, const x11_window& main_window)> open;
    const char* language; // stored at the end
};

using xo_test::operator<<;

// Sends SIGTERM: the program ends promptly with 128 + 15 and no crash, and
// has stored its settings, with the language given.
void stop_and_check(program_on_x11& program, const QString& language)
{
    const auto signalled = clock_type::now();
    ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    const bool ended = program.process.waitForFinished(hang_limit_ms);
    const double seconds = std::chrono::duration<double>(clock_type::now() - signalled).count();
    const std::string errors = program.process.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "still running " << hang_limit_ms / 1000 << " s after SIGTERM";
    std::cout << "ended " << seconds << " s after SIGTERM" << std::endl;
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit)
        << "crashed with signal " << program.process.exitCode();
    EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM);
    EXPECT_LT(seconds, stop_limit_seconds);
    for (const char* crash : {"double free", "corruption", "invalid pointer", "Sanitizer", "terminate called"})
        EXPECT_THAT(errors, testing::Not(testing::HasSubstr(crash)));

    QSettings settings(program.settings_file, QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    std::map<QString, QString> expected = starting_settings(program.output_folder);
    expected["lang"] = language;
    expected["cb_folder_auto"] = "false";
    for (const auto& entry : expected)
        EXPECT_EQ(settings.value(entry.first).toString().toStdString(), entry.second.toStdString())
            << entry.first.toStdString();
}

class StopWithDialogOpen : public testing::TestWithParam<dialog_case> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
    }
};

} // namespace

TEST_P(StopWithDialogOpen, EndsWith143AndStoresTheSettings)
{
    const dialog_case& c = GetParam();
    program_on_x11 program;
    const std::optional<x11_window> main_window = program.main_window();
    ASSERT_TRUE(main_window) << "the main window did not show";
    ASSERT_TRUE(c.open(program, *main_window)) << "the " << c.name << " did not open";
    ASSERT_TRUE(program.shown(c.title)) << c.title;
    stop_and_check(program, c.language);
}

// A batch waits under a dialog opened while it runs: the stop lets it go on
// to finish the output in flight, and no further one.
TEST_F(StopWithDialogOpen, DuringABatchTheOutputInFlightIsFinished)
{
    const std::string sources = xo_test::make_temp_subdir("sources");
    const auto made = xo_test::run_command(
        {"convert-im6.q16", "-size", "6000x4000", "gradient:navy-orange", sources + "/photo00.jpg"});
    ASSERT_EQ(made.exit_code, 0) << made.error;
    QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(sources + "/photo00.jpg"))};
    constexpr int source_count = 60;
    for (int i = 1; i < source_count; ++i) {
        const QString copy = QString::fromStdString(sources) + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(sources + "/photo00.jpg"), copy));
        urls << QUrl::fromLocalFile(copy);
    }
    auto* pasted = new QMimeData;
    pasted->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(pasted);

    program_on_x11 program;
    const std::optional<x11_window> main_window = program.main_window();
    ASSERT_TRUE(main_window) << "the main window did not show";
    const QDir out(QString::fromStdString(program.output_folder));
    const auto outputs = [&] { return out.entryList(QDir::Files | QDir::NoDotAndDotDot); };
    const auto started = [&] { return !outputs().isEmpty(); };
    const auto paste = [&] {
        program.input.focus(*main_window);
        program.input.key(*main_window, key_v, XCB_MOD_MASK_CONTROL);
    };
    bool batch_started = false;
    for (const auto deadline = clock_type::now() + show_limit; !batch_started && clock_type::now() < deadline;) {
        paste();
        batch_started = wait_until(started, repeat_after);
    }
    ASSERT_TRUE(batch_started) << "the pasted images wrote nothing";
    ASSERT_TRUE(open_about(program, *main_window)) << "the About dialog did not open during the batch";
    stop_and_check(program, "en");

    // Every output is whole, and the batch did not run to its end.
    const QStringList written = outputs();
    EXPECT_LT(written.size(), source_count);
    for (const QString& name : written) {
        EXPECT_TRUE(name.endsWith("_stopped.jpg")) << "left behind: " << name.toStdString();
        QFile file(out.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.endsWith("\xff\xd9")) << name.toStdString() << " is cut short";
        EXPECT_EQ(QImage(out.filePath(name)).size(), QSize(640, 426)) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, StopWithDialogOpen,
    testing::Values(
        dialog_case{"About", "About",
                    [](program_on_x11& program, const x11_window& main_window) {
                        return open_about(program, main_window).has_value();
                    },
                    "en"},
        dialog_case{"Libraries", "About 3rd party libraries",
                    [](program_on_x11& program, const x11_window& main_window) {
                        const std::optional<x11_window> about = open_about(program, main_window);
                        // The libraries text is centred above the notice line.
                        return about
                               && program.click_until_shown(*about, {about->width / 2, about->height - 27},
                                                            "About 3rd party libraries");
                    },
                    "en"},
        dialog_case{"FolderChooser", "Select directory",
                    [](program_on_x11& program, const x11_window& main_window) {
                        return program.click_until_shown(main_window, folder_icon, "Select directory").has_value();
                    },
                    "en"},
        dialog_case{"Settings", "Settings",
                    [](program_on_x11& program, const x11_window& main_window) {
                        return open_settings(program, main_window).has_value();
                    },
                    "en"},
        dialog_case{"RestartQuestion", "Application language changed",
                    [](program_on_x11& program, const x11_window& main_window) {
                        const std::optional<x11_window> settings = open_settings(program, main_window);
                        // Escape closes the dialog; then the question shows.
                        return settings && program.choose_german(*settings)
                               && program.key_until_shown(*settings, key_escape, 0, "Application language changed");
                    },
                    "de"},
        dialog_case{"LogClearQuestion", "Clear application logs",
                    [](program_on_x11& program, const x11_window& main_window) {
                        const std::optional<x11_window> log =
                            program.key_until_shown(main_window, key_l, ctrl_shift, "Application Log");
                        return log && program.click_until_shown(*log, clear_button, "Clear application logs");
                    },
                    "en"},
        dialog_case{"InformationBox", "Application Information",
                    [](program_on_x11& program, const x11_window& main_window) {
                        return program.key_until_shown(main_window, key_g, ctrl_shift, "Application Information")
                            .has_value();
                    },
                    "en"}),
    xo_test::case_name());
