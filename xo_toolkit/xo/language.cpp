#include "xo/language.h"

#include "xo/message_box.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

#include <map>
#include <memory>

namespace xo {

const QList<QLocale> supported_languages = {QLocale(QLocale::German), QLocale(QLocale::English)};

namespace {

// French and Korean have suffixes but no translations, so the system locale
// never selects them.
const QMap<QLocale::Language, QString> language_suffixes = {
    {QLocale::English, QStringLiteral("en")},
    {QLocale::French, QStringLiteral("fr")},
    {QLocale::German, QStringLiteral("de")},
    {QLocale::Korean, QStringLiteral("kr")},
};

#ifdef Q_OS_MACOS
constexpr bool platform_has_command_key = true;
#else
constexpr bool platform_has_command_key = false;
#endif

QString read_utf8_page(QFile& file)
{
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// The page goes to a file of its own with a random name, readable only by the
// user (QTemporaryFile makes it with mode 0600), so nobody else can plant or
// change what the browser opens. The browser may read it after we return, so
// it stays until the program ends. Returns the file's path, or an empty
// string when the page could not be written whole.
QString write_private_page(QTemporaryFile& file, const QString& text)
{
    if (!file.open())
        return QString();
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return QString();
    }
    return file.fileName();
}

// One page per language and temporary folder for the program's run: a
// language's page does not change while the program runs, so a second click
// on Help opens the page written for the first. The pages are removed when
// the application object goes, while Qt still stands.
class help_pages {
public:
    QString page(const QString& lang, const QString& text)
    {
        if (pages.empty())
            qAddPostRoutine(remove_all);
        const QString name = QCoreApplication::applicationName().toLower().remove(QLatin1Char(' '));
        const QString pattern = QDir::tempPath() + QStringLiteral("/%1_help_%2_XXXXXX.html").arg(name, lang);
        std::unique_ptr<QTemporaryFile>& file = pages[pattern];
        if (file && QFileInfo(file->fileName()).isFile())
            return file->fileName();
        file = std::make_unique<QTemporaryFile>(pattern);
        const QString written = write_private_page(*file, text);
        if (written.isEmpty())
            file.reset();
        return written;
    }

private:
    static void remove_all();

    // QTemporaryFile removes its file when destroyed.
    std::map<QString, std::unique_ptr<QTemporaryFile>> pages;
};

help_pages& written_help_pages()
{
    static help_pages pages;
    return pages;
}

void help_pages::remove_all()
{
    written_help_pages().pages.clear();
}

} // namespace

QString get_language_suffix(const QString& key)
{
    const QString stored = QSettings().value(key).toString();
    if (!stored.isEmpty())
        return stored;
    const QLocale::Language language = QLocale::system().language();
    const auto suffix = language_suffixes.constFind(language);
    if (suffix != language_suffixes.constEnd() && supported_languages.contains(QLocale(language)))
        return *suffix;
    return language_suffixes.value(QLocale::English);
}

QString get_lang_value_for_locale(const QLocale& locale)
{
    return language_suffixes.value(locale.language());
}

bool ask_for_application_restart_if_language_changed(QWidget* parent, const QString& suffix)
{
    if (get_language_suffix(QStringLiteral("lang")) == suffix)
        return false;
    // Only a click on "Quit now" quits: Escape and the close button, which
    // people use to dismiss a box, mean "Continue working".
    const QMessageBox::StandardButton answer =
        message_box::question(parent, QObject::tr("Application language changed"),
                              QObject::tr("The application language has been changed.\n"
                                          "The application needs to be restarted to use the new language."),
                              QObject::tr("Continue working"), QObject::tr("Quit now"), QMessageBox::Yes,
                              QMessageBox::Yes);
    if (answer != QMessageBox::No)
        return false;
    QCoreApplication::quit();
    return true;
}

QString help_text_for_platform(QString text, bool command_key)
{
    if (command_key) {
        text.replace(QLatin1String("Ctrl"), QLatin1String("Cmd"));
        text.replace(QLatin1String("Strg"), QLatin1String("Cmd"));
    }
    text.replace(QLatin1String("StXrg"), QLatin1String("Ctrl"));
    text.replace(QLatin1String("CtXrl"), QLatin1String("Ctrl"));
    return text;
}

void open_help(const QString& path_template)
{
    QString lang = get_language_suffix(QStringLiteral("lang"));
    QString path = path_template.arg(lang);
    if (!QFile::exists(path)) {
        lang = QStringLiteral("en");
        path = path_template.arg(lang);
    }
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open help file for language" << lang << "with template" << path_template
                   << "resulting in" << path;
        return;
    }
    const QString text = help_text_for_platform(read_utf8_page(page), platform_has_command_key);
    page.close();
    const QString target = written_help_pages().page(lang, text);
    if (target.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

} // namespace xo
