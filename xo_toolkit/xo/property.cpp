/*
 * Defines the id counter, the helpers that build property vectors, and the properties of a layout
 * cell. Each property takes the counter's next value when it is constructed, so the order of
 * definitions below fixes the order of their ids. Comparison and the comma operator work on those
 * ids and on pointers.
 */
#include "xo/property.h"

namespace xo {

// Constant-initialised, so it is 0 before any property object of this file is
// constructed.
int _type_counter = 0;

// The post-increment hands out the current value: the first property constructed gets 0, the next
// 1, and so on.
property::property() : id(_type_counter++) {}

std::vector<property*> property::operator,(std::vector<property*> properties)
{
    // The left operand goes after the ones already gathered: (a, {b}) yields {b, a}.
    properties.push_back(this);
    return properties;
}

bool operator==(const property* a, const property& b)
{
    // Compares ids only, so a pointer equals the object it points at.
    return a->id == b.id;
}

std::vector<property*> make_property_vector()
{
    return {};
}

std::vector<property*> _convert_to_property_vector(property_type<void, 1>& flag)
{
    // A flag is never called, so this wraps it in a one-element vector, the same form a called
    // property returns.
    return {&flag};
}

std::vector<property*> _convert_to_property_vector(std::vector<property*> properties)
{
    return properties;
}

} // namespace xo

// Defined in the order of their ids (one translation unit initialises in
// definition order).
namespace xo::qt::property {

xo::property_type<int, 4> margin;
xo::property_type<int, 1> margin_top;
xo::property_type<int, 1> margin_bottom;
xo::property_type<int, 1> margin_left;
xo::property_type<int, 1> margin_right;
xo::property_type<int, 4> padding;
xo::property_type<int, 1> padding_top;
xo::property_type<int, 1> padding_bottom;
xo::property_type<int, 1> padding_left;
xo::property_type<int, 1> padding_right;
xo::property_type<int, 1> width;
xo::property_type<int, 1> height;
xo::property_type<int, 2> size;
xo::property_type<QString, 1> style_sheet;
xo::property_type<QString, 1> background_style_sheet;
xo::property_type<void, 1> background_disable;
xo::property_type<int, 1> row_height;
xo::property_type<int, 1> row_span;
xo::property_type<int, 1> column_span;
xo::property_type<int, 1> column_width;
xo::property_type<void, 1> hide;
xo::property_type<void, 1> disable;
xo::property_type<int, 1> cell_column_width;
xo::property_type<void, 1> newline;
xo::property_type<int, 1> offset_x;
xo::property_type<int, 1> offset_y;
xo::property_type<int, 2> offset;
xo::property_type<void, 1> widget_size;
xo::property_type<void, 1> widget_size_as_cell_column_width;

} // namespace xo::qt::property
