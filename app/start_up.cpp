/*
 * Names the application for Qt's settings and installs a language's translators, handing their
 * ownership to the caller.
 */
#include "start_up.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

void set_identity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corvelle.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrik v2"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrik"));
}

std::vector<std::unique_ptr<QTranslator>> install_translators(const QString& suffix)
{
    const struct {
        QString name;
        QString folder;
    } catalogues[] = {
        {QStringLiteral("qt_") + suffix, QLibraryInfo::location(QLibraryInfo::TranslationsPath)},
        {QStringLiteral(":/translations/") + suffix, QString()},
        {QStringLiteral(":/translations/toolkit_") + suffix, QString()},
    };
    std::vector<std::unique_ptr<QTranslator>> installed;
    for (const auto& catalogue : catalogues) {
        auto translator = std::make_unique<QTranslator>();
        // The result of load is ignored, so a missing catalogue leaves an empty translator
        // installed.
        translator->load(catalogue.name, catalogue.folder);
        QCoreApplication::installTranslator(translator.get());
        // Moved only after installing, so the vector keeps the translator alive.
        installed.push_back(std::move(translator));
    }
    return installed;
}
