// Where batches come from: drops, the Paste shortcut and the system's
// open-document events (the command line is read by the constructor).

#include "mainwindow.h"

#include "scan_dir.h"

#include "xo/application_log.h"
#include "xo/console_text.h"
#include "xo/file_io.h"
#include "xo/string_helpers.h"
#include "xo/timer.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

// The local files and folders among the URLs, as the file system's bytes,
// folders expanded.
std::vector<std::string> local_paths(const QList<QUrl>& urls)
{
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(xo::encode_file_name(url.toLocalFile()).toStdString());
    return expand_paths(paths);
}

// Whether the clipboard holds at least one local file or folder.
bool holds_files(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// Files on the clipboard or in a drag are the batch's wherever they land in
// the application; other contents still go where they would.
// - A focused text field claims the Paste key (it accepts the shortcut-
//   override query) before any shortcut sees it, and would type file URLs
//   into itself: while the clipboard holds files, every field of the
//   application, the log window's filter among them, lets the key go to the
//   application-wide Paste shortcut.
// - A text field takes drops of text and URLs itself, so a drop of files that
//   lands on one would never reach its window: the fields of the main window
//   and of the log window refuse a drag of files, and Qt offers it to the
//   nearest parent that takes drops, their window. The log window has no drop
//   of its own: a drop of files there is the main window's.
class files_go_to_the_batch : public QObject {
public:
    explicit files_go_to_the_batch(MainWindow* owner) : QObject(owner), window(owner)
    {
        if (QWidget* log = log_window())
            log->setAcceptDrops(true);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride)
            return static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)
                   && holds_files(QGuiApplication::clipboard()->mimeData());
        if (!is_drag(event) || !watched->isWidgetType() || !holds_files(static_cast<QDropEvent*>(event)->mimeData()))
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == log_window())
            return take_for_the_batch(static_cast<QDropEvent*>(event));
        if (event->type() == QEvent::DragEnter && (lies_inside(window, widget) || lies_inside(log_window(), widget))) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    // Enter, move and drop; the two drag events are drop events too.
    static bool is_drag(const QEvent* event)
    {
        return event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop;
    }

    static bool lies_inside(const QWidget* top, const QWidget* widget)
    {
        return top && widget != top && top->isAncestorOf(widget);
    }

    QWidget* log_window() const { return window->log ? window->log->log_window() : nullptr; }

    bool take_for_the_batch(QDropEvent* event)
    {
        if (event->type() == QEvent::Drop)
            window->take_drop(*event->mimeData());
        event->acceptProposedAction();
        return true;
    }

    MainWindow* window;
};

// Documents the system opened in the last 100 ms, becoming one batch.
std::vector<std::string>& documents_being_collected()
{
    static std::vector<std::string> documents;
    return documents;
}

bool has_line_break(const std::string& path)
{
    return path.find_first_of("\r\n") != std::string::npos;
}

} // namespace

void MainWindow::start_batch(std::vector<std::string> paths, bool reload_settings)
{
    // The metadata tool reads its requests one argument per line: a line
    // break in a name would split it into arguments of its own.
    std::vector<std::string> accepted;
    for (std::string& path : paths) {
        if (has_line_break(path))
            xo::console_text(std::cout) << "Skipping " << xo::escape_control_characters(path)
                                        << ": its name contains a line break.\n";
        else
            accepted.push_back(std::move(path));
    }
    if (running) {
        queued_batches.push_back({std::move(accepted), reload_settings});
        return;
    }
    if (reload_settings)
        load_settings();
    process_files(accepted);
}

void MainWindow::drop_queued_input()
{
    queued_batches.clear();
    documents_being_collected().clear();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e)
{
    take_drop(*e->mimeData());
}

void MainWindow::take_drop(const QMimeData& dropped)
{
    // The batch runs with the stored settings. The controls show the settings
    // of a running batch (it read them when it started), so during one the
    // drop waits and the settings are loaded when its own batch starts.
    const bool wait_for_batch = running;
    if (!wait_for_batch)
        load_settings();
    if (!dropped.hasUrls())
        return;
    start_batch(local_paths(dropped.urls()), wait_for_batch);
}

void MainWindow::install_paste_shortcut()
{
    // Paste has more than one key (Ctrl+V, Shift+Insert, ...): a shortcut
    // holds only one.
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Paste)) {
        auto* paste = new QShortcut(keys, this);
        paste->setContext(Qt::ApplicationShortcut);
        connect(paste, &QShortcut::activated, this, &MainWindow::paste_from_clipboard);
    }
    qApp->installEventFilter(new files_go_to_the_batch(this));
}

void MainWindow::paste_from_clipboard()
{
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    if (clipboard && clipboard->hasUrls()) {
        // The batch reads the fields as they are shown: a field being edited
        // lets go of the focus first, which puts the value in use back into
        // it when its text cannot be used (and saves it).
        QWidget* focused = QApplication::focusWidget();
        if (focused && focused->window() == this)
            focused->clearFocus();
        start_batch(local_paths(clipboard->urls()), false);
    }
    save_settings();
}

bool MainWindow::event(QEvent* e)
{
    // Documents opened together arrive as one event each: they are collected
    // here and become one batch once 100 ms pass without another.
    std::vector<std::string>& files = documents_being_collected();
    static xo::timer event_timer("", true, 0);

    if (e->type() != QEvent::FileOpen)
        return xo::main_window::event(e);

    const QString file = static_cast<QFileOpenEvent*>(e)->file();
    const std::string path = xo::encode_file_name(file).toStdString();
    if (QFileInfo(file).isDir()) {
        const std::vector<std::string> found = scan_dir(path, true);
        files.insert(files.end(), found.begin(), found.end());
    } else {
        files.push_back(path);
    }
    const std::size_t collected = files.size();
    QTimer::singleShot(100, this, [this, &files, collected] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (files.size() != collected)
            return; // a later event's step takes the whole list
        // The batch gets a list of its own: documents opened while it runs
        // start a new collection instead of changing the one it walks.
        std::vector<std::string> batch;
        batch.swap(files);
        if (isVisible())
            start_batch(std::move(batch), false);
        event_timer.start = xo::timer::now();
    });
    return true;
}
