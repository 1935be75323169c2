/*
 * Builds the about dialog and the third-party libraries dialog. The about dialog's constructor
 * lays out a dark header with a scaled logo, a grid with version and web-site rows, a clickable
 * text and a notice line, then fixes its size from the size hint. Clicking the text calls
 * third_party_callback. default_3rdparty_libs sets that callback to a lambda that builds, fills
 * and runs a libraries dialog. Each library entry becomes its own vertical layout, with licence
 * text read from a resource by license_text.
 */
#include "xo/dialog_about.h"

#include "xo/git_version.h"
#include "xo/global_storage.h"
#include "xo/label.h"

#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSysInfo>
#include <QTextEdit>
#include <QVBoxLayout>

#include <string>

namespace xo {

namespace {

// The logo of every about dialog of the process: read once, from the path
// stored when the first dialog is built.
const QImage& about_logo()
{
    // The path is read only on the first call; a later change to "image_logo" is not picked up. A
    // path that fails to load leaves a null image, which about_logo_size turns into a label of no
    // width.
    static const QImage logo(QString::fromStdString(
        global_storage<std::string, std::string>::get("image_logo", ":/images/logo.png")));
    return logo;
}

// The returned label has no parent until the caller adds it to a layout, which then gives it one.
QLabel* caption_label(const QString& text, const QFont& font)
{
    auto* caption = new QLabel(text);
    caption->setFont(font);
    return caption;
}

QString notice_line()
{
    // The year comes from the current UTC date, taken when the dialog is built.
    return QStringLiteral("\u00a9 %1 Corvelle (%2)")
        .arg(QDateTime::currentDateTimeUtc().date().year())
        .arg(QString::fromStdString(git_version::version()));
}

// Each entry gets a bold name and a plain text, plus a read-only licence box only when a resource
// path is given.
QVBoxLayout* make_entry_layout(const lib_entry& entry)
{
    auto* entry_layout = new QVBoxLayout;
    entry_layout->setContentsMargins(0, 0, 0, 0);
    entry_layout->setSpacing(5);
    auto* name = new QLabel(entry.name);
    name->setStyleSheet(QStringLiteral("font-size:14px; font-weight:bold;"));
    entry_layout->addWidget(name);
    auto* text = new QLabel(entry.text);
    text->setStyleSheet(QStringLiteral("font-size:12px;"));
    entry_layout->addWidget(text);
    if (!entry.license_resource.isEmpty()) {
        auto* license = new QTextEdit;
        license->setReadOnly(true);
        license->setPlainText(license_text(entry.license_resource));
        entry_layout->addWidget(license);
    }
    return entry_layout;
}

} // namespace

QSize about_logo_size(QSize logo, int logo_height, int margin)
{
    // u is the logo's height inside the header.
    const int u = logo_height - margin;
    // An empty logo (zero or negative width or height) returns before the ratio is computed, so
    // there is no division by a zero height.
    if (logo.isEmpty())
        return QSize(0, u);
    const double ratio = static_cast<double>(logo.width()) / logo.height();
    // Past 999999 pixels of width, the width is capped and the height shrunk to keep the ratio.
    // Example: a 200x100 logo with logo_height 80 and margin 10 gives u = 70 and ratio 2, so the
    // result is 140x70.
    if (ratio > 999999.0 / u)
        return QSize(999999, static_cast<int>(999999.0 / ratio));
    return QSize(static_cast<int>(u * ratio), u);
}

// The unnamed bool parameter is never read.
dialog_about::dialog_about(QWidget* parent, bool, const QString& logo_style, int logo_height, int margin)
    : QDialog(parent)
{
    // Sizes as a 72 dpi screen shows them (a point is a pixel), so the
    // dialog looks the same beside windows measured in pixels.
    QFont regular(QStringLiteral("FreeSans"));
    regular.setPixelSize(12);
    setFont(regular);
    QFont caption(QStringLiteral("FreeSansBold"));
    // Where no face is named "FreeSansBold", FreeSans in bold.
    caption.setFamilies({QStringLiteral("FreeSansBold"), QStringLiteral("FreeSans")});
    caption.setWeight(QFont::Bold);
    caption.setPixelSize(14);

    setObjectName(QStringLiteral("dialog_about"));
    // The object-name selector limits the dark background to the dialog itself, while the * rule
    // sets the text colour of every child.
    setStyleSheet(
        QStringLiteral("#dialog_about{ background-color:rgb(47,47,47); }*{ color:rgb(198,213,210); }"));
    setWindowTitle(tr("About"));
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                      Qt::WindowContextHelpButtonHint));

    main_layout = new QVBoxLayout;
    main_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(main_layout);

    auto* header = new QWidget;
    header->setFixedHeight(logo_height);
    header->setObjectName(QStringLiteral("logobg"));
    header->setStyleSheet(logo_style);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(0);
    auto* logo = new label(QString());
    logo->setStyleSheet(QStringLiteral("background-image:none; background-color:none;"));
    // A fixed size lets the stretches on either side centre the logo horizontally.
    logo->setFixedSize(about_logo_size(about_logo().size(), logo_height, margin));
    // Draws the logo shared by every dialog, scaled smoothly to the label's current size.
    logo->paint_function = [logo](QPainter& painter) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, logo->width(), logo->height()), about_logo());
    };
    header_layout->addStretch(1);
    header_layout->addWidget(logo);
    header_layout->addStretch(1);
    main_layout->addWidget(header);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 20, 0);
    main_layout->addLayout(grid, 1);
    grid->addWidget(caption_label(tr("Version:"), caption), 0, 0);
    // QSysInfo::WordSize is the build's pointer width in bits.
    grid->addWidget(new QLabel(QCoreApplication::applicationVersion() +
                               QStringLiteral(" - %1 Bit").arg(static_cast<int>(QSysInfo::WordSize))),
                    0, 1);
    main_layout->addSpacing(20);

    grid->addWidget(caption_label(tr("Webseite:"), caption), 1, 0);
    auto* site = new QLabel(
        QStringLiteral("<a style=\"color:#728a84;\" href=\"https://corvelle.com\">corvelle.com</a>"));
    site->setTextFormat(Qt::RichText);
    site->setOpenExternalLinks(true);
    grid->addWidget(site, 1, 1);

    auto* libraries = new clickable_label(tr("Click here for 3rd party library information"), true);
    // The callback is checked at click time, so it may be set after construction, for example by
    // default_3rdparty_libs.
    connect(libraries, &clickable_label::clicked, this, [this] {
        if (third_party_callback)
            third_party_callback(this);
    });
    main_layout->addWidget(libraries, 0, Qt::AlignCenter);
    main_layout->addWidget(new QLabel(notice_line()), 0, Qt::AlignCenter);

    // The height is fixed at the size hint; the width is 1.2 times the hint, leaving room beyond
    // the minimum.
    const QSize hint = sizeHint();
    setFixedHeight(hint.height());
    setFixedWidth(static_cast<int>(hint.width() * 1.2));
}

void dialog_about::default_3rdparty_libs(bool exiftool, bool freeimage)
{
    // The flags are captured by value. Each call builds a new libraries dialog parented to the
    // widget passed in and runs it modally.
    third_party_callback = [exiftool, freeimage](QWidget* parent) {
        auto* libraries = new dialog_3rd_part_lib_info(parent);
        if (exiftool)
            libraries->add_entry({QStringLiteral("Exiftool"),
                                  tr("This application uses Exiftool, written by Phil Harvey.\n"
                                     "For more information visit https://exiftool.org"),
                                  QString()});
        if (freeimage) {
            libraries->add_entry({QStringLiteral("FreeImage"),
                                  tr("This software uses the FreeImage open source image library.\n"
                                     "See https://freeimage.sourceforge.io for details.\n"
                                     "FreeImage is used under the FIPL, version 1.0."),
                                  QString()});
            // Little CMS is listed only together with FreeImage.
            libraries->add_entry({QStringLiteral("Little CMS"),
                                  tr("This software uses the Little CMS open source color management library.\n"
                                     "See https://www.littlecms.com for details."),
                                  QString()});
        }
        libraries->exec();
    };
}

int dialog_about::exec_centered_on(QWidget* widget)
{
    const QRect around = widget->geometry();
    // The dialog's centre is placed on the widget's centre; 64-bit sums avoid int overflow near
    // the coordinate limits. Example: left 0, right 999 and a width of 401 give 499 - 200 = 299,
    // so the dialog spans 299 to 699.
    const qint64 dw = width() - 1;
    const qint64 dh = height() - 1;
    const qint64 left = (static_cast<qint64>(around.left()) + around.right()) / 2 - dw / 2;
    const qint64 top = (static_cast<qint64>(around.top()) + around.bottom()) / 2 - dh / 2;
    const QRect centred(static_cast<int>(left), static_cast<int>(top), width(), height());
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The dialog moves only when the whole centred rectangle lies on the primary screen; otherwise
    // it keeps its position.
    if (screen && screen->geometry().contains(centred))
        setGeometry(centred);
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

// The Qt entry is added here, before any caller can add its own, so Qt is listed first.
dialog_3rd_part_lib_info::dialog_3rd_part_lib_info(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About 3rd party libraries"));
    setStyleSheet(QStringLiteral("QDialog{background-color:rgb(47,47,47); color:rgb(198,213,210);}"));
    layout = new QVBoxLayout;
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(10);
    setLayout(layout);

    auto* header = new QLabel(tr("%1 uses the following open source and/or 3rd party libraries:")
                                  .arg(QGuiApplication::applicationDisplayName()));
    header->setStyleSheet(QStringLiteral("font-size:16px;"));
    layout->addWidget(header);

    // The version the program runs with: Qt is linked dynamically.
    add_entry({QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
               tr("This software dynamically links to Qt which is licensed under the LGPL license.\n"
                  "The source code of the Qt SDK can be found at https://download.qt.io/archive/qt/"),
               QString()});
}

void dialog_3rd_part_lib_info::add_entry(const lib_entry& entry)
{
    layout->addLayout(make_entry_layout(entry));
}

int dialog_3rd_part_lib_info::exec()
{
    // The size is fixed here rather than in the constructor, so entries added after construction
    // are counted.
    setFixedSize(sizeHint());
    return QDialog::exec();
}

QString license_text(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not open license text resource at ") + resource;
    QByteArray bytes = file.readAll();
    file.close();
    // The text is cut at the first zero byte; for example, the bytes "MIT\0xx" show as "MIT".
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace xo
