#include "xo/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <utility>

#include <sys/stat.h>

namespace xo {

namespace {

// The file a write to `target` really lands in: links are followed (a chain
// of them too, up to a limit that stops loops).
QString final_destination(const QString& target)
{
    QString destination = QFileInfo(target).absoluteFilePath();
    for (int hops = 0; hops < 32; ++hops) {
        const QFileInfo info(destination);
        if (!info.isSymLink())
            break;
        destination = info.symLinkTarget();
    }
    return destination;
}

// Makes a new, empty file beside `destination` and returns its path, or an
// empty text when the folder takes none. The file is created exclusively, so
// an existing file or link of that name is never opened, and with the
// default permissions, as a writer creating the target itself would do.
QString create_temporary_beside(const QString& destination)
{
    const QFileInfo info(destination);
    const QDir folder = info.absoluteDir();
    // Hidden, and short enough for any file-name limit.
    const QString stem = QLatin1Char('.') + info.fileName().left(200) + QLatin1Char('.');
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = folder.filePath(
            stem + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".tmp"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return QString(); // the folder itself refuses
    }
    return QString();
}

// Removes the temporary file unless it has been renamed into place.
class temporary_file {
public:
    explicit temporary_file(QString path) : path_(std::move(path)), native_(QFile::encodeName(path_)) {}
    ~temporary_file()
    {
        if (!committed_)
            std::remove(native_.constData());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    const QByteArray& native() const { return native_; }

    // The target's permission bits (a new target keeps the file's own) and
    // then the one-step rename over it.
    bool commit(const QString& destination)
    {
        const QByteArray target = QFile::encodeName(destination);
        struct stat existing {};
        if (::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::chmod(native_.constData(), existing.st_mode & 07777);
        committed_ = std::rename(native_.constData(), target.constData()) == 0;
        return committed_;
    }

private:
    QString path_;
    QByteArray native_;
    bool committed_ = false;
};

} // namespace

bool write_file_replacing(const QString& target, const std::function<bool(const QByteArray& path)>& write)
{
    if (target.isEmpty())
        return false;
    const QString destination = final_destination(target);
    const QString temporary_path = create_temporary_beside(destination);
    if (temporary_path.isEmpty())
        return false;
    temporary_file temporary(temporary_path);
    return write(temporary.native()) && temporary.commit(destination);
}

} // namespace xo
