// The display profile lookup on a real X server (run by CTest inside
// xvfb-run): the profile a colour manager publishes on the root window.

#include "core/display_profile_fixtures.h"

#include "xo/display_colour_space.h"
#include "xo/monitor_profile_helper.h"

#include <QGuiApplication>
#include <QWidget>
#include <QX11Info>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

using display_test::not_a_profile;
using display_test::profile_bytes;

xcb_atom_t atom(const char* name)
{
    xcb_connection_t* connection = QX11Info::connection();
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// X11 resource ids have 29 bits; Qt hands them out as unsigned long.
xcb_window_t root_window()
{
    return static_cast<xcb_window_t>(QX11Info::appRootWindow());
}

// What a colour manager does: the profile bytes as an 8-bit CARDINAL property.
void set_root_property(const char* name, const QByteArray& bytes)
{
    xcb_connection_t* connection = QX11Info::connection();
    xcb_void_cookie_t cookie =
        xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root_window(), atom(name), XCB_ATOM_CARDINAL, 8,
                                    static_cast<std::uint32_t>(bytes.size()), bytes.constData());
    std::free(xcb_request_check(connection, cookie));
}

void delete_root_property(const char* name)
{
    xcb_connection_t* connection = QX11Info::connection();
    std::free(xcb_request_check(connection, xcb_delete_property_checked(connection, root_window(), atom(name))));
}

class X11DisplayProfile : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QX11Info::isPlatformX11())
            GTEST_SKIP() << "needs an X server (run through CTest, inside xvfb-run)";
        delete_root_property("_ICC_PROFILE");
        delete_root_property("_ICC_PROFILE_1");
        window.setGeometry(20, 20, 200, 100);
        window.show();
    }
    void TearDown() override
    {
        if (QX11Info::isPlatformX11()) {
            delete_root_property("_ICC_PROFILE");
            delete_root_property("_ICC_PROFILE_1");
        }
    }

    static QString description_of(void* profile)
    {
        const QString text = xo::monitor_profile_helper::get_profile_description(profile);
        if (profile)
            cmsCloseProfile(profile);
        return text;
    }

    xo::monitor_profile_helper helper;
    QWidget window;
};

TEST_F(X11DisplayProfile, FindsTheRootWindowProfile)
{
    set_root_property("_ICC_PROFILE", profile_bytes("Xvfb screen"));
    bool found = false;
    EXPECT_EQ(description_of(helper.get_display_profile(&window, &found)), "Xvfb screen");
    EXPECT_TRUE(found);
    EXPECT_EQ(description_of(helper.get_primary_display_profile()), "Xvfb screen");
}

TEST_F(X11DisplayProfile, NoPropertyNoProfile)
{
    // A profile for a second monitor says nothing about the first.
    set_root_property("_ICC_PROFILE_1", profile_bytes("second monitor"));
    bool found = false;
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_FALSE(found);
}

TEST_F(X11DisplayProfile, UnreadableProfileIsFoundButNotOpened)
{
    set_root_property("_ICC_PROFILE", not_a_profile());
    bool found = false;
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_TRUE(found);
}

TEST_F(X11DisplayProfile, LargePropertyIsReadWhole)
{
    // Larger than one X request: the layer must read all of it.
    QByteArray bytes(300 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    set_root_property("_ICC_PROFILE", bytes);
    EXPECT_EQ(xo::display_colour_space::instance().icc_data(0), bytes);
}

} // namespace
