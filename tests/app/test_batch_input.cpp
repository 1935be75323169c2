// Every way a batch starts, on the window offscreen: drops, the Paste
// shortcut and the system's open-document events (through the application
// object, as the program gets them), with the outputs checked on disk.

#include "main_window_support.h"
#include "mainwindow.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/application.h"
#include "xo/button.h"
#include "xo/input_dark.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace main_window_test;
using testing::HasSubstr;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

// A small photo-like image; the batch enlarges it into the 1500 box.
void make_image(const std::string& path, const char* size = "60x40")
{
    const auto made = xo_test::run_command({"convert-im6.q16", "-size", size, "gradient:red-blue", path});
    ASSERT_EQ(made.exit_code, 0) << made.error;
}

// Every file below the folder (links not followed), as absolute paths.
std::set<std::string> files_below(const std::string& dir)
{
    std::set<std::string> files;
    QDirIterator it(QString::fromStdString(dir), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next().toStdString());
    return files;
}

std::set<std::string> new_files(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::set<std::string> added;
    for (const std::string& file : after)
        if (!before.count(file))
            added.insert(file);
    return added;
}

QList<QUrl> file_urls(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    return urls;
}

// A drag entering the shown window and dropped, delivered to its platform
// window as the system delivers them.
void drop(MainWindow& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr) << "the window must be shown";
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &dropped);
}

// The window the application object hands its events to, as start-up makes
// it.
void receive_application_events(MainWindow& window)
{
    auto* app = dynamic_cast<xo::application<MainWindow>*>(qApp);
    ASSERT_NE(app, nullptr);
    app->window = &window;
}

void open_document(const std::string& path)
{
    QFileOpenEvent event(QString::fromStdString(path));
    QCoreApplication::sendEvent(qApp, &event);
}

// Waits (the event loop running) until the window's counter shows `text`;
// the limit is reached only by a failure, however busy the machine.
bool counter_reaches(MainWindow& window, const QString& text)
{
    return QTest::qWaitFor([&] { return window.counter_label->text() == text && !window.batch_running(); }, 60000);
}

class BatchInput : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        dir = xo_test::make_temp_subdir("input");
    }
    std::string dir;
};

} // namespace

TEST_F(BatchInput, DropOfAFolderRunsOneBatchOverExactlyItsImages)
{
    QDir().mkpath(QString::fromStdString(dir + "/2019"));
    QDir().mkpath(QString::fromStdString(dir + "/.hidden"));
    const std::string elsewhere = xo_test::make_temp_subdir("elsewhere");
    make_image(dir + "/photo.JPG");
    make_image(dir + "/2019/x.png");
    make_image(dir + "/.hidden/y.png");
    make_image(elsewhere + "/z.png");
    xo_test::write_file(dir + "/notes.txt", "not an image");
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/linked").c_str()), 0);

    MainWindow window(nullptr);
    show(window);
    const auto before = files_below(dir);
    const auto elsewhere_before = files_below(elsewhere);
    drop(window, file_urls({dir}));

    EXPECT_EQ(window.counter_label->text(), "2/2") << "one batch of the two images";
    EXPECT_EQ(new_files(before, files_below(dir)),
              (std::set<std::string>{dir + "/photo_1500x1000.jpg", dir + "/2019/x_1500x1000.jpg"}));
    EXPECT_EQ(files_below(elsewhere), elsewhere_before) << "a linked folder inside is not entered";
}

TEST_F(BatchInput, DropRunsWithTheStoredSettings)
{
    write_settings({{"rb_settings", 1}, {"res_x", 90}, {"res_y", 90}, {"suffix", "_<size>"}, {"quality", 70}});
    make_image(dir + "/a.png");
    MainWindow window(nullptr);
    show(window);
    window.x_edit->setText("999"); // typed, never confirmed
    drop(window, file_urls({dir + "/a.png"}));
    EXPECT_EQ(window.x_edit->text(), "90") << "the drop loads the stored settings first";
    EXPECT_TRUE(xo_test::file_exists(dir + "/a_90x60.jpg"));
}

TEST_F(BatchInput, DropDuringABatchWaitsForItAndThenLoadsTheSettings)
{
    write_settings({{"rb_settings", 1}, {"res_x", 90}, {"res_y", 90}, {"suffix", "_<size>"}});
    make_image(dir + "/first.png");
    make_image(dir + "/second.png");
    make_image(dir + "/dropped.png");
    MainWindow window(nullptr);
    show(window);

    // After the first image, while the batch handles events: the stored
    // settings change and a file is dropped.
    QString width_during_batch;
    QTimer::singleShot(0, &window, [&] {
        write_settings({{"res_x", 30}, {"res_y", 30}});
        drop(window, file_urls({dir + "/dropped.png"}));
        width_during_batch = window.x_edit->text();
    });
    window.process_files({dir + "/first.png", dir + "/second.png"});

    EXPECT_EQ(width_during_batch, "90") << "the running batch's controls are not reloaded under it";
    EXPECT_TRUE(xo_test::file_exists(dir + "/first_90x60.jpg"));
    EXPECT_TRUE(xo_test::file_exists(dir + "/second_90x60.jpg"));
    EXPECT_TRUE(xo_test::file_exists(dir + "/dropped_30x20.jpg")) << "the dropped file ran afterwards, stored settings";
    EXPECT_EQ(window.x_edit->text(), "30");
}

TEST_F(BatchInput, PasteOfFileUrlsRunsABatchAndSavesTheSettings)
{
    make_image(dir + "/pasted.png");
    MainWindow window(nullptr);
    show(window);
    const QList<QShortcut*> shortcuts = window.findChildren<QShortcut*>();
    QShortcut* paste = nullptr;
    for (QShortcut* s : shortcuts)
        if (s->key() == QKeySequence(QKeySequence::Paste))
            paste = s;
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->context(), Qt::ApplicationShortcut);

    auto* data = new QMimeData;
    data->setUrls(file_urls({dir + "/pasted.png"}));
    QGuiApplication::clipboard()->setMimeData(data);
    emit paste->activated();
    EXPECT_TRUE(xo_test::file_exists(dir + "/pasted_1500x1000.jpg"));
    const QStringList keys = keys_of(stored());
    for (const QString& key : saved_keys)
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
}

TEST_F(BatchInput, PasteOfPlainTextRunsNothingButSavesTheSettings)
{
    MainWindow window(nullptr);
    show(window);
    QGuiApplication::clipboard()->setText(QString::fromStdString(dir + "/not-a-url.png"));
    window.paste_from_clipboard();
    EXPECT_EQ(window.counter_label->text(), "") << "no batch ran";
    EXPECT_THAT(keys_of(stored()), testing::UnorderedElementsAreArray(saved_keys));
}

// --- Paste with the focus in a text field --------------------------------------

// A text field takes the Paste key before any shortcut; file URLs on the
// clipboard still start the batch, and only other text pastes into the field.
struct focused_field_case {
    const char* name;
    xo::lineedit* MainWindow::*field;
    const char* text; // plain text on the clipboard, pasted over the field's
};

class PasteInField : public BatchInput, public testing::WithParamInterface<focused_field_case> {
protected:
    void SetUp() override
    {
        BatchInput::SetUp();
        // Custom settings: every field is in use.
        write_settings({{"rb_settings", 1}, {"res_x", 90}, {"res_y", 90}, {"quality", 70}, {"suffix", "_<size>"}});
    }
};

TEST_P(PasteInField, FileUrlsStartABatchAndLeaveTheFieldAlone)
{
    make_image(dir + "/pasted.png");
    MainWindow window(nullptr);
    window.save_settings();
    const ini before = stored();
    xo::lineedit* field = window.*GetParam().field;
    const QString text = field->text();
    focus_field(window, field);

    auto* data = new QMimeData;
    data->setUrls(file_urls({dir + "/pasted.png"}));
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(field, QKeySequence::Paste);

    EXPECT_TRUE(xo_test::file_exists(dir + "/pasted_90x60.jpg")) << "the batch ran, with the fields' settings";
    EXPECT_EQ(field->text(), text);
    ini after = stored();
    after.erase("dir_last_file"); // the batch's output folder
    EXPECT_EQ(after, before);
}

TEST_P(PasteInField, PlainTextPastesIntoTheField)
{
    MainWindow window(nullptr);
    xo::lineedit* field = window.*GetParam().field;
    focus_field(window, field);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(GetParam().text));
    field->selectAll();
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QString::fromLatin1(GetParam().text));
    EXPECT_EQ(window.counter_label->text(), "") << "no batch ran";
}

INSTANTIATE_TEST_SUITE_P(Fields, PasteInField,
                         testing::Values(focused_field_case{"Suffix", &MainWindow::suffix_edit, "_small"},
                                         focused_field_case{"Width", &MainWindow::x_edit, "640"},
                                         focused_field_case{"Height", &MainWindow::y_edit, "480"},
                                         focused_field_case{"Quality", &MainWindow::quality_edit, "55"}),
                         xo_test::case_name());

// A field being edited lets go before the batch reads it: text it cannot use
// gives way to the value in use, which the batch then uses.
TEST_F(BatchInput, PasteOfFilesUsesTheValueInUseOverUnusableText)
{
    write_settings({{"rb_settings", 1}, {"res_x", 90}, {"res_y", 90}, {"suffix", "_<size>"}});
    make_image(dir + "/pasted.png");
    MainWindow window(nullptr);
    focus_field(window, window.x_edit);
    window.x_edit->selectAll();
    QTest::keyClicks(window.x_edit, QStringLiteral("0"));
    auto* data = new QMimeData;
    data->setUrls(file_urls({dir + "/pasted.png"}));
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(window.x_edit, QKeySequence::Paste);
    EXPECT_EQ(window.x_edit->text(), "90");
    EXPECT_TRUE(xo_test::file_exists(dir + "/pasted_90x60.jpg"));
    EXPECT_FALSE(xo_test::file_exists(dir + "/pasted_1x1.jpg"));
}

TEST_F(BatchInput, ThreeOpenedDocumentsMakeOneBatchOfThree)
{
    for (const char* name : {"/a.png", "/b.png", "/c.png"})
        make_image(dir + name);
    MainWindow window(nullptr);
    receive_application_events(window);
    show(window);
    open_document(dir + "/a.png");
    open_document(dir + "/b.png");
    open_document(dir + "/c.png");
    ASSERT_TRUE(counter_reaches(window, "3/3")) << window.counter_label->text().toStdString();
    for (const char* name : {"/a_1500x1000.jpg", "/b_1500x1000.jpg", "/c_1500x1000.jpg"})
        EXPECT_TRUE(xo_test::file_exists(dir + name)) << name;
}

TEST_F(BatchInput, OpenedFolderIsScannedForImages)
{
    QDir().mkpath(QString::fromStdString(dir + "/sub"));
    make_image(dir + "/sub/d.png");
    xo_test::write_file(dir + "/sub/readme.txt", "x");
    MainWindow window(nullptr);
    receive_application_events(window);
    show(window);
    open_document(dir + "/sub");
    ASSERT_TRUE(counter_reaches(window, "1/1"));
    EXPECT_TRUE(xo_test::file_exists(dir + "/sub/d_1500x1000.jpg"));
}

TEST_F(BatchInput, DocumentsOpenedWhileTheWindowIsHiddenDoNotReachIt)
{
    make_image(dir + "/hidden.png");
    make_image(dir + "/shown.png");
    MainWindow window(nullptr);
    receive_application_events(window);
    open_document(dir + "/hidden.png");
    // Had the window taken the first document, it would collect the second
    // into the same batch.
    show(window);
    open_document(dir + "/shown.png");
    ASSERT_TRUE(counter_reaches(window, "1/1")) << window.counter_label->text().toStdString();
    EXPECT_TRUE(xo_test::file_exists(dir + "/shown_1500x1000.jpg"));
    EXPECT_FALSE(xo_test::file_exists(dir + "/hidden_1500x1000.jpg"));
}

TEST_F(BatchInput, DocumentsOpenedDuringABatchRunAfterItWithoutChangingItsList)
{
    make_image(dir + "/one.png");
    make_image(dir + "/two.png");
    make_image(dir + "/late.png");
    MainWindow window(nullptr);
    receive_application_events(window);
    show(window);
    open_document(dir + "/one.png");
    open_document(dir + "/two.png");
    // Once the first batch runs, another document arrives.
    bool sent = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!sent && window.batch_running()) {
            sent = true;
            open_document(dir + "/late.png");
        }
    });
    poll.start(1);
    ASSERT_TRUE(counter_reaches(window, "1/1")) << window.counter_label->text().toStdString();
    EXPECT_TRUE(sent);
    for (const char* name : {"/one_1500x1000.jpg", "/two_1500x1000.jpg", "/late_1500x1000.jpg"})
        EXPECT_TRUE(xo_test::file_exists(dir + name)) << name;
}

TEST_F(BatchInput, NamesWithALineBreakAreLeftOutWithAMessage)
{
    const std::string broken = dir + "/two\nlines.png";
    make_image(broken);
    make_image(dir + "/fine.png");
    MainWindow window(nullptr);
    show(window);
    xo_test::captured_stdout console;
    drop(window, file_urls({broken, dir + "/fine.png"}));
    const std::string output = console.text();
    EXPECT_THAT(output, HasSubstr("Skipping " + dir + "/two\\nlines.png: its name contains a line break."));
    EXPECT_EQ(window.counter_label->text(), "1/1");
    EXPECT_TRUE(xo_test::file_exists(dir + "/fine_1500x1000.jpg"));
    EXPECT_FALSE(xo_test::file_exists(dir + "/two\nlines_1500x1000.jpg"));
}

TEST_F(BatchInput, EveryDragIsAccepted)
{
    MainWindow window(nullptr);
    QMimeData data;
    data.setText("anything");
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(Qt::IgnoreAction);
    QCoreApplication::sendEvent(&window, &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(event.dropAction(), Qt::CopyAction);
}

// --- A size field that gives no size ------------------------------------------------

// Text a size field cannot use (empty, 0, unreadable, not finite, below 1
// pixel), typed and not yet confirmed or found in the settings file, falls back to the last size in
// use wherever it is read: by a save while the field keeps the focus (a
// click on a radio, closing the window), by a batch that starts meanwhile,
// and at start. It never becomes a box of 1 pixel.
enum class then_what {
    click_a_radio,   // saves; radios take no focus, so the field keeps it
    close_window,    // saves, then a new window starts
    open_a_document, // the batch reads the field as it is
};

struct unusable_size_case {
    const char* name;
    std::map<QString, QVariant> stored; // besides custom settings, 90 x 60, "_<size>"
    xo::lineedit* MainWindow::*field;
    const char* typed; // null: nothing typed
    then_what then;
    const char* shown;  // the field's text when the batch has run
    const char* output; // the batch's output
    // What the field took of the typed keys, where its validator refused
    // some (null: all of them).
    const char* kept = nullptr;
};

class UnusableSize : public BatchInput, public testing::WithParamInterface<unusable_size_case> {};

TEST_P(UnusableSize, FallsBackToTheLastSizeInUse)
{
    const unusable_size_case& c = GetParam();
    std::map<QString, QVariant> settings = {
        {"rb_settings", 1}, {"res_x", 90}, {"res_y", 60}, {"suffix", "_<size>"}, {"rb_res", 0}};
    for (const auto& entry : c.stored)
        settings[entry.first] = entry.second;
    write_settings(settings);
    const std::string photo = dir + "/photo.png";
    make_image(photo);
    const auto before = files_below(dir);
    auto* data = new QMimeData;
    data->setUrls(file_urls({photo}));
    QGuiApplication::clipboard()->setMimeData(data);

    auto window = std::make_unique<MainWindow>(nullptr);
    receive_application_events(*window);
    if (c.typed) {
        xo::lineedit* field = (*window).*c.field;
        focus_field(*window, field);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        ASSERT_EQ(field->text(), QString::fromLatin1(c.kept ? c.kept : c.typed));
    }
    switch (c.then) {
    case then_what::click_a_radio:
        window->rb_px->isChecked() ? window->rb_px->click() : window->rb_percent->click();
        window->paste_from_clipboard();
        break;
    case then_what::close_window:
        window.reset();
        window = std::make_unique<MainWindow>(nullptr);
        window->paste_from_clipboard();
        break;
    case then_what::open_a_document:
        show(*window);
        open_document(photo);
        ASSERT_TRUE(counter_reaches(*window, "1/1")) << window->counter_label->text().toStdString();
        break;
    }

    EXPECT_EQ(((*window).*c.field)->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(new_files(before, files_below(dir)), std::set<std::string>{dir + "/" + c.output});
    window.reset();
    const ini entries = stored();
    for (const char* key : {"res_x", "res_y"})
        EXPECT_GT(entries.at(key).toDouble(), 1.0) << key << " stored as " << entries.at(key).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnusableSize,
    testing::Values(
        unusable_size_case{"WidthEmptiedThenARadioClicked",
                           {},
                           &MainWindow::x_edit,
                           "",
                           then_what::click_a_radio,
                           "90",
                           "photo_90x60.jpg"},
        unusable_size_case{"HeightZeroThenARadioClicked",
                           {},
                           &MainWindow::y_edit,
                           "0",
                           then_what::click_a_radio,
                           "60",
                           "photo_90x60.jpg"},
        unusable_size_case{"WidthEmptiedThenTheWindowClosed",
                           {},
                           &MainWindow::x_edit,
                           "",
                           then_what::close_window,
                           "90",
                           "photo_90x60.jpg"},
        unusable_size_case{"HeightEmptiedThenTheWindowClosed",
                           {},
                           &MainWindow::y_edit,
                           "",
                           then_what::close_window,
                           "60",
                           "photo_90x60.jpg"},
        // The batch reads the empty field; the field lets go of the focus
        // once the batch locks it.
        unusable_size_case{"WidthEmptiedWhileADocumentOpens",
                           {},
                           &MainWindow::x_edit,
                           "",
                           then_what::open_a_document,
                           "90",
                           "photo_90x60.jpg"},
        unusable_size_case{"PercentageEmptiedThenARadioClicked",
                           {{"rb_res", 1}, {"res_x", 50}},
                           &MainWindow::x_edit,
                           "",
                           then_what::click_a_radio,
                           "50",
                           "photo_30x20.jpg"},
        // A box of 1500 x 60 takes the photo at 90 x 60.
        unusable_size_case{"StoredWidthZero",
                           {{"res_x", 0}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::open_a_document,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredWidthUnreadable",
                           {{"res_x", "wide"}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::close_window,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredHeightNegative",
                           {{"res_y", -5}},
                           &MainWindow::y_edit,
                           nullptr,
                           then_what::open_a_document,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredWidthNotANumber",
                           {{"res_x", "nan"}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::open_a_document,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredWidthInfinite",
                           {{"res_x", "inf"}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::open_a_document,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredWidthNegative",
                           {{"res_x", -3}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::close_window,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredWidthBelowOnePixel",
                           {{"res_x", 0.4}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::click_a_radio,
                           "1500",
                           "photo_90x60.jpg"},
        // A box of 90 x 1500 takes the photo at 90 x 60.
        unusable_size_case{"StoredHeightNotANumber",
                           {{"res_y", "nan"}},
                           &MainWindow::y_edit,
                           nullptr,
                           then_what::close_window,
                           "1500",
                           "photo_90x60.jpg"},
        unusable_size_case{"StoredHeightBelowOnePixel",
                           {{"res_y", 0.4}},
                           &MainWindow::y_edit,
                           nullptr,
                           then_what::open_a_document,
                           "1500",
                           "photo_90x60.jpg"},
        // No percentage in use: 100 % of the 60 x 40 photo.
        unusable_size_case{"StoredPercentageInfinite",
                           {{"rb_res", 1}, {"res_x", "inf"}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::open_a_document,
                           "100",
                           "photo_60x40.jpg"},
        unusable_size_case{"StoredPercentageNotANumber",
                           {{"rb_res", 1}, {"res_x", "nan"}},
                           &MainWindow::x_edit,
                           nullptr,
                           then_what::click_a_radio,
                           "100",
                           "photo_60x40.jpg"},
        unusable_size_case{"WidthBelowOnePixelThenARadioClicked",
                           {},
                           &MainWindow::x_edit,
                           "0.4",
                           then_what::click_a_radio,
                           "90",
                           "photo_90x60.jpg"},
        unusable_size_case{"HeightBelowOnePixelThenTheWindowClosed",
                           {},
                           &MainWindow::y_edit,
                           "0.4",
                           then_what::close_window,
                           "60",
                           "photo_90x60.jpg"},
        unusable_size_case{"WidthBelowOnePixelWhileADocumentOpens",
                           {},
                           &MainWindow::x_edit,
                           "0.4",
                           then_what::open_a_document,
                           "90",
                           "photo_90x60.jpg"},
        // The field takes no letter and no minus: nothing of "nan" and
        // "inf", only the 3 of "-3".
        unusable_size_case{"WidthNotANumberTyped",
                           {},
                           &MainWindow::x_edit,
                           "nan",
                           then_what::open_a_document,
                           "90",
                           "photo_90x60.jpg",
                           ""},
        unusable_size_case{"HeightInfiniteTyped",
                           {},
                           &MainWindow::y_edit,
                           "inf",
                           then_what::click_a_radio,
                           "60",
                           "photo_90x60.jpg",
                           ""},
        unusable_size_case{
            "WidthNegativeTyped", {}, &MainWindow::x_edit, "-3", then_what::close_window, "3", "photo_3x2.jpg", "3"}),
    xo_test::case_name());

// The sizes a batch takes from the size fields' text, in either unit, with 90
// in use: a box side below 1 pixel or a size that is not finite gives none
// and the size in use counts; a percentage above 0 stays, at least 0.1.
struct batch_size_case {
    const char* name;
    const char* x_text;
    bool percent;
    double taken; // the box's width, or the percentage
};


class BatchSize : public MainWindowTest, public testing::WithParamInterface<batch_size_case> {};

TEST_P(BatchSize, ComesFromTheFieldOrElseTheSizeInUse)
{
    const batch_size_case& c = GetParam();
    write_settings({{"rb_settings", 1}, {"res_x", 90}, {"res_y", 60}, {"rb_res", c.percent ? 1 : 0}});
    MainWindow window(nullptr);
    window.x_edit->setText(QString::fromLatin1(c.x_text));
    const output_settings output = window.read_batch_settings().output;
    EXPECT_EQ(output.percentage_mode, c.percent);
    EXPECT_EQ(c.percent ? output.percent : output.box_width, c.taken);
    EXPECT_EQ(output.box_height, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BatchSize,
    testing::Values(
        batch_size_case{"PixelsNotANumber", "nan", false, 90}, batch_size_case{"PixelsInfinite", "inf", false, 90},
        batch_size_case{"PixelsMinusInfinite", "-inf", false, 90}, batch_size_case{"PixelsNegative", "-3", false, 90},
        batch_size_case{"PixelsBelowOne", "0.4", false, 90}, batch_size_case{"PixelsEmpty", "", false, 90},
        batch_size_case{"PixelsOne", "1", false, 1}, batch_size_case{"PixelsTruncated", "12.7", false, 12},
        // Refused with the image's name once its size is known.
        batch_size_case{"PixelsHuge", "1e300", false, 1e300}, batch_size_case{"PercentNotANumber", "nan", true, 90},
        batch_size_case{"PercentInfinite", "inf", true, 90}, batch_size_case{"PercentNegative", "-3", true, 90},
        batch_size_case{"PercentZero", "0", true, 90}, batch_size_case{"PercentBelowOne", "0.4", true, 0.4},
        batch_size_case{"PercentBelowTheLeast", "0.05", true, 0.1},
        batch_size_case{"PercentHuge", "1e308", true, 1e308}),
    xo_test::case_name());

// --- Cancel and the input queued behind the batch ------------------------------------

// Input that arrives during a batch waits for it. Cancel drops it: nothing is
// written after "Canceled", and "Open folder after resize" opens the folder
// once. Input that comes afterwards runs as usual.
struct queued_input_case {
    const char* name;
    // Brings the images to the running batch.
    void (*bring)(MainWindow& window, const std::vector<std::string>& images);
};


class CancelWithInputQueued : public BatchInput, public testing::WithParamInterface<queued_input_case> {};

TEST_P(CancelWithInputQueued, DropsTheQueuedInput)
{
    write_settings({{"cb_folder_auto", true}});
    std::vector<std::string> batch, late;
    for (const char* name : {"a", "b", "c", "d"}) {
        batch.push_back(dir + "/" + name + ".png");
        make_image(batch.back());
    }
    for (const char* name : {"late1", "late2"}) {
        late.push_back(dir + "/" + name + ".png");
        make_image(late.back());
    }
    url_recorder desktop;
    MainWindow window(nullptr);
    receive_application_events(window);
    show(window);

    // Once the first image is written, the late images arrive and Cancel is
    // clicked.
    bool canceled = false;
    QObject::connect(window.progress, &QProgressBar::valueChanged, &window, [&](int value) {
        if (value != 1 || canceled)
            return;
        canceled = true;
        GetParam().bring(window, late);
        window.cancel_button->click();
    });
    window.process_files(batch);
    // Documents opened together become a batch 100 ms after the last: a
    // timer started later than theirs fires after their batch would have run.
    bool waited = false;
    QTimer::singleShot(300, &window, [&] { waited = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }, 60000));

    ASSERT_TRUE(canceled);
    EXPECT_EQ(window.status_label->text(), "Canceled");
    EXPECT_FALSE(xo_test::file_exists(dir + "/d_1500x1000.jpg")) << "the batch stopped";
    for (const char* output : {"/late1_1500x1000.jpg", "/late2_1500x1000.jpg"})
        EXPECT_FALSE(xo_test::file_exists(dir + output)) << output;
    EXPECT_EQ(desktop.opened.size(), 1) << "the folder opens once";

    window.process_files({late.front()});
    EXPECT_TRUE(xo_test::file_exists(dir + "/late1_1500x1000.jpg"));
    EXPECT_EQ(window.status_label->text(), "Done");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CancelWithInputQueued,
    testing::Values(queued_input_case{"Pasted",
                                      [](MainWindow& window, const std::vector<std::string>& images) {
                                          auto* data = new QMimeData;
                                          data->setUrls(file_urls(images));
                                          QGuiApplication::clipboard()->setMimeData(data);
                                          window.paste_from_clipboard();
                                      }},
                    queued_input_case{"Dropped",
                                      [](MainWindow& window, const std::vector<std::string>& images) {
                                          drop(window, file_urls(images));
                                      }},
                    queued_input_case{"OpenedAsDocuments",
                                      [](MainWindow&, const std::vector<std::string>& images) {
                                          for (const std::string& image : images)
                                              open_document(image);
                                      }}),
    xo_test::case_name());
