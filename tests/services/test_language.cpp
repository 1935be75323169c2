// Language suffix, the restart question, and opening the help page.

#include "child_process.h"
#include "modal_answer.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/language.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <sys/stat.h>

using services_test::press;
using services_test::when_modal_shows;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// QSettings with no arguments takes its location from these names. They are set before each use,
// so every test reads and writes the same store.
void set_identity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrik v2"));
}

// A null suffix removes the "lang" key. Any other value, even an empty one, is stored as it is.
void store_language(const QString& suffix)
{
    set_identity();
    QSettings settings;
    if (suffix.isNull())
        settings.remove(QStringLiteral("lang"));
    else
        settings.setValue(QStringLiteral("lang"), suffix);
}

// --- The suffix -------------------------------------------------------------------

class StoredLanguage : public testing::TestWithParam<const char*> {};

TEST_P(StoredLanguage, IsReturnedUnchanged)
{
    // "xx" is among the rows, so even an unsupported suffix is expected back as stored.
    store_language(QString::fromLatin1(GetParam()));
    EXPECT_EQ(xo::get_language_suffix(QStringLiteral("lang")), QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Services, StoredLanguage, testing::Values("de", "en", "fr", "xx"));

struct locale_case {
    const char* name;
    const char* lc_all;
    const char* expected;
};

class SystemLanguage : public testing::TestWithParam<locale_case> {};

// Nothing stored: the system locale decides, but only German and English.
TEST_P(SystemLanguage, DecidesWhenNothingIsStored)
{
    // The helper runs in a child process, so its locale comes from the environment given here.
    // XDG_CONFIG_HOME points at its own directory, so no stored language is found.
    const std::string config = xo_test::make_temp_subdir("empty_config");
    const auto result = services_test::run_child(
        {services_test::helper_program(), "language"},
        {std::string("LC_ALL=") + GetParam().lc_all, "LANG", "LANGUAGE", "LC_MESSAGES", "XDG_CONFIG_HOME=" + config});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    // The child prints the chosen suffix followed by a newline.
    EXPECT_EQ(result.output, std::string(GetParam().expected) + "\n");
}

// French gives "en" even though get_lang_value_for_locale maps French to "fr". Only German and
// English are in supported_languages, so only de locales give "de".
INSTANTIATE_TEST_SUITE_P(Services, SystemLanguage,
                         testing::Values(locale_case{"GermanAustria", "de_AT.UTF-8", "de"},
                                         locale_case{"GermanGermany", "de_DE.UTF-8", "de"},
                                         locale_case{"French", "fr_FR.UTF-8", "en"},
                                         locale_case{"Korean", "ko_KR.UTF-8", "en"},
                                         locale_case{"Spanish", "es_ES.UTF-8", "en"},
                                         locale_case{"Posix", "C", "en"}),
                         [](const testing::TestParamInfo<locale_case>& row) { return row.param.name; });

TEST(LanguageSuffixes, OfLocales)
{
    // Country is ignored. English in Canada and German in Switzerland give the plain language
    // suffix.
    EXPECT_EQ(xo::get_lang_value_for_locale(QLocale(QLocale::English, QLocale::Canada)), QStringLiteral("en"));
    EXPECT_EQ(xo::get_lang_value_for_locale(QLocale(QLocale::German, QLocale::Switzerland)), QStringLiteral("de"));
    EXPECT_EQ(xo::get_lang_value_for_locale(QLocale(QLocale::French)), QStringLiteral("fr"));
    // The mapping covers more languages than the supported ones. Korean gives "kr", and Spanish
    // gives a null string.
    EXPECT_EQ(xo::get_lang_value_for_locale(QLocale(QLocale::Korean)), QStringLiteral("kr"));
    EXPECT_TRUE(xo::get_lang_value_for_locale(QLocale(QLocale::Spanish)).isNull());
    // Exactly two languages are supported, German first.
    ASSERT_EQ(xo::supported_languages.size(), 2);
    EXPECT_EQ(xo::supported_languages[0].language(), QLocale::German);
    EXPECT_EQ(xo::supported_languages[1].language(), QLocale::English);
}

// --- The restart question ------------------------------------------------------------

struct box_shown {
    // Stays false until the callback runs, so a test can tell that no box appeared.
    bool shown = false;
    QString title, text, yes, no;
    bool yes_is_default = false;
};

// Records the box and answers it with `answer`.
void answer_box(box_shown& seen, std::function<void(QMessageBox&)> answer)
{
    when_modal_shows([&seen, answer](QWidget& widget) {
        auto& box = dynamic_cast<QMessageBox&>(widget);
        seen.shown = true;
        seen.title = box.windowTitle();
        seen.text = box.text();
        // Both Yes and No are dereferenced, so the box is expected to have both buttons.
        seen.yes = box.button(QMessageBox::Yes)->text();
        seen.no = box.button(QMessageBox::No)->text();
        // Compared by pointer against the Yes button.
        seen.yes_is_default = box.defaultButton() == box.button(QMessageBox::Yes);
        answer(box);
    });
}

TEST(RestartQuestion, SameLanguageAsksNothing)
{
    store_language(QStringLiteral("de"));
    // The stored and the new language match. False is expected and no box answer is prepared.
    EXPECT_FALSE(xo::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("de")));
}

TEST(RestartQuestion, ContinueWorkingIsTheDefaultAndKeepsRunning)
{
    store_language(QStringLiteral("de"));
    box_shown seen;
    // Return takes the default button, Yes, which is "Continue working", so the call returns
    // false.
    answer_box(seen, [](QMessageBox& box) { press(box, Qt::Key_Return); });
    EXPECT_FALSE(xo::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("en")));
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("Application language changed"));
    EXPECT_EQ(seen.text, QStringLiteral("The application language has been changed.\n"
                                        "The application needs to be restarted to use the new language."));
    EXPECT_EQ(seen.yes, QStringLiteral("Continue working"));
    EXPECT_EQ(seen.no, QStringLiteral("Quit now"));
    EXPECT_TRUE(seen.yes_is_default);
}

TEST(RestartQuestion, QuitNowEndsTheEventLoop)
{
    store_language(QStringLiteral("en"));
    box_shown seen;
    answer_box(seen, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
    bool answer = false;
    // The question is asked from a timer inside QCoreApplication::exec(), so there is a running
    // loop for "Quit now" to end.
    QTimer::singleShot(0, [&answer] {
        answer = xo::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("de"));
    });
    // Exit code 99 can come only from this fallback after 60 seconds.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); }); // only if quitting failed
    // exec() returning 0 shows that "Quit now" ended the loop with code 0.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(answer);
    EXPECT_TRUE(seen.shown);
}

// People dismiss a box with Escape or its window's close button: that is
// "Continue working", and the program goes on. Only "Quit now" quits.
struct restart_answer_case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool quits;
};

class RestartAnswer : public testing::TestWithParam<restart_answer_case> {};

// The same loop setup as QuitNowEndsTheEventLoop. Exit code 0 means the answer quit, and 7 means
// the program carried on.
TEST_P(RestartAnswer, OnlyQuitNowEndsTheEventLoop)
{
    const restart_answer_case& c = GetParam();
    store_language(QStringLiteral("en"));
    box_shown seen;
    answer_box(seen, c.answer);
    // answer starts opposite to the expected value, so the check at 687 shows the call really
    // wrote it.
    bool answer = !c.quits;
    QTimer::singleShot(0, [&answer] {
        answer = xo::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("de"));
        // Reached only when the loop goes on.
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    // 99 would mean the box was never answered.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); }); // only if the box was never answered
    EXPECT_EQ(QCoreApplication::exec(), c.quits ? 0 : 7);
    EXPECT_EQ(answer, c.quits);
    EXPECT_TRUE(seen.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestartAnswer,
    testing::Values(
        restart_answer_case{"Escape", [](QMessageBox& box) { press(box, Qt::Key_Escape); }, false},
        // What the window manager's close button sends.
        restart_answer_case{"CloseButton", [](QMessageBox& box) { box.windowHandle()->close(); }, false},
        restart_answer_case{"ContinueWorking", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, false},
        restart_answer_case{"QuitNow", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, true}),
    xo_test::case_name());

// The German catalogue must translate the title and both button texts.
TEST(RestartQuestion, IsGermanWithTheToolkitCatalogue)
{
    QTranslator toolkit;
    // If the catalogue fails to load, the test stops here, before any translator is installed.
    ASSERT_TRUE(toolkit.load(QStringLiteral(":/translations/toolkit_de")));
    QCoreApplication::installTranslator(&toolkit);
    store_language(QStringLiteral("en"));
    box_shown seen;
    answer_box(seen, [](QMessageBox& box) { press(box, Qt::Key_Return); });
    EXPECT_FALSE(xo::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("de")));
    // The translator lives on the stack. It is removed before the function ends, so later tests
    // run untranslated.
    QCoreApplication::removeTranslator(&toolkit);
    EXPECT_EQ(seen.title, QStringLiteral("Anwendungssprache geändert"));
    EXPECT_EQ(seen.yes, QStringLiteral("Weiterarbeiten"));
    EXPECT_EQ(seen.no, QStringLiteral("Anwendung jetzt Beenden"));
}

// --- Help pages ---------------------------------------------------------------------

// Stands in for the browser: remembers every file URL opened.
class url_catcher : public QObject {
    Q_OBJECT
public slots:
    // setUrlHandler calls this slot by its name "open", so its name and QUrl parameter must stay
    // as they are.
    void open(const QUrl& url) { urls.push_back(url); }

public:
    std::vector<QUrl> urls;
};

class HelpPage : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, and TMPDIR points there, so help files land where the
        // test can inspect them.
        temp = QString::fromStdString(xo_test::make_temp_subdir("help_tmp"));
        // The old value, and whether one existed at all, are kept so TearDown can restore it or
        // unset it.
        const char* old = std::getenv("TMPDIR");
        old_tmpdir = old ? old : "";
        had_tmpdir = old != nullptr;
        setenv("TMPDIR", temp.toLocal8Bit().constData(), 1);
        // File URLs reach the catcher instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (had_tmpdir)
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // The one page opened: its file's name and text.
    void opened(QString& name, QString& text, unsigned& mode)
    {
        // Exactly one URL must have been opened.
        ASSERT_EQ(catcher.urls.size(), 1u);
        const QUrl url = catcher.urls.front();
        ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        const QFileInfo info(url.toLocalFile());
        // The page must lie directly in the temporary folder set up in SetUp.
        EXPECT_EQ(info.absolutePath(), QDir(temp).absolutePath());
        name = info.fileName();
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text = QString::fromUtf8(file.readAll());
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(info.absoluteFilePath()).constData(), &status), 0);
        // The mask 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the
        // file-type bits.
        mode = status.st_mode & 07777;
    }

    url_catcher catcher;
    QString temp;
    std::string old_tmpdir;
    bool had_tmpdir = false;
};

// Returns a null string when the file cannot be opened.
QString resource_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString resource_text_of(const QUrl& url)
{
    return resource_text(url.toLocalFile());
}

TEST_F(HelpPage, GermanPageOpensFromAPrivateFile)
{
    store_language(QStringLiteral("de"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    QString name, text;
    unsigned mode = 0;
    opened(name, text, mode);
    // The expected name is the prefix, the language "de", six word characters, then ".html".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tavrikv2_help_de_\\w{6}\\.html$")).match(name).hasMatch())
        << name.toStdString();
    // 0600 means only the owner may read and write the page.
    EXPECT_EQ(mode, 0600u);
    // The written page must have the same text as the resource for the stored language.
    EXPECT_EQ(text, resource_text(QStringLiteral(":/help/index_de.html")));
    for (const char* expected : {"<h1>Hilfe</h1>", "Spezielle Suffix Schlüsselwörter", "Schlüsselwort",
                                 "Wird ersetzt durch", "&lt;longedge&gt;", "Der größere Wert von Breite und Höhe."})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

// One page per language for the program's run: another click opens the same
// file, never one more in the temporary folder.
TEST_F(HelpPage, EachLanguageHasOnePageForTheRun)
{
    store_language(QStringLiteral("en"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    store_language(QStringLiteral("de"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    // Four clicks give four URLs: two with "en" stored, then two with "de".
    ASSERT_EQ(catcher.urls.size(), 4u);
    EXPECT_EQ(catcher.urls[0], catcher.urls[1]);
    EXPECT_EQ(catcher.urls[2], catcher.urls[3]);
    EXPECT_NE(catcher.urls[0], catcher.urls[2]);
    // Two files at most, one per language, however often each page is opened.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), 2) << QDir(temp).entryList(QDir::Files).join(' ').toStdString();

    // A page removed meanwhile (a cleaner of the temporary folder) is written
    // again.
    ASSERT_TRUE(QFile::remove(catcher.urls[3].toLocalFile()));
    // With the file gone, the same click must write the page again rather than open a missing
    // file.
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    ASSERT_EQ(catcher.urls.size(), 5u);
    EXPECT_TRUE(QFileInfo(catcher.urls[4].toLocalFile()).isFile());
    EXPECT_EQ(resource_text_of(catcher.urls[4]), resource_text(QStringLiteral(":/help/index_de.html")));
}

// The program's pages go when it ends.
TEST(HelpPageFiles, AreRemovedWhenTheProgramEnds)
{
    const std::string temp = xo_test::make_temp_subdir("help_exit");
    const std::string config = xo_test::make_temp_subdir("help_config");
    // The helper's "help" mode runs in its own process with its own TMPDIR and config. It uses the
    // offscreen platform, so no display is needed.
    const auto result = services_test::run_child({services_test::helper_program(), "help"},
                                                 {"TMPDIR=" + temp, "XDG_CONFIG_HOME=" + config,
                                                  "QT_QPA_PLATFORM=offscreen"});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    // Two clicks per language: each page opened twice, there while it runs.
    const QStringList lines = QString::fromStdString(result.output).split('\n', Qt::SkipEmptyParts);
    QStringList pages;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("opened ")))
            pages << line.mid(7);
    ASSERT_EQ(pages.size(), 4) << result.output;
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_EQ(pages[2], pages[3]);
    EXPECT_NE(pages[0], pages[2]);
    // Four "exists yes" lines show that each page was there when opened.
    EXPECT_EQ(lines.count(QStringLiteral("exists yes")), 4) << result.output;
    // Hidden entries are listed too, so a leftover dot-file also fails the test.
    EXPECT_TRUE(QDir(QString::fromStdString(temp)).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "left behind: " << QDir(QString::fromStdString(temp)).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(HelpPage, LanguageWithoutAPageFallsBackToEnglish)
{
    // "xx" has no page, so the English page is expected under an "en" file name.
    store_language(QStringLiteral("xx"));
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
    QString name, text;
    unsigned mode = 0;
    opened(name, text, mode);
    EXPECT_TRUE(name.startsWith(QStringLiteral("tavrikv2_help_en_"))) << name.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Special Suffix Keywords")));
    EXPECT_TRUE(text.contains(QStringLiteral("<title>Help - Tavrik</title>")));
}

std::vector<QString> warnings;

// Keeps warnings only. Other message types are dropped while the handler is installed.
void collect_warning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.push_back(message);
}

TEST_F(HelpPage, MissingPageOnlyWarns)
{
    store_language(QStringLiteral("de"));
    QtMessageHandler previous = qInstallMessageHandler(collect_warning);
    // No resource matches this template. The warning names "en", so after "de" failed, the English
    // page was tried too.
    xo::open_help(QStringLiteral(":/help/nothing_%1.html"));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(catcher.urls.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QStringLiteral("Could not open help file for language \"en\" with template "
                                          "\":/help/nothing_%1.html\" resulting in \":/help/nothing_en.html\""));
    // A missing page opens no URL and writes no file.
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}

struct shortcut_case {
    const char* name;
    bool command_key;
    const char* text;
    const char* expected;
};

class HelpShortcuts : public testing::TestWithParam<shortcut_case> {};

TEST_P(HelpShortcuts, AreNamedForThePlatform)
{
    // command_key selects the platform mapping checked by the rows below.
    EXPECT_EQ(xo::help_text_for_platform(QString::fromLatin1(GetParam().text), GetParam().command_key),
              QString::fromLatin1(GetParam().expected));
}

// With command_key, "Ctrl" and "Strg" become "Cmd", while "StXrg" and "CtXrl" become a literal
// "Ctrl". Without command_key, plain "Ctrl" and "Strg" stay, but the X forms still turn into
// "Ctrl".
INSTANTIATE_TEST_SUITE_P(
    Services, HelpShortcuts,
    testing::Values(shortcut_case{"CommandKeyCtrl", true, "Ctrl+S", "Cmd+S"},
                    shortcut_case{"CommandKeyStrg", true, "Strg+S", "Cmd+S"},
                    shortcut_case{"CommandKeyEscapes", true, "StXrg CtXrl Ctrl", "Ctrl Ctrl Cmd"},
                    shortcut_case{"CtrlKeyStays", false, "Ctrl+S Strg+S", "Ctrl+S Strg+S"},
                    shortcut_case{"CtrlKeyEscapes", false, "StXrg+C CtXrl+V", "Ctrl+C Ctrl+V"}),
    [](const testing::TestParamInfo<shortcut_case>& row) { return row.param.name; });

} // namespace

#include "test_language.moc"
