// The main window offscreen: its size, the controls' defaults, the settings
// store read at start and written at every change and on close, the unit
// switch, the quality field and fader, the number fields' validators and the
// folder handlers. Settings are checked in the INI file on disk.

#include "dialog_settings.h"
#include "main_window_support.h"
#include "mainwindow.h"
#include "modal_answer.h"
#include "start_up.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/button.h"
#include "xo/button_dark.h"
#include "xo/fader.h"
#include "xo/input_dark.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QValidator>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using services_test::press;
using services_test::when_modal_shows;

using namespace main_window_test;
using xo_test::operator<<; // case tables print as their rows' names

// Small one-colour sources (60 x 40) in the folder, one per name ("a" gives
// <dir>/a.png); the default box enlarges them to 1500 x 1000.
std::vector<std::string> small_sources(const std::string& dir, std::initializer_list<const char*> names)
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    std::vector<std::string> paths;
    for (const char* name : names) {
        paths.push_back(dir + "/" + name + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(paths.back()))) << paths.back();
    }
    return paths;
}

// Runs `act` once, when the counter shows `shown` (from inside the batch's
// event handling), for as long as the returned watch lives.
std::unique_ptr<QTimer> when_counter_shows(MainWindow& window, const QString& shown, std::function<void()> act)
{
    auto watch = std::make_unique<QTimer>();
    QTimer* timer = watch.get();
    QObject::connect(timer, &QTimer::timeout, &window, [&window, timer, shown, act = std::move(act)] {
        if (window.counter_label->text() != shown)
            return;
        timer->stop();
        act();
    });
    timer->start(1);
    return watch;
}

TEST_F(MainWindowTest, IsFixedAt510By400)
{
    MainWindow window(nullptr);
    show(window);
    EXPECT_EQ(window.size(), QSize(510, 400));
    EXPECT_EQ(window.minimumSize(), QSize(510, 400));
    EXPECT_EQ(window.maximumSize(), QSize(510, 400));
    EXPECT_TRUE(window.acceptDrops());
    for (QWidget* w : window.run_widgets)
        EXPECT_TRUE(w->isHidden()) << "the batch's progress widgets show only during a batch";
}

TEST_F(MainWindowTest, ToolTipsExplainTheSizeAndSuffixFieldsAndTheIcons)
{
    MainWindow window(nullptr);
    const QString size_tip = window.x_edit->toolTip();
    EXPECT_TRUE(size_tip.startsWith("Sets a custom output size.\nIn percentage mode")) << size_tip.toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{window.rb_custom, window.y_label, window.y_edit, window.rb_px,
                                                     window.rb_percent})
        EXPECT_EQ(w->toolTip(), size_tip);
    EXPECT_TRUE(window.suffix_edit->toolTip().startsWith("The suffix entered here"));
    EXPECT_EQ(window.about_button->toolTip(), "Show information about the application");
    EXPECT_EQ(window.open_after->toolTip(),
              "Automatically open the folder in which the resized images were saved when done.");
}

TEST_F(MainWindowTest, FirstStartShowsTheDefaultsWritesNothingAndSavesTheNineKeysOnClose)
{
    {
        MainWindow window(nullptr);
        show(window);
        EXPECT_TRUE(window.rb_original->isChecked());
        EXPECT_TRUE(window.rb_default->isChecked());
        EXPECT_TRUE(window.rb_px->isChecked());
        EXPECT_FALSE(window.open_after->isChecked());
        EXPECT_EQ(window.x_edit->text(), "1500");
        EXPECT_EQ(window.y_edit->text(), "1500");
        EXPECT_EQ(window.quality_fader->current_value(), 90.0f);
        EXPECT_EQ(window.quality_edit->text(), "90");
        EXPECT_EQ(window.suffix_edit->text(), "_<size>");
        EXPECT_EQ(window.folder_edit->text(), pictures());
        EXPECT_FALSE(QFile::exists(settings_path())) << "nothing is written before a control changes";
    }
    const ini entries = stored();
    EXPECT_THAT(keys_of(entries), testing::UnorderedElementsAreArray(saved_keys));
    EXPECT_EQ(entries, (ini{{"save_dir", pictures()},
                            {"rb_dir", "0"},
                            {"rb_settings", "0"},
                            {"res_x", "1500"},
                            {"res_y", "1500"},
                            {"cb_folder_auto", "false"},
                            {"quality", "90"},
                            {"suffix", "_<size>"},
                            {"rb_res", "0"}}));
}

TEST_F(MainWindowTest, MissingCustomFolderBecomesThePicturesFolderAndIsSaved)
{
    write_settings({{"save_dir", QString::fromStdString(xo_test::temp_dir() + "/gone")}, {"rb_dir", 2}});
    MainWindow window(nullptr);
    EXPECT_TRUE(window.rb_custom_dir->isChecked());
    EXPECT_EQ(window.folder_edit->text(), pictures());
    EXPECT_EQ(stored()["save_dir"], pictures());
}

TEST_F(MainWindowTest, StoredValuesComeBackIntoTheControls)
{
    const QString folder = QString::fromStdString(xo_test::make_temp_subdir("stored"));
    write_settings({{"save_dir", folder},
                    {"rb_dir", 1},
                    {"rb_settings", 1},
                    {"cb_folder_auto", true},
                    {"res_x", 800},
                    {"res_y", 600},
                    {"quality", 73},
                    {"suffix", "_<x>"},
                    {"rb_res", 0}});
    MainWindow window(nullptr);
    EXPECT_EQ(window.folder_edit->text(), folder);
    EXPECT_TRUE(window.rb_subfolder->isChecked());
    EXPECT_TRUE(window.rb_custom->isChecked());
    EXPECT_TRUE(window.open_after->isChecked());
    EXPECT_EQ(window.x_edit->text(), "800");
    EXPECT_EQ(window.y_edit->text(), "600");
    EXPECT_EQ(window.quality_fader->current_value(), 73.0f);
    EXPECT_EQ(window.quality_edit->text(), "73");
    EXPECT_EQ(window.suffix_edit->text(), "_<x>");
}

TEST_F(MainWindowTest, PercentageOfTwelveAndAHalfSurvivesARestart)
{
    {
        MainWindow window(nullptr);
        window.rb_custom->click();
        window.rb_percent->click();
        type(window.x_edit, "12.5");
        EXPECT_EQ(stored()["res_x"], "12.5");
    }
    MainWindow window(nullptr);
    EXPECT_TRUE(window.rb_percent->isChecked());
    EXPECT_EQ(window.x_edit->text(), "12.5");
}

TEST_F(MainWindowTest, UnitSwitchChangesTheTextsAndYFieldAndSaves)
{
    MainWindow window(nullptr);
    show(window);
    window.rb_percent->click();
    EXPECT_EQ(window.rb_custom->text(), "");
    EXPECT_EQ(window.y_label->text(), "%");
    EXPECT_TRUE(window.y_edit->isHidden());
    EXPECT_EQ(stored()["rb_res"], "1");

    window.rb_px->click();
    EXPECT_EQ(window.rb_custom->text(), " X:");
    EXPECT_EQ(window.y_label->text(), "Y:");
    EXPECT_FALSE(window.y_edit->isHidden());
    EXPECT_EQ(stored()["rb_res"], "0");
}

TEST_F(MainWindowTest, PercentageModeStoredIsShownAtStart)
{
    write_settings({{"rb_res", 1}});
    MainWindow window(nullptr);
    EXPECT_EQ(window.rb_custom->text(), "");
    EXPECT_EQ(window.y_label->text(), "%");
    EXPECT_TRUE(window.y_edit->isHidden());
}

TEST_F(MainWindowTest, QualityTextZeroOrEmptyBecomes90)
{
    MainWindow window(nullptr);
    for (const QString& text : {QStringLiteral("0"), QString()}) {
        window.quality_fader->set_value(40, true);
        type(window.quality_edit, text);
        EXPECT_EQ(window.quality_fader->current_value(), 90.0f) << text.toStdString();
        EXPECT_EQ(window.quality_edit->text(), "90");
        EXPECT_EQ(stored()["quality"], "90");
    }
    type(window.quality_edit, "55");
    EXPECT_EQ(window.quality_fader->current_value(), 55.0f);
    EXPECT_EQ(stored()["quality"], "55");
}

TEST_F(MainWindowTest, FaderMovesWriteTheQualityTextAndSave)
{
    MainWindow window(nullptr);
    show(window);
    // Dragging moves the slider; the fader reports the new value when it paints.
    window.quality_fader->setSliderPosition(73);
    window.quality_fader->repaint();
    EXPECT_EQ(window.quality_edit->text(), "73");
    EXPECT_EQ(stored()["quality"], "73");
}

TEST_F(MainWindowTest, StoredQualityOutOfRangeShowsTheFaderAtItsEndAndTheNumberUntilAChange)
{
    write_settings({{"quality", 500}});
    const ini before = stored();
    MainWindow window(nullptr);
    show(window);
    EXPECT_EQ(window.quality_fader->current_value(), 100.0f);
    EXPECT_EQ(window.quality_edit->text(), "500");
    EXPECT_EQ(stored(), before) << "the first paint of the fader saves nothing";
}

// The background of the stored language, and its texts.
TEST_F(MainWindowTest, GermanShowsTheGermanBackgroundAndTexts)
{
    write_settings({{"lang", "de"}});
    auto translators = install_translators("de");
    MainWindow window(nullptr);
    show(window);
    translators.clear(); // the window keeps the texts it was given
    QStringList backgrounds;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->styleSheet().contains("background_"))
            backgrounds << w->styleSheet();
    EXPECT_EQ(backgrounds, QStringList{"background-image: url(:/images/background_de.png);"});
    EXPECT_EQ(window.rb_original->text(), " Im Ordner des Originalbildes");
    EXPECT_EQ(window.rb_subfolder->text(), " Im Unterordner \"Tavrik\"");
    EXPECT_EQ(window.cancel_button->text(), "Abbrechen");
    EXPECT_EQ(window.rb_px->text(), "px");
    EXPECT_EQ(window.rb_custom->text(), " X:");
}

// --- The panels' frames -----------------------------------------------------

// The background draws a frame around each column; nothing the window shows
// may lie on a frame, in either language, idle or during a batch (the
// counter, progress bar, remaining time and Cancel, with their longest texts).
struct frames_case {
    const char* name;
    const char* lang;
    bool during_batch;
};

class PanelFrames : public MainWindowTest, public testing::WithParamInterface<frames_case> {};

// The pixels of the frames: the background's pixels of the frames' colour
// below the header band.
std::vector<QPoint> frame_pixels(const QImage& background)
{
    std::vector<QPoint> frame;
    for (int y = 52; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
            if (background.pixel(x, y) == qRgb(64, 64, 64))
                frame.emplace_back(x, y);
    return frame;
}

// The frame pixels the window paints over, as a readable list.
std::string covered(const QImage& shown, const QImage& background, const std::vector<QPoint>& frame)
{
    std::string list;
    int count = 0;
    for (const QPoint& p : frame) {
        const QRgb a = shown.pixel(p);
        const QRgb b = background.pixel(p);
        if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 || std::abs(qBlue(a) - qBlue(b)) > 2)
            if (++count <= 10)
                list += " (" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ")";
    }
    return count == 0 ? std::string() : std::to_string(count) + " frame pixels covered:" + list;
}

TEST_P(PanelFrames, NothingTheWindowShowsLiesOnThem)
{
    const frames_case& c = GetParam();
    write_settings({{"lang", c.lang}});
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (QLatin1String(c.lang) != QLatin1String("en"))
        translators = install_translators(QString::fromLatin1(c.lang));
    const QString background_file = QStringLiteral(":/images/background_%1.png").arg(QLatin1String(c.lang));
    const QImage background = QImage(background_file).convertToFormat(QImage::Format_RGB32);
    const std::vector<QPoint> frame = frame_pixels(background);
    EXPECT_GT(frame.size(), 1500u) << "two framed panels";

    std::vector<QImage> shots;
    {
        MainWindow window(nullptr);
        show(window);
        const auto shoot = [&] { shots.push_back(window.grab().toImage().convertToFormat(QImage::Format_RGB32)); };
        if (!c.during_batch) {
            shoot();
        } else {
            const std::vector<std::string> paths = small_sources(xo_test::make_temp_subdir("frames"), {"a", "b"});
            QTimer::singleShot(0, &window, [&] {
                ASSERT_TRUE(window.progress->isVisible()) << "during the batch";
                shoot();
                // The longest texts the row shows.
                window.counter_label->setText(QStringLiteral("9999/9999"));
                window.status_label->setText(MainWindow::tr("Canceled"));
                window.cancel();
                window.repaint();
                shoot();
            });
            window.process_files(paths);
        }
    }
    translators.clear();
    ASSERT_EQ(shots.size(), c.during_batch ? 2u : 1u);
    for (const QImage& shot : shots) {
        ASSERT_EQ(shot.size(), background.size());
        EXPECT_EQ(covered(shot, background, frame), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelFrames,
                         testing::Values(frames_case{"EnglishIdle", "en", false},
                                         frames_case{"EnglishDuringABatch", "en", true},
                                         frames_case{"GermanIdle", "de", false},
                                         frames_case{"GermanDuringABatch", "de", true}),
                         xo_test::case_name());

// --- Every control change writes the settings file ---------------------------

struct change_case {
    const char* name;
    std::function<void(MainWindow&)> change;
    QString key;
    QString expected;
};

class ControlChange : public MainWindowTest, public testing::WithParamInterface<change_case> {};

TEST_P(ControlChange, WritesAllNineKeysAtOnce)
{
    const change_case& c = GetParam();
    MainWindow window(nullptr);
    show(window);
    ASSERT_FALSE(QFile::exists(settings_path()));
    c.change(window);
    const ini entries = stored();
    EXPECT_THAT(keys_of(entries), testing::UnorderedElementsAreArray(saved_keys));
    EXPECT_EQ(entries.count(c.key) ? entries.at(c.key) : QString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryControl, ControlChange,
    testing::Values(
        change_case{"Subfolder", [](MainWindow& w) { w.rb_subfolder->click(); }, "rb_dir", "1"},
        change_case{"CustomFolder", [](MainWindow& w) { w.rb_custom_dir->click(); }, "rb_dir", "2"},
        change_case{"Original", [](MainWindow& w) { w.rb_original->click(); }, "rb_dir", "0"},
        change_case{"CustomSettings", [](MainWindow& w) { w.rb_custom->click(); }, "rb_settings", "1"},
        change_case{"DefaultSettings", [](MainWindow& w) { w.rb_default->click(); }, "rb_settings", "0"},
        change_case{"Percent", [](MainWindow& w) { w.rb_percent->click(); }, "rb_res", "1"},
        change_case{"Pixels", [](MainWindow& w) { w.rb_px->click(); }, "rb_res", "0"},
        change_case{"OpenAfter", [](MainWindow& w) { w.open_after->click(); }, "cb_folder_auto", "true"},
        change_case{"Width", [](MainWindow& w) { type(w.x_edit, "800"); }, "res_x", "800"},
        change_case{"Height", [](MainWindow& w) { type(w.y_edit, "640.5"); }, "res_y", "640.5"},
        change_case{"QualityText", [](MainWindow& w) { type(w.quality_edit, "42"); }, "quality",
                    "42"},
        change_case{"QualityFader", [](MainWindow& w) { w.quality_fader->set_value(61, true); }, "quality", "61"},
        change_case{"Suffix", [](MainWindow& w) { type(w.suffix_edit, "_small"); }, "suffix",
                    "_small"}),
    xo_test::case_name());

// --- Number fields ---------------------------------------------------------------

struct number_case {
    const char* name;
    const char* text;
    QValidator::State expected;
};

class NumberField : public MainWindowTest, public testing::WithParamInterface<number_case> {};

// On a German system too, the size fields take what the batch reads: a point
// or a comma as the decimal separator, no group separators.
TEST_P(NumberField, AcceptsWhatTheBatchReadsOnAGermanSystem)
{
    const QLocale system = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MainWindow window(nullptr);
    QLocale::setDefault(system);
    for (xo::lineedit* edit : {window.x_edit, window.y_edit}) {
        QString text = QString::fromLatin1(GetParam().text);
        int position = text.size();
        EXPECT_EQ(edit->validator()->validate(text, position), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberField,
                         testing::Values(number_case{"DecimalPoint", "12.5", QValidator::Acceptable},
                                         number_case{"Whole", "1500", QValidator::Acceptable},
                                         number_case{"DecimalComma", "12,5", QValidator::Acceptable},
                                         number_case{"GermanThousands", "1.500", QValidator::Invalid},
                                         number_case{"GroupComma", "1,500", QValidator::Invalid},
                                         number_case{"PointAndComma", "1.500,5", QValidator::Invalid},
                                         number_case{"TwoCommas", "1,5,0", QValidator::Invalid},
                                         number_case{"TooLarge", "60000", QValidator::Intermediate}),
                         xo_test::case_name());

TEST_F(MainWindowTest, QualityFieldTakesWholeNumbersFrom1To100)
{
    MainWindow window(nullptr);
    const struct {
        QString text;
        QValidator::State expected;
    } cases[] = {{"100", QValidator::Acceptable}, {"1", QValidator::Acceptable}, {"0", QValidator::Intermediate},
                 {"1.5", QValidator::Invalid},    {"1,5", QValidator::Invalid},  {"x", QValidator::Invalid}};
    for (const auto& c : cases) {
        QString text = c.text;
        int position = text.size();
        EXPECT_EQ(window.quality_edit->validator()->validate(text, position), c.expected) << c.text.toStdString();
    }
}

// Text a number field cannot use does not stay on screen: once Return is
// pressed or the focus leaves the field, it shows the value the batch uses,
// and nothing stored changes.
struct used_value_case {
    const char* name;
    xo::lineedit* MainWindow::*field;
    const char* typed;
    Qt::Key leave_with; // Return or Tab
    const char* shown;
};

class UsedValue : public MainWindowTest, public testing::WithParamInterface<used_value_case> {};

TEST_P(UsedValue, IsShownAfterReturnOrLeavingTheField)
{
    const used_value_case& c = GetParam();
    write_settings({{"rb_settings", 1}, {"res_x", 800}, {"res_y", 600}, {"quality", 60}});
    MainWindow window(nullptr);
    window.save_settings();
    const ini before = stored();
    xo::lineedit* field = window.*c.field;
    focus_field(window, field);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    ASSERT_EQ(field->text(), QString::fromLatin1(c.typed)) << "the field takes what was typed";
    QTest::keyClick(field, c.leave_with);
    if (c.leave_with == Qt::Key_Tab) {
        EXPECT_FALSE(field->hasFocus());
    }
    EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(window.quality_fader->current_value(), 60.0f);
    EXPECT_EQ(stored(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UsedValue,
    testing::Values(used_value_case{"QualityAbove100Return", &MainWindow::quality_edit, "150", Qt::Key_Return, "60"},
                    used_value_case{"QualityAbove100Tab", &MainWindow::quality_edit, "150", Qt::Key_Tab, "60"},
                    used_value_case{"QualityZeroReturn", &MainWindow::quality_edit, "0", Qt::Key_Return, "60"},
                    used_value_case{"QualityZeroTab", &MainWindow::quality_edit, "0", Qt::Key_Tab, "60"},
                    used_value_case{"QualityEmptyReturn", &MainWindow::quality_edit, "", Qt::Key_Return, "60"},
                    used_value_case{"QualityEmptyTab", &MainWindow::quality_edit, "", Qt::Key_Tab, "60"},
                    used_value_case{"WidthZeroReturn", &MainWindow::x_edit, "0", Qt::Key_Return, "800"},
                    used_value_case{"WidthZeroTab", &MainWindow::x_edit, "0", Qt::Key_Tab, "800"},
                    used_value_case{"WidthEmptyTab", &MainWindow::x_edit, "", Qt::Key_Tab, "800"},
                    used_value_case{"HeightZeroReturn", &MainWindow::y_edit, "0", Qt::Key_Return, "600"},
                    used_value_case{"HeightTooLargeTab", &MainWindow::y_edit, "60000", Qt::Key_Tab, "600"}),
    xo_test::case_name());

// What the field takes is used as typed.
TEST_F(MainWindowTest, UsableNumberStaysAndIsStored)
{
    MainWindow window(nullptr);
    focus_field(window, window.quality_edit);
    window.quality_edit->selectAll();
    QTest::keyClicks(window.quality_edit, QStringLiteral("75"));
    QTest::keyClick(window.quality_edit, Qt::Key_Return);
    EXPECT_EQ(window.quality_edit->text(), "75");
    EXPECT_EQ(window.quality_fader->current_value(), 75.0f);
    EXPECT_EQ(stored()["quality"], "75");
}

// --- A decimal comma ----------------------------------------------------------------

// A size typed key by key with a comma or a point as the decimal separator,
// in either language and unit: the field takes it as typed, shows it with the
// point once confirmed, the batch uses that number and the settings file
// keeps it with the point. A comma once fell out key by key: "12,5" % became
// 125 %, every image enlarged ten times instead of shrunk by eight.
struct typed_size_case {
    const char* name;
    const char* lang;
    bool percent;
    const char* typed;
    const char* shown; // once confirmed, and stored
    double used;       // by the batch: the box width in pixels, or the percentage
    QSize output;      // of a 480 x 640 source; in pixels the box is X x 20
};

class TypedSize : public MainWindowTest, public testing::WithParamInterface<typed_size_case> {};

TEST_P(TypedSize, IsShownUsedAndStoredWithItsDecimalPoint)
{
    const typed_size_case& c = GetParam();
    const std::string dir = xo_test::make_temp_subdir("typed");
    write_settings({{"lang", c.lang},
                    {"rb_settings", 1},
                    {"rb_res", c.percent ? 1 : 0},
                    {"res_y", 20},
                    {"rb_dir", 2},
                    {"save_dir", QString::fromStdString(dir)},
                    {"suffix", "_out"}});
    const std::string source = dir + "/photo.png";
    QImage image(480, 640, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(source)));
    // The German interface on a German system.
    const bool german = QLatin1String(c.lang) == QLatin1String("de");
    const QLocale system = QLocale();
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (german) {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        translators = install_translators("de");
    }
    {
        MainWindow window(nullptr);
        focus_field(window, window.x_edit);
        window.x_edit->selectAll();
        QTest::keyClick(window.x_edit, Qt::Key_Delete);
        QTest::keyClicks(window.x_edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(window.x_edit->text(), QString::fromLatin1(c.typed)) << "the field takes what was typed";
        // A click on a radio saves the settings while the field keeps the
        // focus and its text.
        window.rb_custom->click();
        EXPECT_EQ(stored()["res_x"], QString::fromLatin1(c.shown)) << "saved while being edited";
        QTest::keyClick(window.x_edit, Qt::Key_Return);
        EXPECT_EQ(window.x_edit->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(stored()["res_x"], QString::fromLatin1(c.shown));

        const batch_settings used = window.read_batch_settings();
        EXPECT_EQ(used.output.percentage_mode, c.percent);
        EXPECT_EQ(c.percent ? used.output.percent : used.output.box_width, c.used);
        window.process_files({source});
    }
    QLocale::setDefault(system);
    translators.clear();
    EXPECT_EQ(QImageReader(QString::fromStdString(dir + "/photo_out.jpg")).size(), c.output);
    EXPECT_EQ(stored()["res_x"], QString::fromLatin1(c.shown)) << "as the window left it";
}

INSTANTIATE_TEST_SUITE_P(
    Separators, TypedSize,
    testing::Values(typed_size_case{"EnglishPixelsComma", "en", false, "12,5", "12.5", 12, {12, 16}},
                    typed_size_case{"EnglishPixelsPoint", "en", false, "12.5", "12.5", 12, {12, 16}},
                    typed_size_case{"EnglishPixelsOneComma", "en", false, "1,5", "1.5", 1, {1, 1}},
                    typed_size_case{"EnglishPercentComma", "en", true, "12,5", "12.5", 12.5, {60, 80}},
                    typed_size_case{"EnglishPercentPoint", "en", true, "12.5", "12.5", 12.5, {60, 80}},
                    typed_size_case{"EnglishPercentOneComma", "en", true, "1,5", "1.5", 1.5, {7, 9}},
                    typed_size_case{"GermanPixelsComma", "de", false, "12,5", "12.5", 12, {12, 16}},
                    typed_size_case{"GermanPixelsPoint", "de", false, "12.5", "12.5", 12, {12, 16}},
                    typed_size_case{"GermanPixelsOneComma", "de", false, "1,5", "1.5", 1, {1, 1}},
                    typed_size_case{"GermanPercentComma", "de", true, "12,5", "12.5", 12.5, {60, 80}},
                    typed_size_case{"GermanPercentPoint", "de", true, "12.5", "12.5", 12.5, {60, 80}},
                    typed_size_case{"GermanPercentOneComma", "de", true, "1,5", "1.5", 1.5, {7, 9}}),
    xo_test::case_name());

// --- A percentage that gives none ---------------------------------------------------

// In percentage mode a value that gives no percentage, in the settings file
// or as the field's text, counts as the percentage in use, else as 100: a
// 640 x 480 source keeps its size (1500 % of it would be 9600 x 7200, and a
// camera photo so enlarged too large for a JPEG), and the next save stores
// the percentage used. The text is set as a whole: typed key by key, the
// field's validator would keep most of these out.
struct unusable_percentage_case {
    const char* name;
    const char* stored; // res_x in the settings file; null: none
    const char* typed;  // the field's text, confirmed; null: as loaded
    QSize output;
    const char* stored_after; // res_x once the window has gone
};

class UnusablePercentage : public MainWindowTest, public testing::WithParamInterface<unusable_percentage_case> {};

TEST_P(UnusablePercentage, CountsAsThePercentageInUseElse100)
{
    const unusable_percentage_case& c = GetParam();
    const std::string dir = xo_test::make_temp_subdir("percentage");
    std::map<QString, QVariant> settings{{"rb_settings", 1},
                                         {"rb_res", 1},
                                         {"rb_dir", 2},
                                         {"save_dir", QString::fromStdString(dir)},
                                         {"suffix", "_out"}};
    if (c.stored)
        settings["res_x"] = QString::fromLatin1(c.stored);
    write_settings(settings);
    QImage source(640, 480, QImage::Format_RGB32);
    source.fill(Qt::darkCyan);
    const std::string source_path = dir + "/photo.png";
    ASSERT_TRUE(source.save(QString::fromStdString(source_path)));
    {
        MainWindow window(nullptr);
        if (c.typed)
            type(window.x_edit, QString::fromLatin1(c.typed));
        window.process_files({source_path});
    }
    EXPECT_EQ(QImageReader(QString::fromStdString(dir + "/photo_out.jpg")).size(), c.output);
    EXPECT_EQ(stored()["res_x"], c.stored_after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnusablePercentage,
    testing::Values(unusable_percentage_case{"NotANumberStored", "nan", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"InfiniteStored", "inf", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"NegativeStored", "-3", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"ZeroStored", "0", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"EmptyStored", "", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"TrailingLettersStored", "12abc", nullptr, {640, 480}, "100"},
                    unusable_percentage_case{"NotANumberTyped", nullptr, "nan", {640, 480}, "100"},
                    unusable_percentage_case{"InfiniteTyped", nullptr, "inf", {640, 480}, "100"},
                    unusable_percentage_case{"NegativeTyped", nullptr, "-3", {640, 480}, "100"},
                    unusable_percentage_case{"ZeroTyped", nullptr, "0", {640, 480}, "100"},
                    unusable_percentage_case{"EmptyTyped", nullptr, "", {640, 480}, "100"},
                    unusable_percentage_case{"TrailingLettersTyped", nullptr, "12abc", {640, 480}, "100"},
                    // A percentage in use stays in use.
                    unusable_percentage_case{"NotANumberTypedOverAStoredHalf", "50", "nan", {320, 240}, "50"}),
    xo_test::case_name());

// --- Folders -----------------------------------------------------------------------

TEST_F(MainWindowTest, FolderChooserStartsInTheFolderShownAndSavesTheChoice)
{
    const QString start = QString::fromStdString(xo_test::make_temp_subdir("chooser"));
    const QString target = QString::fromStdString(xo_test::make_temp_subdir("chosen"));
    write_settings({{"save_dir", start}});
    MainWindow window(nullptr);

    QString opened_in;
    when_modal_shows([&](QWidget& widget) {
        auto* dialog = qobject_cast<QFileDialog*>(&widget);
        ASSERT_NE(dialog, nullptr);
        opened_in = dialog->directory().absolutePath();
        dialog->reject();
    });
    window.choose_folder();
    EXPECT_EQ(opened_in, start);
    EXPECT_EQ(window.folder_edit->text(), start) << "a cancelled chooser changes nothing";

    // The name is typed as a user would: selectFile leaves the field alone
    // while it has the focus.
    when_modal_shows([&](QWidget& widget) {
        auto* dialog = qobject_cast<QFileDialog*>(&widget);
        ASSERT_NE(dialog, nullptr);
        // The folder typed into the (empty) name field, as a user would.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(target);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    window.choose_folder();
    EXPECT_EQ(window.folder_edit->text(), target);
    EXPECT_EQ(stored()["save_dir"], target);
}

// Opens the folder chooser and drives it: `in_chooser` acts in the chooser;
// a message that shows meanwhile goes to `on_message` and is closed, and so
// is the chooser.
void drive_chooser(MainWindow& window, const std::function<void(QFileDialog&)>& in_chooser,
                   const std::function<void(QMessageBox&)>& on_message)
{
    QPointer<QFileDialog> chooser;
    QTimer chooser_watch;
    QTimer message_watch;
    QObject::connect(&chooser_watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        chooser_watch.stop();
        chooser = dialog;
        QTimer::singleShot(20000, dialog, &QDialog::reject); // whatever in_chooser leaves open
        in_chooser(*dialog);
    });
    QObject::connect(&message_watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        on_message(*box);
        box->done(0);
        if (chooser)
            QMetaObject::invokeMethod(chooser, "reject", Qt::QueuedConnection);
    });
    chooser_watch.start(10);
    message_watch.start(10);
    window.choose_folder();
}

// The least contrast among the texts a dialog shows.
double least_text_contrast(QWidget& dialog)
{
    double least = 21.0;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            least = std::min(least, text_contrast(*label));
    return least;
}

// The readable text of the web's accessibility guidelines.
constexpr double readable = 4.5;

// Nothing in the name field: Return (Choose) right away keeps the folder the
// window shows. The chooser keeps Qt's palette whole, so it is readable.
TEST_F(MainWindowTest, FolderChooserOpensWithAnEmptyNameAndChoosingAtOnceKeepsTheFolder)
{
    const QString start = QString::fromStdString(xo_test::make_temp_subdir("shown"));
    write_settings({{"save_dir", start}});
    MainWindow window(nullptr);
    show(window);
    QString opened_in;
    QString name_text = QStringLiteral("(not seen)");
    double contrast = 0.0;
    QString message;
    drive_chooser(
        window,
        [&](QFileDialog& chooser) {
            opened_in = chooser.directory().absolutePath();
            auto* name = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name_text = name->text();
            contrast = least_text_contrast(chooser);
            press(*name, Qt::Key_Return);
        },
        [&](QMessageBox& box) { message = box.text(); });
    EXPECT_EQ(opened_in, start);
    EXPECT_EQ(name_text, QString());
    EXPECT_EQ(message, QString()) << "choosing at once is no error";
    EXPECT_EQ(window.folder_edit->text(), start);
    EXPECT_THAT(keys_of(stored()), testing::UnorderedElementsAreArray(saved_keys)) << "the choice is saved";
    EXPECT_GE(contrast, readable);
}

TEST_F(MainWindowTest, FolderChoosersMessageIsReadable)
{
    const QString start = QString::fromStdString(xo_test::make_temp_subdir("shown"));
    write_settings({{"save_dir", start}});
    MainWindow window(nullptr);
    show(window);
    QString message;
    double contrast = 0.0;
    drive_chooser(
        window,
        [&](QFileDialog& chooser) {
            auto* name = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            QTest::keyClicks(name, QStringLiteral("nowhere"));
            press(*name, Qt::Key_Return);
        },
        [&](QMessageBox& box) {
            message = box.text();
            contrast = least_text_contrast(box);
        });
    EXPECT_THAT(message.toStdString(), testing::HasSubstr("nowhere"));
    EXPECT_GE(contrast, readable);
    EXPECT_EQ(window.folder_edit->text(), start);
}

TEST_F(MainWindowTest, OpenFolderOpensTheCustomOrLastFolderAsALocalFile)
{
    url_recorder desktop;
    MainWindow window(nullptr);
    window.rb_original->click();
    window.open_folder();
    EXPECT_TRUE(desktop.opened.isEmpty()) << "no batch has run: nothing to open";

    // Names that a URL would read as a fragment or an escape still open
    // that very folder.
    const QString last = QString::fromStdString(xo_test::make_temp_subdir("last #1 100%"));
    write_settings({{"dir_last_file", last}});
    window.open_folder();
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened.back().toLocalFile(), last);
    EXPECT_EQ(window.last_dir, last);

    const QString custom = QString::fromStdString(xo_test::make_temp_subdir("custom ?x=1"));
    window.folder_edit->setText(custom);
    window.rb_custom_dir->click();
    window.open_folder();
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened.back().toLocalFile(), custom);
}

// --- Settings dialog ---------------------------------------------------------------

TEST_F(MainWindowTest, SettingsDialogOpensOnTheStoredLanguageAndStoresAChoiceAtOnce)
{
    write_settings({{"lang", "de"}});
    {
        dialog_settings dialog;
        auto* combo = dialog.findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(0), "Deutsch");
        EXPECT_EQ(combo->itemData(0).toString(), "de");
        EXPECT_EQ(combo->itemText(1), "English");
        EXPECT_EQ(combo->itemData(1).toString(), "en");
        EXPECT_EQ(combo->currentText(), "Deutsch");
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

        combo->setCurrentIndex(1);
        EXPECT_EQ(stored()["lang"], "en");
        combo->setCurrentIndex(0);
        EXPECT_EQ(stored()["lang"], "de");
    }
    write_settings({{"lang", "en"}});
    const ini before = stored();
    dialog_settings dialog;
    EXPECT_EQ(dialog.findChild<QComboBox*>()->currentText(), "English");
    EXPECT_EQ(stored(), before) << "opening the dialog stores nothing";
}

TEST_F(MainWindowTest, ChangingTheLanguageAsksWhetherToRestart)
{
    write_settings({{"lang", "en"}});
    MainWindow window(nullptr);
    QString question;
    when_modal_shows([&](QWidget& dialog) {
        dialog.findChild<QComboBox*>()->setCurrentIndex(0);
        when_modal_shows([&](QWidget& box) {
            auto* message = qobject_cast<QMessageBox*>(&box);
            ASSERT_NE(message, nullptr);
            question = message->text();
            message->button(QMessageBox::Yes)->click(); // "Continue working"
        });
        dialog.close();
    });
    window.show_settings_dialog();
    EXPECT_THAT(question.toStdString(), testing::HasSubstr("restarted"));
    EXPECT_EQ(stored()["lang"], "de");
}

// --- Cancel while the batch stops ----------------------------------------------------

// Cancel's busy text is longer than "Cancel": all of it shows inside the
// button, in either language, and the button keeps its place and size.
struct busy_text_case {
    const char* name;
    const char* lang;
    const char* text;
};

class CancelBusyText : public MainWindowTest, public testing::WithParamInterface<busy_text_case> {};

// The columns of the rectangle where the shot differs from the background,
// the button's text: first and last.
std::pair<int, int> ink_columns(const QImage& shot, const QImage& background, const QRect& rect)
{
    int first = -1;
    int last = -1;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QRgb a = shot.pixel(x, y);
            const QRgb b = background.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

TEST_P(CancelBusyText, ShowsWholeInsideTheButton)
{
    const busy_text_case& c = GetParam();
    write_settings({{"lang", c.lang}});
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (QLatin1String(c.lang) != QLatin1String("en"))
        translators = install_translators(QString::fromLatin1(c.lang));
    const QImage background = QImage(QStringLiteral(":/images/background_%1.png").arg(QLatin1String(c.lang)))
                                  .convertToFormat(QImage::Format_RGB32);
    const std::vector<std::string> paths = small_sources(xo_test::make_temp_subdir("busy"), {"a", "b"});

    MainWindow window(nullptr);
    show(window);
    QImage shot;
    QRect button;
    QString text;
    QFont font;
    QTimer::singleShot(0, &window, [&] {
        window.cancel();
        window.repaint();
        shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        button = QRect(window.cancel_button->mapTo(&window, QPoint(0, 0)), window.cancel_button->size());
        text = window.cancel_button->text();
        font = window.cancel_button->font();
    });
    window.process_files(paths);
    translators.clear();

    ASSERT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(button.size(), QSize(70, 20));
    const auto [first, last] = ink_columns(shot, background, button);
    ASSERT_GE(first, 0) << "the text shows";
    // The style leaves 2 pixels at either side for the click frame.
    EXPECT_GE(first, button.left() + 3) << "the text's start is cut off";
    EXPECT_LE(last, button.right() - 3) << "the text's end is cut off";
    EXPECT_GE(last - first + 1, QFontMetrics(font).boundingRect(text).width() - 2) << "part of the text is missing";
    EXPECT_EQ(window.cancel_button->text(), c.lang == std::string("de") ? "Abbrechen" : "Cancel");
    EXPECT_EQ(window.cancel_button->font(), window.font()) << "after the batch, in the window's font again";
}

INSTANTIATE_TEST_SUITE_P(Languages, CancelBusyText,
                         testing::Values(busy_text_case{"English", "en", "Please wait..."},
                                         busy_text_case{"German", "de", "Bitte Warten..."}),
                         xo_test::case_name());

// --- The restart question during a batch ----------------------------------------------

// The settings dialog can be opened while a batch runs. Only "Quit now" quits,
// and then the batch stops as Cancel stops it (an output in flight is
// finished, no later image is written) and the event loop ends, with no
// folder opened after it. Any other answer lets the batch run to its end,
// which opens the folder.
struct restart_during_batch_case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool quits;
};

class RestartDuringABatch : public MainWindowTest, public testing::WithParamInterface<restart_during_batch_case> {};

TEST_P(RestartDuringABatch, OnlyQuitNowStopsTheBatchAndQuits)
{
    const restart_during_batch_case& c = GetParam();
    write_settings({{"lang", "en"}, {"cb_folder_auto", true}});
    const std::string dir = xo_test::make_temp_subdir("restart");
    const std::vector<std::string> paths = small_sources(dir, {"a", "b", "c"});
    url_recorder desktop;
    MainWindow window(nullptr);
    show(window);

    bool asked = false;
    // The language changes and the question is answered.
    const auto change_language = [&] {
        when_modal_shows([&](QWidget& dialog) {
            dialog.findChild<QComboBox*>()->setCurrentIndex(0); // Deutsch
            when_modal_shows([&](QWidget& box) {
                asked = true;
                c.answer(dynamic_cast<QMessageBox&>(box));
            });
            dialog.close();
        });
        window.show_settings_dialog();
    };
    // Once the first image is counted.
    const auto watch = when_counter_shows(window, "1/3", change_language);
    QTimer::singleShot(0, &window, [&] {
        window.process_files(paths);
        // Reached when the loop goes on.
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); }); // only if nothing ended the loop
    EXPECT_EQ(QCoreApplication::exec(), c.quits ? 0 : 7);

    EXPECT_TRUE(asked);
    EXPECT_FALSE(window.batch_running());
    EXPECT_EQ(window.status_label->text(), c.quits ? "Canceled" : "Done");
    EXPECT_EQ(desktop.opened.size(), c.quits ? 0 : 1) << "the folder opens only when the program goes on";
    // The images counted are written whole, and no other.
    const QString counter = window.counter_label->text();
    const int counted = counter.section('/', 0, 0).toInt();
    EXPECT_EQ(counter.section('/', 1), "3");
    EXPECT_EQ(counted < 3, c.quits) << "the batch stopped early";
    const char* const names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        const std::string output = dir + "/" + names[i] + "_1500x1000.jpg";
        EXPECT_EQ(xo_test::file_exists(output), i < counted) << output;
        if (i < counted) {
            EXPECT_EQ(QImage(QString::fromStdString(output)).size(), QSize(1500, 1000)) << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestartDuringABatch,
    testing::Values(
        restart_during_batch_case{"QuitNow", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, true},
        restart_during_batch_case{"ContinueWorking", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); },
                                  false},
        restart_during_batch_case{"Escape", [](QMessageBox& box) { press(box, Qt::Key_Escape); }, false},
        restart_during_batch_case{"CloseButton", [](QMessageBox& box) { box.windowHandle()->close(); }, false}),
    xo_test::case_name());

// --- The folder opened after a stopped batch ----------------------------------------

// "Open folder after resize" at the end of a batch the user stopped: after
// Cancel the program goes on and the folder opens; closing the window quits,
// and nothing opens after the program has gone.
struct stopped_batch_case {
    const char* name;
    std::function<void(MainWindow&)> stop;
    bool opens;
};

class FolderAfterAStoppedBatch : public MainWindowTest, public testing::WithParamInterface<stopped_batch_case> {};

TEST_P(FolderAfterAStoppedBatch, OpensOnlyWhenTheProgramGoesOn)
{
    const stopped_batch_case& c = GetParam();
    write_settings({{"cb_folder_auto", true}});
    const std::string dir = xo_test::make_temp_subdir("stopped");
    const std::vector<std::string> paths = small_sources(dir, {"a", "b", "c"});
    url_recorder desktop;
    MainWindow window(nullptr);
    show(window);
    const auto watch = when_counter_shows(window, "1/3", [&] { c.stop(window); }); // the first image counted
    window.process_files(paths);

    EXPECT_EQ(window.status_label->text(), "Canceled");
    EXPECT_FALSE(xo_test::file_exists(dir + "/c_1500x1000.jpg")) << "the batch stopped early";
    ASSERT_EQ(desktop.opened.size(), c.opens ? 1 : 0);
    if (c.opens) {
        EXPECT_EQ(desktop.opened.front().toLocalFile(), QString::fromStdString(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, FolderAfterAStoppedBatch,
                         testing::Values(stopped_batch_case{"Cancel", [](MainWindow& w) { w.cancel(); }, true},
                                         stopped_batch_case{"CloseTheWindow", [](MainWindow& w) { w.close(); }, false}),
                         xo_test::case_name());

// --- The counter ---------------------------------------------------------------------

// The counter's cell is 40 pixels wide: a count of three digits or more is
// drawn whole in a smaller font, the largest that fits, and the cell keeps
// its place and size.
struct counter_case {
    const char* name;
    int done;
    int count;
};

class Counter : public MainWindowTest, public testing::WithParamInterface<counter_case> {};

TEST_P(Counter, IsDrawnWholeInItsCell)
{
    const counter_case& c = GetParam();
    const QImage background =
        QImage(QStringLiteral(":/images/background_en.png")).convertToFormat(QImage::Format_RGB32);
    const std::vector<std::string> paths = small_sources(xo_test::make_temp_subdir("counter"), {"a"});

    MainWindow window(nullptr);
    show(window);
    QLabel& label = *window.counter_label;
    const QRect cell(label.mapTo(&window, QPoint(0, 0)), label.size());
    QImage shot;
    QRect shown_in;
    QString text;
    QFont font;
    int room = 0;
    QTimer::singleShot(0, &window, [&] {
        window.show_progress_count(c.done, c.count);
        window.repaint();
        shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown_in = QRect(label.mapTo(&window, QPoint(0, 0)), label.size());
        text = label.text();
        font = label.font();
        room = label.contentsRect().width();
    });
    window.process_files(paths);

    ASSERT_FALSE(shot.isNull()) << "during the batch";
    EXPECT_EQ(shown_in, cell) << "the cell keeps its place and size";
    EXPECT_EQ(cell.size(), QSize(40, 20));
    ASSERT_EQ(text, QString("%1/%2").arg(c.done).arg(c.count));
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(text), room) << "drawn at " << font.pixelSize() << " px";
    QFont larger = font;
    larger.setPixelSize(font.pixelSize() + 1);
    EXPECT_TRUE(font == window.font() || QFontMetrics(larger).horizontalAdvance(text) > room)
        << "no smaller than it must be: " << font.pixelSize() << " px";
    // The ink of the text lies inside the cell, and all of it shows.
    const auto [first, last] = ink_columns(shot, background, cell);
    ASSERT_GE(first, 0) << "the counter shows";
    EXPECT_GT(first, cell.left()) << "the text's start is cut off";
    EXPECT_GE(last - first + 1, QFontMetrics(font).boundingRect(text).width() - 2) << "part of the text is missing";
}

INSTANTIATE_TEST_SUITE_P(Counts, Counter,
                         testing::Values(counter_case{"NineOfNine", 9, 9}, counter_case{"HundredOf101", 100, 101},
                                         counter_case{"ThousandOf1001", 1000, 1001},
                                         counter_case{"TenThousandOf10001", 10000, 10001}),
                         xo_test::case_name());

// A batch shows its counter in the font that fits: 101 paths (all but one
// missing, which count as done) end at 101/101.
TEST_F(MainWindowTest, ABatchOf101ShowsItsCounterWhole)
{
    const std::string dir = xo_test::make_temp_subdir("hundred");
    std::vector<std::string> paths = small_sources(dir, {"a"});
    for (int i = 0; i < 100; ++i)
        paths.push_back(dir + "/missing" + std::to_string(i) + ".png");
    MainWindow window(nullptr);
    show(window);
    window.process_files(paths);
    const QLabel& label = *window.counter_label;
    ASSERT_EQ(label.text(), "101/101");
    EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(label.text()), label.contentsRect().width());
    EXPECT_EQ(label.size(), QSize(40, 20));
}
