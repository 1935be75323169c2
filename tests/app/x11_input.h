// Input for another program's windows on the X server: finds its top-level
// windows and sends them clicks and keys, as a person's would reach them.
#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace app_test {

// A mapped top-level window and where it is on the screen.
struct x11_window {
    xcb_window_t id = 0;
    std::string title; // _NET_WM_NAME, UTF-8
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The test's own connection to the X server of $DISPLAY. Events are sent to
// the window itself (as XSendEvent does); the program treats them as a
// person's, except that it takes wheel turns only from the input extension.
class x11_input {
public:
    x11_input();
    ~x11_input();
    x11_input(const x11_input&) = delete;
    x11_input& operator=(const x11_input&) = delete;

    bool connected() const { return connection != nullptr; }

    // The mapped top-level windows of the process `pid` (_NET_WM_PID).
    std::vector<x11_window> windows_of(long long pid);

    // A left click at (x, y) inside the window.
    void click(const x11_window& target, int x, int y);
    // A key, named by its keysym (X11/keysymdef.h), with the modifiers given
    // (XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_CONTROL), pressed and released.
    void key(const x11_window& target, unsigned keysym, unsigned modifiers = 0);
    // Gives the window the keyboard focus, as a window manager does for the
    // window a person clicks; without one nobody else does.
    void focus(const x11_window& target);
    // Asks the window to close, as a window manager does for Alt+F4 or the
    // close button of its title bar (WM_DELETE_WINDOW).
    void close(const x11_window& target);

private:
    xcb_atom_t atom(const char* name);
    std::string property_bytes(xcb_window_t id, xcb_atom_t property);
    xcb_keycode_t keycode(unsigned keysym);

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

} // namespace app_test
