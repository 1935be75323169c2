#include "main_window_support.h"

#include "mainwindow.h"

#include "xo/input_dark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace main_window_test {

const QStringList saved_keys = {"save_dir", "rb_dir",  "rb_settings", "res_x", "res_y",
                                "cb_folder_auto", "quality", "suffix", "rb_res"};

QString settings_path()
{
    return QSettings().fileName();
}

ini stored()
{
    ini entries;
    QFile file(settings_path());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            entries[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return entries;
}

QStringList keys_of(const ini& entries)
{
    QStringList keys;
    for (const auto& entry : entries)
        keys << entry.first;
    return keys;
}

void write_settings(const std::map<QString, QVariant>& values)
{
    QSettings settings;
    for (const auto& value : values)
        settings.setValue(value.first, value.second);
    settings.sync();
}

QString pictures()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

void type(xo::lineedit* edit, const QString& text)
{
    edit->setText(text);
    emit edit->editingFinished();
}

void show(MainWindow& window)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.repaint();
    QCoreApplication::processEvents();
}

void MainWindowTest::SetUp()
{
    QFile::remove(settings_path());
    QSettings().sync();
    QDir().mkpath(pictures());
}

} // namespace main_window_test
