#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace xo {

// File names on Linux are bytes and need not be UTF-8. Qt 5 turns bytes that
// are not UTF-8 into U+FFFD (and QDir leaves such entries out), after which
// the name no longer reaches its file. This pair keeps every name: valid
// UTF-8 reads as usual (the same text QFile::decodeName gives in a UTF-8
// locale), each byte of an invalid sequence becomes the code unit
// U+DC00 + byte (a lone surrogate, which no valid UTF-8 decodes to), and
// encoding turns those back into their bytes. Use them for every path that
// goes to the file system or to a child process.
QString decode_file_name(const QByteArray& native);
QByteArray encode_file_name(const QString& path);

// What a caller of read_regular_file does between its steps.
class file_read_steps {
public:
    virtual ~file_read_steps() = default;
    // True when the rest of the file is no longer wanted (the program is
    // stopping): the read ends there and fails.
    virtual bool stop_reading() = 0;
    // `data[0, size)` holds the bytes kept so far followed by those the
    // step read. Returns how many bytes stay there (any it leaves out it has
    // taken out in place); the next step reads after them.
    virtual std::size_t take(char* data, std::size_t size) = 0;
    // How many of the file's next bytes the read may pass over unread; it
    // passes over them before its next step.
    virtual std::uint64_t pass_over() = 0;
    // The regular file being read is open as `fd` until the read returns: a
    // caller that wants it afterwards keeps a duplicate.
    virtual void opened(int fd) { (void)fd; }
};

// Reads a whole regular file into `bytes`. The file is opened without
// blocking and refused unless it is a regular file (a FIFO, a device or a link
// to one is never read), and no more than its size is read. False with the
// reason in `why` ("it is not a regular file", "it cannot be opened: ...").
// The file is read in steps of some megabytes, so that a caller can give up
// a file of gigabytes and keep less of it than it read (`steps`).
bool read_regular_file(const QByteArray& native, QByteArray& bytes, std::string& why, file_read_steps* steps = nullptr);

// Where a path leads, made absolute from the current folder, without "." and
// ".." parts and with its bytes kept; or why it cannot be looked up.
struct resolved_path {
    std::string path; // empty when the look-up failed
    int error = 0;    // the look-up's errno (ENOENT: nothing there), or 0
};

// A ".." goes up from where the part before it leads, as the file system
// reads it: "link/.." is the parent of the link's target. Other parts are
// taken as they stand (a symbolic link at the end stays itself).
resolved_path absolute_path(const std::string& path);

// Creates a folder and any missing parents. False with the reason in `why`.
bool make_folders(const QByteArray& native, std::string& why);

// The system's text for an errno value.
std::string error_text(int error_number);

// How a file write went: written, or why not in a few words ("it is a
// symbolic link", "No space left on device").
struct write_outcome {
    bool written = false;
    std::string reason; // empty when written

    static write_outcome success() { return {true, {}}; }
    static write_outcome failure(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return written; }
};

} // namespace xo
