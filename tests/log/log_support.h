// The one application log of the test process and what the tests need to
// drive it: its widgets, a way to run the timer's tick at a chosen moment, and
// an answerer for the boxes it opens.
#pragma once

#include "xo/application_log.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace log_test {

// The application name and version every test sees (set before the log is
// made, so its first channel carries this name).
extern const char* const application_name;
extern const char* const application_version;

// The log made once per process by xo::application_log::init; its tees are
// attached for the whole process, writing into a console that discards
// everything.
xo::application_log& the_log();

QLineEdit& filter_edit();
QPushButton& button(const char* name);
QTabWidget& tabs();

// The text and the view's plain text of the application's channel.
QString application_text();
QString application_view();

// Runs the timer's tick now (the timer itself runs too, but only inside event
// loops, which these tests start only where they want the real timing).
void tick();

// Types a line into the filter field and presses Return.
void type_line(const QString& line);

// Processes events until the condition holds or the time is up.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000);

// Answers every message box that opens while it exists by clicking `answer`,
// recording what each box showed.
class box_answerer {
public:
    struct seen {
        QString title;
        QString text;
    };

    explicit box_answerer(QMessageBox::StandardButton answer = QMessageBox::Ok);

    std::vector<seen> boxes;

private:
    QTimer timer;
};

// Resets the log to an empty, hidden window with an empty filter field; each
// test starts from there, whether it runs alone or with the others.
class LogTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    xo::application_log& log = the_log();
};

} // namespace log_test
