// The log shortcuts (window-wide) and the information box (application-wide),
// pressed as a user would, and the information box's text.

#include "log_support.h"

#include "xo/application_information_box.h"
#include "xo/git_version.h"
#include "xo/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QShortcut>
#include <QSysInfo>
#include <QTest>

#include <map>

using namespace log_test;

namespace {

// Both log keys and the information box key are pressed with Ctrl+Shift.
const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;

// Shows and activates the window, then waits until Qt reports it as active; it returns false if
// the wait runs out.
bool make_active(QWidget& window)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return wait_until([&window] { return QApplication::activeWindow() == &window; });
}

class Shortcuts : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        // The log keys are installed on the main window only, and the information box is installed
        // with no extra entries.
        log.install_shortcuts(&main);
        xo::application_information_box::install(&main, {});
        // Every QShortcut that is a child of main counts its own activations under its key.
        for (QShortcut* shortcut : main.findChildren<QShortcut*>())
            QObject::connect(shortcut, &QShortcut::activated, [this, shortcut] { ++activated[shortcut->key()]; });
    }

    // A key that was never pressed reads as 0, because the map's operator[] inserts a zero count.
    int times(const char* keys) { return activated[QKeySequence(QString::fromLatin1(keys))]; }

    xo::main_window main;
    std::map<QKeySequence, int> activated;
};

TEST_F(Shortcuts, BothLogKeysOpenTheLogFromTheirWindow)
{
    for (const Qt::Key key : {Qt::Key_L, Qt::Key_R}) {
        // The log window is hidden before each key, so each key's visibility check starts from
        // hidden.
        log.log_window()->hide();
        ASSERT_TRUE(make_active(main));
        QTest::keyClick(&main, key, ctrl_shift);
        EXPECT_TRUE(log.log_window()->isVisible()) << "key " << key;
    }
    EXPECT_EQ(times("Ctrl+Shift+L"), 1);
    EXPECT_EQ(times("Ctrl+Shift+R"), 1);
}

TEST_F(Shortcuts, FromTheLogWindowOnlyTheInformationBoxAnswers)
{
    ASSERT_TRUE(make_active(main));
    log.open_log_window();
    ASSERT_TRUE(make_active(*log.log_window()));

    // Pressed in the log window, the main window's log key must not fire.
    QTest::keyClick(log.log_window(), Qt::Key_L, ctrl_shift);
    EXPECT_EQ(times("Ctrl+Shift+L"), 0) << "the log keys belong to the main window";

    box_answerer answerer;
    QTest::keyClick(log.log_window(), Qt::Key_G, ctrl_shift);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Application Information");
    EXPECT_EQ(answerer.boxes[0].text, xo::application_information_box::text({}));
}

TEST(InformationBox, NamesSystemBuildAndComponents)
{
    const QString text = xo::application_information_box::text({});
    const QString versions = QString::fromStdString(git_version::versions_formatted());
    ASSERT_TRUE(text.endsWith("\n\n" + versions)) << text.toStdString();

    // Removing the versions leaves text that ends in "\n\n", which becomes the two empty strings
    // at index 7 and 8.
    const QStringList lines = text.left(text.size() - versions.size()).split('\n');
    ASSERT_EQ(lines.size(), 9) << text.toStdString();
    EXPECT_EQ(lines[0], "OS: " + QSysInfo::prettyProductName());
    EXPECT_EQ(lines[1], "ABI: " + QSysInfo::buildAbi());
    EXPECT_TRUE(QRegularExpression("^(GCC|Clang) Version: \".+\"$").match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Application: Tavrik v2");
    EXPECT_EQ(lines[5], "Version: 2.1.0");
    EXPECT_TRUE(QRegularExpression("^Build: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$")
                    .match(lines[6])
                    .hasMatch())
        << lines[6].toStdString();
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "");
}

TEST(InformationBox, ExtraEntriesFollowSortedByKey)
{
    const QMap<QString, QString> extra{{"zeta", "last"}, {"alpha", "first"}};
    // Extra entries follow the base text after one newline, each as "key:\t\tvalue\n", in the
    // QMap's key order: alpha before zeta.
    EXPECT_EQ(xo::application_information_box::text(extra),
              xo::application_information_box::text({}) + "\nalpha:\t\tfirst\nzeta:\t\tlast\n");
}

} // namespace
