#include "start_up.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

std::vector<QTranslator*> install_translators(const QString& suffix)
{
    const struct {
        QString name;
        QString folder;
    } catalogues[] = {
        {QStringLiteral("qt_") + suffix, QLibraryInfo::location(QLibraryInfo::TranslationsPath)},
        {QStringLiteral(":/translations/") + suffix, QString()},
        {QStringLiteral(":/translations/toolkit_") + suffix, QString()},
    };
    std::vector<QTranslator*> installed;
    for (const auto& catalogue : catalogues) {
        auto* translator = new QTranslator;
        translator->load(catalogue.name, catalogue.folder);
        QCoreApplication::installTranslator(translator);
        installed.push_back(translator);
    }
    return installed;
}
