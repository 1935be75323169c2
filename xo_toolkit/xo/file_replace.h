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

// ---- A program that stops ---------------------------------------------------

// Gives up the writes still in flight a second from now, and every write to
// come then: write_file_replacing begins no new one, and a writer that takes
// long (the encode of a huge image) looks at writes_abandoned() at each
// block it writes and fails with `abandoned_write_reason`; its temporary
// file goes as a failed write's does. A write complete by then is still
// renamed into place. Only a program that stops calls it, and nothing undoes
// it. Safe in a signal handler.
void abandon_writes() noexcept;
// True from a second after abandon_writes().
bool writes_abandoned() noexcept;
inline constexpr const char* abandoned_write_reason = "the program is stopping";

// Removes the temporary files of the writes in flight (and the files named
// by a live unfinished_file), for a program that a signal is about to end:
// it calls nothing but unlink() on paths kept in fixed buffers (and sleeps a
// millisecond at a time, up to a second, for a file being created), so any
// thread may call it whatever the others hold. Safe in a signal handler.
void remove_unfinished_files() noexcept;

// Names a file that exists only while a write is in flight (a helper's own
// temporary file beside write_file_replacing's), so that
// remove_unfinished_files() removes it too, as long as this lives. A path
// longer than the kept buffers is not named.
class unfinished_file {
public:
    explicit unfinished_file(const QByteArray& path) noexcept;
    ~unfinished_file();
    unfinished_file(const unfinished_file&) = delete;
    unfinished_file& operator=(const unfinished_file&) = delete;

private:
    int slot;
};

} // namespace xo
