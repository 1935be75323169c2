// The main window: its settings and their controls' values, the dialogs and
// folders it opens, and how it runs a batch and shows its progress. The
// controls are built in mainwindow_controls.cpp, input arrives through
// batch_input.cpp, and the batch itself is batch.cpp.

#include "mainwindow.h"

#include "batch.h"
#include "command_line.h"
#include "dialog_settings.h"
#include "scan_dir.h"
#include "stop_signals.h"

#include "xo/application_information_box.h"
#include "xo/application_log.h"
#include "xo/button.h"
#include "xo/console_text.h"
#include "xo/button_dark.h"
#include "xo/dialog_about.h"
#include "xo/fader.h"
#include "xo/file_io.h"
#include "xo/input_dark.h"
#include "xo/language.h"
#include "xo/memory_policy.h"
#include "xo/string_helpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <iostream>

namespace {

// FreeSans for the whole application, 12 units high. The window's fixed
// layout is measured in pixels for a 12-point font where a point is a pixel
// (72 dpi); at this platform's 96 dpi 12 points would be 16 pixels and the
// texts would overrun their cells, so the size is given in pixels. The
// typeface is registered once per process however many windows are made.
void use_application_font()
{
    static const int registered = QFontDatabase::addApplicationFont(QStringLiteral(":/images/FreeSans.ttf"));
    (void)registered;
    QFont font(QStringLiteral("FreeSans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
}

// The font made smaller, a pixel at a time, until the text fits into `room`
// pixels: a text (a translation, a large count) may be longer than its
// widget is wide, and the widget keeps its size.
QFont font_to_fit(QFont font, const QString& text, int room)
{
    while (font.pixelSize() > 1 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

// The button's font for its text, with 2 pixels to spare on either side.
QFont font_to_fit(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    const int room = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width() - 4;
    return font_to_fit(button.font(), button.text(), room);
}

void open_local_folder(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : xo::main_window(parent), log(xo::application_log::instance())
{
    if (log)
        log->install_shortcuts(this);
    setFixedSize(510, 400);
    use_application_font();
    xo::application_information_box::install(this, {});
    build_controls();
    load_settings();
    if (validate_settings())
        save_settings();
    setAcceptDrops(true);
    // A stop signal closes the window: a running batch stops first.
    when_stop_signal(this, [this] {
        drop_queued_input();
        close();
    });
    run_command_line();
    install_paste_shortcut();
    connect_save_triggers();
}

MainWindow::~MainWindow()
{
    save_settings();
    // A field with the focus finishes its edit now, while the window is
    // whole; once it is gone, nothing its children emit may reach it.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void MainWindow::connect_save_triggers()
{
    for (xo::lineedit* edit : {quality_edit, x_edit, y_edit, suffix_edit})
        connect(edit, &QLineEdit::editingFinished, this, &MainWindow::save_settings);
}

void MainWindow::show_settings_dialog()
{
    const QString language = xo::get_language_suffix(QStringLiteral("lang"));
    dialog_settings dialog;
    dialog.exec();
    // Closed because the window closes (a stop signal): nothing to ask.
    if (closing)
        return;
    // "Quit now" ends the event loop. A batch under the dialog would run on
    // to its end first: it stops as Cancel stops it (the output in flight is
    // finished), and the program ends once it has.
    if (xo::ask_for_application_restart_if_language_changed(this, language) && running) {
        cancel();
        close();
    }
}

void MainWindow::show_about_dialog()
{
    xo::dialog_about about(this, true, QStringLiteral("#logobg{ background-image:url(:/images/Head.png);}"), 97, 10);
    about.default_3rdparty_libs(true, true);
    about.exec_centered_on(this);
}

void MainWindow::show_help()
{
    xo::open_help(QStringLiteral(":/help/index_%1.html"));
}

void MainWindow::choose_folder()
{
    // The chooser opens in the folder shown, with nothing in its name field:
    // Choose right away keeps that folder.
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Select directory"), folder_edit->text(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    folder_edit->setText(chosen);
    save_settings();
}

void MainWindow::open_folder()
{
    last_dir = QSettings().value(QStringLiteral("dir_last_file"), QString()).toString();
    if (rb_custom_dir->isChecked())
        open_local_folder(folder_edit->text());
    else if (!last_dir.isEmpty())
        open_local_folder(last_dir);
}

void MainWindow::pixel_unit_toggled(bool checked)
{
    if (checked) {
        rb_custom->setText(QStringLiteral(" X:"));
        y_label->setText(QStringLiteral("Y:"));
        y_edit->show();
    }
    save_settings();
}

void MainWindow::percent_unit_toggled(bool checked)
{
    if (checked) {
        rb_custom->setText(QString());
        y_label->setText(tr("%"));
        y_edit->hide();
    }
    save_settings();
}

void MainWindow::quality_fader_changed(float v)
{
    quality_edit->setText(QString::number(static_cast<int>(v)));
    save_settings();
}

void MainWindow::quality_edit_finished()
{
    bool ok = false;
    const int quality = quality_edit->text().toInt(&ok, 10);
    if (ok && quality != 0) {
        quality_fader->set_value(static_cast<float>(quality), true);
    } else {
        quality_fader->set_value(90.0f, true);
        quality_edit->setText(QStringLiteral("90"));
    }
    save_settings();
}

void MainWindow::load_settings()
{
    loading = true;
    QSettings settings;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    folder_edit->setText(settings.value("save_dir", pictures).toString());
    const int rb_dir = settings.value("rb_dir", 0).toInt();
    (rb_dir == 1 ? rb_subfolder : rb_dir == 0 ? rb_original : rb_custom_dir)->setChecked(true);
    (settings.value("rb_settings", 0).toInt() != 0 ? rb_custom : rb_default)->setChecked(true);
    open_after->setChecked(settings.value("cb_folder_auto", false).toBool());
    const bool percent = settings.value("rb_res", 0).toInt() != 0;
    x_edit->setText(size_in_use(QStringLiteral("res_x"), percent ? size_unit::percent : size_unit::pixels));
    y_edit->setText(size_in_use(QStringLiteral("res_y"), size_unit::pixels));
    quality_fader->set_value(static_cast<float>(settings.value("quality", 90).toInt()), true);
    // The fader has been told: its next paint must not report the value again
    // (which would overwrite the stored text and save).
    quality_fader->last_value = quality_fader->sliderPosition();
    quality_edit->setText(settings.value("quality", 90).toString());
    suffix_edit->setText(settings.value("suffix", "_<size>").toString());
    (percent ? rb_percent : rb_px)->setChecked(true);
    loading = false;
}

bool MainWindow::validate_settings()
{
    const QString folder = folder_edit->text();
    // A file or folder of that name.
    if (!folder.isEmpty() && QDir().exists(folder))
        return false;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!folder.isEmpty() && folder != pictures)
        xo::console_text(std::cout) << "The output folder " << folder << " does not exist; the Pictures folder "
                                    << pictures << " takes its place.\n";
    folder_edit->setText(pictures);
    return true;
}

QString with_decimal_point(QString text)
{
    return text.replace(QLatin1Char(','), QLatin1Char('.'));
}

double text_as_number(const QString& text)
{
    bool ok = false;
    const double value = with_decimal_point(text).toDouble(&ok);
    return ok ? value : 0.0;
}

std::optional<double> size_from_text(const QString& text, size_unit unit)
{
    bool ok = false;
    const double value = with_decimal_point(text).toDouble(&ok);
    // "nan" and "inf" read as numbers; neither is a size.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const bool usable = unit == size_unit::pixels ? value >= 1.0 : value > 0.0;
    return usable ? std::optional<double>(value) : std::nullopt;
}

QString size_in_use(const QString& key, size_unit unit)
{
    const QString stored = QSettings().value(key).toString();
    if (size_from_text(stored, unit))
        return stored;
    // The default box side; a percentage keeps the image's size.
    return unit == size_unit::percent ? QStringLiteral("100") : QStringLiteral("1500");
}

double size_or_in_use(const QString& text, const QString& key, size_unit unit)
{
    if (const std::optional<double> size = size_from_text(text, unit))
        return *size;
    return text_as_number(size_in_use(key, unit));
}

size_unit MainWindow::x_unit() const
{
    return rb_percent->isChecked() ? size_unit::percent : size_unit::pixels;
}

void MainWindow::save_settings()
{
    if (loading)
        return;
    QSettings settings;
    settings.setValue("save_dir", folder_edit->text());
    settings.setValue("rb_dir", rb_subfolder->isChecked() ? 1 : rb_custom_dir->isChecked() ? 2 : 0);
    settings.setValue("rb_settings", rb_custom->isChecked() ? 1 : 0);
    // A size field being edited may be empty: what is stored stays.
    settings.setValue("res_x", size_or_in_use(x_edit->text(), QStringLiteral("res_x"), x_unit()));
    settings.setValue("res_y", size_or_in_use(y_edit->text(), QStringLiteral("res_y"), size_unit::pixels));
    settings.setValue("cb_folder_auto", open_after->isChecked());
    settings.setValue("quality", static_cast<int>(quality_fader->current_value()));
    settings.setValue("suffix", suffix_edit->text());
    settings.setValue("rb_res", rb_percent->isChecked() ? 1 : 0);
}

batch_settings MainWindow::read_batch_settings() const
{
    batch_settings batch;
    output_settings& output = batch.output;
    if (rb_custom->isChecked()) {
        // Typed numbers stay within the controls' limits, but the settings
        // file can hold anything: a huge size stays a double here and the
        // image is refused once its size is known. Text that gives no size
        // (a field being edited may be empty) counts as the last value in use.
        const QString x = x_edit->text();
        output.box_width = std::trunc(size_or_in_use(x, QStringLiteral("res_x"), size_unit::pixels));
        output.box_height = std::trunc(size_or_in_use(y_edit->text(), QStringLiteral("res_y"), size_unit::pixels));
        output.percentage_mode = rb_percent->isChecked();
        output.percent = at_least(size_or_in_use(x, QStringLiteral("res_x"), size_unit::percent), 0.1);
        output.quality = static_cast<int>(quality_fader->current_value());
        const std::string typed = suffix_edit->text().toUtf8().toStdString();
        output.suffix = without_separators(typed);
        if (output.suffix != typed)
            xo::console_text(std::cout) << "The suffix '" << xo::escape_control_characters(typed)
                                        << "' contains a path separator; it is used as '"
                                        << xo::escape_control_characters(output.suffix) << "'.\n";
    }
    output.folder_mode = rb_subfolder->isChecked()    ? output_folder_mode::subfolder
                         : rb_custom_dir->isChecked() ? output_folder_mode::custom_folder
                                                      : output_folder_mode::source_folder;
    output.custom_folder = xo::encode_file_name(folder_edit->text()).toStdString();
    output.suffix = suffix_for_folder(output.folder_mode, output.suffix);
    batch.open_after = open_after->isChecked();
    batch.custom_folder = folder_edit->text();
    return batch;
}

void MainWindow::cancel()
{
    drop_queued_input();
    if (stop.load())
        return;
    stop.exchange(true);
    cancel_button->setText(tr("Please wait..."));
    cancel_button->setFont(font_to_fit(*cancel_button));
    repaint();
    QCoreApplication::processEvents();
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // A stop signal closes the window from inside the event loop of a dialog
    // it shows: the dialogs go first, so that their callers return (a batch
    // held up under one goes on to its stop) and none outlives the window.
    closing = true;
    xo::reject_open_dialogs();
    // The batch holds pointers into this window: let it stop first and close
    // once it has returned.
    if (running) {
        close_when_idle = true;
        stop.exchange(true);
        e->ignore();
        return;
    }
    xo::main_window::closeEvent(e);
}

void MainWindow::run_command_line()
{
    // Set by main() from the program's own arguments, as bytes: Qt's copy of
    // them cannot spell a name that is not UTF-8.
    const std::vector<std::string>& arguments = command_line_paths();
    if (arguments.empty())
        return;
    start_batch(expand_paths(arguments), false);
    QTimer::singleShot(1, this, &QWidget::close);
}

void MainWindow::process_files(const std::vector<std::string>& paths)
{
    if (running) {
        queued_batches.push_back({paths, false});
        return;
    }
    running = true;
    run_batch(paths);
    while (!queued_batches.empty() && !close_when_idle) {
        const queued_batch next = std::move(queued_batches.front());
        queued_batches.pop_front();
        if (next.reload_settings)
            load_settings();
        run_batch(next.paths);
    }
    queued_batches.clear();
    running = false;
    xo::release_kept_buffers();
    if (close_when_idle)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::set_running_state(bool batch_running)
{
    // "Cancel" again, in the window's font.
    cancel_button->setFont(QFont());
    for (QWidget* w : run_widgets)
        w->setVisible(batch_running);
    for (QWidget* w : idle_widgets)
        w->setVisible(!batch_running);
    for (QWidget* w : lock_widgets)
        w->setEnabled(!batch_running);
    for (QWidget* w : unlock_widgets)
        w->setEnabled(batch_running);
}

class MainWindow::batch_view : public batch_progress {
public:
    batch_view(MainWindow& window_, const batch_settings& settings_) : window(window_), settings(settings_) {}

    void batch_started(int count) override
    {
        window.show_progress_count(0, count);
        window.stop.exchange(false);
        window.set_running_state(true);
        // The first image may take seconds to decode, with no event handled
        // meanwhile: the counter, the progress bar, Cancel and the locked
        // controls show now, not after it.
        window.repaint();
    }

    void image_done(int done, int count, int remaining_seconds) override
    {
        window.show_progress_count(done, count);
        window.status_label->setText(
            QString("%1m %2s").arg(remaining_seconds / 60).arg(remaining_seconds - 60 * (remaining_seconds / 60)));
        window.repaint();
    }

    void batch_canceled(int started, int count) override
    {
        window.show_progress_count(started, count);
        window.status_label->setText(MainWindow::tr("Canceled"));
    }

    void output_folder_used(const QString& folder) override { window.last_dir = folder; }

    void batch_ended(bool canceled) override
    {
        if (!canceled)
            window.status_label->setText(MainWindow::tr("Done"));
        window.cancel_button->setText(MainWindow::tr("Cancel"));
        window.stop.exchange(true);
        window.set_running_state(false);
        // A batch that ends because the program is quitting (the window
        // closed, "Quit now", a stop signal) opens nothing: the file manager
        // would show up after the program has gone. A stop signal may end
        // the batch before it has closed the window.
        if (settings.open_after && !window.closing && stop_signal_received() == 0) {
            const bool custom_folder = settings.output.folder_mode == output_folder_mode::custom_folder;
            open_local_folder(custom_folder ? settings.custom_folder : window.last_dir);
        }
        store_last_output_folder(window.last_dir);
    }

    void store_last_output_folder(const QString& folder) override { QSettings().setValue("dir_last_file", folder); }

    void handle_events() override { QCoreApplication::processEvents(); }

    void handle_events_except_input() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

private:
    MainWindow& window;
    const batch_settings& settings;
};

void MainWindow::show_progress_count(int done, int count)
{
    // The font fits the widest count of the batch, so that it keeps one size
    // while the count grows.
    const int room = counter_label->contentsRect().width();
    const QFont batch_font = font_to_fit(font(), QString("%1/%1").arg(count), room);
    const QString text = QString("%1/%2").arg(done).arg(count);
    counter_label->setFont(font_to_fit(batch_font, text, room));
    counter_label->setText(text);
    progress->setMaximum(count);
    progress->setValue(done);
}

void MainWindow::run_batch(const std::vector<std::string>& paths)
{
    // The window's settings are read once: the batch uses only these.
    const batch_settings settings = read_batch_settings();
    batch_view view(*this, settings);
    run_image_batch(paths, settings.output, view, stop);
}
