#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QMutex;

namespace xo {

// When true, every console line ends with the message's source location.
extern bool message_with_context;

// Receives every message (level prefix, text, newline) before the console
// does; empty unless someone sets it.
extern std::function<void(const QString&)> log_message_hook;

// The lock that keeps console lines of different threads apart. Null once it
// has been destroyed at exit; lines are then written without it.
QMutex* message_output_mutex();

// Stores `with_context`, then installs qt_message_handler (or, with `install`
// false, Qt's default handler).
void install_qt_message_handler(bool install, bool with_context);

// Writes one message as a console line: "Debug: ", "Info: " and "Warning: "
// lines go to standard output, "Critical: " and "Fatal: " lines to standard
// error. A fatal message also shows a box naming the application when that
// can be done safely (see the source).
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Kept for callers that expect it; settings need no redirection here.
void install_qsettings_global_redirect();

} // namespace xo
