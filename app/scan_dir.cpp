#include "scan_dir.h"

#include "xo/freeimage_file_extensions.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

std::vector<std::string> scan_dir(const std::string& path, bool recursive)
{
    std::vector<std::string> files;
    QDir dir(QString::fromUtf8(path.c_str()));
    if (!dir.exists())
        return files;
    QDir::Filters filters = QDir::Files | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    if (recursive)
        filters |= QDir::AllDirs;
    dir.setFilter(filters);
    dir.setNameFilters(xo::freeimage_file_extensions::filter_normal());
    dir.setSorting(QDir::Unsorted);
    for (const QFileInfo& entry : dir.entryInfoList()) {
        const std::string entry_path = entry.absoluteFilePath().toUtf8().toStdString();
        if (entry.isDir()) {
            const std::vector<std::string> inner = scan_dir(entry_path, recursive);
            files.insert(files.end(), inner.begin(), inner.end());
        } else {
            files.push_back(entry_path);
        }
    }
    return files;
}

std::vector<std::string> expand_paths(const QStringList& paths)
{
    std::vector<std::string> list;
    for (const QString& path : paths) {
        const std::string utf8 = path.toUtf8().toStdString();
        if (QDir(path).exists()) {
            const std::vector<std::string> inner = scan_dir(utf8, true);
            list.insert(list.end(), inner.begin(), inner.end());
        } else {
            list.push_back(utf8);
        }
    }
    return list;
}
