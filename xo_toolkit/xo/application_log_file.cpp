// The application log's file on the Desktop and the network report.

#include "xo/application_log.h"

#include "xo/message_box.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QStandardPaths>
#include <QStringList>
#include <QTextEdit>
#include <QtDebug>

#include <utility>

namespace xo {

namespace {

// One line of 80 dashes, built on first use and shared by every caller; it sets off the header,
// the network report and each channel in the log file.
const QString& separator()
{
    static const QString line(80, QLatin1Char('-'));
    return line;
}

} // namespace

// Whole seconds make names differ only between saves more than a second apart; two saves within
// one second get the same name, and the later one truncates the earlier file.
QString log_file_name()
{
    return QCoreApplication::applicationName() + QStringLiteral(" Log ")
           + QString::number(QDateTime::currentSecsSinceEpoch());
}

QString interface_flags_text(QNetworkInterface::InterfaceFlags flags)
{
    // The table's order fixes the order of the names, flags missing from it are left out, and no
    // set flag gives an empty string; IsUp with IsLoopBack gives "IsUp|IsLoopBack".
    static const std::pair<QNetworkInterface::InterfaceFlag, const char*> names[] = {
        {QNetworkInterface::IsUp, "IsUp"},
        {QNetworkInterface::IsRunning, "IsRunning"},
        {QNetworkInterface::CanBroadcast, "CanBroadcast"},
        {QNetworkInterface::IsLoopBack, "IsLoopBack"},
        {QNetworkInterface::IsPointToPoint, "IsPointToPoint"},
        {QNetworkInterface::CanMulticast, "CanMulticast"},
    };
    QStringList set;
    for (const auto& flag : names) {
        if (flags.testFlag(flag.first))
            set << QLatin1String(flag.second);
    }
    return set.join(QLatin1Char('|'));
}

QString network_report()
{
    return network_report(QNetworkInterface::allInterfaces());
}

// Each interface gives a header line with name, readable name and hardware address, a tab-indented
// flags line, then one line per address; an empty list gives an empty report.
QString network_report(const QList<QNetworkInterface>& interfaces)
{
    QString report;
    for (const QNetworkInterface& interface : interfaces) {
        report += QStringLiteral("Interface: ") + interface.name() + QStringLiteral(" (")
                  + interface.humanReadableName() + QStringLiteral(") HW: ") + interface.hardwareAddress()
                  + QLatin1Char('\n');
        report += QLatin1Char('\t') + interface_flags_text(interface.flags()) + QLatin1Char('\n');
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            report += network_address_line(entry);
    }
    return report;
}

QString network_address_line(const QNetworkAddressEntry& entry)
{
    return QStringLiteral("\tAddress: ") + entry.ip().toString() + QLatin1Char('/')
           + QString::number(entry.prefixLength()) + QLatin1Char('\n');
}

QString application_log::log_file_text()
{
    const QString application = QCoreApplication::applicationName();
    QString text = QStringLiteral("Application: ") + application + QStringLiteral(" (")
                   + QCoreApplication::applicationVersion() + QStringLiteral(")\n");
    text += QStringLiteral("Installed at: ") + QCoreApplication::applicationDirPath() + QLatin1Char('\n');
    text += QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::TextDate) + QLatin1Char('\n');
    text += separator() + QLatin1Char('\n');
    text += network_report();
    text += separator() + QStringLiteral("\n\n");
    // get_channel creates the application's channel when it is missing, so its text, even if
    // empty, always comes first.
    text += get_channel(application).text;
    // std::as_const keeps the loop from detaching the shared QMap, which a non-const begin would
    // do; the other channels follow in name order.
    for (const channel& other : std::as_const(channels)) {
        if (other.name == application)
            continue;
        text += QStringLiteral("\n\n") + separator() + QStringLiteral("\nApplication: ") + other.name
                + QLatin1Char('\n') + other.text;
    }
    return text;
}

QString application_log::save_log()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/')
                         + log_file_name() + QStringLiteral(".log");
    // Converted once, so that the byte count checked against write's result is the one actually
    // sent.
    const QByteArray content = log_file_text().toUtf8();

    // Unbuffered, so that the count write() returns is what reached the file
    // and a full disk shows there rather than in a later flush.
    QFile file(path);
    // Truncate replaces any file of the same name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered)) {
        message_box::warning(window, tr("Failed to save application logs"),
                             tr("Can't save the application logs to\n%1\n\nYou might not have write permission or "
                                "the disk might be full.")
                                 .arg(path),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return QString();
    }
    // write gives -1 on error, otherwise the byte count; anything other than the full size ends in
    // the second warning.
    qint64 written = file.write(content);
    const bool flushed = file.flush();
    if (!flushed)
        qDebug("Failed to flush logfile QFile instance.");
    file.close();
    // A failed flush or close loses what the count claimed; nothing is known
    // to have arrived then.
    if (!flushed || file.error() != QFileDevice::NoError)
        written = -1;
    // A short write reports, for example, "4096/10000"; after a failed flush or close it reports
    // "-1/10000".
    if (written != content.size()) {
        message_box::warning(window, tr("Failed to save application logs"),
                             tr("Failed to write the complete application logs to\n%1\n\nCould only write %2/%3 "
                                "bytes. The disk might be full.")
                                 .arg(path, QString::number(written), QString::number(content.size())),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return QString();
    }
    return path;
}

void application_log::save_and_report()
{
    const QString path = save_log();
    // save_log has already shown its warning on failure, so only a successful save gets the
    // confirmation box.
    if (path.isEmpty())
        return;
    message_box::information(window, tr("Application logs saved"),
                             tr("The application logs were saved to\n%1").arg(path), QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void application_log::show_network_report()
{
    // Having no parent, the report is its own window; it deletes itself when closed and blocks the
    // other windows until then.
    auto* report = new QTextEdit;
    report->setReadOnly(true);
    report->setWindowTitle(tr("Network report"));
    report->setWindowModality(Qt::ApplicationModal);
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->setWordWrapMode(QTextOption::NoWrap);
    // The family name alone may match no installed font, so the style hint asks for any monospace
    // face, keeping the report's columns aligned.
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    report->setFont(font);
    report->setPlainText(network_report());
    report->setMinimumSize(report->sizeHint());
    report->show();
}

} // namespace xo
