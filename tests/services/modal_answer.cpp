#include "modal_answer.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace services_test {

namespace {

constexpr int tick_ms = 10;
// Generous for a loaded machine or an emulated processor; a window that has
// not shown (or closed) by then never will.
constexpr qint64 show_deadline_ms = 30000;
constexpr qint64 close_deadline_ms = 10000;

// Actions waiting for their window: while one waits, a second modal window
// may be the one it is meant for.
int waiting_actions = 0;

std::string describe(const QWidget& window)
{
    std::string text = window.metaObject()->className();
    text += " \"" + window.windowTitle().toStdString() + "\"";
    if (const auto* box = qobject_cast<const QMessageBox*>(&window))
        text += ": " + box->text().toStdString();
    return text;
}

void close_unanswered(QWidget& window)
{
    if (auto* dialog = qobject_cast<QDialog*>(&window))
        dialog->reject();
    else
        window.close();
}

bool is_open(const QPointer<QWidget>& window)
{
    return window && window->isVisible();
}

// Watches the answered window until it has closed.
void guard(QWidget& answered)
{
    auto* timer = new QTimer(qApp);
    const QPointer<QWidget> target(&answered);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    auto failed = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, target, since, failed] {
        if (!is_open(target)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != target && modal->isVisible() && waiting_actions == 0) {
            ADD_FAILURE() << "a modal window nobody answers opened over the answered one: " << describe(*modal);
            *failed = true;
            close_unanswered(*modal);
            return;
        }
        if (*failed || testing::Test::HasFatalFailure()) {
            close_unanswered(*target);
            return;
        }
        if (since->elapsed() > close_deadline_ms) {
            ADD_FAILURE() << "the answered modal window is still open after " << close_deadline_ms
                          << " ms: " << describe(*target);
            close_unanswered(*target);
        }
    });
    timer->start(tick_ms);
}

} // namespace

void when_modal_shows(std::function<void(QWidget&)> act)
{
    auto* timer = new QTimer(qApp);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    ++waiting_actions;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, since] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            if (since->elapsed() > show_deadline_ms) {
                ADD_FAILURE() << "no modal window showed within " << show_deadline_ms << " ms";
                --waiting_actions;
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        --waiting_actions;
        timer->stop();
        timer->deleteLater();
        // The guard's own timer: this one cannot fire again while the action
        // runs a nested event loop.
        guard(*modal);
        act(*modal);
    });
    timer->start(tick_ms);
}

void press(QWidget& widget, int key)
{
    QTest::keyClick(&widget, static_cast<Qt::Key>(key));
}

} // namespace services_test
