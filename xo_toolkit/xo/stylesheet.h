#pragma once

#include <QString>

#include <map>
#include <string>

class QWidget;

namespace xo::qt {

// A style sheet as selector -> (declaration name -> value), both ordered
// byte-wise. Only flat declaration lists are parsed (into the empty selector);
// selectors and braces in the text are not recognised and pass through as
// parts of names and values. Nothing is trimmed.
class stylesheet {
public:
    explicit stylesheet(const QString& text);

    // Parses "name:value;name:value..." into the empty selector; a later value
    // of the same name replaces the earlier one, a piece with an empty name or
    // value is dropped.
    void set(const std::string& text);

    // Named selectors as "selector{name:value;...}\n", the empty selector as
    // its bare declarations; selectors without declarations are skipped.
    std::string text() const;

    void apply(QWidget* widget) const;

    std::map<std::string, std::map<std::string, std::string>> selectors;
};

} // namespace xo::qt
