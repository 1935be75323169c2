// A small program the services tests run as a child process, so that they can
// see exactly what reaches standard output and standard error, how the
// process ends, and what it does before any application object exists.
//
// Usage: services_helper <mode>; the modes are listed in main().

#include "xo/language.h"
#include "xo/message_handler.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const char* const message_pattern = "%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}";

Q_LOGGING_CATEGORY(test_category, "tavrik.test")

// Reports go straight to the C streams, past the handler under test.
void report(const char* format, const QString& value)
{
    std::fprintf(stdout, format, value.toUtf8().constData());
    std::fflush(stdout);
}

void install()
{
    qSetMessagePattern(QLatin1String(message_pattern));
    xo::install_qt_message_handler(true, false);
}

int emit_levels()
{
    install();
    qDebug("debug line");
    qInfo("info line");
    qWarning("libpng warning: iCCP: known incorrect sRGB profile");
    qWarning("libpng warning: iCCP: known incorrect sRGB profile ");
    qWarning("warning line");
    qCritical("critical line");
    qCWarning(test_category, "category line");
    const QMessageLogContext context;
    xo::qt_message_handler(static_cast<QtMsgType>(5), context, QStringLiteral("type five"));
    return 0;
}

int emit_with_context()
{
    qSetMessagePattern(QLatin1String(message_pattern));
    xo::install_qt_message_handler(true, true);
    xo::qt_message_handler(QtInfoMsg, QMessageLogContext("a", 42, "f", "default"), QStringLiteral("both"));
    xo::qt_message_handler(QtInfoMsg, QMessageLogContext(nullptr, 42, "f", "default"), QStringLiteral("no file"));
    xo::qt_message_handler(QtInfoMsg, QMessageLogContext("a", 42, nullptr, "default"),
                           QStringLiteral("no function"));
    xo::install_qt_message_handler(true, false);
    xo::qt_message_handler(QtInfoMsg, QMessageLogContext("a", 42, "f", "default"), QStringLiteral("flag off"));
    return 0;
}

// Reports every modal window that appears and closes it with its OK button.
void watch_for_boxes(QApplication& application)
{
    auto* timer = new QTimer(&application);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        report("box title=%s\n", box->windowTitle());
        report("box text=%s\n", box->text());
        const bool ok_only = box->buttons().size() == 1 && box->standardButtons() == QMessageBox::Ok;
        report("box buttons=%s\n", ok_only ? QStringLiteral("Ok") : QStringLiteral("other"));
        box->button(QMessageBox::Ok)->click();
    });
    timer->start(20);
}

int fatal(int argc, char** argv, bool on_worker)
{
    install();
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrik"));
    watch_for_boxes(application);
    QTimer::singleShot(0, [on_worker] {
        if (!on_worker) {
            qFatal("boom");
            return;
        }
        std::thread worker([] { qFatal("worker boom"); });
        worker.join();
    });
    return application.exec();
}

int without_display(int argc, char** argv)
{
    install();
    QApplication application(argc, argv); // the test gives it no usable platform
    report("application made on %s\n", QGuiApplication::platformName());
    return 0;
}

int language_suffix(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrik v2"));
    report("%s\n", xo::get_language_suffix(QStringLiteral("lang")));
    return 0;
}

// Stands in for the browser: reports each page opened and whether it is there.
class page_reporter : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url)
    {
        report("opened %s\n", url.toLocalFile());
        report("exists %s\n", QFileInfo::exists(url.toLocalFile()) ? QStringLiteral("yes") : QStringLiteral("no"));
    }
};

// Help clicked twice in each language; the pages are left for the program's
// end.
int help_pages(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrik v2"));
    page_reporter browser;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    for (const char* lang : {"de", "de", "en", "en"}) {
        QSettings().setValue(QStringLiteral("lang"), QString::fromLatin1(lang));
        xo::open_help(QStringLiteral(":/help/index_%1.html"));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return 0;
}

// Every resource set must be registered before main() runs, whatever the
// static linker kept: no application object, no explicit initialisation.
int resources_before_application()
{
    for (const char* path : {":/help/index_en.html", ":/gui/button/dark_normal.png", ":/data/icc/AdobeRGB1998.icc",
                             ":/translations/toolkit_de.qm"}) {
        QFile file(QString::fromLatin1(path));
        const bool readable = file.open(QIODevice::ReadOnly) && file.size() > 0;
        report(readable ? "%s readable\n" : "%s missing\n", QString::fromLatin1(path));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "resources") == 0)
        return resources_before_application();
    if (std::strcmp(mode, "levels") == 0)
        return emit_levels();
    if (std::strcmp(mode, "context") == 0)
        return emit_with_context();
    if (std::strcmp(mode, "fatal") == 0)
        return fatal(argc, argv, false);
    if (std::strcmp(mode, "fatal-worker") == 0)
        return fatal(argc, argv, true);
    if (std::strcmp(mode, "no-display") == 0)
        return without_display(argc, argv);
    if (std::strcmp(mode, "language") == 0)
        return language_suffix(argc, argv);
    if (std::strcmp(mode, "help") == 0)
        return help_pages(argc, argv);
    std::fprintf(stderr, "usage: %s resources|levels|context|fatal|fatal-worker|no-display|language|help\n",
                 argv[0]);
    return 2;
}

#include "services_helper.moc"
