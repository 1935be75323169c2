#pragma once

#include <QObject>
#include <QString>

#include <lcms2.h>

namespace xo {

// Colour profiles of displays and the text fields of Little CMS profiles.
// Profiles are Little CMS handles passed as void*.
class monitor_profile_helper : public QObject {
    Q_OBJECT

public:
    explicit monitor_profile_helper(QObject* parent = nullptr) : QObject(parent) {}

    static QString get_profile_description(void* profile);
    static QString get_profile_manufacturer(void* profile);
    static QString get_profile_model(void* profile);
    static QString get_profile_copyright(void* profile);

signals:
    // A new display's profile (owned by the receiver) and its description.
    void profile_changed(void* profile, const QString& description);

private:
    int screen_number = -1; // where the watched widget was last seen; -1 not yet known
};

} // namespace xo
