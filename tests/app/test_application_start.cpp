// Start-up: the program's identity, its three catalogues in order, the
// language a German system gets, and the application object handing events
// to the visible window only.

#include "main_window_support.h"
#include "mainwindow.h"
#include "start_up.h"

#include "xo/application.h"
#include "xo/button.h"
#include "xo/input_dark.h"
#include "xo/language.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QFileOpenEvent>
#include <QProcess>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace main_window_test;

namespace {

// The catalogues a test installed, removed again when they go.
struct installed_catalogues {
    explicit installed_catalogues(const QString& suffix) : translators(install_translators(suffix)) {}
    std::vector<std::unique_ptr<QTranslator>> translators;
};

} // namespace

// QSettings files its store under the organization and application names, so the application name,
// with its version word, names the settings file.
TEST(StartUp, IdentityNamesTheSettingsStore)
{
    set_identity();
    EXPECT_EQ(QCoreApplication::organizationName(), "Corvelle");
    EXPECT_EQ(QCoreApplication::organizationDomain(), "corvelle.com");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tavrik v2");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "2.1.0");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Tavrik");
    EXPECT_TRUE(settings_path().endsWith("/Corvelle/Tavrik v2.conf")) << settings_path().toStdString();
}

TEST(StartUp, GermanCataloguesAreQtsTheApplicationsAndTheToolkitsInThatOrder)
{
    const installed_catalogues german("de");
    // One translator each for Qt, the application and the toolkit; the order is checked below by
    // path.
    ASSERT_EQ(german.translators.size(), 3u);
    const QString qt_folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    EXPECT_EQ(german.translators[0]->filePath(), qt_folder + "/qt_de.qm");
    EXPECT_EQ(german.translators[1]->filePath(), ":/translations/de.qm");
    EXPECT_EQ(german.translators[2]->filePath(), ":/translations/toolkit_de.qm");

    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Cancel"), "Abbrechen");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", " Into a subfolder: \"Tavrik\""), " Im Unterordner \"Tavrik\"");
    EXPECT_EQ(QCoreApplication::translate("dialog_settings", "Language:"), "Sprache:");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "%"), "%") << "left untranslated";
    EXPECT_EQ(QCoreApplication::translate("QObject", "Continue working"), "Weiterarbeiten") << "the toolkit's";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen") << "Qt's own";
}

TEST(StartUp, EnglishFindsNoApplicationCatalogueAndShowsTheSources)
{
    const installed_catalogues english("en");
    ASSERT_EQ(english.translators.size(), 3u);
    // No English application or toolkit catalogue loads, so translate falls back to the source
    // text.
    EXPECT_TRUE(english.translators[1]->isEmpty());
    EXPECT_TRUE(english.translators[2]->isEmpty());
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Cancel"), "Cancel");
}

// Run in a process of its own with LANG=de_DE.UTF-8 and no stored language.
TEST(StartUp, GermanSystemChild)
{
    // Skipped in a plain run; only the child process started by GermanSystemGetsGermanTexts sets
    // this variable.
    if (!std::getenv("XO_GERMAN_SYSTEM_CHILD"))
        GTEST_SKIP() << "run by GermanSystemGetsGermanTexts";
    ASSERT_EQ(xo::get_language_suffix("lang"), "de");
    const installed_catalogues german(xo::get_language_suffix("lang"));
    MainWindow window(nullptr);
    EXPECT_EQ(window.cancel_button->text(), "Abbrechen");
    EXPECT_EQ(window.rb_original->text(), " Im Ordner des Originalbildes");
}

TEST(StartUp, GermanSystemGetsGermanTexts)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Locale variables that could outrank LANG are dropped, so the child's language comes from
    // LANG alone.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY"})
        env.remove(name);
    env.insert("LANG", "de_DE.UTF-8");
    env.insert("XO_GERMAN_SYSTEM_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // The child is this same test binary, filtered to the one child test; a child still running
    // after 60 s fails the assert.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StartUp.GermanSystemChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped child also exits with 0; only the OK line shows that the child test ran and
    // passed.
    EXPECT_TRUE(output.contains("[       OK ] StartUp.GermanSystemChild")) << output.toStdString();
}

TEST_F(MainWindowTest, ApplicationHandsEventsToTheWindowOnlyWhileItIsVisible)
{
    // qApp is the application that the global test environment made; the cast checks it is the
    // program's own type, whose window starts empty.
    auto* app = dynamic_cast<xo::application<MainWindow>*>(qApp);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->window.isNull());
    MainWindow* window = app->create_window();
    EXPECT_EQ(app->window.data(), window);

    // A file-open event the window takes (and consumes) only while shown.
    QFileOpenEvent hidden(QStringLiteral("/nonexistent/a.png"));
    // The window is not shown yet, so it does not take the event and sendEvent reports it
    // unhandled.
    EXPECT_FALSE(QCoreApplication::sendEvent(qApp, &hidden));
    show(*window);
    QFileOpenEvent shown(QStringLiteral("/nonexistent/b.png"));
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &shown));
    // The missing file still runs a one-image batch; qWaitFor keeps processing events until the
    // counter shows it done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->counter_label->text() == "1/1"; }, 60000))
        << "a missing file counts as done";

    // The application holds the window only through the guarded pointer, so deleting the window
    // leaves it empty.
    delete window;
    EXPECT_TRUE(app->window.isNull()) << "the guarded pointer empties with the window";
    QFileOpenEvent gone(QStringLiteral("/nonexistent/c.png"));
    // With no window left, nothing takes the event.
    EXPECT_FALSE(QCoreApplication::sendEvent(qApp, &gone));
}
