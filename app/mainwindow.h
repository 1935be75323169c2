#pragma once

#include "xo/main_window.h"

#include <QString>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace xo {
class application_log;
class button;
class button_dark;
class checkbox;
class fader_small;
class lineedit;
class radio;
} // namespace xo

// The application's only window: output folder and resize settings, and the
// batch that turns dropped, pasted, opened or command-line images into JPEGs.
class MainWindow : public xo::main_window {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent);
    ~MainWindow() override;

    // Runs one batch over the paths (UTF-8). Input that arrives while a batch
    // runs is queued and runs once the current batch has ended.
    void process_files(const std::vector<std::string>& paths);

    void load_settings();
    bool validate_settings();
    void save_settings();

    void cancel();
    bool batch_running() const { return running; }

    xo::application_log* log = nullptr;
    xo::button_dark* about_button = nullptr;
    xo::lineedit* folder_edit = nullptr;
    xo::lineedit* x_edit = nullptr;
    xo::lineedit* y_edit = nullptr;
    xo::fader_small* quality_fader = nullptr;
    xo::lineedit* quality_edit = nullptr;
    xo::lineedit* suffix_edit = nullptr;
    xo::radio* rb_original = nullptr;
    xo::radio* rb_subfolder = nullptr;
    xo::radio* rb_custom_dir = nullptr;
    xo::radio* rb_default = nullptr;
    xo::radio* rb_custom = nullptr;
    xo::radio* rb_px = nullptr;
    xo::radio* rb_percent = nullptr;
    xo::button* cancel_button = nullptr;
    xo::checkbox* open_after = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* counter_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* y_label = nullptr;
    std::atomic<bool> stop{false};
    std::vector<QWidget*> run_widgets;
    std::vector<QWidget*> idle_widgets;
    std::vector<QWidget*> lock_widgets;
    std::vector<QWidget*> unlock_widgets;
    QString last_dir;
    bool loading = false;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void build_controls();
    void run_command_line();
    void run_batch(const std::vector<std::string>& paths);
    void set_running_state(bool batch_running);

    bool running = false;
    bool close_when_idle = false;
    std::deque<std::vector<std::string>> queued_batches;
};

// The fit rule: the largest size of the source's aspect ratio inside the box
// (sources smaller than the box are enlarged), each side truncated. The
// int form clamps sides that do not fit an int.
struct fit_size {
    double width;
    double height;
};
fit_size fit_into(double w, double h, double max_w, double max_h);
void fit_into(double w, double h, double max_w, double max_h, int& out_w, int& out_h);

// A number (possibly not finite) as an int within [lowest, highest]; NaN
// gives lowest.
int clamped_int(double value, int lowest, int highest);

// A control's text read as a decimal number (a point as the separator); text
// that does not read as a number counts as 0.
double text_as_number(const QString& text);
