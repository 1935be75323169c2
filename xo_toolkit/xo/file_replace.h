#pragma once

#include "xo/file_io.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace xo {

// Writes a file so that a failed write, or a kill at any moment, never harms
// the file already there: the target's name only ever holds a complete file.
//
// `write` receives the path (in the file system's encoding) of a new, empty
// file in the target's folder, named ".xo-<random>.tmp" whatever the
// target's name. When it reports the file written, that file is flushed to the disk,
// renamed over the target, replacing it in one step and taking over its
// permission bits (a new file gets the usual permissions under the process's
// umask), and the folder is flushed; when it fails or throws, the
// file is removed and the target stays as it was. A power loss leaves the
// old file or the complete new one under the target's name.
//
// Fails, with its reason, when the target is a
// symbolic link (never written through, wherever it points, nor replaced),
// a folder or a read-only file (a write that opened it would be refused; the
// rename must not get round that), when no file can be made in the folder
// (then `write` is not called), when `write` fails (its own reason, else
// "the writer failed") or
// when the flush or the rename fails; nothing is left behind.
write_outcome write_file_replacing(const QString& target,
                                   const std::function<write_outcome(const QByteArray& path)>& write);

// The name part of every temporary file write_file_replacing makes.
inline constexpr const char* temporary_file_prefix = ".xo-";
inline constexpr const char* temporary_file_suffix = ".tmp";

} // namespace xo
