/*
 * Builds the language dialog: a two-language combo box in a margined form, wrapped in a panel
 * inside a zero-margin layout. The selection starts from the stored "lang" suffix, and each later
 * change writes the item's data to the dialog's QSettings at once.
 */
#include "dialog_settings.h"

#include "xo/input_dark.h"
#include "xo/language.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

dialog_settings::dialog_settings() : QDialog(nullptr)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Settings"));
    setStyleSheet(QStringLiteral("color: rgb(198,213,210);"));

    auto* outer = new QHBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* form = new QFormLayout;
    form->setContentsMargins(20, 20, 20, 20);

    auto* language = new xo::combobox(false, this);
    language->addItem(QStringLiteral("Deutsch"), QStringLiteral("de"));
    language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    language->setMaxVisibleItems(5);
    language->setMinimumWidth(100);
    form->addRow(new QLabel(tr("Language:"), this), language);

    // Any stored suffix other than "de", including none, selects English, so findData always finds
    // one of the two added items.
    const QString current =
        xo::get_language_suffix(QStringLiteral("lang")) == QLatin1String("de") ? QStringLiteral("de")
                                                                                : QStringLiteral("en");
    language->setCurrentIndex(language->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Connected after the current item is set: opening the dialog stores nothing.
    connect(language, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, language] { settings.setValue(QStringLiteral("lang"), language->currentData(Qt::UserRole)); });

    setLayout(outer);
    outer->addWidget(new xo::panel(form, false));
    // Fixed only after the panel is in the layout, so the hint covers the form and its margins.
    setFixedSize(sizeHint());
}

dialog_settings::~dialog_settings() = default;
