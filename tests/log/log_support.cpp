/*
 * Shared setup and helpers for the log tests. A global test environment names the application,
 * sends cout and cerr into a discarding buffer, and creates the application log with no parent
 * before any test runs. It deletes the log and restores both buffers after all tests. The helpers
 * find log window widgets by object name, flush the console capture through the log's own slot,
 * and answer message boxes from a timer. LogTest's SetUp opens the window, drops any leftover
 * capture and empties every channel tab, so each test starts from blank text.
 */
#include "log_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <iostream>
#include <streambuf>

namespace log_test {

const char* const application_name = "Tavrik v2";
const char* const application_version = "2.1.0";

namespace {

// What the console streams write to beneath the tees: the tests read the
// capture, and thousands of lines would only bury the test report.
class discard_buffer : public std::streambuf {
protected:
    // not_eof reports success, so a stream writing here never goes into a failed state. xsputn
    // likewise claims the whole count was written.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class log_environment : public testing::Environment {
public:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QString::fromLatin1(application_name));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(application_version));
        previous_cout = std::cout.rdbuf(&discard);
        previous_cerr = std::cerr.rdbuf(&discard);
        xo::application_log::init(nullptr);
    }

    void TearDown() override
    {
        delete xo::application_log::instance();
        // Deferred deletions posted during the tests are run now, after the log is deleted and
        // before the console buffers are restored.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::cout.rdbuf(previous_cout);
        std::cerr.rdbuf(previous_cerr);
    }

private:
    discard_buffer discard;
    std::streambuf* previous_cout = nullptr;
    std::streambuf* previous_cerr = nullptr;
};

// Registering at static initialisation puts the environment in place before RUN_ALL_TESTS. Google
// Test takes ownership of it.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new log_environment);

} // namespace

xo::application_log& the_log()
{
    return *xo::application_log::instance();
}

QLineEdit& filter_edit()
{
    // Each lookup dereferences findChild's result, so the log window must exist and hold a child
    // with that object name.
    return *the_log().log_window()->findChild<QLineEdit*>(QStringLiteral("filter_edit"));
}

QPushButton& button(const char* name)
{
    return *the_log().log_window()->findChild<QPushButton*>(QString::fromLatin1(name));
}

QTabWidget& tabs()
{
    return *the_log().log_window()->findChild<QTabWidget*>();
}

QString application_text()
{
    return the_log().get_channel(QString::fromLatin1(application_name)).text;
}

QString application_view()
{
    return the_log().get_channel(QString::fromLatin1(application_name)).view->toPlainText();
}

void tick()
{
    // Calls the log's flush_capture slot by name, synchronously, so captured console text reaches
    // the channels before the test reads them.
    QMetaObject::invokeMethod(&the_log(), "flush_capture", Qt::DirectConnection);
}

void type_line(const QString& line)
{
    filter_edit().setText(line);
    QTest::keyClick(&filter_edit(), Qt::Key_Return);
}

// Polls every 10 ms through qWait, which keeps processing events while waiting. Returns false once
// more than timeout_ms have passed without the condition becoming true.
bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

box_answerer::box_answerer(QMessageBox::StandardButton answer)
{
    // Every 10 ms: if the active modal widget is a visible message box, its title and text are
    // recorded. Then the requested button is clicked, or the box is closed with -1 when it has no
    // such button.
    QObject::connect(&timer, &QTimer::timeout, [this, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.push_back({box->windowTitle(), box->text()});
        if (QAbstractButton* chosen = box->button(answer))
            chosen->click();
        else
            box->done(-1);
    });
    timer.start(10);
}

void LogTest::SetUp()
{
    // Whatever earlier tests left in the capture is moved out and dropped.
    log.open_log_window();
    // Runs before the channels are cleared, so text captured by earlier tests is flushed now
    // rather than appearing in this test.
    tick();
    log.log_window()->hide();
    filter_edit().clear();
    for (int i = 0; i < tabs().count(); ++i) {
        // Every channel named by a tab is emptied both in its stored text and in its view.
        xo::application_log::channel& emptied = log.get_channel(tabs().tabText(i));
        emptied.text.clear();
        emptied.view->clear();
    }
}

void LogTest::TearDown()
{
    log.log_window()->hide();
}

} // namespace log_test
