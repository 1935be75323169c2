#pragma once

#include <QMap>
#include <QString>

class QWidget;

namespace xo {

// Ctrl+Shift+G, in every window of the application, shows the operating
// system, the build and the component versions in a message box.
class application_information_box {
public:
    // The shortcut belongs to w, which is also the box's parent; every entry of
    // extra adds a line "key:<tab><tab>value".
    static void install(QWidget* w, QMap<QString, QString> extra);

    // The box's text, every line ending with a newline.
    static QString text(const QMap<QString, QString>& extra);
};

} // namespace xo
