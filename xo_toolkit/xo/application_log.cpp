#include "xo/application_log.h"

#include "xo/console_text.h"
#include "xo/message_box.h"
#include "xo/string_helpers.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <iostream>

namespace xo {

namespace {

// Cleared by QPointer when the log is destroyed with its parent, so a late
// caller finds no log instead of a dangling one.
QPointer<application_log>& holder()
{
    static QPointer<application_log> log;
    return log;
}

void scroll_to_end(QTextEdit& view)
{
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
}

// Like QTextEdit::append, but console text is always shown as typed: a line
// that looks like HTML is not rendered (nor does it load images).
void append_paragraph(QTextEdit& view, const QString& text)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    if (!view.document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
}

// How many characters of the typed line make up the command name (held in
// lower case).
int typed_length(const QString& line, const QString& name)
{
    // Lower case can change a text's length ("İ" becomes "i" and a combining
    // dot), so the name's own length may not be what was typed: the shortest
    // start of the line whose lower case is the name is.
    for (int length = 0; length <= line.size(); ++length) {
        const QString lower = line.left(length).toLower();
        if (lower == name)
            return length;
        if (lower.size() > name.size())
            break;
    }
    return std::min(name.size(), line.size());
}

} // namespace

void application_log::init(QObject* parent)
{
    if (holder())
        return;
    holder() = new application_log(parent);
    holder()->install();
}

application_log* application_log::instance()
{
    return holder().data();
}

application_log::application_log(QObject* parent)
    : QObject(parent),
      capture_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder(QTextCodec::IgnoreHeader)),
      flush_timer(this)
{
    flush_timer.setInterval(100);
    connect(&flush_timer, &QTimer::timeout, this, &application_log::flush_capture);
    flush_timer.start();
    build_window();
    get_channel(QCoreApplication::applicationName());
}

application_log::~application_log()
{
    if (installed) {
        // Text not yet flushed would be lost with the tees; give it to the
        // console first.
        std::cout.flush();
        std::cerr.flush();
        cout_tee.reset();
        cerr_tee.reset();
        window->close();
        flush_timer.stop();
    }
    window->deleteLater();
}

void application_log::build_window()
{
    auto* grid = new QGridLayout;
    window = new QWidget;
    window->resize(800, 300);
    window->setWindowTitle(tr("Application Log"));
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setLayout(grid);

    filter_edit = new QLineEdit(window);
    filter_edit->setObjectName(QStringLiteral("filter_edit"));
    filter_edit->setPlaceholderText(QStringLiteral("Filter..."));
    filter_edit->setClearButtonEnabled(true);
    save_button = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), tr("Save to disk"), window);
    save_button->setObjectName(QStringLiteral("save_button"));
    clear_button = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-delete")), tr("Clear log"), window);
    clear_button->setObjectName(QStringLiteral("clear_button"));
    network_button = new QPushButton(tr("Network report"), window);
    network_button->setObjectName(QStringLiteral("network_button"));
    tabs = new QTabWidget(window);
    tabs->setTabBarAutoHide(true);

    grid->addWidget(filter_edit, 0, 0);
    grid->addWidget(save_button, 0, 2);
    grid->addWidget(clear_button, 0, 3);
    grid->addWidget(network_button, 0, 4);
    grid->addWidget(tabs, 1, 0, 1, 5);

    connect(filter_edit, &QLineEdit::textChanged, this, [this] { refilter(tabs->currentIndex()); });
    connect(filter_edit, &QLineEdit::returnPressed, this, &application_log::run_typed_command);
    connect(save_button, &QPushButton::clicked, this, &application_log::save_and_report);
    connect(clear_button, &QPushButton::clicked, this, &application_log::ask_and_clear);
    connect(network_button, &QPushButton::clicked, this, &application_log::show_network_report);
    connect(tabs, &QTabWidget::currentChanged, this, &application_log::refilter);
}

void application_log::install()
{
    static bool any_installed = false;
    if (installed || any_installed)
        return;
    installed = any_installed = true;
    cout_tee = std::make_unique<copy_streambuf<char>>(std::cout, capture);
    cerr_tee = std::make_unique<copy_streambuf<char>>(std::cerr, capture);
    register_command(QStringLiteral("help"), [this](const QString&) { print_help(); }, false);
}

void application_log::install_shortcuts(QWidget* w)
{
    for (const Qt::Key key : {Qt::Key_L, Qt::Key_R}) {
        auto* shortcut = new QShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::SHIFT) | int(key)), w);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &application_log::open_log_window);
    }
}

void application_log::open_log_window()
{
    if (window->isVisible())
        window->activateWindow();
    else
        window->show();
}

void application_log::flush_capture()
{
    if (!window->isVisible())
        return;
    const std::string bytes = take_console_capture(capture);
    const QString text = capture_decoder->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    if (text.isEmpty())
        return;
    add_data(QCoreApplication::applicationName(), text);
}

void application_log::add_data(const QString& channel_name, const QString& text)
{
    channel& target = get_channel(channel_name);
    target.text += text;
    if (!filter_edit->text().isEmpty())
        target.view->setPlainText(filter_text(target.text));
    else
        append_paragraph(*target.view, text);
    // Someone who clicked into the view keeps the place they are reading.
    if (!target.view->hasFocus())
        scroll_to_end(*target.view);
}

application_log::channel& application_log::get_channel(const QString& name)
{
    auto found = channels.find(name);
    if (found != channels.end())
        return *found;
    auto* view = new QTextEdit(window);
    view->setReadOnly(true);
    channel& created = channels[name];
    created.name = name;
    created.view = view;
    // The first tab makes the tab widget report a current tab at once, whose
    // handler looks this channel up: it must be complete by then.
    created.tab_index = tabs->addTab(view, name);
    return created;
}

application_log::channel* application_log::channel_of_tab(int tab)
{
    QWidget* page = tab >= 0 ? tabs->widget(tab) : nullptr;
    if (!page)
        return nullptr;
    for (channel& candidate : channels)
        if (candidate.view == page)
            return &candidate;
    return nullptr;
}

QString application_log::filter_text(const QString& text) const
{
    const QString filter = filter_edit->text();
    if (filter.isEmpty())
        return text;
    QString kept;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(filter, Qt::CaseInsensitive)) {
            kept += line;
            kept += QLatin1Char('\n');
        }
    }
    return kept;
}

void application_log::refilter(int tab)
{
    channel* shown = channel_of_tab(tab);
    if (!shown)
        return;
    shown->view->setPlainText(filter_text(shown->text));
    scroll_to_end(*shown->view);
}

void application_log::register_command(QString name, std::function<void(QString)> action, bool hidden)
{
    name = name.toLower();
    commands.emplace(name, command{name, std::move(action), hidden});
}

void application_log::run_typed_command()
{
    if (tabs->currentIndex() < 0)
        return;
    const QString line = filter_edit->text();
    const QString lower = line.toLower();
    const command* best = nullptr;
    for (const auto& entry : commands) {
        const bool longer = !best || entry.first.size() > best->name.size();
        if (longer && lower.startsWith(entry.first))
            best = &entry.second;
    }
    if (!best || best->name.isEmpty())
        return;
    best->action(line.mid(typed_length(line, best->name)));
    filter_edit->clear();
}

void application_log::print_help() const
{
    console_text(std::cout) << "List of commands:\n";
    for (const auto& entry : commands) {
        if (!entry.second.hidden)
            console_text(std::cout) << "    " << entry.first << '\n';
    }
}

void application_log::ask_and_clear()
{
    const auto answer = message_box::question(window, tr("Clear application logs"),
                                              tr("Do you really want to clear the application logs?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    // Channels and tabs stay; text still in the capture arrives at the next
    // tick.
    for (channel& emptied : channels) {
        emptied.text.clear();
        emptied.view->clear();
    }
}

} // namespace xo
