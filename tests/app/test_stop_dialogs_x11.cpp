// A stop signal while a dialog of the program is open, on a real X server
// (the test runs inside xvfb-run): the program is started, the dialog opened
// with clicks and keys as a person opens it, and SIGTERM ends the program
// within a few seconds with 128 + 15, no crash, and the settings file whole
// and current; a batch held up under a dialog finishes its output in flight.
// "Open folder after resize" opens the folder when a batch ends, or is
// cancelled, but not when the program quits during it (a stop signal,
// whatever the program was doing then, the window closed, "Quit now").

#include "slow_jpeg.h"
#include "x11_program.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QColor>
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

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using app_test::clock_type;
using app_test::program_on_x11;
using app_test::repeat_after;
using app_test::show_limit;
using app_test::spot;
using app_test::wait_until;
using app_test::x11_window;

namespace {

// Keysyms (X11/keysymdef.h).
constexpr unsigned key_up = 0xff52;
constexpr unsigned key_return = 0xff0d;
constexpr unsigned key_escape = 0xff1b;
constexpr unsigned key_tab = 0xff09;
constexpr unsigned key_space = 0x20;
constexpr unsigned key_g = 0x67;
constexpr unsigned key_l = 0x6c;
constexpr unsigned ctrl_shift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// The main window's icons, the log window's Clear button and the Settings
// dialog's language list (the windows have fixed sizes).
constexpr spot settings_icon{418, 24};
constexpr spot about_icon{451, 24};
constexpr spot folder_icon{51, 285};
constexpr spot clear_button{656, 21};
constexpr spot language_list{134, 31};

// The stop ends the program within a second or two, even beside 16 busy
// loops; the bound, half the hang limit, only tells "promptly" from "never",
// with room for a sanitizer's slower exit on a loaded machine.
constexpr double stop_limit_seconds = 30.0;
constexpr int hang_limit_ms = 60000;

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

// Chooses Deutsch in the Settings dialog's language list: a click opens the
// list, Up and Return choose (the list takes the keys while open).
bool choose_german(program_on_x11& program, const x11_window& settings)
{
    const auto deadline = clock_type::now() + show_limit;
    while (clock_type::now() < deadline) {
        // A drop-down list has no title of its own: it is one more window.
        const std::size_t before = program.input.windows_of(program.pid()).size();
        program.input.click(settings, language_list.x, language_list.y);
        if (wait_until([&] { return program.input.windows_of(program.pid()).size() > before; }, repeat_after)) {
            program.input.key(settings, key_up);
            program.input.key(settings, key_return);
        }
        if (wait_until([&] { return program.stored("lang") == "de"; }, repeat_after))
            return true;
    }
    return false;
}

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
    program_on_x11 program(starting_settings);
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

    program_on_x11 program(starting_settings);
    const std::optional<x11_window> main_window = program.main_window();
    ASSERT_TRUE(main_window) << "the main window did not show";
    const QDir out(QString::fromStdString(program.output_folder));
    const auto outputs = [&] { return out.entryList(QDir::Files | QDir::NoDotAndDotDot); };
    ASSERT_TRUE(program.paste_until(*main_window, [&] { return !outputs().isEmpty(); }))
        << "the pasted images wrote nothing";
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
                        return settings && choose_german(program, *settings)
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

// --- The folder opened when a batch ends --------------------------------------------

namespace {

// The Cancel button of a running batch.
constexpr spot cancel_button{455, 170};

// The program the system opens folders with, standing in early on the PATH:
// it records its arguments and the signals it ignores (its SigIgn line), a
// pair of lines per call. Exec opens its file before the program that
// starts it goes on, so a watch on the file tells whether it was started.
class opener_stand_in {
public:
    opener_stand_in() : folder(xo_test::make_temp_subdir("opener")), record(folder + "/calls")
    {
        const std::string script = folder + "/xdg-open";
        xo_test::write_file(script,
                            "#!/bin/sh\n{ echo \"$*\"; grep '^SigIgn:' /proc/$$/status; } >>'" + record + "'\n");
        EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
        watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(::inotify_add_watch(watch, script.c_str(), IN_OPEN), 0);
    }
    ~opener_stand_in() { ::close(watch); }
    opener_stand_in(const opener_stand_in&) = delete;
    opener_stand_in& operator=(const opener_stand_in&) = delete;

    // The PATH with the stand-in first.
    QString path() const { return QString::fromStdString(folder) + ":" + QString::fromLocal8Bit(qgetenv("PATH")); }

    // Whether the program has started it since the watch began.
    bool started()
    {
        alignas(inotify_event) char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0)
            opened = true;
        return opened;
    }

    // The record once a call has written its signal line (the stand-in
    // runs on its own, after its start).
    std::string calls() const
    {
        wait_until([&] { return xo_test::read_file(record).find("SigIgn:") != std::string::npos; }, show_limit);
        return xo_test::read_file(record);
    }

private:
    std::string folder;
    std::string record;
    int watch = -1;
    bool opened = false;
};

// Whether the SigIgn line of a record has SIGPIPE's bit.
bool ignores_sigpipe(const std::string& calls)
{
    const std::size_t at = calls.find("SigIgn:");
    return at != std::string::npos && (std::stoull(calls.substr(at + 7), nullptr, 16) & (1ull << (SIGPIPE - 1))) != 0;
}

// Clipboard contents that count how often the program asked for their
// files: the program's Paste reads them from the test.
class counted_files : public QMimeData {
public:
    mutable std::atomic<int> reads{0};

protected:
    QVariant retrieveData(const QString& type, QVariant::Type kind) const override
    {
        if (type == QLatin1String("text/uri-list"))
            ++reads;
        return QMimeData::retrieveData(type, kind);
    }
};

// "Open folder after resize" on; every small source becomes a larger
// output, so the program spends its time writing (its event loop running),
// not decoding.
std::map<QString, QString> open_after_settings(const std::string& output_folder)
{
    std::map<QString, QString> settings = starting_settings(output_folder);
    settings["res_x"] = "2000";
    settings["res_y"] = "2000";
    settings["cb_folder_auto"] = "true";
    return settings;
}

// Enough small sources for a batch of many seconds even on a quiet machine:
// the rows that stop or quit it do so while most remain.
constexpr int pasted_sources = 120;

// Where the row's batch comes from.
enum class batch_from {
    paste,        // the small sources, pasted into the shown window
    command_line, // one small source
    command_line_then_a_slow_decode,
};

class OpenFolderAfterResize;

struct folder_case {
    const char* name;
    batch_from from;
    // Runs the program up to the row's stop (or its end); false when a step
    // did not come about.
    std::function<bool(OpenFolderAfterResize&, program_on_x11&)> run;
    bool stopped; // by SIGTERM then
    bool opens;
};

class OpenFolderAfterResize : public testing::TestWithParam<folder_case> {
public:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
        const std::string sources = xo_test::make_temp_subdir("sources");
        for (int i = 0; i < pasted_sources; ++i) {
            QImage image(80, 60, QImage::Format_RGB32);
            image.fill(QColor(40 + i, 90, 160));
            const QString path = QString::fromStdString(sources) + QString("/photo%1.png").arg(i, 3, 10, QChar('0'));
            ASSERT_TRUE(image.save(path));
            paths << path;
        }
        slow = sources + "/slow.jpg";
        xo_test::write_file(slow, app_test::slow_progressive_jpeg(false, 400000));
        auto* files = new counted_files;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        files->setUrls(urls);
        clipboard = files;
        QGuiApplication::clipboard()->setMimeData(files);
    }

    QStringList arguments(batch_from from) const
    {
        if (from == batch_from::command_line)
            return {paths.front()};
        if (from == batch_from::command_line_then_a_slow_decode)
            return {paths.front(), QString::fromStdString(slow)};
        return {};
    }

    // The outputs written so far.
    int outputs(const program_on_x11& program) const
    {
        return static_cast<int>(QDir(QString::fromStdString(program.output_folder)).entryList(QDir::Files).size());
    }

    // Pastes the sources once; true when the program has read them and
    // written the first output.
    bool paste_batch(program_on_x11& program)
    {
        window = program.main_window();
        const int reads = clipboard->reads;
        const QDir out(QString::fromStdString(program.output_folder));
        return window && program.paste_until(*window, [&] { return clipboard->reads > reads; })
               && wait_until([&] { return !out.isEmpty(QDir::Files); }, show_limit);
    }

    QStringList paths;
    std::string slow;
    counted_files* clipboard = nullptr; // owned by the clipboard
    std::optional<x11_window> window;   // the main window, once shown
    opener_stand_in opener;
};

// Waits until the file is opened (by the program or its ExifTool); false
// after the limit.
bool opened_in_time(const std::string& file)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const bool watched = ::inotify_add_watch(watch, file.c_str(), IN_OPEN) >= 0;
    alignas(inotify_event) char buffer[4096];
    const bool opened = watched && wait_until([&] { return ::read(watch, buffer, sizeof buffer) > 0; }, show_limit);
    ::close(watch);
    return opened;
}

} // namespace

TEST_P(OpenFolderAfterResize, OpensTheFolderUnlessTheProgramQuits)
{
    const folder_case& c = GetParam();
    app_test::x11_start start;
    start.environment["PATH"] = opener.path();
    start.arguments = arguments(c.from);
    program_on_x11 program(open_after_settings, start);
    ASSERT_TRUE(c.run(*this, program)) << "the row's moment did not come about";
    const auto signalled = clock_type::now();
    if (c.stopped)
        ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    // A whole batch, start-up included, takes a minute and more on a busy
    // machine; only a hang reaches this.
    ASSERT_TRUE(program.process.waitForFinished(4 * hang_limit_ms)) << "still running";
    if (c.stopped)
        std::cout << "ended " << std::chrono::duration<double>(clock_type::now() - signalled).count()
                  << " s after SIGTERM" << std::endl;
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), c.stopped ? 128 + SIGTERM : 0);

    if (!c.stopped && !c.opens) {
        EXPECT_LT(outputs(program), pasted_sources) << "the batch ran to its end before the program quit";
    }
    EXPECT_EQ(opener.started(), c.opens) << (c.opens ? "no folder was opened" : "a folder was opened");
    if (c.opens) {
        const std::string calls = opener.calls();
        const QString folder = QUrl::fromLocalFile(QString::fromStdString(program.output_folder)).toString();
        EXPECT_THAT(calls, testing::HasSubstr(folder.toStdString()));
        ASSERT_THAT(calls, testing::HasSubstr("SigIgn:"));
        EXPECT_FALSE(ignores_sigpipe(calls)) << calls;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OpenFolderAfterResize,
    testing::Values(
        folder_case{"NormalEnd", batch_from::command_line,
                    [](OpenFolderAfterResize&, program_on_x11& program) { return program.process.waitForStarted(); },
                    false, true},
        // Cancel is the user's: the folder opens, and the program runs on.
        folder_case{"Cancel", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        if (!test.paste_batch(program))
                            return false;
                        const auto deadline = clock_type::now() + show_limit;
                        while (!test.opener.started() && clock_type::now() < deadline) {
                            program.input.click(*test.window, cancel_button.x, cancel_button.y);
                            wait_until([&] { return test.opener.started(); }, repeat_after);
                        }
                        return test.opener.started();
                    },
                    true, true},
        // Closing the window (Alt+F4) quits: the batch stops as Cancel
        // stops it, and the program ends without a file manager after it.
        folder_case{"CloseTheWindow", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        if (!test.paste_batch(program))
                            return false;
                        program.input.close(*test.window);
                        return true;
                    },
                    false, false},
        // "Quit now" after a language change: the batch, held up under the
        // Settings dialog, stops, and the program ends.
        folder_case{"QuitNow", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        if (!test.paste_batch(program))
                            return false;
                        const std::optional<x11_window> settings = open_settings(program, *test.window);
                        // Opened before the batch ended, the dialog holds it.
                        if (!settings || test.opener.started() || !choose_german(program, *settings))
                            return false;
                        const std::optional<x11_window> question =
                            program.key_until_shown(*settings, key_escape, 0, "Application language changed");
                        if (!question)
                            return false;
                        // "Continue working" has the focus; Tab moves it on.
                        program.input.focus(*question);
                        program.input.key(*question, key_tab);
                        program.input.key(*question, key_space);
                        return true;
                    },
                    false, false},
        folder_case{"StopWhileWriting", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) { return test.paste_batch(program); },
                    true, false},
        folder_case{"StopWithADialogOpen", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        return test.paste_batch(program) && open_about(program, *test.window);
                    },
                    true, false},
        folder_case{"StopWithTheLogWindowOpen", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        return test.paste_batch(program)
                               && program.key_until_shown(*test.window, key_l, ctrl_shift, "Application Log");
                    },
                    true, false},
        // A second paste waits for the running batch.
        folder_case{"StopWithABatchQueued", batch_from::paste,
                    [](OpenFolderAfterResize& test, program_on_x11& program) {
                        if (!test.paste_batch(program))
                            return false;
                        const int reads = test.clipboard->reads;
                        return program.paste_until(*test.window, [&] { return test.clipboard->reads > reads; });
                    },
                    true, false},
        folder_case{"StopDuringADecode", batch_from::command_line_then_a_slow_decode,
                    [](OpenFolderAfterResize& test, program_on_x11&) { return opened_in_time(test.slow); }, true,
                    false}),
    xo_test::case_name());
