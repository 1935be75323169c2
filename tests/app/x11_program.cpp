/*
 * Starts the program under test as a child QProcess with a settings file written before the start
 * and an output folder of its own, and then finds its windows through x11_input by process id and
 * title. Every wait polls: wait_until runs the test's own Qt event loop between checks, and
 * until_shown and paste_until repeat an input step every repeat_after until its effect shows or
 * show_limit runs out. main_window waits for the process to start, so it should come first; shown,
 * is_there and the input steps look the process up by its pid.
 */
#include "x11_program.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSettings>

#include <thread>

namespace app_test {

namespace {

// Keysym of V (X11/keysymdef.h).
constexpr unsigned key_v = 0x76;

// Qt adds " — <application>" to a dialog's title.
bool titled(const x11_window& window, const std::string& title)
{
    // rfind at position 0 is a prefix test: "Open" matches "Open" and "Open — X", but not "Open
    // file".
    return window.title == title || window.title.rfind(title + " \u2014 ", 0) == 0;
}

} // namespace

// done is checked before any wait, so a condition that already holds returns at once. The deadline
// is checked only after a failed check, so done is called at least once even with a zero limit.
bool wait_until(const std::function<bool()>& done, clock_type::duration limit)
{
    const auto deadline = clock_type::now() + limit;
    while (!done()) {
        if (clock_type::now() > deadline)
            return false;
        // Each round handles events for up to 20 ms and then sleeps 20 ms, so a condition is seen
        // about 20 to 40 ms after it comes true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

program_on_x11::program_on_x11(const settings_for_folder& settings, const x11_start& start)
{
    // The settings go under config, which becomes the program's XDG_CONFIG_HOME below.
    const std::string config = xo_test::make_temp_subdir("config");
    settings_file = QString::fromStdString(config) + "/Corvelle/Tavrik v2.conf";
    output_folder = xo_test::make_temp_subdir("out");
    {
        QSettings stored_settings(settings_file, QSettings::IniFormat);
        for (const auto& entry : settings(output_folder))
            stored_settings.setValue(entry.first, entry.second);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL, LC_MESSAGES and LANGUAGE all take precedence over LANG for messages, so they are
    // removed to make the program run in English UTF-8; the title matches depend on that.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(name);
    env.insert("LANG", "en_US.UTF-8");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
    // start.environment is inserted last, so it can override LANG and XDG_CONFIG_HOME as well.
    for (const auto& entry : start.environment)
        env.insert(entry.first, entry.second);
    process.setProcessEnvironment(env);
    // start() does not wait for the process; main_window's waitForStarted does.
    process.start(QString::fromStdString(xo_test::binary_dir() + "/app/tavrik"), start.arguments);
}

std::optional<x11_window> program_on_x11::main_window()
{
    std::optional<x11_window> window;
    // With no X connection, or a process that never started, nothing is waited for and the result
    // is empty.
    if (input.connected() && process.waitForStarted())
        wait_until([&] { return (window = shown("Tavrik")).has_value(); }, show_limit);
    return window;
}

std::optional<x11_window> program_on_x11::shown(const std::string& title)
{
    // The first matching window wins, in the order the root lists its children.
    for (const x11_window& window : input.windows_of(pid())) {
        if (titled(window, title))
            return window;
    }
    return std::nullopt;
}

std::optional<x11_window> program_on_x11::until_shown(const x11_window& target, const std::function<void()>& act,
                                                      const std::string& title)
{
    const auto deadline = clock_type::now() + show_limit;
    while (clock_type::now() < deadline) {
        // Once target has gone, act is no longer called, but the title is still looked for; a
        // window that showed as target closed is therefore still found.
        if (is_there(target))
            act();
        std::optional<x11_window> window;
        // Each round gives the window repeat_after to show before acting again.
        wait_until([&] { return (window = shown(title)).has_value(); }, repeat_after);
        if (window)
            return window;
    }
    return std::nullopt;
}

std::optional<x11_window> program_on_x11::click_until_shown(const x11_window& target, spot where,
                                                            const std::string& title)
{
    // The lambda holds target and where by reference. until_shown calls it only before it returns,
    // so both outlive every call.
    return until_shown(
        target, [&] { input.click(target, where.x, where.y); }, title);
}

std::optional<x11_window> program_on_x11::key_until_shown(const x11_window& target, unsigned keysym, unsigned modifiers,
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

bool program_on_x11::paste_until(const x11_window& target, const std::function<bool()>& taken)
{
    // Each round presses Ctrl+V once and waits up to repeat_after for taken. Unlike until_shown it
    // does not check that the window is still there.
    for (const auto deadline = clock_type::now() + show_limit; clock_type::now() < deadline;) {
        input.focus(target);
        input.key(target, key_v, XCB_MOD_MASK_CONTROL);
        if (wait_until(taken, repeat_after))
            return true;
    }
    return false;
}

bool program_on_x11::is_there(const x11_window& target)
{
    for (const x11_window& window : input.windows_of(pid())) {
        if (window.id == target.id)
            return true;
    }
    return false;
}

// Window id 0 grabs from the root window, so the rectangle is cut from the screen as shown;
// anything covering the window shows in the image too. It needs a QGuiApplication in the test
// process.
QImage program_on_x11::pixels(const x11_window& window) const
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, window.x, window.y, window.width, window.height)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QString program_on_x11::stored(const QString& key) const
{
    // A new QSettings reads the file each time, so the result includes whatever the program has
    // written to it since.
    return QSettings(settings_file, QSettings::IniFormat).value(key).toString();
}

} // namespace app_test
