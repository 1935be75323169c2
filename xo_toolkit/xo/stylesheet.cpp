/*
 * Holds a style sheet as nested maps, fills the empty selector from "name:value;" text, and writes
 * the maps back as text for a widget.
 */
#include "xo/stylesheet.h"

#include <QWidget>

namespace xo::qt {

namespace {

void parse_declaration(const std::string& piece, std::map<std::string, std::string>& declarations)
{
    // Splits at the first colon only: "a:b:c" gives name "a" and value "b:c". A piece with no
    // colon gets an empty value and is dropped.
    const std::size_t colon = piece.find(':');
    const std::string name = piece.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : piece.substr(colon + 1);
    if (name.empty() || value.empty())
        return;
    declarations[name] = value;
}

} // namespace

stylesheet::stylesheet(const QString& text)
{
    // Creates the empty selector even when the text yields no declaration.
    selectors[""];
    set(text.toUtf8().toStdString());
}

void stylesheet::set(const std::string& text)
{
    std::map<std::string, std::string>& declarations = selectors[""];
    std::size_t start = 0;
    for (;;) {
        // A trailing ';' leaves an empty last piece, which parse_declaration drops.
        const std::size_t end = text.find(';', start);
        parse_declaration(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                          declarations);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

std::string stylesheet::text() const
{
    std::string out;
    for (const auto& [selector, declarations] : selectors) {
        if (declarations.empty())
            continue;
        if (!selector.empty())
            out += selector + "{";
        for (const auto& [name, value] : declarations)
            out += name + ":" + value + ";";
        if (!selector.empty())
            out += "}\n";
    }
    return out;
}

void stylesheet::apply(QWidget* widget) const
{
    widget->setStyleSheet(QString::fromStdString(text()));
}

} // namespace xo::qt
