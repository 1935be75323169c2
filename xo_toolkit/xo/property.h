#pragma once

#include <QString>

#include <initializer_list>
#include <type_traits>
#include <vector>

namespace xo {

// Named parameters for declarative calls such as layout::add. Each property
// object is process-wide; calling it stores the value in the object itself and
// returns a vector pointing at the object, so the value travels with it.
class property {
public:
    property();

    // Appends this property to the end of the vector.
    std::vector<property*> operator,(std::vector<property*> properties);

    int id; // unique per property object
};

// Source of the ids; the next property object takes the current value.
extern int _type_counter;

bool operator==(const property* a, const property& b);

// Several int values (N >= 2), for example the four sides of a margin.
template <typename T, int N>
class property_type : public property {
    static_assert(std::is_same<T, int>::value && N >= 2, "multi-value properties hold ints");

public:
    // At most N values are kept; fewer are completed by repeating the last one.
    template <typename... More>
    std::vector<property*> operator()(int first, More... more)
    {
        store({first, static_cast<int>(more)...});
        return {this};
    }

    std::vector<int> values = std::vector<int>(N, 0);

private:
    void store(std::initializer_list<int> given)
    {
        values.clear();
        for (int v : given) {
            if (static_cast<int>(values.size()) == N)
                break;
            values.push_back(v);
        }
        while (static_cast<int>(values.size()) < N)
            values.push_back(values.back());
    }
};

template <>
class property_type<int, 1> : public property {
public:
    std::vector<property*> operator()(int v)
    {
        value = v;
        return {this};
    }

    int value = 0;
};

template <>
class property_type<QString, 1> : public property {
public:
    std::vector<property*> operator()(const QString& v)
    {
        value = v;
        return {this};
    }

    QString value;
};

// A flag: passed as it is, never called.
template <>
class property_type<void, 1> : public property {};

std::vector<property*> make_property_vector();
std::vector<property*> _convert_to_property_vector(property_type<void, 1>& flag);
std::vector<property*> _convert_to_property_vector(std::vector<property*> properties);

} // namespace xo

// The properties of a cell of xo::qt::layout; their ids are 0 to 28 in this
// order. Four-value properties list top, right, bottom, left.
namespace xo::qt::property {

extern xo::property_type<int, 4> margin;
extern xo::property_type<int, 1> margin_top;
extern xo::property_type<int, 1> margin_bottom;
extern xo::property_type<int, 1> margin_left;
extern xo::property_type<int, 1> margin_right;
extern xo::property_type<int, 4> padding;
extern xo::property_type<int, 1> padding_top;
extern xo::property_type<int, 1> padding_bottom;
extern xo::property_type<int, 1> padding_left;
extern xo::property_type<int, 1> padding_right;
extern xo::property_type<int, 1> width;
extern xo::property_type<int, 1> height;
extern xo::property_type<int, 2> size; // width, height
extern xo::property_type<QString, 1> style_sheet;
extern xo::property_type<QString, 1> background_style_sheet;
extern xo::property_type<void, 1> background_disable;
extern xo::property_type<int, 1> row_height;
extern xo::property_type<int, 1> row_span;
extern xo::property_type<int, 1> column_span;
extern xo::property_type<int, 1> column_width;
extern xo::property_type<void, 1> hide;
extern xo::property_type<void, 1> disable;
extern xo::property_type<int, 1> cell_column_width;
extern xo::property_type<void, 1> newline;
extern xo::property_type<int, 1> offset_x;
extern xo::property_type<int, 1> offset_y;
extern xo::property_type<int, 2> offset; // x, y
extern xo::property_type<void, 1> widget_size;
extern xo::property_type<void, 1> widget_size_as_cell_column_width;

} // namespace xo::qt::property
