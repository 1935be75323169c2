// The log file on the Desktop, its failures, and the network report.

#include "log_support.h"

#include "support/case_name.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <functional>
#include <ostream>

using namespace log_test;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// The application's channel goes by this name, and the saved file's name begins with it.
const QString app = QString::fromLatin1(application_name);
// Eighty dashes: in the saved file this line ends the header and the network report, and it opens
// each channel after the first.
const QString separator(80, QLatin1Char('-'));

bool matches(const QString& text, const QString& pattern)
{
    // anchoredPattern makes the whole text match and not just a part of it: "a\\.log" matches
    // "a.log" but not "xa.logy".
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Each test gets a home folder of its own; the Desktop is "Desktop" in it.
class LogFile : public LogTest {
protected:
    // Each test points HOME at a new temporary folder, after the log's own reset has run. The
    // Desktop folder is not created here, so the failure cases can start from a home that has
    // none.
    void SetUp() override
    {
        LogTest::SetUp();
        previous_home = qgetenv("HOME");
        home = QString::fromStdString(xo_test::make_temp_subdir("home"));
        // QFile::encodeName turns the path into the local file-name bytes that the environment
        // holds.
        qputenv("HOME", QFile::encodeName(home));
        desktop = home + "/Desktop";
    }

    void TearDown() override
    {
        // HOME is restored before the base teardown, so later tests see the home the process
        // started with.
        qputenv("HOME", previous_home);
        LogTest::TearDown();
    }

    QString log_path_pattern() const
    {
        // The Desktop path, application name and " Log " are escaped as literal text, followed by
        // any run of digits: for example "<desktop>/<app> Log 123.log".
        return QRegularExpression::escape(desktop + "/" + app + " Log ") + "[0-9]+\\.log";
    }

    QByteArray previous_home;
    QString home;
    QString desktop;
};

TEST_F(LogFile, HoldsTheHeaderTheNetworkReportAndEveryChannel)
{
    // The Desktop folder has to exist beforehand; the NoDesktopFolder case below shows that
    // save_log does not create it.
    QDir().mkpath(desktop);
    log.add_data(app, QString::fromUtf8("console line ä\n"));
    log.add_data("Alpha", "alpha text\n");
    // The two clock readings bracket save_log, so the seconds in the file name must lie between
    // them.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString path = log.save_log();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    ASSERT_TRUE(matches(path, log_path_pattern())) << path.toStdString();
    // section(' ', -1) takes the last space-separated part, "123.log", and chopped(4) removes
    // ".log", which leaves 123.
    const qint64 seconds = path.section(' ', -1).chopped(4).toLongLong();
    EXPECT_TRUE(seconds >= before && seconds <= after);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
    const QString content = QString::fromUtf8(bytes);

    const QStringList lines = content.split('\n');
    ASSERT_GT(lines.size(), 4);
    // The name and version come from application_name and application_version, which are set
    // before the log is made.
    EXPECT_EQ(lines[0], "Application: Tavrik v2 (2.1.0)");
    EXPECT_EQ(lines[1], "Installed at: " + QCoreApplication::applicationDirPath());
    EXPECT_TRUE(matches(lines[2], "Date: [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{1,2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], separator);

    EXPECT_TRUE(content.contains("\nInterface: lo (lo) HW: 00:00:00:00:00:00\n"
                                 "\tIsUp|IsRunning|IsLoopBack\n"
                                 "\tAddress: 127.0.0.1/8\n"))
        << content.toStdString();
    // The four header lines plus their four newlines; everything after that is compared whole.
    const int header_size = lines[0].size() + lines[1].size() + lines[2].size() + lines[3].size() + 4;
    // The first channel follows the report's separator and a blank line, with no name line. Each
    // later channel is preceded by two newlines, a separator and "Application: <name>".
    EXPECT_EQ(content.mid(header_size), xo::network_report() + separator + "\n\n" + QString::fromUtf8("console line ä\n")
                                            + "\n\n" + separator + "\nApplication: Alpha\nalpha text\n");
}

TEST_F(LogFile, TheSaveButtonSaysWhereTheFileWent)
{
    QDir().mkpath(desktop);
    // The answerer clicks Ok on the box that the button opens, so the click returns and the box's
    // text can be read.
    box_answerer answerer;
    button("save_button").click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Application logs saved");
    const QString prefix = "The application logs were saved to\n";
    ASSERT_TRUE(matches(answerer.boxes[0].text, QRegularExpression::escape(prefix) + log_path_pattern()))
        << answerer.boxes[0].text.toStdString();
    // Removing the prefix leaves only the path, and the file must exist there.
    EXPECT_TRUE(QFile::exists(answerer.boxes[0].text.mid(prefix.size())));
}

// --- Failures: a warning, an empty result and no "saved" box --------------------

struct failure_case {
    // The row's name becomes the test's name through case_name.
    const char* name;
    std::function<void(const QString& desktop)> prepare;
    // cannot_open and incomplete below leave %1 open; the test fills it with log_path_pattern().
    QString message_pattern; // %1: the path's pattern
};

// The file names of the coming minute all lead to a device that is always
// full.
void desktop_of_full_files(const QString& desktop)
{
    // Creates links for every second from now-2 to now+59. With now = 1000, that is 998 to 1059,
    // 62 names. Whichever second save_log picks, the file opens, but writes to /dev/full fail with
    // no space.
    QDir().mkpath(desktop);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (qint64 s = now - 2; s < now + 60; ++s)
        QFile::link("/dev/full", desktop + "/" + app + " Log " + QString::number(s) + ".log");
}

// The fixed wording is escaped so that only the path part, %1, stays a pattern.
const QString cannot_open =
    QRegularExpression::escape("Can't save the application logs to\n") + "%1"
    + QRegularExpression::escape("\n\nYou might not have write permission or the disk might be full.");
// The written count is expected to be -1, and the total must be a positive number.
const QString incomplete = QRegularExpression::escape("Failed to write the complete application logs to\n") + "%1"
                           + QRegularExpression::escape("\n\nCould only write -1/") + "[1-9][0-9]*"
                           + QRegularExpression::escape(" bytes. The disk might be full.");

class SaveFailures : public LogFile, public testing::WithParamInterface<failure_case> {};

TEST_P(SaveFailures, AreReportedAndNeverCalledSaved)
{
    // prepare runs after SetUp, so desktop already lies under the new HOME.
    GetParam().prepare(desktop);
    log.add_data(app, "some text\n");
    const QString expected_text = GetParam().message_pattern.arg(log_path_pattern());

    box_answerer answerer;
    // On failure save_log returns an empty string and opens only the warning.
    EXPECT_EQ(log.save_log(), QString());
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Failed to save application logs");
    EXPECT_TRUE(matches(answerer.boxes[0].text, expected_text)) << answerer.boxes[0].text.toStdString();

    button("save_button").click();
    // With the button a second time, a success box after the warning would make three boxes.
    ASSERT_EQ(answerer.boxes.size(), 2u) << "only the warning, no success box";
    EXPECT_EQ(answerer.boxes[1].title, "Failed to save application logs");
}

// The three cases are: no Desktop folder; a Desktop that is a plain file, so nothing can be
// created inside it; and a Desktop whose file names all lead to a full device.
INSTANTIATE_TEST_SUITE_P(
    Desktops, SaveFailures,
    testing::Values(failure_case{"NoDesktopFolder", [](const QString&) {}, cannot_open},
                    failure_case{"DesktopIsAFile",
                                 [](const QString& desktop) {
                                     // A regular file takes the place where the Desktop folder
                                     // should be.
                                     xo_test::write_file(QFile::encodeName(desktop).toStdString(), "not a folder");
                                 },
                                 cannot_open},
                    failure_case{"FullDevice", desktop_of_full_files, incomplete}),
    xo_test::case_name());

// --- The network report -----------------------------------------------------------

struct flags_case {
    const char* name;
    // The flags to name, in any order of combination.
    QNetworkInterface::InterfaceFlags flags;
    // The expected text, names joined by "|".
    QString text;
};

class InterfaceFlags : public testing::TestWithParam<flags_case> {};

TEST_P(InterfaceFlags, AreNamedInTheirFixedOrder)
{
    EXPECT_EQ(xo::interface_flags_text(GetParam().flags), GetParam().text);
}

using F = QNetworkInterface;
// However the flags are combined, the names always come out in the order IsUp, IsRunning,
// CanBroadcast, IsLoopBack, IsPointToPoint, CanMulticast. An empty set gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Sets, InterfaceFlags,
    testing::Values(flags_case{"None", {}, ""}, flags_case{"One", F::CanBroadcast, "CanBroadcast"},
                    flags_case{"Loopback", F::IsLoopBack | F::IsRunning | F::IsUp, "IsUp|IsRunning|IsLoopBack"},
                    flags_case{"LoopbackWithMulticast", F::CanMulticast | F::IsLoopBack | F::IsRunning | F::IsUp,
                               "IsUp|IsRunning|IsLoopBack|CanMulticast"},
                    flags_case{"All",
                               F::CanMulticast | F::IsPointToPoint | F::IsLoopBack | F::CanBroadcast | F::IsRunning
                                   | F::IsUp,
                               "IsUp|IsRunning|CanBroadcast|IsLoopBack|IsPointToPoint|CanMulticast"}),
    xo_test::case_name());

TEST(NetworkReport, HasOneBlockPerInterface)
{
    const QString report = xo::network_report();
    int blocks = 0;
    // Every "Interface: " line opens a block, and every other non-empty line must belong to a
    // block by starting with a tab.
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("Interface: "))
            ++blocks;
        else
            EXPECT_TRUE(line.startsWith('\t')) << line.toStdString();
    }
    // There is one block for each interface the system lists.
    EXPECT_EQ(blocks, QNetworkInterface::allInterfaces().size());
    EXPECT_TRUE(report.endsWith('\n'));
}

// Interfaces as the system may describe them: without flags the flags line
// is one tab, without addresses there are no address lines.
TEST(NetworkReport, InterfaceWithoutFlagsOrAddressesIsTwoLines)
{
    // A default-constructed interface has an empty name, no hardware address, no flags and no
    // addresses.
    const QNetworkInterface bare;
    ASSERT_EQ(bare.flags(), QNetworkInterface::InterfaceFlags());
    ASSERT_TRUE(bare.addressEntries().isEmpty());
    // The name, the name in parentheses and the hardware address are all empty, and the flags line
    // is a lone tab. The two bare interfaces give two identical two-line blocks.
    EXPECT_EQ(xo::network_report({bare, bare}), "Interface:  () HW: \n\t\nInterface:  () HW: \n\t\n");
}

TEST(NetworkReport, AddressWithoutPrefixLengthEndsInMinusOne)
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(QStringLiteral("192.0.2.7")));
    // An entry without a prefix length reports -1, and the line prints that number as it is.
    ASSERT_EQ(entry.prefixLength(), -1);
    EXPECT_EQ(xo::network_address_line(entry), "\tAddress: 192.0.2.7/-1\n");
    entry.setPrefixLength(24);
    EXPECT_EQ(xo::network_address_line(entry), "\tAddress: 192.0.2.7/24\n");
}

class ReportWindow : public LogTest {};

TEST_F(ReportWindow, OpensModalAndIsDestroyedWhenClosed)
{
    button("network_button").click();
    QTextEdit* report = nullptr;
    // The report window is found among the top-level widgets by its type, visibility and title.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* edit = qobject_cast<QTextEdit*>(top);
        if (edit && edit->isVisible() && edit->windowTitle() == "Network report")
            report = edit;
    }
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isReadOnly());
    EXPECT_EQ(report->windowModality(), Qt::ApplicationModal);
    // Being application-modal, it becomes the active modal widget as soon as the click returns.
    EXPECT_EQ(QApplication::activeModalWidget(), report);
    EXPECT_EQ(report->wordWrapMode(), QTextOption::NoWrap);
    EXPECT_EQ(report->toPlainText(), xo::network_report());

    const QPointer<QTextEdit> watched(report);
    report->close();
    // Deferred deletions are run here, so a deleteLater triggered by the close has already
    // happened when the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer becomes null only once the widget is deleted.
    EXPECT_TRUE(watched.isNull());
}

} // namespace
