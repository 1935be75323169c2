// Helpers of the main window's tests: the settings file as written on disk,
// a fresh settings store per test, typing into a field, showing the window,
// and a recorder of the URLs the program asks the desktop to open.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

class MainWindow;
class QSize;
class QWidget;

namespace xo {
class lineedit;
}

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QSize& size, std::ostream* out);

namespace main_window_test {

using ini = std::map<QString, QString>;

// The keys every save writes.
extern const QStringList saved_keys;

QString settings_path();
// The [General] entries of the settings file as written on disk.
ini stored();
QStringList keys_of(const ini& entries);
void write_settings(const std::map<QString, QVariant>& values);
QString pictures();

// Types a text and confirms it, as Return or leaving the field does.
void type(xo::lineedit* edit, const QString& text);

// How long a window may take to be shown or activated: Qt's 5 s default
// is too short for a real X server on a busy machine; the wait ends as soon
// as the window is there.
constexpr int window_wait_ms = 60000;

// Shows the window and lets it paint, as a user's first look does.
void show(MainWindow& window);

// Shows the window, makes it the active window and gives the field the
// keyboard focus, as a click into the field does.
void focus_field(MainWindow& window, xo::lineedit* field);

// How readable a widget's text is: the contrast ratio (1 to 21, as the web's
// accessibility guidelines define it) between its most common colour, the
// background, and the pixel that differs most from it, the text.
double text_contrast(QWidget& widget);

// Collects the URLs the program asks the desktop to open.
class url_recorder : public QObject {
    Q_OBJECT
public:
    url_recorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~url_recorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Every test starts without a settings file and with a Pictures folder.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override;
};

} // namespace main_window_test
