#include "mainwindow.h"

#include "command_line.h"
#include "scan_dir.h"
#include "stop_signals.h"

#include "xo/button.h"
#include "xo/button_dark.h"
#include "xo/fader.h"
#include "xo/input_dark.h"
#include "xo/memory_policy.h"
#include "xo/string_helpers.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <iostream>

MainWindow::MainWindow(QWidget* parent) : xo::main_window(parent)
{
    setFixedSize(510, 400);
    build_controls();
    load_settings();
    if (validate_settings())
        save_settings();
    setAcceptDrops(true);
    // A stop signal closes the window: a running batch stops first.
    when_stop_signal(this, [this] { close(); });
    run_command_line();
}

MainWindow::~MainWindow()
{
    save_settings();
}

void MainWindow::build_controls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);

    rb_original = new xo::radio(tr(" Folder of the original"), central);
    rb_subfolder = new xo::radio(tr(" Into a subfolder: \"Tavrik\""), central);
    rb_custom_dir = new xo::radio(central);
    folder_edit = new xo::lineedit(central);
    folder_edit->setReadOnly(true);
    open_after = new xo::checkbox(tr("Open folder after resize"), central, false);

    counter_label = new QLabel(central);
    progress = new QProgressBar(central);
    progress->setMaximum(1);
    progress->setValue(1);
    status_label = new QLabel(central);
    cancel_button = new xo::button(tr("Cancel"), central);
    connect(cancel_button, &QPushButton::clicked, this, &MainWindow::cancel);
    run_widgets = {counter_label, cancel_button, progress, status_label};
    for (QWidget* w : run_widgets)
        w->hide();
    for (QWidget* w : idle_widgets)
        w->show();

    rb_default = new xo::radio(tr(" Default* (1500px, Q=60, Suffix=<size>)"), central);
    rb_custom = new xo::radio(" X:", central);
    x_edit = new xo::lineedit(central);
    x_edit->setValidator(new QDoubleValidator(1, 50000, 2, this));
    y_label = new QLabel("Y:", central);
    y_edit = new xo::lineedit(central);
    y_edit->setValidator(new QDoubleValidator(1, 50000, 2, this));
    rb_px = new xo::radio(tr("px"), central);
    rb_percent = new xo::radio(tr("%"), central);
    quality_fader = new xo::fader_small(false, 1, 100, 90);
    quality_fader->setParent(central);
    quality_edit = new xo::lineedit(central);
    quality_edit->setValidator(new QIntValidator(1, 100, this));
    suffix_edit = new xo::lineedit(central);

    auto* folder_group = new QButtonGroup(this);
    folder_group->addButton(rb_original);
    folder_group->addButton(rb_subfolder);
    folder_group->addButton(rb_custom_dir);
    auto* unit_group = new QButtonGroup(this);
    unit_group->addButton(rb_px);
    unit_group->addButton(rb_percent);
    auto* settings_group = new QButtonGroup(this);
    settings_group->addButton(rb_default);
    settings_group->addButton(rb_custom);

    lock_widgets = {rb_custom_dir, rb_original, rb_subfolder, rb_percent, rb_px,        rb_custom,     rb_default,
                    folder_edit,   quality_edit, x_edit,      y_edit,     suffix_edit,  quality_fader, open_after};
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
    x_edit->setText(settings.value("res_x", 1500).toString());
    y_edit->setText(settings.value("res_y", 1500).toString());
    quality_fader->set_value(static_cast<float>(settings.value("quality", 90).toInt()), true);
    quality_edit->setText(settings.value("quality", 90).toString());
    suffix_edit->setText(settings.value("suffix", "_<size>").toString());
    (settings.value("rb_res", 0).toInt() != 0 ? rb_percent : rb_px)->setChecked(true);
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
        std::cout << "The output folder " << folder << " does not exist; the Pictures folder " << pictures
                  << " takes its place." << std::endl;
    folder_edit->setText(pictures);
    return true;
}

double text_as_number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

void MainWindow::save_settings()
{
    if (loading)
        return;
    QSettings settings;
    settings.setValue("save_dir", folder_edit->text());
    settings.setValue("rb_dir", rb_subfolder->isChecked() ? 1 : rb_custom_dir->isChecked() ? 2 : 0);
    settings.setValue("rb_settings", rb_custom->isChecked() ? 1 : 0);
    settings.setValue("res_x", std::max(1.0, text_as_number(x_edit->text())));
    settings.setValue("res_y", std::max(1.0, text_as_number(y_edit->text())));
    settings.setValue("cb_folder_auto", open_after->isChecked());
    settings.setValue("quality", static_cast<int>(quality_fader->current_value()));
    settings.setValue("suffix", suffix_edit->text());
    settings.setValue("rb_res", rb_percent->isChecked() ? 1 : 0);
}

void MainWindow::cancel()
{
    if (stop.load())
        return;
    stop.exchange(true);
    cancel_button->setText(tr("Please wait..."));
    repaint();
    QCoreApplication::processEvents();
}

void MainWindow::closeEvent(QCloseEvent* e)
{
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
    process_files(expand_paths(arguments));
    QTimer::singleShot(1, this, &QWidget::close);
}

void MainWindow::process_files(const std::vector<std::string>& paths)
{
    if (running) {
        queued_batches.push_back(paths);
        return;
    }
    running = true;
    run_batch(paths);
    while (!queued_batches.empty() && !close_when_idle) {
        const std::vector<std::string> next = std::move(queued_batches.front());
        queued_batches.pop_front();
        run_batch(next);
    }
    queued_batches.clear();
    running = false;
    xo::release_kept_buffers();
    if (close_when_idle)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::set_running_state(bool batch_running)
{
    for (QWidget* w : run_widgets)
        w->setVisible(batch_running);
    for (QWidget* w : idle_widgets)
        w->setVisible(!batch_running);
    for (QWidget* w : lock_widgets)
        w->setEnabled(!batch_running);
    for (QWidget* w : unlock_widgets)
        w->setEnabled(batch_running);
}
