#pragma once

#include <QString>
#include <QTranslator>

#include <memory>
#include <vector>

// The program's identity, which names its settings store: organisation
// "Corvelle" (domain "corvelle.com"), application "Tavrik v2", version
// "2.1.0", display name "Tavrik".
void set_identity();

// The catalogues of a language, installed in this order (the last installed
// is asked first): Qt's own ("qt_" plus the suffix, from Qt's translations
// folder), the application's (":/translations/" plus the suffix) and the
// toolkit's (":/translations/toolkit_" plus the suffix). Each translator is
// installed whether or not its file was found. Returns them in the order
// installed; the caller owns them, and a translator that is destroyed
// removes itself from the application.
std::vector<std::unique_ptr<QTranslator>> install_translators(const QString& suffix);
