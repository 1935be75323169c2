// The main window on a real X server (the test runs inside xvfb-run): files
// dragged onto any of its fields or its background, and files pasted with
// either Paste key into any text field of the application, start one batch
// and change no field and no setting; dropped or pasted text still edits the
// field. The log window's filter takes drops as the window's fields do.

#include "main_window_support.h"
#include "mainwindow.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/application_log.h"
#include "xo/input_dark.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>

using namespace main_window_test;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

void make_image(const std::string& path)
{
    const auto made = xo_test::run_command({"convert-im6.q16", "-size", "60x40", "gradient:red-blue", path});
    ASSERT_EQ(made.exit_code, 0) << made.error;
}

std::set<std::string> files_below(const std::string& dir)
{
    std::set<std::string> files;
    QDirIterator it(QString::fromStdString(dir), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next().toStdString());
    return files;
}

// Every batch prints its time when it ends.
int batches_in(const std::string& console)
{
    int count = 0;
    for (std::size_t at = console.find("timer time: "); at != std::string::npos;
         at = console.find("timer time: ", at + 1))
        ++count;
    return count;
}

// What the window's fields show.
std::vector<QString> field_texts(const MainWindow& window)
{
    std::vector<QString> texts;
    for (const xo::lineedit* field :
         {window.folder_edit, window.x_edit, window.y_edit, window.quality_edit, window.suffix_edit})
        texts.push_back(field->text());
    return texts;
}

// The stored settings, less the output folder a batch records.
ini stored_controls()
{
    ini entries = stored();
    entries.erase("dir_last_file");
    return entries;
}

// A drag from another program that moves onto a window at `point` (window
// coordinates) and is dropped there if the window accepts it. These are the
// events Qt's platform layer sends the window's QWindow for an XDND drag
// (enter, move, then drop; a source whose drag is refused sends no drop):
// Qt's own routing picks the widget under the point, as for a real drag.
// True when the drop happened.
bool drag_and_drop(QWidget& window, QMimeData& data, QPoint point)
{
    QWindow* handle = window.windowHandle();
    EXPECT_NE(handle, nullptr) << "the window must be shown";
    if (!handle)
        return false;
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QCoreApplication::sendEvent(handle, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    return true;
}

// Where a drag lands: the middle of a field, or its right end (where dropped
// text goes after the field's text).
struct place {
    const char* name;
    xo::lineedit* MainWindow::*field; // null: the background
    bool right_end = false;
};

QPoint point_of(MainWindow& window, const place& where)
{
    if (!where.field) {
        // The ground between the two columns, below the icon row.
        const QPoint ground(240, 200);
        EXPECT_EQ(qobject_cast<QLineEdit*>(window.childAt(ground)), nullptr);
        return ground;
    }
    xo::lineedit* field = window.*where.field;
    const QPoint inside = where.right_end ? QPoint(field->width() - 3, field->height() / 2) : field->rect().center();
    const QPoint point = field->mapTo(&window, inside);
    EXPECT_EQ(window.childAt(point), field) << "the point lies on the field";
    return point;
}

class OnX11 : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
        MainWindowTest::SetUp();
        dir = xo_test::make_temp_subdir("x11_input");
        photo = dir + "/photo.png";
        make_image(photo);
        // Custom settings, so that every field is in use; the box makes
        // photo_90x60.jpg of the 60 x 40 photo.
        write_settings({{"rb_settings", 1},
                        {"res_x", 90},
                        {"res_y", 60},
                        {"quality", 7},
                        {"suffix", "_<size>"},
                        {"save_dir", QString::fromStdString(dir)}});
    }

    // The photo's URL as a file manager offers it: as a URL list and as text.
    void offer_photo(QMimeData& data) const
    {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(photo));
        data.setUrls({url});
        data.setText(url.toString());
    }

    // One batch ran over the photo, with the stored settings.
    void expect_one_batch_of_the_photo(const std::string& console) const
    {
        EXPECT_EQ(batches_in(console), 1) << console;
        EXPECT_EQ(files_below(dir), (std::set<std::string>{photo, dir + "/photo_90x60.jpg"}));
    }

    std::string dir;
    std::string photo;
};

struct text_drop_case {
    const char* name;
    place where;
    const char* shown; // the field's text after the drop; null: unchanged
};

struct paste_case {
    const char* name;
    // The focused field: one of the window's, or the log window's filter.
    std::function<QLineEdit*(MainWindow&, xo::application_log&)> field;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

std::function<QLineEdit*(MainWindow&, xo::application_log&)> window_field(xo::lineedit* MainWindow::*field)
{
    return [field](MainWindow& window, xo::application_log&) { return window.*field; };
}

QLineEdit* log_filter(MainWindow&, xo::application_log& log)
{
    log.open_log_window();
    return log.log_window()->findChild<QLineEdit*>();
}

class FileDrop : public OnX11, public testing::WithParamInterface<place> {};

// A drop on the log window: where it lands, and whether it brings the photo
// or the text "photo".
struct log_drop_case {
    const char* name;
    bool files;
    bool on_filter; // else on the log's text
    const char* filter_text;
    int batches;
};


class LogDrop : public OnX11, public testing::WithParamInterface<log_drop_case> {
protected:
    void SetUp() override
    {
        OnX11::SetUp();
        if (IsSkipped())
            return;
        // The program's log, as main() makes it before the window.
        xo::application_log::init(qApp);
    }
};
class TextDrop : public OnX11, public testing::WithParamInterface<text_drop_case> {};

class Paste : public OnX11, public testing::WithParamInterface<paste_case> {
protected:
    // Gives the field the keyboard focus in its active window, as a click
    // into it does.
    static void focus(QLineEdit* field)
    {
        QWidget* window = field->window();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, window_wait_ms));
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(field->hasFocus());
    }
};

} // namespace

// --- Drops -----------------------------------------------------------------------

TEST_P(FileDrop, StartsOneBatchAndChangesNoFieldOrSetting)
{
    MainWindow window(nullptr);
    show(window);
    window.save_settings();
    const ini before = stored_controls();
    const std::vector<QString> texts = field_texts(window);

    QMimeData data;
    offer_photo(data);
    const QPoint point = point_of(window, GetParam());
    xo_test::captured_stdout console;
    EXPECT_TRUE(drag_and_drop(window, data, point)) << "the window takes the drag";
    const std::string printed = console.text();

    expect_one_batch_of_the_photo(printed);
    EXPECT_EQ(field_texts(window), texts);
    EXPECT_EQ(stored_controls(), before);
}

INSTANTIATE_TEST_SUITE_P(Places, FileDrop,
                         testing::Values(place{"Suffix", &MainWindow::suffix_edit}, place{"Width", &MainWindow::x_edit},
                                         place{"Height", &MainWindow::y_edit},
                                         place{"Quality", &MainWindow::quality_edit},
                                         place{"Folder", &MainWindow::folder_edit}, place{"Background", nullptr}),
                         xo_test::case_name());

TEST_P(TextDrop, EditsTheFieldAndStartsNothing)
{
    const text_drop_case& c = GetParam();
    MainWindow window(nullptr);
    show(window);
    xo::lineedit* field = window.*c.where.field;
    const QString before = field->text();
    QMimeData data;
    data.setText(QStringLiteral("5"));
    const QPoint point = point_of(window, c.where);
    xo_test::captured_stdout console;
    drag_and_drop(window, data, point);
    const std::string printed = console.text();

    EXPECT_EQ(field->text(), c.shown ? QString::fromUtf8(c.shown) : before);
    EXPECT_EQ(batches_in(printed), 0) << printed;
    EXPECT_EQ(window.counter_label->text(), "");
}

INSTANTIATE_TEST_SUITE_P(Fields, TextDrop,
                         testing::Values(text_drop_case{"Suffix", {"", &MainWindow::suffix_edit, true}, "_<size>5"},
                                         text_drop_case{"Width", {"", &MainWindow::x_edit, true}, "905"},
                                         text_drop_case{"Height", {"", &MainWindow::y_edit, true}, "605"},
                                         text_drop_case{"Quality", {"", &MainWindow::quality_edit, true}, "75"},
                                         // Read-only: the text stays.
                                         text_drop_case{"Folder", {"", &MainWindow::folder_edit, true}, nullptr}),
                         xo_test::case_name());

// --- Drops on the log window --------------------------------------------------------

TEST_P(LogDrop, OfFilesStartsTheBatchAndOfTextFilters)
{
    const log_drop_case& c = GetParam();
    MainWindow window(nullptr);
    show(window);
    ASSERT_NE(window.log, nullptr);
    window.log->open_log_window();
    QWidget& log_window = *window.log->log_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log_window, window_wait_ms));
    QLineEdit* filter = log_window.findChild<QLineEdit*>(QStringLiteral("filter_edit"));
    ASSERT_NE(filter, nullptr);
    filter->clear(); // the log is the process's: an earlier case may have typed into it
    auto* text = log_window.findChild<QTextEdit*>();
    ASSERT_NE(text, nullptr);
    QWidget* target = c.on_filter ? static_cast<QWidget*>(filter) : text->viewport();
    const QPoint point = target->mapTo(&log_window, target->rect().center());
    ASSERT_EQ(log_window.childAt(point), target) << "the point lies on the target";

    QMimeData data;
    if (c.files)
        offer_photo(data);
    else
        data.setText(QStringLiteral("photo"));
    xo_test::captured_stdout console;
    EXPECT_TRUE(drag_and_drop(log_window, data, point)) << "the log window takes the drag";
    const std::string printed = console.text();

    EXPECT_EQ(batches_in(printed), c.batches) << printed;
    if (c.files)
        expect_one_batch_of_the_photo(printed);
    EXPECT_EQ(filter->text(), QString::fromLatin1(c.filter_text));
}

INSTANTIATE_TEST_SUITE_P(Places, LogDrop,
                         testing::Values(log_drop_case{"FilesOnTheFilter", true, true, "", 1},
                                         log_drop_case{"FilesOnTheLog", true, false, "", 1},
                                         log_drop_case{"TextOnTheFilter", false, true, "photo", 0}),
                         xo_test::case_name());

// --- Paste -------------------------------------------------------------------------

TEST_P(Paste, OfFilesStartsOneBatchAndChangesNoFieldOrSetting)
{
    const paste_case& c = GetParam();
    xo::application_log log;
    MainWindow window(nullptr);
    show(window);
    window.save_settings();
    const ini before = stored_controls();
    const std::vector<QString> texts = field_texts(window);
    QLineEdit* field = c.field(window, log);
    ASSERT_NE(field, nullptr);
    const QString field_text = field->text();
    ASSERT_NO_FATAL_FAILURE(focus(field));

    auto* data = new QMimeData;
    offer_photo(*data);
    QGuiApplication::clipboard()->setMimeData(data);
    xo_test::captured_stdout console;
    QTest::keyClick(field, c.key, c.modifiers);
    const std::string printed = console.text();

    expect_one_batch_of_the_photo(printed);
    EXPECT_EQ(field->text(), field_text);
    EXPECT_EQ(field_texts(window), texts);
    EXPECT_EQ(stored_controls(), before);
}

TEST_P(Paste, OfTextEditsTheFieldAndStartsNothing)
{
    const paste_case& c = GetParam();
    xo::application_log log;
    MainWindow window(nullptr);
    show(window);
    QLineEdit* field = c.field(window, log);
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(focus(field));

    QGuiApplication::clipboard()->setText(QStringLiteral("55"));
    field->selectAll();
    xo_test::captured_stdout console;
    QTest::keyClick(field, c.key, c.modifiers);
    const std::string printed = console.text();

    EXPECT_EQ(field->text(), "55");
    EXPECT_EQ(batches_in(printed), 0) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Paste,
    testing::Values(
        paste_case{"SuffixCtrlV", window_field(&MainWindow::suffix_edit), Qt::Key_V, Qt::ControlModifier},
        paste_case{"SuffixShiftInsert", window_field(&MainWindow::suffix_edit), Qt::Key_Insert, Qt::ShiftModifier},
        paste_case{"WidthShiftInsert", window_field(&MainWindow::x_edit), Qt::Key_Insert, Qt::ShiftModifier},
        paste_case{"HeightShiftInsert", window_field(&MainWindow::y_edit), Qt::Key_Insert, Qt::ShiftModifier},
        paste_case{"QualityShiftInsert", window_field(&MainWindow::quality_edit), Qt::Key_Insert, Qt::ShiftModifier},
        paste_case{"LogFilterCtrlV", log_filter, Qt::Key_V, Qt::ControlModifier},
        paste_case{"LogFilterShiftInsert", log_filter, Qt::Key_Insert, Qt::ShiftModifier}),
    xo_test::case_name());
