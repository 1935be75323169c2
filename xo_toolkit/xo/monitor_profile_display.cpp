/*
 * Finds the ICC profile of the display a widget is on and opens it with Little CMS, preferring the
 * primary display whenever the widget overlaps it. window_moved keeps the last screen number in
 * screen_number; once that number changes, it opens the new display's profile and hands it on
 * through profile_changed, and a profile that nobody receives is closed here.
 */
#include "xo/monitor_profile_helper.h"

#include "xo/display_colour_space.h"
#include "xo/image_freeimage.h"

#include <QDebug>
#include <QMetaMethod>
#include <QWidget>

#include <algorithm>

namespace xo {

namespace {

// Little CMS's handle for a display's ICC bytes, or null.
void* open_display_profile(int display, bool* found)
{
    const QByteArray icc = display_colour_space::instance().icc_data(display);
    // An empty array means the display has no profile; found then stays as the caller set it.
    if (icc.isEmpty()) {
        qDebug() << "Requested screen has no ICC profile assocciated";
        return nullptr;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile)
        qDebug() << "cmsOpenProfileFromMem failed";
    // Set even when Little CMS could not parse the bytes, so found true with a null result means
    // unreadable data.
    if (found)
        *found = true;
    return profile;
}

} // namespace

void* monitor_profile_helper::get_display_profile(QWidget* widget, bool* found)
{
    if (!widget)
        return nullptr;
    // Desktop coordinates also for a child widget, whose geometry() is
    // relative to its parent.
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    qDebug() << "Rect is" << rect;
    display_colour_space& displays = display_colour_space::instance();
    // A widget spanning two screens is listed on both; the choice below picks one.
    const std::vector<int> shown_on = displays.displays_with_rect(rect);
    qDebug() << "The requested widget is displayed on" << shown_on.size() << "displays";
    if (shown_on.empty()) {
        qDebug() << "Window is not displayed on any displays...?";
        return nullptr;
    }
    const int main = displays.main_display();
    // Example: shown on displays 1 and 0 with 0 the main display gives 0; shown on 1 and 2 gives
    // 1.
    const bool on_main = std::find(shown_on.begin(), shown_on.end(), main) != shown_on.end();
    return open_display_profile(on_main ? main : shown_on.front(), found);
}

void* monitor_profile_helper::get_display_profile(QWidget* widget)
{
    return get_display_profile(widget, nullptr);
}

void* monitor_profile_helper::get_primary_display_profile()
{
    return open_display_profile(display_colour_space::instance().main_display(), nullptr);
}

QString monitor_profile_helper::get_profile_description(void* profile)
{
    return xo::get_profile_description(profile);
}

QString monitor_profile_helper::get_profile_manufacturer(void* profile)
{
    return xo::get_profile_manufacturer(profile);
}

QString monitor_profile_helper::get_profile_model(void* profile)
{
    return xo::get_profile_model(profile);
}

QString monitor_profile_helper::get_profile_copyright(void* profile)
{
    return xo::get_profile_copyright(profile);
}

void monitor_profile_helper::window_moved(QWidget* widget)
{
    const int number = display_colour_space::instance().screen_number(widget);
    // The first report only records the screen, so no profile is announced for the screen the
    // window opened on.
    if (screen_number == -1) {
        screen_number = number;
        return;
    }
    if (number == screen_number)
        return;
    screen_number = number;
    bool found = false;
    void* profile = get_display_profile(widget, &found);
    // isSignalConnected needs the signal as a QMetaMethod; with no receiver, the profile is not
    // handed on.
    const QMetaMethod signal = QMetaMethod::fromSignal(&monitor_profile_helper::profile_changed);
    if (!signal.isValid())
        qWarning() << "signal_meta is invalid";
    if (found && isSignalConnected(signal)) {
        // The receiver now owns the profile, which is null when the display's data could not be
        // opened.
        emit profile_changed(profile, get_profile_info(profile, cmsInfoDescription));
        return;
    }
    qDebug() << "Profile not changed or nobody cares about it...";
    if (profile)
        cmsCloseProfile(profile);
}

} // namespace xo
