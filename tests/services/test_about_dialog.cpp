// The about dialog and the libraries dialog: the logo's size, which libraries
// are listed, the libraries text, centring and licence texts. Dialogs are
// answered from a timer inside their own event loop.

#include "modal_answer.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/dialog_about.h"
#include "xo/git_version.h"
#include "xo/label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

#include <ostream>

using services_test::when_modal_shows;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

// Builds the about dialog that most tests here use. The test below expects a logo 87 pixels high
// from the two numbers 97 and 10, and the style sheet places the header image.
std::unique_ptr<xo::dialog_about> main_window_about(QWidget* parent = nullptr)
{
    return std::make_unique<xo::dialog_about>(
        parent, true, QStringLiteral("#logobg{ background-image:url(:/images/Head.png);}"), 97, 10);
}

// The library names a libraries dialog lists, in order.
QStringList library_names(QWidget& dialog)
{
    // A label counts only if its style sheet matches this exact string, so any change to that
    // style in the dialog makes the list come out empty.
    QStringList names;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->styleSheet() == QLatin1String("font-size:14px; font-weight:bold;"))
            names << label->text();
    return names;
}

} // namespace

TEST(AboutDialog, LogoIsAsHighAsTheHeaderLessItsMarginAndKeepsItsAspect)
{
    const QImage logo(QStringLiteral(":/images/logo.png"));
    ASSERT_FALSE(logo.isNull());
    const auto about = main_window_about();
    // xo::label has no meta-object of its own: found by its type.
    std::vector<xo::label*> logos;
    for (QLabel* label : about->findChildren<QLabel*>())
        if (auto* painted = dynamic_cast<xo::label*>(label))
            logos.push_back(painted);
    ASSERT_EQ(logos.size(), 1u);
    // The width is truncated to an int: a 320 by 96 logo gives 87 * 320 / 96 = 290, the same pair
    // the next line checks directly.
    EXPECT_EQ(logos.front()->size(), QSize(static_cast<int>(87.0 * logo.width() / logo.height()), 87));

    EXPECT_EQ(xo::about_logo_size(QSize(320, 96), 97, 10), QSize(290, 87));
    // The expected size caps the width at 999999, and the height then falls to 0 by the same
    // ratio.
    EXPECT_EQ(xo::about_logo_size(QSize(20000000, 1), 97, 10), QSize(999999, 0)) << "an extremely wide logo";
    EXPECT_EQ(xo::about_logo_size(QSize(), 97, 10).width(), 0) << "no logo shows without an image";
}

TEST(AboutDialog, ShowsVersionAndNotice)
{
    // Set before the dialog is built, because its labels are read straight after construction.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0"));
    const auto about = main_window_about();
    QStringList texts;
    for (QLabel* label : about->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("2.1.0 - 64 Bit"))) << texts.join('|').toStdString();
    // The commit the program was built from (tests/core checks it against
    // git) ends the last line.
    const QString commit = QString::fromStdString(git_version::version());
    // Relies on the order in which findChildren returns the labels: the commit line must be the
    // last label found.
    EXPECT_TRUE(texts.last().endsWith(QStringLiteral(" (%1)").arg(commit))) << texts.last().toStdString();
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About"));
    EXPECT_FALSE(about->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(about->maximumSize(), about->minimumSize()) << "the dialog's size is fixed";
}

// The name gives the instantiated test its name through case_name. The expected list leaves out
// the Qt entry, which the test puts in front.
struct libraries_case {
    const char* name;
    bool exiftool;
    bool freeimage;
    QStringList expected; // after Qt
};

class LibrariesDialog : public testing::TestWithParam<libraries_case> {};

TEST_P(LibrariesDialog, ListsQtFirstAndTheLibrariesAskedFor)
{
    const libraries_case& c = GetParam();
    const auto about = main_window_about();
    // Must come before the click, since it decides which entries the libraries dialog gets.
    about->default_3rdparty_libs(c.exiftool, c.freeimage);
    QStringList names;
    bool fixed = false;
    // Registered before the click, because the click opens a modal dialog whose event loop blocks
    // mouseClick. The action reads the dialog and closes it from inside that loop, so the captured
    // locals are filled by the time the click returns.
    when_modal_shows([&](QWidget& dialog) {
        names = library_names(dialog);
        fixed = dialog.minimumSize() == dialog.maximumSize();
        dialog.close();
    });
    // The libraries text is clicked as a user would click it.
    auto* text = about->findChild<xo::clickable_label*>();
    ASSERT_NE(text, nullptr);
    about->show();
    QTest::mouseClick(text, Qt::LeftButton);
    QStringList expected{QStringLiteral("Qt ") + QString::fromLatin1(qVersion())};
    expected << c.expected;
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fixed);
    // After it closes, the libraries dialog stays a child of the about dialog, so exactly one is
    // found.
    EXPECT_EQ(about->findChildren<xo::dialog_3rd_part_lib_info*>().size(), 1) << "owned by the about dialog";
}

// Both FreeImage rows expect Little CMS after FreeImage, and the QtOnly row expects nothing beyond
// the Qt entry.
INSTANTIATE_TEST_SUITE_P(
    Choices, LibrariesDialog,
    testing::Values(libraries_case{"Both", true, true, {"Exiftool", "FreeImage", "Little CMS"}},
                    libraries_case{"ExifToolOnly", true, false, {"Exiftool"}},
                    libraries_case{"FreeImageOnly", false, true, {"FreeImage", "Little CMS"}},
                    libraries_case{"QtOnly", false, false, {}}),
    xo_test::case_name());

TEST(AboutDialog, LibrariesTextDoesNothingWithoutTheLibraries)
{
    const auto about = main_window_about();
    about->show();
    QTest::mouseClick(about->findChild<xo::clickable_label*>(), Qt::LeftButton);
    // default_3rdparty_libs is never called here, so the click must create no child dialog at all.
    EXPECT_TRUE(about->findChildren<QDialog*>().isEmpty());
}

TEST(AboutDialog, CentresOnTheWidgetOnlyWhenItStaysOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    window.setGeometry(screen.center().x() - 200, screen.center().y() - 150, 400, 300);
    const auto about = main_window_about(&window);
    QRect shown;
    when_modal_shows([&](QWidget& dialog) {
        shown = dialog.geometry();
        dialog.close();
    });
    about->exec_centered_on(&window);
    const QRect around = window.geometry();
    // Integer halves as in QRect::center. For example, with around.left() = L and a width of 400,
    // the sum is 2L + 399, which gives L + 199. A 500-wide dialog then subtracts 249, so its left
    // edge is L - 50.
    EXPECT_EQ(shown.left(), (around.left() + around.right()) / 2 - (shown.width() - 1) / 2);
    EXPECT_EQ(shown.top(), (around.top() + around.bottom()) / 2 - (shown.height() - 1) / 2);
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);

    // Centred on a widget at the screen's corner the dialog would leave the
    // screen: it keeps the place it had.
    QWidget corner;
    corner.setGeometry(screen.left(), screen.top(), 20, 20);
    const auto second = main_window_about(&corner);
    // Centring on a 20 by 20 widget at the screen's top-left corner would push the dialog's
    // top-left off the screen.
    second->move(screen.left() + 30, screen.top() + 40);
    const QPoint before = second->pos();
    when_modal_shows([&](QWidget& dialog) {
        // The frame geometry is used because pos() also gives the frame's top-left.
        shown = dialog.frameGeometry();
        dialog.close();
    });
    second->exec_centered_on(&corner);
    EXPECT_EQ(shown.topLeft(), before);
}

TEST(LibrariesDialog, LicenceTextIsReadUpToItsFirstZeroByte)
{
    const std::string path = xo_test::make_temp_subdir("licence") + "/LICENSE";
    // The text is followed by two bytes of UTF-8, an embedded zero byte and more text. Using
    // sizeof - 1 drops only the terminating zero, so the embedded one reaches the file.
    const char bytes[] = "Permission is granted\xc3\xa4\0trailing";
    xo_test::write_file(path, std::string(bytes, sizeof bytes - 1));
    EXPECT_EQ(xo::license_text(QString::fromStdString(path)), QString::fromUtf8("Permission is granted\xc3\xa4"));
    // A file that cannot be opened yields this message naming the path, not an empty text.
    EXPECT_EQ(xo::license_text(QStringLiteral(":/no/such/licence")),
              QStringLiteral("Could not open license text resource at :/no/such/licence"));

    xo::dialog_3rd_part_lib_info libraries(nullptr);
    // Each entry adds one read-only editor that shows its licence text, cut at the same zero byte.
    libraries.add_entry({QStringLiteral("Example"), QStringLiteral("A line"), QString::fromStdString(path)});
    const auto editors = libraries.findChildren<QTextEdit*>();
    ASSERT_EQ(editors.size(), 1);
    EXPECT_TRUE(editors.front()->isReadOnly());
    EXPECT_EQ(editors.front()->toPlainText(), QString::fromUtf8("Permission is granted\xc3\xa4"));
}
