#pragma once

#include <QObject>
#include <QString>

#include <lcms2.h>

class QWidget;

namespace xo {

// Colour profiles of displays and the text fields of Little CMS profiles
// (GUI thread only). Profiles are Little CMS handles passed as void*; a
// profile returned by a display lookup belongs to the caller
// (cmsCloseProfile).
class monitor_profile_helper : public QObject {
    Q_OBJECT

public:
    explicit monitor_profile_helper(QObject* parent = nullptr) : QObject(parent) {}

    // The profile of the display that shows the widget (the primary one when
    // the widget touches it, else the first), or null. *found becomes true
    // once the display has ICC data, even when Little CMS cannot open it.
    void* get_display_profile(QWidget* widget, bool* found);
    void* get_display_profile(QWidget* widget);
    // The profile of the primary display, or null.
    void* get_primary_display_profile();

    // Called by the owner when the watched window has moved: emits
    // profile_changed when the window's screen changed (never on the first
    // report).
    void window_moved(QWidget* widget);

    // The image library's profile texts (xo/image_freeimage.h), here too for
    // code that has the display's profile.
    static QString get_profile_description(void* profile);
    static QString get_profile_manufacturer(void* profile);
    static QString get_profile_model(void* profile);
    static QString get_profile_copyright(void* profile);

signals:
    // A new display's profile (owned by the receiver) and its description.
    void profile_changed(void* profile, const QString& description);

private:
    int screen_number = -1; // where the watched widget was last seen; -1 not yet known
};

} // namespace xo
