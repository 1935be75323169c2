#include "modal_answer.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace services_test {

void when_modal_shows(std::function<void(QWidget&)> act)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(*modal);
    });
    timer->start(10);
}

void press(QWidget& widget, int key)
{
    QTest::keyClick(&widget, static_cast<Qt::Key>(key));
}

} // namespace services_test
