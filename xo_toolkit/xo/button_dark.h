#pragma once

#include "xo/image_pixel.h"

#include <QImage>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

class QDragEnterEvent;
class QDropEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace xo {

// The toolkit's main push button: a style sheet over 9-slice border images of
// a named type ("dark", "header" or "blank" in the "gui" image set), up to
// three recoloured icons (normal, checked, pressed) painted over the face, an
// optional checked frame, optional latching, and owner hooks for painting,
// release and drop.
class button_dark : public QPushButton {
    Q_OBJECT
public:
    // One icon in the three looks a button needs: normal, highlighted (hover
    // and checked) and disabled, recoloured from one image file.
    struct img_highlighter {
        pixel_argb color = pixel_argb(0xFF000000u);
        pixel_argb highlight_color = pixel_argb(0xFF000000u);
        QString path;
        std::unique_ptr<QImage> image_normal;
        std::unique_ptr<QImage> image_highlighted;
        std::unique_ptr<QImage> image_disabled;
        int width = 0;
        // Shift every colour of a many-coloured icon instead of painting it in
        // one colour.
        bool multicolor = false;

        // Reloads and recolours the three images from `path` (nothing when it
        // is empty).
        void update();
        void create_images(std::unique_ptr<QImage>& normal, std::unique_ptr<QImage>& highlighted,
                           std::unique_ptr<QImage>& disabled) const;
        // Paints this icon at (x, y) (-1 centres that axis) on an
        // xo::button_dark. Keeps a pointer to this highlighter.
        std::function<void(QPainter&, QPushButton*)> get_custom_paint_ex(int x, int y);
        void load(const QString& path);
    };

    QString style_template;
    QString disabled_rule = QStringLiteral("QPushButton::disabled{color:rgba(129,136,133,50%);}");
    QString disabled_color_rule = QStringLiteral("QPushButton::disabled{color:rgba(%1,%2,%3,50%);}");
    QString checked_rule = QStringLiteral(
        "QPushButton::checked{border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}");
    QString pressed_rule = QStringLiteral(
        "QPushButton::pressed{border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}");
    QString padding_rule = QStringLiteral("padding-left: %1px; padding-right: %1px;");
    QString default_type = QStringLiteral("dark");
    QString default_text_align = QStringLiteral("center");
    QString type;
    QString text_align = default_text_align;
    img_highlighter icon_normal;
    img_highlighter icon_checked;
    img_highlighter icon_pressed;
    bool checked_frame = false;
    bool checked_highlight = true;
    bool checked_border = true;
    bool pressed_border = true;
    bool uncheck_on_reclick = false;
    int extra_padding = 0;
    pixel_argb text_color = pixel_argb(0xFF000000u);
    bool custom_text_color = false;
    // A checkable button checks on a left press and unchecks on the left
    // release (momentary); a right press toggles it (latching).
    bool toggle_on_press = false;
    Qt::KeyboardModifiers last_modifiers = Qt::NoModifier;
    std::function<void(QPainter&)> custom_paint;
    std::function<void(QPainter&, QPushButton*)> icon_paint;
    std::function<void(QDropEvent*)> drop_function;
    std::function<void(QMouseEvent*)> release_function;
    bool scale_icon = false;
    // Width of a scaled icon; below 1 it fills the whole button.
    int icon_size = 0;
    bool paint_base = true;

    // Read by the constructor only: whether the base rule pads the text.
    static bool enable_padding;

    void update_stylesheet();

    explicit button_dark(QWidget* parent = nullptr);
    button_dark(const QString& text, QWidget* parent);

    void set_type(const QString& new_type);
    void set_text_align(const QString& align);

    // The icon setters take the highlight colour before the normal colour. The
    // checked and pressed icons need the normal icon set first: it is shown in
    // the other state.
    void set_icon(const QString& path, int x, int y, const pixel_argb& highlight_color, const pixel_argb& color);
    void set_multicolor_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                             const pixel_argb& color);
    void set_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                          const pixel_argb& color);
    void set_multicolor_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                     const pixel_argb& color);
    void set_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                          const pixel_argb& color);
    void set_multicolor_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                     const pixel_argb& color);

    // Fixes the width at a + b + the normal icon's width.
    void adjust_width_to_icon(int a, int b);
    void set_style(bool frame_when_checked, bool border_when_checked, bool highlight_when_checked,
                   bool border_when_pressed);
    void set_extra_padding(int pixels);
    void set_text_color(const pixel_argb& color);
    void reset_text_color();
    Qt::KeyboardModifiers modifiers() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    // Installs a painter that shows `state_icon` while `in_state` holds for
    // the button and the normal icon otherwise.
    void set_state_icon(img_highlighter& state_icon, bool (QAbstractButton::*in_state)() const, const QString& path,
                        int x, int y, const pixel_argb& highlight_color, const pixel_argb& color);
};

// Grey text on a blank border image; type, alignment and padding do not apply.
class button_dark_flat : public button_dark {
    Q_OBJECT
public:
    explicit button_dark_flat(const QString& text, QWidget* parent = nullptr);
};

// A rounded filled box; type, alignment and padding do not apply.
class button_dark_round : public button_dark_flat {
    Q_OBJECT
public:
    explicit button_dark_round(const QString& text, QWidget* parent = nullptr);
};

} // namespace xo
