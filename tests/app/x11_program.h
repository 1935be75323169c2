// The real program on the test's X server (the test runs inside xvfb-run),
// with a settings file and an output folder of its own: its windows found by
// their titles, and clicks and keys sent to them as a person's, repeated
// until what they bring about shows.
#pragma once

#include "x11_input.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace app_test {

using clock_type = std::chrono::steady_clock;

// How long a window may take to show: a start on a busy machine takes
// seconds; the wait ends as soon as it is there.
constexpr auto show_limit = std::chrono::seconds(60);
// An input event sent before the program takes input is lost: a step is
// repeated until its window shows, no sooner than this.
constexpr auto repeat_after = std::chrono::milliseconds(1000);

// Waits until `done` holds, false after `limit`. Handles the test's own
// events meanwhile: the program asks the test for the clipboard it pastes.
bool wait_until(const std::function<bool()>& done, clock_type::duration limit);

// Where to click, inside a window.
struct spot {
    int x;
    int y;
};

// The program's stored settings, given the output folder made for it.
using settings_for_folder = std::function<std::map<QString, QString>(const std::string& output_folder)>;

// How the program starts besides its settings.
struct x11_start {
    QStringList arguments;
    std::map<QString, QString> environment; // added to the test's
};

class program_on_x11 {
public:
    explicit program_on_x11(const settings_for_folder& settings, const x11_start& start = {});

    // Once shown; nothing when the program did not start or show it.
    std::optional<x11_window> main_window();
    long long pid() const { return process.processId(); }
    std::optional<x11_window> shown(const std::string& title);

    // Repeats the action until the window with that title shows; the action
    // is repeated only while `target` is still there (a key that closed it
    // must not reach the window that follows).
    std::optional<x11_window> until_shown(const x11_window& target, const std::function<void()>& act,
                                          const std::string& title);
    std::optional<x11_window> click_until_shown(const x11_window& target, spot where, const std::string& title);
    std::optional<x11_window> key_until_shown(const x11_window& target, unsigned keysym, unsigned modifiers,
                                              const std::string& title);
    // Presses Ctrl+V in the window until `taken` holds; false when it never
    // did.
    bool paste_until(const x11_window& target, const std::function<bool()>& taken);
    bool is_there(const x11_window& target);

    // The window's pixels as the X server shows them.
    QImage pixels(const x11_window& window) const;

    QString stored(const QString& key) const;

    QProcess process;
    x11_input input;
    QString settings_file;
    std::string output_folder;
};

} // namespace app_test
