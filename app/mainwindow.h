#pragma once

#include "output_naming.h"

#include "xo/main_window.h"

#include <QString>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMimeData;
class QHBoxLayout;
class QProgressBar;

namespace xo {
namespace qt {
class layout;
}
class application_log;
class button;
class button_dark;
class checkbox;
class fader_small;
class lineedit;
class radio;
} // namespace xo

// What a size field's number is: a side of the box in pixels, or (the X
// field in percentage mode) the percentage of the source's size.
enum class size_unit { pixels, percent };

// What a batch reads from the window, once, when it starts; it uses nothing
// else of the window's settings (the controls are locked while it runs).
struct batch_settings {
    output_settings output;
    bool open_after = false;
    QString custom_folder; // as shown, for opening it at the end
};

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

    // Where dropped, pasted, opened and command-line paths enter: a path
    // with a line break is left out (with a console line); during a batch the
    // list waits for it. With reload_settings the stored settings are loaded
    // into the controls right before the list's batch starts.
    void start_batch(std::vector<std::string> paths, bool reload_settings);

    // What a drop on the window (or on the log window) brings: the stored
    // settings are loaded and the file URLs among it start a batch.
    void take_drop(const QMimeData& dropped);

    // The Paste shortcut: file URLs on the clipboard start a batch; the
    // settings are saved in any case.
    void paste_from_clipboard();

    // Open-document events (debounced into one batch), and the window's own.
    bool event(QEvent* e) override;

    void load_settings();
    bool validate_settings();
    void save_settings();
    // The controls' settings as a batch uses them.
    batch_settings read_batch_settings() const;

    // Cancel: the batch stops once the output being written is done, and the
    // input queued behind it is dropped.
    void cancel();
    // Forgets the input waiting for the running batch (and documents being
    // collected into one): nothing runs after a batch that was stopped.
    void drop_queued_input();
    bool batch_running() const { return running; }
    // The counter ("3/24") and the progress bar after `done` of `count`
    // images. The counter keeps its cell: a count too wide for it is drawn
    // in a smaller font.
    void show_progress_count(int done, int count);

    // The handlers of the icon row and the left column.
    void show_settings_dialog();
    void show_about_dialog();
    void show_help();
    void choose_folder();
    void open_folder();
    // The quality fader moved (its value in v) and the quality text was
    // confirmed.
    void quality_fader_changed(float v);
    void quality_edit_finished();
    // The unit radios switch the texts around the edits and y_edit's
    // visibility.
    void pixel_unit_toggled(bool checked);
    void percent_unit_toggled(bool checked);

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
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void build_controls();
    void build_icon_row(QHBoxLayout* row);
    void build_left_column(xo::qt::layout* left);
    void build_right_column(xo::qt::layout* right);
    void build_progress_rows(xo::qt::layout* right);
    void build_size_rows(xo::qt::layout* right);
    void build_quality_and_suffix_rows(xo::qt::layout* right);
    void connect_unit_and_quality_controls();
    void connect_save_triggers();
    void install_paste_shortcut();
    void run_command_line();
    // One batch, shown in the window.
    void run_batch(const std::vector<std::string>& paths);
    void set_running_state(bool batch_running);
    // The unit of x_edit's number: a percentage while rb_percent is checked.
    size_unit x_unit() const;

    // The window as a batch's progress (batch.h): the counter, the progress
    // bar, the status text and the last output folder.
    class batch_view;

    bool running = false;
    bool close_when_idle = false;
    // Set by the first close, also one refused until a batch has returned.
    bool closing = false;
    struct queued_batch {
        std::vector<std::string> paths;
        bool reload_settings = false;
    };
    std::deque<queued_batch> queued_batches;
};

// A size field's text with every comma read as the decimal point: either
// separator is taken in both languages ("12,5" typed on a German keyboard
// is 12.5, not 125), and the point is what the field shows once edited and
// what the settings file keeps. A point is never a group separator: "1.200"
// is 1.2.
QString with_decimal_point(QString text);

// A control's text read as a decimal number (a point or a comma as the
// separator); text that does not read as a number counts as 0.
double text_as_number(const QString& text);

// A size field's text as the size (or percentage) it gives: nothing when the
// text is empty, does not read as a number, is not finite, or is below the
// unit's least size (1 pixel; a percentage must be above 0, and the batch
// takes one below 0.1 as 0.1). Such text is what a field holds while it is
// being edited, or what a hand-edited settings file may hold; it must never
// become a box of 1 pixel.
std::optional<double> size_from_text(const QString& text, size_unit unit);

// The last value in use of the size field stored under `key` ("res_x",
// "res_y"), as the field shows it: the stored text when it gives a size in
// the unit, else the default, 1500 pixels or 100 percent.
QString size_in_use(const QString& key, size_unit unit);

// The size a field's text gives in the unit, or else the last value in use.
double size_or_in_use(const QString& text, const QString& key, size_unit unit);
