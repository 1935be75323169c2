/*
 * Implements the main window tests' helpers: reading the settings file straight from disk, writing
 * settings, driving fields and windows through QTest, and measuring a widget's text contrast from
 * a grab of its pixels. Each test's SetUp deletes the settings file and creates the Pictures
 * folder, so stored() sees only what that test caused to be written.
 */
#include "main_window_support.h"

#include "mainwindow.h"

#include "xo/input_dark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << " x " << size.height();
}

namespace main_window_test {

const QStringList saved_keys = {"save_dir", "rb_dir",  "rb_settings", "res_x", "res_y",
                                "cb_folder_auto", "quality", "suffix", "rb_res"};

QString settings_path()
{
    // A default QSettings resolves to the application's own store, so this is the file the window
    // under test writes.
    return QSettings().fileName();
}

// Missing file gives an empty map. Lines without '=', or starting with it (such as a section
// header), are skipped. Values are the raw text after the first '=', so "a=b=c" gives key a, value
// "b=c", and a repeated key keeps its last value.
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

// The keys come in the map's sorted order.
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
    // Syncing puts the values on disk before the window or stored() reads them.
    settings.sync();
}

QString pictures()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

void type(xo::lineedit* edit, const QString& text)
{
    // setText alone does not emit editingFinished, so the signal is emitted by hand.
    edit->setText(text);
    emit edit->editingFinished();
}

void show(MainWindow& window)
{
    window.show();
    // A failed ASSERT returns only from this helper, not from the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, window_wait_ms));
    window.repaint();
    QCoreApplication::processEvents();
}

void focus_field(MainWindow& window, xo::lineedit* field)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, window_wait_ms));
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(field->hasFocus());
}

namespace {

double relative_luminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        // sRGB channel linearisation with the threshold and 2.4 exponent used by the contrast
        // definition.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

} // namespace

double text_contrast(QWidget& widget)
{
    // The grab is converted to RGB32 so that every pixel compares as an opaque colour.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 1.0;
    // On a tie, max_element keeps the first maximum, which is the lowest QRgb value among the tied
    // colours.
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const double ground = relative_luminance(background);
    double text = ground;
    for (const auto& entry : counts) {
        const double l = relative_luminance(entry.first);
        if (std::abs(l - ground) > std::abs(text - ground))
            text = l;
    }
    // Black text on white gives (1 + 0.05) / (0 + 0.05) = 21; a single-colour widget gives 1.
    return (std::max(text, ground) + 0.05) / (std::min(text, ground) + 0.05);
}

void MainWindowTest::SetUp()
{
    // sync after the removal brings the shared settings store in line with the missing file.
    QFile::remove(settings_path());
    QSettings().sync();
    QDir().mkpath(pictures());
}

} // namespace main_window_test
