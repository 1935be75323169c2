#include "xo/display_colour_space.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace xo {

namespace {

// Profiles larger than this are not believed.
constexpr std::uint32_t largest_profile_bytes = 64u << 20;

struct free_reply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using reply_ptr = std::unique_ptr<Reply, free_reply>;

xcb_atom_t existing_atom(xcb_connection_t* connection, const QByteArray& name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.constData());
    const reply_ptr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The bytes of an 8-bit property of the root window; empty when it is not set.
QByteArray root_window_bytes(const QByteArray& property)
{
    xcb_connection_t* connection = QX11Info::connection();
    if (!connection)
        return {};
    const xcb_atom_t atom = existing_atom(connection, property);
    if (atom == XCB_ATOM_NONE)
        return {};
    // X11 resource ids have 29 bits; Qt hands them out as unsigned long.
    const auto root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, root, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, largest_profile_bytes / 4);
    const reply_ptr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8 || reply->bytes_after != 0)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

class screens_of_qt : public display_colour_space {
public:
    std::vector<int> displays_with_rect(const QRect& global) override
    {
        std::vector<int> displays;
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i)
            if (screens[i]->geometry().intersects(global))
                displays.push_back(i);
        return displays;
    }

    int main_display() override
    {
        return QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    }

    QByteArray icc_data(int display) override
    {
        if (display < 0 || !QX11Info::isPlatformX11())
            return {};
        // Colour managers number the X11 monitors from 0, the primary first,
        // as Qt lists its screens.
        const QByteArray property =
            display == 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(display);
        return root_window_bytes(property);
    }

    int screen_number(QWidget* widget) override
    {
        return QApplication::desktop()->screenNumber(widget);
    }
};

screens_of_qt built_in;
display_colour_space* installed = nullptr;

} // namespace

display_colour_space& display_colour_space::instance()
{
    return installed ? *installed : built_in;
}

void display_colour_space::install(display_colour_space* layer)
{
    installed = layer;
}

} // namespace xo
