#pragma once

#include "xo/copy_streambuf.h"

#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextDecoder;
class QTextEdit;
class QWidget;

namespace xo {

// The application log: one process-wide object that copies everything written
// to std::cout and std::cerr (every Qt message included) into memory and shows
// it in a window with one tab per channel. The channel named after the
// application receives the console text, moved there every 100 ms while the
// window is visible. The window's text field filters the shown lines and takes
// typed commands (Return); its buttons save the log to the Desktop, show the
// network report and clear the log. GUI thread only, except that any thread
// may write to the console streams.
class application_log : public QObject {
    Q_OBJECT
public:
    struct channel {
        QString name;
        QTextEdit* view = nullptr;
        QString text; // everything since start or the last clear
        int tab_index = -1;
    };

    // A typed command; the action gets the rest of the typed line as it was
    // typed (for "dump 3" a blank and 3).
    struct command {
        QString name; // lower case
        std::function<void(QString)> action;
        bool hidden = false;
    };

    // Creates the log once (later calls do nothing) and attaches the console
    // tees.
    static void init(QObject* parent);
    // The log made by init; null before it, and once the log is destroyed.
    static application_log* instance();

    explicit application_log(QObject* parent = nullptr);
    ~application_log() override;

    application_log(const application_log&) = delete;
    application_log& operator=(const application_log&) = delete;

    // Attaches the tees to std::cout and std::cerr and registers "help". Runs
    // once per process: on a second log, or a second time, it does nothing.
    void install();

    // Ctrl+Shift+L and Ctrl+Shift+R open the log window while w's window is
    // active.
    void install_shortcuts(QWidget* w);

    // The channel of that name, created (with its tab) when missing.
    channel& get_channel(const QString& name);

    // The lines of text that contain the filter field's text, whatever the
    // case, each followed by a newline; text unchanged when the field is empty.
    QString filter_text(const QString& text) const;

    // Adds a command; its name is matched in lower case as a prefix of the
    // typed line, the longest name winning. A name already registered keeps
    // its first command.
    void register_command(QString name, std::function<void(QString)> action, bool hidden = false);

    // The log file's content: a header, the network report and every
    // channel's text, the application's channel first.
    QString log_file_text();

    QWidget* log_window() const { return window; }

    // Appends text to a channel; other threads may reach it with a queued call.
    Q_INVOKABLE void add_data(const QString& channel_name, const QString& text);

public slots:
    // Shows the window, or brings it forward when it is already visible.
    void open_log_window();
    // Writes the log to the Desktop; the file's path, or an empty string after
    // a failure (which a warning box has reported).
    QString save_log();

private slots:
    // The timer's tick: moves the captured console lines into the
    // application's channel while the window is visible.
    void flush_capture();

private:
    void build_window();
    void refilter(int tab);
    void run_typed_command();
    void ask_and_clear();
    void save_and_report();
    void show_network_report();
    void print_help() const;
    channel* channel_of_tab(int tab);

    QWidget* window = nullptr;
    QLineEdit* filter_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* network_button = nullptr;
    QTabWidget* tabs = nullptr;
    std::ostringstream capture;
    // Keeps a character whose bytes arrive in two ticks until it is whole.
    std::unique_ptr<QTextDecoder> capture_decoder;
    QTimer flush_timer;
    bool installed = false;
    std::unique_ptr<copy_streambuf<char>> cout_tee;
    std::unique_ptr<copy_streambuf<char>> cerr_tee;
    QMap<QString, channel> channels;
    std::map<QString, command> commands;
};

// The log file's name without folder and without ".log": the application
// name, " Log " and the seconds since 1970 (UTC).
QString log_file_name();

// One block per network interface: name, readable name and hardware address,
// the flags, then one line per address with its prefix length.
QString network_report();
// The same for the given interfaces.
QString network_report(const QList<QNetworkInterface>& interfaces);
// One address line of the report, "\tAddress: <ip>/<prefix length>\n" (-1
// when the system gives no prefix length).
QString network_address_line(const QNetworkAddressEntry& entry);

// The set flags in a fixed order, joined by "|" ("IsUp|IsRunning|IsLoopBack").
QString interface_flags_text(QNetworkInterface::InterfaceFlags flags);

} // namespace xo
