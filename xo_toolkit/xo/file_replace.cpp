#include "xo/file_replace.h"

#include "xo/file_io.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

namespace {

QByteArray folder_of(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Why an existing target must not be replaced; empty when it may be (or
// does not exist yet). A symbolic link is never written through: it may lead
// out of the folder, to a device, or nowhere (a new file would appear
// wherever it points).
std::string refusal_to_replace(const QByteArray& destination)
{
    struct stat info {};
    if (::lstat(destination.constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if ((info.st_mode & 0222) == 0 || ::access(destination.constData(), W_OK) != 0)
        return "it is read-only";
    return {};
}

// Writes what the system holds of a file's contents (and what it takes to
// read them back) or of a folder's entries to the disk; 0 or the error.
int flush_to_disk(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ((flags & O_DIRECTORY) ? ::fsync(fd) : ::fdatasync(fd)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Makes a new, empty file beside `destination` and returns its path, or an
// empty path and the reason in `why` when the folder takes none. The file is created exclusively, so
// an existing file or link of that name is never opened, and with the
// default permissions, as a writer creating the target itself would do. Its
// name is short and fixed in length, so any target name a folder takes gets
// one (and ExifTool's own temporary name beside it fits as well).
QByteArray create_temporary_beside(const QByteArray& destination, std::string& why)
{
    const QByteArray folder = folder_of(destination);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray path = folder + '/' + temporary_file_prefix +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
                                temporary_file_suffix;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            why = "no file can be made in '" + folder.toStdString() + "': " + error_text(errno);
            return {};
        }
    }
    why = "no file can be made in '" + folder.toStdString() + "'";
    return {};
}

// Removes the temporary file unless it has been renamed into place.
class temporary_file {
public:
    explicit temporary_file(QByteArray path) : path_(std::move(path)) {}
    ~temporary_file()
    {
        if (!committed_)
            ::unlink(path_.constData());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    const QByteArray& path() const { return path_; }

    // The target's permission bits (a new target keeps the file's own), the
    // contents on the disk, then the one-step rename over the target and the
    // folder's new entry on the disk: a power loss leaves the old file or the
    // new one under the target's name, never an empty or partial one.
    write_outcome commit(const QByteArray& destination)
    {
        struct stat existing {};
        if (::lstat(destination.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::chmod(path_.constData(), existing.st_mode & 07777);
        const int error = flush_to_disk(path_, O_RDONLY);
        if (error != 0)
            return write_outcome::failure("it cannot be flushed to the disk: " + error_text(error));
        committed_ = std::rename(path_.constData(), destination.constData()) == 0;
        if (!committed_)
            return write_outcome::failure("it cannot take the place of the target: " + error_text(errno));
        // The file is complete under its name either way; a folder that
        // cannot be flushed only leaves the rename's durability to the system.
        flush_to_disk(folder_of(destination), O_RDONLY | O_DIRECTORY);
        return write_outcome::success();
    }

private:
    QByteArray path_;
    bool committed_ = false;
};

} // namespace

write_outcome write_file_replacing(const QString& target,
                                   const std::function<write_outcome(const QByteArray& path)>& write)
{
    if (target.isEmpty())
        return write_outcome::failure("no file name was given");
    const QByteArray destination = encode_file_name(target);
    const std::string refusal = refusal_to_replace(destination);
    if (!refusal.empty())
        return write_outcome::failure(refusal);
    std::string why;
    const QByteArray temporary_path = create_temporary_beside(destination, why);
    if (temporary_path.isEmpty())
        return write_outcome::failure(why);
    temporary_file temporary(temporary_path);
    write_outcome written = write(temporary.path());
    if (!written) {
        if (written.reason.empty())
            written.reason = "the writer failed";
        return written;
    }
    return temporary.commit(destination);
}

} // namespace xo
