#pragma once

#include <QList>
#include <QLocale>
#include <QString>

class QWidget;

namespace xo {

// The languages the operating system's locale may select (German, English).
extern const QList<QLocale> supported_languages;

// The language suffix ("en", "de"): the value stored under `key` in the
// settings store, else the system locale's when it is a supported language,
// else "en".
QString get_language_suffix(const QString& key);

// The suffix of the locale's language, or a null string when it has none.
QString get_lang_value_for_locale(const QLocale& locale);

// When the stored language differs from `suffix` (the one in use), says that
// a restart is needed and offers to quit. Returns true when the user chose to
// quit; the event loop is then told to end.
bool ask_for_application_restart_if_language_changed(QWidget* parent, const QString& suffix);

// Opens the help page of the current language (the template's "%1" is the
// suffix; English when the language has no page) in the default browser.
void open_help(const QString& path_template);

// Shortcut names in a help text for this platform: with the Command key
// (macOS) "Ctrl" and "Strg" become "Cmd"; everywhere "StXrg" and "CtXrl"
// become "Ctrl", so a page can name the Ctrl key itself.
QString help_text_for_platform(QString text, bool command_key);

} // namespace xo
