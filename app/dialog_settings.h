#pragma once

#include <QDialog>
#include <QSettings>

// The language dialog: a choice is stored under "lang" the moment it is made;
// the dialog has no buttons and is closed with its window's close control.
class dialog_settings : public QDialog {
    Q_OBJECT
public:
    dialog_settings();
    ~dialog_settings() override;

    QSettings settings;
};
