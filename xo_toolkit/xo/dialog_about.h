#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

#include <functional>

class QVBoxLayout;

namespace xo {

// The about dialog: a header with the logo (the image named by the in-process
// string "image_logo", by default ":/images/logo.png", loaded once per
// process), the version, the maker's web site, a link-like text that opens
// the libraries dialog through third_party_callback, and a notice line with
// the build's commit. GUI thread only.
class dialog_about : public QDialog {
    Q_OBJECT
public:
    // The bool has no effect. The header is logo_height pixels high, styled
    // by logo_style (object name "logobg"); the logo is logo_height - margin
    // pixels high.
    dialog_about(QWidget* parent, bool, const QString& logo_style, int logo_height, int margin);

    // The libraries text opens a libraries dialog listing Qt and, as asked,
    // ExifTool and FreeImage with Little CMS.
    void default_3rdparty_libs(bool exiftool, bool freeimage);

    // Centres the dialog on `widget` when it then lies wholly on the default
    // screen, makes it application-modal and runs it.
    int exec_centered_on(QWidget* widget);

    QVBoxLayout* main_layout = nullptr;
    std::function<void(QWidget*)> third_party_callback;
};

// The size of the logo label for a logo of `logo` pixels in a header of
// logo_height with the given margin: logo_height - margin high, as wide as the
// aspect ratio asks (at most 999999). A null logo gives a label of no width.
QSize about_logo_size(QSize logo, int logo_height, int margin);

// One library of the libraries dialog; license_resource, when not empty, is
// the resource path of its licence text.
struct lib_entry {
    QString name;
    QString text;
    QString license_resource;
};

// Lists the open-source libraries the application uses, Qt first.
class dialog_3rd_part_lib_info : public QDialog {
    Q_OBJECT
public:
    explicit dialog_3rd_part_lib_info(QWidget* parent);

    void add_entry(const lib_entry& entry);

    QVBoxLayout* layout = nullptr;

public slots:
    // Fixes the size at the size hint, then runs the dialog modally.
    int exec() override;
};

// The text shown for a licence resource: its bytes up to the first zero byte
// as UTF-8, or a line naming the path when it cannot be opened.
QString license_text(const QString& resource);

} // namespace xo
