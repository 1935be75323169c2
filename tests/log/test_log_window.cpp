// The log window: its controls, the console text it moves in while visible,
// the filter, typed commands and clearing.

#include "log_support.h"

#include "support/case_name.h"

#include "support/test_env.h"
#include "xo/message_handler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace log_test;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// The log's first channel, at tab 0, carries the application name.
const QString app = QString::fromLatin1(application_name);

class LogWindow : public LogTest {};

TEST_F(LogWindow, StartsHiddenWithItsControlsAndOneUntabbedChannel)
{
    QWidget& window = *log.log_window();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Application Log");
    EXPECT_EQ(window.size(), QSize(800, 300));
    // With WA_QuitOnClose off, closing the window does not count toward ending the application.
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(filter_edit().placeholderText(), "Filter...");
    EXPECT_TRUE(filter_edit().isClearButtonEnabled());
    EXPECT_EQ(button("save_button").text(), "Save to disk");
    EXPECT_EQ(button("clear_button").text(), "Clear log");
    EXPECT_EQ(button("network_button").text(), "Network report");
    EXPECT_TRUE(button("network_button").icon().isNull());
    // With auto-hide on, the tab bar shows only when there are two or more channels.
    EXPECT_TRUE(tabs().tabBarAutoHide());
    EXPECT_EQ(tabs().tabText(0), app);
}

TEST_F(LogWindow, InitAndInstallWorkOncePerProcess)
{
    // A second init keeps the existing instance.
    xo::application_log::init(nullptr);
    EXPECT_EQ(xo::application_log::instance(), &log);

    // A second log cannot take the console away from the first.
    xo::application_log second;
    // The second log installs and opens its window, but the console capture stays with the first.
    second.install();
    second.open_log_window();
    log.open_log_window();
    std::cout << "for the first log" << std::endl;
    tick();
    // flush_capture on the second log is invoked directly so that it tries to move its capture
    // now, without waiting for its timer.
    QMetaObject::invokeMethod(&second, "flush_capture", Qt::DirectConnection);
    EXPECT_EQ(application_text(), "for the first log\n");
    EXPECT_EQ(second.get_channel(app).text, "");
}

TEST_F(LogWindow, ConsoleTextMovesInOnlyWhileTheWindowIsVisible)
{
    std::cout << "while hidden" << std::endl;
    std::cerr << "on the error stream\n";
    tick();
    // The real timer ticks twice meanwhile.
    auto* timer = log.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    QSignalSpy ticks(timer, &QTimer::timeout);
    ASSERT_TRUE(wait_until([&] { return ticks.count() >= 2; }));
    // Neither the manual tick nor the timer's ticks took anything in while the window was hidden.
    EXPECT_EQ(application_text(), "") << "nothing moves while the window is hidden";

    log.open_log_window();
    ASSERT_TRUE(wait_until([] { return !application_text().isEmpty(); })) << "the timer moves it once shown";
    // The stdout and stderr lines arrive together, in the order they were written, as one append
    // to the channel.
    EXPECT_EQ(application_text(), "while hidden\non the error stream\n") << "in one append";
    EXPECT_EQ(application_view(), "while hidden\non the error stream\n");

    std::cout << "later" << std::endl;
    tick();
    // The view starts a new paragraph for each append, which shows as an empty line between them;
    // the channel's text has no such line.
    EXPECT_EQ(application_view(), "while hidden\non the error stream\n\nlater\n") << "a new paragraph per append";

    // The capture is empty now, so this tick adds neither text nor a paragraph.
    tick();
    EXPECT_EQ(application_text(), "while hidden\non the error stream\nlater\n") << "an empty capture adds nothing";
}

TEST_F(LogWindow, ACharacterSplitBetweenTwoTicksArrivesWhole)
{
    log.open_log_window();
    // An incomplete byte sequence is held back and not shown, and it is joined to the bytes of a
    // later tick.
    std::cout << "\xC3" << std::flush; // the first byte of "ä"
    tick();
    EXPECT_EQ(application_text(), "");
    std::cout << "\xA4 and \xE2\x82" << std::flush; // "€" cut after two of its three bytes
    tick();
    std::cout << "\xAC" << std::endl;
    tick();
    EXPECT_EQ(application_text(), QString::fromUtf8("ä and €\n"));
}

// The tee passes a long line on in two chunks; a tick between them must not
// show its first part as a line of its own.
TEST_F(LogWindow, ALineLongerThanAChunkArrivesWholeAcrossTicks)
{
    log.open_log_window();
    std::cout << "before\n";
    const std::string line(1500, 'x');
    // The rest waits in the stream's buffer until std::endl flushes it.
    std::cout << line; // the first 1023 characters reach the capture
    tick();
    // The incomplete line stays out of the channel, even though part of it has reached the
    // capture.
    EXPECT_EQ(application_text(), "before\n");
    std::cout << std::endl;
    tick();
    EXPECT_EQ(application_text(), QString::fromStdString("before\n" + line + "\n"));
    EXPECT_EQ(application_view(), QString::fromStdString("before\n\n" + line + "\n"))
        << "one paragraph per tick, the long line whole in the second";
}

// Messages from several threads while the window ticks: every line arrives
// once and whole, each thread's lines in order.
TEST_F(LogWindow, TextWrittenDuringTicksIsNeitherLostNorRepeated)
{
    // Qt messages go through the project's handler, which is what puts them into the captured
    // console text.
    xo::install_qt_message_handler(true, false);
    // The pattern keeps only the message; the "Info: " prefix checked below is expected on each
    // line anyway.
    qSetMessagePattern(QStringLiteral("%{message}"));
    log.open_log_window();
    constexpr int writers = 4;
    constexpr int lines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                qInfo("writer %d line %d", t, i);
        });
    // Fifty ticks, a millisecond apart, run while the writers are still writing, so captures are
    // taken in the middle of their output.
    for (int round = 0; round < 50; ++round) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& thread : threads)
        thread.join();
    // A final tick after the joins collects whatever the writers left.
    tick();
    xo::install_qt_message_handler(false, false);

    const QStringList received = application_text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count catches lost or repeated lines: 4 writers × 300 lines = 1200.
    ASSERT_EQ(received.size(), writers * lines);
    std::vector<int> next(writers, 0);
    for (const QString& line : received) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.toUtf8().constData(), "Info: writer %d line %d", &t, &i), 2) << line.toStdString();
        ASSERT_TRUE(t >= 0 && t < writers);
        const auto writer = static_cast<std::size_t>(t);
        // Each writer's numbers must come in as 0, 1, 2 and so on, so a reorder, a gap or a repeat
        // within one writer fails here.
        ASSERT_EQ(i, next[writer]) << "writer " << t;
        ++next[writer];
    }
}

TEST_F(LogWindow, FilterKeepsMatchingLinesWhateverTheCaseAndDropsEmptyOnes)
{
    log.add_data(app, "Error: x\n\nall fine\nno ERRORS\n");
    // Matching ignores case, so "err" keeps "Error: x" and "no ERRORS". The empty line and "all
    // fine" are dropped.
    filter_edit().setText("err");
    EXPECT_EQ(application_view(), "Error: x\nno ERRORS\n");
    // filter_text applied to the full text gives exactly what the view shows.
    EXPECT_EQ(log.filter_text(application_text()), "Error: x\nno ERRORS\n");

    log.add_data(app, "another error\nnothing\n");
    EXPECT_EQ(application_view(), "Error: x\nno ERRORS\nanother error\n") << "new text is filtered too";

    filter_edit().clear();
    // Clearing the filter shows the full text again, including the empty line.
    EXPECT_EQ(application_view(), "Error: x\n\nall fine\nno ERRORS\nanother error\nnothing\n");
}

TEST_F(LogWindow, TextThatLooksLikeHtmlIsShownAsTyped)
{
    // Tags and entities must reach the view as literal characters, both unfiltered and filtered.
    const QString line = "<b>bold</b> &amp; <img src=\"x.png\">\n";
    log.add_data(app, line);
    EXPECT_EQ(application_view(), line);
    filter_edit().setText("bold");
    log.add_data(app, line);
    EXPECT_EQ(application_view(), line + line);
}

TEST_F(LogWindow, ChangingTabsShowsTheFilteredChannel)
{
    log.add_data("Alpha", "alpha one\nalpha two\n");
    filter_edit().setText("TWO");
    tabs().setCurrentIndex(log.get_channel("Alpha").tab_index);
    EXPECT_EQ(log.get_channel("Alpha").view->toPlainText(), "alpha two\n");
    EXPECT_EQ(tabs().tabText(log.get_channel("Alpha").tab_index), "Alpha");
    // Tab 0 is made current again.
    tabs().setCurrentIndex(0);
}

// Shows and activates the window, then waits until Qt reports it as the active window; it returns
// false if the wait runs out.
bool make_active(QWidget& window)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return wait_until([&window] { return QApplication::activeWindow() == &window; });
}

// numbered_lines("a ", 2) gives "a 0\na 1\n".
QString numbered_lines(const QString& what, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += what + QString::number(i) + QLatin1Char('\n');
    return text;
}

TEST_F(LogWindow, NewTextScrollsToTheEndUnlessTheViewHasTheFocus)
{
    ASSERT_TRUE(make_active(*log.log_window()));
    QTextEdit& view = *log.get_channel(app).view;
    QScrollBar& bar = *view.verticalScrollBar();
    log.add_data(app, numbered_lines("first ", 200));
    // 200 lines must be more than the view can show at once, or the scroll checks below would
    // prove nothing.
    ASSERT_GT(bar.maximum(), 0) << "more lines than the view shows";
    EXPECT_EQ(bar.value(), bar.maximum()) << "the newest text is in view";

    // A reader who clicked into the view keeps the place they are reading.
    view.setFocus();
    ASSERT_TRUE(wait_until([&] { return view.hasFocus(); }));
    // With the view focused, scrolling to the top must survive new text.
    bar.setValue(0);
    log.add_data(app, numbered_lines("second ", 50));
    EXPECT_EQ(bar.value(), 0);

    filter_edit().setFocus();
    ASSERT_TRUE(wait_until([&] { return !view.hasFocus(); }));
    log.add_data(app, numbered_lines("third ", 50));
    EXPECT_EQ(bar.value(), bar.maximum()) << "without the focus the view follows again";
}

TEST_F(LogWindow, OpeningItWhileVisibleActivatesIt)
{
    log.open_log_window();
    QWidget other;
    ASSERT_TRUE(make_active(other));
    ASSERT_TRUE(log.log_window()->isVisible());
    // Opening the log while it is already visible must bring it back in front of the other window.
    log.open_log_window();
    EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == log.log_window(); }))
        << "the visible log window comes to the front";
}

// --- Typed commands -----------------------------------------------------------

struct call {
    QString command;
    QString argument;
};
// The commands registered in SetUp record their calls here; SetUp clears the list before each
// case.
std::vector<call> calls;

struct command_case {
    const char* name;
    QString typed;
    // An empty command means the typed line must run nothing and stay in the field as the filter.
    QString command; // empty: no command runs
    QString argument;
};

class TypedCommands : public LogTest, public testing::WithParamInterface<command_case> {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        calls.clear();
        // "Dump" and "dump" differ only in case. The FirstRegistrationWins case expects "Dump", so
        // the later registration is never chosen.
        log.register_command("Dump", [](QString argument) { calls.push_back({"Dump", argument}); });
        log.register_command("dump", [](QString argument) { calls.push_back({"second dump", argument}); });
        log.register_command("d", [](QString argument) { calls.push_back({"d", argument}); });
        // Its lower case is one character longer: "i", a combining dot, "x".
        log.register_command(QString::fromUtf8("\u0130x"), [](QString argument) { calls.push_back({"Ix", argument}); });
    }
};

TEST_P(TypedCommands, TheLongestMatchingNameRunsWithTheRestOfTheLine)
{
    const command_case& c = GetParam();
    // The line is typed and Return is pressed. A command that runs empties the field.
    type_line(c.typed);
    if (c.command.isEmpty()) {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(filter_edit().text(), c.typed) << "the line stays as a filter";
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, c.command);
    EXPECT_EQ(calls[0].argument, c.argument);
    EXPECT_EQ(filter_edit().text(), "");
}

// The argument is the rest of the line, in its original case, including any leading space. "du"
// runs "d" with argument "u", because the name only has to be a prefix. "hel" runs nothing,
// because it is shorter than "help". The last two rows accept "İx" (two characters) both as typed
// and in its three-character lower case, and each leaves "ABC".
INSTANTIATE_TEST_SUITE_P(Lines, TypedCommands,
                         testing::Values(command_case{"FirstRegistrationWins", "dump 3", "Dump", " 3"},
                                         command_case{"CaseIgnored", "DUMP", "Dump", ""},
                                         command_case{"ArgumentKeepsItsCase", "dump Me", "Dump", " Me"},
                                         command_case{"ShorterName", "d 1", "d", " 1"},
                                         command_case{"NameIsAPrefixOnly", "du", "d", "u"},
                                         command_case{"NoCommand", "xyz", "", ""},
                                         command_case{"BeginningOfHelp", "hel", "", ""},
                                         command_case{"NameLongerInLowerCase", QString::fromUtf8("\u0130xABC"),
                                                      "Ix", "ABC"},
                                         command_case{"NameTypedInLowerCase", QString::fromUtf8("i\u0307xABC"),
                                                      "Ix", "ABC"}),
                         xo_test::case_name());

TEST_F(LogWindow, HelpListsTheVisibleCommands)
{
    // The third argument registers "secret" as a command that help must not list.
    log.register_command("secret", [](QString) {}, true);
    log.open_log_window();
    type_line("HELP");
    EXPECT_EQ(filter_edit().text(), "");
    // The help text appears only after a tick with the window open, just as console output does.
    tick();
    const QString text = application_text();
    EXPECT_TRUE(text.startsWith("List of commands:\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n    help\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
}

// --- Clearing -----------------------------------------------------------------

TEST_F(LogWindow, ClearAnsweredNoKeepsEverything)
{
    log.add_data(app, "kept\n");
    // The answer is No, so the confirmation box is shown but nothing is cleared.
    box_answerer answerer(QMessageBox::No);
    button("clear_button").click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "Clear application logs");
    EXPECT_EQ(answerer.boxes[0].text, "Do you really want to clear the application logs?");
    EXPECT_EQ(application_text(), "kept\n");
    EXPECT_EQ(application_view(), "kept\n");
}

TEST_F(LogWindow, ClearAnsweredYesEmptiesEveryTabButKeepsTabsAndTheCapture)
{
    log.add_data(app, "gone\n");
    log.add_data("Alpha", "gone too\n");
    const int tab_count = tabs().count();
    // This text is still in the capture, waiting for a tick, when the clear happens.
    std::cout << "still waiting" << std::endl;
    {
        // The inner scope ends the answerer's life before the checks.
        box_answerer answerer(QMessageBox::Yes);
        button("clear_button").click();
        ASSERT_EQ(answerer.boxes.size(), 1u);
    }
    EXPECT_EQ(tabs().count(), tab_count);
    EXPECT_EQ(application_view(), "");
    EXPECT_EQ(log.get_channel("Alpha").text, "");
    EXPECT_EQ(log.get_channel("Alpha").view->toPlainText(), "");

    log.open_log_window();
    tick();
    // The clear emptied the channels but not the capture, so the pending line arrives afterward.
    EXPECT_EQ(application_text(), "still waiting\n");
}

TEST_F(LogWindow, ClosingHidesItAndTheApplicationGoesOn)
{
    QSignalSpy last_closed(qApp, &QGuiApplication::lastWindowClosed);
    log.open_log_window();
    // Opening it a second time while it is visible must not change anything.
    log.open_log_window();
    EXPECT_TRUE(log.log_window()->isVisible());
    EXPECT_TRUE(log.log_window()->close());
    EXPECT_FALSE(log.log_window()->isVisible());
    QCoreApplication::processEvents();
    // Events are processed first, so a queued lastWindowClosed would have been counted.
    EXPECT_EQ(last_closed.count(), 0);
    EXPECT_EQ(xo::application_log::instance(), &log);
}

} // namespace

TEST(ProgramEnd, TheLogGoesWithTheApplicationAndNoConsoleTextIsLost)
{
    // The scenario runs in a separate process, so its application and log can end there without
    // touching this process's log.
    const xo_test::command_result result = xo_test::run_command({XO_LOG_HELPER});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    // The last piece has no newline and was still unflushed when the program ended, yet it appears
    // in the output.
    EXPECT_EQ(result.output, "flushed\nnot yet flushed");
}
