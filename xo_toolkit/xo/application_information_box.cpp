/*
 * Builds the text of the application information box and binds it to an application-wide
 * Ctrl+Shift+G shortcut. install creates a QShortcut owned by w whose handler keeps its own copy
 * of extra and calls text on every press, so the lines are gathered anew each time. The compiler
 * line and the build time are fixed when the program is compiled, through preprocessor macros.
 */
#include "xo/application_information_box.h"

#include "xo/git_version.h"
#include "xo/message_box.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QSysInfo>
#include <QWidget>

namespace xo {

namespace {

// Fixed when the program is built.
#if defined(__clang__)
const char* const compiler_line = "Clang Version: \"" __clang_version__ "\"";
#elif defined(__GNUC__)
const char* const compiler_line = "GCC Version: \"" __VERSION__ "\"";
#else
const char* const compiler_line = "Unknown compiler Version: \"\"";
#endif
const char* const build_time = __DATE__ " " __TIME__;

} // namespace

void application_information_box::install(QWidget* w, QMap<QString, QString> extra)
{
    auto* shortcut = new QShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::SHIFT) | int(Qt::Key_G)), w);
    // ApplicationShortcut makes the key fire whichever window of the application is active, not
    // only w's.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [w, extra = std::move(extra)] {
        message_box::information(w, QStringLiteral("Application Information"), text(extra), QMessageBox::Ok,
                                 QMessageBox::NoButton);
    });
}

QString application_information_box::text(const QMap<QString, QString>& extra)
{
    QString lines;
    lines += QStringLiteral("OS: %1\n").arg(QSysInfo::prettyProductName());
    lines += QStringLiteral("ABI: %1\n").arg(QSysInfo::buildAbi());
    lines += QLatin1String(compiler_line) + QLatin1Char('\n');
    lines += QLatin1Char('\n');
    lines += QStringLiteral("Application: %1\n").arg(QCoreApplication::applicationName());
    // arg fills the lowest-numbered placeholder present, so %2 is replaced just as %1 would be.
    lines += QStringLiteral("Version: %2\n").arg(QCoreApplication::applicationVersion());
    lines += QStringLiteral("Build: ") + QLatin1String(build_time) + QLatin1Char('\n');
    lines += QLatin1Char('\n');
    lines += QString::fromStdString(git_version::versions_formatted());
    // The extra block, set off by a blank line, appears only when extra has entries; QMap iterates
    // in ascending key order, so these lines come sorted by key.
    if (!extra.isEmpty()) {
        lines += QLatin1Char('\n');
        for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry)
            lines += QStringLiteral("%1:\t\t%2\n").arg(entry.key(), entry.value());
    }
    return lines;
}

} // namespace xo
