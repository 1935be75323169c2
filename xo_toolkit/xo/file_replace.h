#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace xo {

// Writes a file so that a failed write never harms the file already there.
//
// `write` receives the path (in the file system's encoding) of a new, empty
// file in the target's folder. When it returns true that file is renamed over
// the target, replacing it in one step and taking over its permission bits (a
// new file gets the usual permissions under the process's umask); when it
// returns false or throws, the file is removed and the target stays as it was.
// A symbolic link as target is followed, so the file it names is replaced.
//
// False when no file can be made in the folder (then `write` is not called),
// when `write` fails or when the rename fails; nothing is left behind.
bool write_file_replacing(const QString& target, const std::function<bool(const QByteArray& path)>& write);

} // namespace xo
