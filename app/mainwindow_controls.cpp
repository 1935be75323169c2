// The main window's controls: the icon row, the output-folder column on the
// left and the resize column on the right, laid out with the toolkit's grid
// over the background of the current language.

#include "mainwindow.h"

#include "xo/button.h"
#include "xo/button_dark.h"
#include "xo/fader.h"
#include "xo/input_dark.h"
#include "xo/language.h"
#include "xo/layout.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QSettings>

#include <functional>
#include <utility>

namespace p = xo::qt::property;

namespace {

const xo::pixel_argb icon_highlight = xo::pixel_argb::from_rgba(240, 240, 240);
const xo::pixel_argb icon_color = xo::pixel_argb::from_rgba(129, 136, 133);

// The batch reads the number fields with a point as the decimal separator and
// no group separators, whatever the system's language: the validators accept
// exactly that (the size fields a comma for the point as well).
QLocale number_field_locale()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    return c;
}

// A number field's validator whose fixup puts the value in use back: text it
// cannot accept (0, empty, out of range) does not stay on screen once Return
// is pressed or the field loses focus; the field then shows what the batch
// will use, and confirms it (editingFinished) as if it had been typed.
template <class Validator>
class shows_value_in_use : public Validator {
public:
    template <class... Range>
    shows_value_in_use(std::function<QString()> value_in_use, QObject* parent, Range... range)
        : Validator(range..., parent), in_use(std::move(value_in_use))
    {
        this->setLocale(number_field_locale());
    }

    void fixup(QString& input) const override { input = in_use(); }

private:
    std::function<QString()> in_use;
};

// A size field's validator: a comma counts as the decimal point, as the batch
// reads it. The C locale alone refuses the comma key by key, so that "12,5"
// typed on a German keyboard became 125.
class size_validator : public shows_value_in_use<QDoubleValidator> {
public:
    using shows_value_in_use<QDoubleValidator>::shows_value_in_use;

    State validate(QString& input, int& position) const override
    {
        QString as_read = with_decimal_point(input);
        return shows_value_in_use<QDoubleValidator>::validate(as_read, position);
    }
};

xo::button_dark* icon_button(const QString& image, QWidget* parent)
{
    auto* button = new xo::button_dark(parent);
    button->setFixedSize(23, 22);
    button->set_icon(image, -1, -1, icon_highlight, icon_color);
    return button;
}

} // namespace

void MainWindow::build_controls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    // The window's light text is for its own dark controls. Set on the
    // window it would also reach the dialogs the window opens (the folder
    // chooser and its messages), which keep Qt's light palette: they keep it
    // whole, text included.
    central->setStyleSheet(QStringLiteral("color: rgb(198,213,210);QPushButton{outline: none;}"));
    auto* outer = new xo::qt::layout(1, false);
    auto* inner = new xo::qt::layout(2, false);
    auto* icon_row = new QHBoxLayout;
    auto* left = new xo::qt::layout(0, false);
    auto* right = new xo::qt::layout(0, false);

    build_icon_row(icon_row);
    build_left_column(left);
    build_right_column(right);

    lock_widgets = {rb_custom_dir, rb_original, rb_subfolder, rb_percent, rb_px,        rb_custom,     rb_default,
                    folder_edit,   quality_edit, x_edit,      y_edit,     suffix_edit,  quality_fader, open_after};

    inner->add(icon_row, p::column_span(2), p::row_height(120), p::margin_bottom(70));
    inner->add(left, p::margin(20, 0, 0, 20), p::column_width(230));
    inner->add(right, p::margin(20, 0, 0, 20));
    central->setLayout(outer);
    outer->add(inner, p::background_style_sheet(QStringLiteral("background-image: url(:/images/background_%1.png);")
                                                     .arg(xo::get_language_suffix(QStringLiteral("lang")))));
}

void MainWindow::build_icon_row(QHBoxLayout* icons)
{
    icons->setContentsMargins(5, 5, 14, 5);
    icons->setSpacing(10);
    icons->addStretch(1);

    auto* settings_button = icon_button(QStringLiteral(":/images/icon_settings.png"), this);
    settings_button->setToolTip(tr("Open the settings dialog"));
    connect(settings_button, &QPushButton::clicked, this, &MainWindow::show_settings_dialog);
    icons->addWidget(settings_button);

    about_button = icon_button(QStringLiteral(":/images/icon_about.png"), this);
    about_button->setToolTip(tr("Show information about the application"));
    connect(about_button, &QPushButton::clicked, this, &MainWindow::show_about_dialog);
    icons->addWidget(about_button);

    auto* help_button = icon_button(QStringLiteral(":/images/icon_help.png"), this);
    help_button->setToolTip(tr("Show documentation, shortcuts and usage information"));
    connect(help_button, &QPushButton::clicked, this, &MainWindow::show_help);
    icons->addWidget(help_button);
}

void MainWindow::build_left_column(xo::qt::layout* left)
{
    const std::function<void()> save = [this] { save_settings(); };

    left->add(new QWidget(this), p::row_height(40), p::newline);
    left->add(new QLabel(tr("Save"), this), p::style_sheet(QStringLiteral("font-size:20px;")),
              p::cell_column_width(200), p::row_height(30), p::margin_left(15), p::newline);
    rb_original = left->add(new xo::radio(tr(" Folder of the original"), this), save, p::cell_column_width(200),
                            p::row_height(30), p::newline);
    rb_subfolder = left->add(new xo::radio(tr(" Into a subfolder: \"Tavrik\""), this), save,
                             p::cell_column_width(200), p::row_height(30), p::newline);
    rb_custom_dir = left->add(new xo::radio(this), save, p::row_height(30), p::cell_column_width(17));
    left->add(icon_button(QStringLiteral(":/images/icon_open.png"), this), [this] { choose_folder(); },
              p::size(23, 22), p::cell_column_width(30));
    folder_edit = left->add(new xo::lineedit(this), p::height(23), p::cell_column_width(155), p::newline);
    folder_edit->setReadOnly(true);

    auto* open_button = new xo::button_dark(tr("Open folder"), this);
    open_button->setToolTip(tr("Opens the folder in which the resized images where saved."));
    // A text button is padded by 1em on either side, which leaves too little
    // of these 92 pixels for the German text.
    open_button->style_template.replace(QStringLiteral("padding: 0.25em 1em;"), QStringLiteral("padding: 0.25em 2px;"));
    open_button->update_stylesheet();
    left->add(open_button, [this] { open_folder(); }, p::margin_top(10), p::margin_left(18),
              p::cell_column_width(110), p::row_height(35), p::newline);

    open_after = new xo::checkbox(tr("Open folder after resize"), this, false);
    open_after->setToolTip(tr("Automatically open the folder in which the resized images were saved when done."));
    left->add(open_after, save, p::cell_column_width(200), p::row_height(30), p::newline);

    auto* folder_group = new QButtonGroup(this);
    folder_group->addButton(rb_original);
    folder_group->addButton(rb_subfolder);
    folder_group->addButton(rb_custom_dir);
}

void MainWindow::build_right_column(xo::qt::layout* right)
{
    build_progress_rows(right);
    build_size_rows(right);
    build_quality_and_suffix_rows(right);
    connect_unit_and_quality_controls();
}

// The counter, the progress bar, the remaining time and Cancel: shown only
// while a batch runs.
void MainWindow::build_progress_rows(xo::qt::layout* right)
{
    const Qt::Alignment centred_right = Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter;

    counter_label = right->add(new QLabel(this), p::row_height(20), p::cell_column_width(40));
    counter_label->setAlignment(centred_right);
    progress = new QProgressBar(this);
    progress->setMaximum(1);
    progress->setValue(1);
    xo::style_progressbar(progress);
    right->add(progress, p::margin_left(5), p::margin_bottom(0), p::width(200), p::cell_column_width(215),
               p::newline);
    status_label = right->add(new QLabel(this), p::row_height(20), p::margin_right(10), p::cell_column_width(170));
    status_label->setAlignment(centred_right);
    cancel_button = right->add(new xo::button(tr("Cancel"), this), [this] { cancel(); }, p::cell_column_width(70),
                               p::newline);
    run_widgets = {counter_label, cancel_button, progress, status_label};
    for (QWidget* w : run_widgets)
        w->hide();
    for (QWidget* w : idle_widgets)
        w->show();
}

// Default or custom settings, and the custom box (or percentage).
void MainWindow::build_size_rows(xo::qt::layout* right)
{
    const std::function<void()> save = [this] { save_settings(); };

    right->add(new QLabel(tr("Settings"), this), p::style_sheet(QStringLiteral("font-size: 20px;")),
               p::row_height(30), p::cell_column_width(200), p::margin_left(15), p::newline);
    rb_default = right->add(new xo::radio(tr(" Default* (1500px, Q=60, Suffix=<size>)"), this), save,
                            p::cell_column_width(250), p::row_height(30), p::newline);
    rb_custom = right->add(new xo::radio(QStringLiteral(" X:"), this), save, p::cell_column_width(34),
                           p::row_height(30));
    x_edit = right->add(new xo::lineedit(this), p::height(23), p::cell_column_width(50));
    y_label = right->add(new QLabel(QStringLiteral("Y:"), this), p::cell_column_width(20), p::margin_left(4));
    y_edit = right->add(new xo::lineedit(this), p::height(23), p::cell_column_width(50));
    rb_px = right->add(new xo::radio(tr("px"), this), save, p::cell_column_width(40), p::margin_left(5));
    rb_percent = right->add(new xo::radio(tr("%"), this), save, p::cell_column_width(50), p::newline);
    x_edit->setValidator(
        new size_validator([this] { return size_in_use(QStringLiteral("res_x"), x_unit()); }, this, 1.0, 50000.0, 2));
    y_edit->setValidator(new size_validator([] { return size_in_use(QStringLiteral("res_y"), size_unit::pixels); },
                                            this, 1.0, 50000.0, 2));
    // A size typed with a comma shows with the point once confirmed, as the
    // settings file holds it and the field shows it at the next start.
    for (xo::lineedit* edit : {x_edit, y_edit})
        connect(edit, &QLineEdit::editingFinished, edit, [edit] {
            const QString read = with_decimal_point(edit->text());
            if (read != edit->text())
                edit->setText(read);
        });

    const QString size_tip =
        tr("Sets a custom output size.\nIn percentage mode the image will be scaled to the requested percentage.\n"
           "When in pixel mode the image will be fitted into the given size while preserving the aspect ratio.");
    for (QWidget* w : std::initializer_list<QWidget*>{rb_custom, x_edit, y_label, y_edit, rb_px, rb_percent})
        w->setToolTip(size_tip);
}

// The quality (fader and number), the suffix and the hint below them.
void MainWindow::build_quality_and_suffix_rows(xo::qt::layout* right)
{
    right->add(new QLabel(tr("JPEG Quality:"), this), p::cell_column_width(90), p::margin_left(15));
    quality_fader = new xo::fader_small(false, 1, 100, 90);
    right->add(quality_fader, p::margin_top(8), p::widget_size_as_cell_column_width, p::row_height(30));
    quality_edit = right->add(new xo::lineedit(this), p::height(23), p::cell_column_width(50), p::newline);
    // The quality in use is the fader's.
    quality_edit->setValidator(new shows_value_in_use<QIntValidator>(
        [this] { return QString::number(static_cast<int>(quality_fader->current_value())); }, this, 1, 100));

    auto* suffix_label = right->add(new QLabel(tr("Suffix:"), this), p::cell_column_width(50), p::margin_left(15),
                                    p::row_height(30));
    suffix_edit = right->add(new xo::lineedit(this), p::height(23), p::cell_column_width(171), p::newline);
    auto* hint = new QLabel(tr("<i>*You can send 20 pictures in one E-Mail\nwithout hesitation when you resize them\n"
                               "with the default settings.</i>"),
                            this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignTop);
    right->add(hint, p::cell_column_width(240), p::margin_left(15), p::margin_top(10), p::row_height(90));

    const QString suffix_tip = tr("The suffix entered here will be added to the name of the scaled images.\n"
                                  "You can find further information on the suffix options on the help page.");
    suffix_label->setToolTip(suffix_tip);
    suffix_edit->setToolTip(suffix_tip);
}

// Exclusive radio pairs; the unit radios switch the texts around the edits,
// the fader and the quality text follow each other.
void MainWindow::connect_unit_and_quality_controls()
{
    auto* unit_group = new QButtonGroup(this);
    unit_group->addButton(rb_px);
    unit_group->addButton(rb_percent);
    auto* settings_group = new QButtonGroup(this);
    settings_group->addButton(rb_default);
    settings_group->addButton(rb_custom);

    connect(rb_px, &QRadioButton::toggled, this, &MainWindow::pixel_unit_toggled);
    connect(rb_percent, &QRadioButton::toggled, this, &MainWindow::percent_unit_toggled);
    quality_fader->on_value_changed = [this](float v) { quality_fader_changed(v); };
    connect(quality_edit, &QLineEdit::editingFinished, this, &MainWindow::quality_edit_finished);
}
