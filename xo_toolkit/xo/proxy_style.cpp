/*
 * Implements the application style, a proxy of the platform style that answers four style hints
 * itself and passes every other hint on. The tool-tip delays start from the style in use at
 * construction and are changed later through the two slots.
 */
#include "xo/proxy_style.h"

#include <QApplication>

namespace xo {

// A null style makes QProxyStyle wrap the platform's default style.
proxy_style::proxy_style() : QProxyStyle(static_cast<QStyle*>(nullptr))
{
    // Without a widget application there is no style in use yet; the wrapped
    // platform style then gives the delays.
    const QStyle* current = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style()
                                                                                       : baseStyle();
    tooltip_delay = current->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    tooltip_cooldown = current->styleHint(QStyle::SH_ToolTip_FallAsleepDelay);
}

int proxy_style::styleHint(QStyle::StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* return_data) const
{
    switch (hint) {
    case QStyle::SH_ComboBox_Popup:
        // Zero makes a combo box drop down a list instead of popping up over its current item.
        return 0;
    case QStyle::SH_Slider_AbsoluteSetButtons:
        return Qt::LeftButton;
    case QStyle::SH_ToolTip_WakeUpDelay:
        return tooltip_delay;
    case QStyle::SH_ToolTip_FallAsleepDelay:
        return tooltip_cooldown;
    default:
        return QProxyStyle::styleHint(hint, option, widget, return_data);
    }
}

void proxy_style::set_tooltip_delay(int milliseconds)
{
    tooltip_delay = milliseconds;
}

void proxy_style::set_tooltip_cooldown(int milliseconds)
{
    tooltip_cooldown = milliseconds;
}

} // namespace xo
