/*
 * Opens one xcb connection at construction and keeps it, with the first screen's root window, for
 * every later call; if connecting fails, connection stays null and each public method returns at
 * once with nothing done or found. windows_of walks the root's direct children and keeps the
 * viewable ones whose _NET_WM_PID equals the given pid, recording title and geometry. click, key
 * and close build core X events and hand them to send_to, which delivers them straight to the
 * target window; each then flushes so the events leave at once. key first turns the keysym into a
 * keycode through the server's keyboard map, and every reply is held in a reply_ptr so it is freed
 * on each path.
 */
#include "x11_input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace app_test {

namespace {

// xcb's replies are malloc'ed.
struct free_reply {
    void operator()(void* reply) const { std::free(reply); }
};
// Each reply below is held in one of these, so the early returns and continues in windows_of still
// free it.
template <class Reply>
using reply_ptr = std::unique_ptr<Reply, free_reply>;

// To the client that made the window, whatever events it listens to.
template <class Event>
void send_to(xcb_connection_t* connection, xcb_window_t window, const Event& event)
{
    // xcb_send_event reads exactly 32 bytes from the pointer it is given, so a struct of any other
    // size would send or read the wrong bytes.
    static_assert(sizeof(Event) == 32, "X events are 32 bytes");
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace

x11_input::x11_input()
{
    // A null display name makes xcb use $DISPLAY. xcb_connect returns an object even when it
    // fails, and that object must still be disconnected to free it.
    xcb_connection_t* made = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(made)) {
        xcb_disconnect(made);
        return;
    }
    connection = made;
    // Only the first screen's root is kept, so windows_of looks only at that screen's top-level
    // windows.
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

x11_input::~x11_input()
{
    if (connection)
        xcb_disconnect(connection);
}

xcb_atom_t x11_input::atom(const char* name)
{
    // The request carries the name length in 16 bits.
    const auto length = static_cast<uint16_t>(std::strlen(name));
    // only_if_exists is 0, so the server creates the atom if it is missing; NONE comes back only
    // when the request itself fails.
    const reply_ptr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string x11_input::property_bytes(xcb_window_t id, xcb_atom_t property)
{
    // Reads from offset 0 up to 1024 four-byte units, of any type; a longer value comes back cut
    // at 4096 bytes.
    const reply_ptr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    // A failed request gives an empty string, the same as a property that is absent.
    if (!reply)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // The length is given in bytes whatever the format, so one 32-bit CARDINAL such as _NET_WM_PID
    // yields 4 bytes.
    return std::string(bytes, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<x11_window> x11_input::windows_of(long long pid)
{
    std::vector<x11_window> found;
    if (!connection)
        return found;
    // Both atoms are looked up afresh on each call.
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    const xcb_atom_t name_atom = atom("_NET_WM_NAME");
    const reply_ptr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t id = children[i];
        const reply_ptr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr));
        // Windows that are unmapped, or mapped under an unmapped parent, are skipped.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const std::string owner_bytes = property_bytes(id, pid_atom);
        uint32_t owner = 0;
        // A missing _NET_WM_PID, or one that is not exactly 4 bytes, skips the window rather than
        // reading a wrong number.
        if (owner_bytes.size() != sizeof owner)
            continue;
        // The bytes are copied into owner because the reply buffer need not be aligned for
        // uint32_t.
        std::memcpy(&owner, owner_bytes.data(), sizeof owner);
        // owner is widened to long long for the comparison, so a negative pid or one above 32 bits
        // never matches.
        if (owner != pid)
            continue;
        const reply_ptr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
        // A window whose geometry cannot be read is left out. x and y are relative to the parent,
        // which here is the root, so they are screen positions; click and grabbing pixels rely on
        // that.
        if (geometry)
            found.push_back(
                {id, property_bytes(id, name_atom), geometry->x, geometry->y, geometry->width, geometry->height});
    }
    return found;
}

// Reads the whole keyboard map from min_keycode to max_keycode and returns the first keycode that
// carries the keysym in any column, that is at any shift level. For an upper-case letter's keysym
// this is the letter's own key, so the case comes only from the modifiers the caller passes.
xcb_keycode_t x11_input::keycode(unsigned keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    // For example min 8 and max 255 give 248. The count is worked out in int and then narrowed to
    // 8 bits, which is enough since min_keycode is at least 8.
    const auto count = static_cast<uint8_t>(setup->max_keycode - first + 1);
    const reply_ptr<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr));
    // 0 stands for no key: the map could not be read, or no key carries the keysym.
    if (!mapping)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int per_code = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
        for (int column = 0; column < per_code; ++column) {
            // The map is count rows of keysyms_per_keycode columns, laid out row after row.
            if (symbols[code * per_code + column] == keysym)
                return static_cast<xcb_keycode_t>(first + code);
        }
    }
    return 0;
}

void x11_input::click(const x11_window& target, int x, int y)
{
    if (!connection)
        return;
    // A press and then a release at the same point make one click.
    for (const uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}}) {
        xcb_button_press_event_t event{};
        event.response_type = type;
        // Button 1, the left button.
        event.detail = 1;
        event.root = root;
        event.event = target.id;
        // The root coordinates are the window's screen position from windows_of plus the offset
        // inside it.
        event.root_x = static_cast<int16_t>(target.x + x);
        event.root_y = static_cast<int16_t>(target.y + y);
        event.event_x = static_cast<int16_t>(x);
        event.event_y = static_cast<int16_t>(y);
        // A release names the button that was down.
        event.state = type == XCB_BUTTON_RELEASE ? uint16_t{XCB_BUTTON_MASK_1} : uint16_t{0};
        event.same_screen = 1;
        send_to(connection, target.id, event);
    }
    // Without the flush both events would wait in xcb's buffer until the next request.
    xcb_flush(connection);
}

void x11_input::key(const x11_window& target, unsigned keysym, unsigned modifiers)
{
    if (!connection)
        return;
    // The keycode is looked up again on every call, with one keyboard-map request each time.
    const xcb_keycode_t code = keycode(keysym);
    for (const uint8_t type : {uint8_t{XCB_KEY_PRESS}, uint8_t{XCB_KEY_RELEASE}}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = code;
        event.root = root;
        event.event = target.id;
        // The same modifier state goes on the press and the release. No events are sent for the
        // modifier keys themselves, so the program learns of Shift or Control only through this
        // field.
        event.state = static_cast<uint16_t>(modifiers);
        event.same_screen = 1;
        send_to(connection, target.id, event);
    }
    xcb_flush(connection);
}

void x11_input::focus(const x11_window& target)
{
    if (!connection)
        return;
    // POINTER_ROOT as revert-to: if the window goes away, focus falls back to whatever window is
    // under the pointer.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, target.id, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

void x11_input::close(const x11_window& target)
{
    if (!connection)
        return;
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in its first word and a time in its
    // second; format 32 marks the data as 32-bit words.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target.id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    send_to(connection, target.id, event);
    xcb_flush(connection);
}

} // namespace app_test
