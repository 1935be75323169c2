/*
 * Helpers for files and file names on Linux that work on native bytes through POSIX calls.
 * decode_file_name and encode_file_name map bytes to QString and back without loss by escaping
 * bytes outside valid UTF-8 into U+DC80 to U+DCFF. absolute_path passes a path through both so
 * that QDir::cleanPath can tidy it even when its bytes are not UTF-8. read_regular_file checks the
 * type and size of the open file, then reads it in 16 MiB steps that a file_read_steps object may
 * trim, skip ahead in or stop. make_folders creates each missing folder along a path in turn.
 */
#include "xo/file_io.h"
#include "xo/string_helpers.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

namespace {

// A byte b from 0x80 to 0xFF maps to U+DC00 + b, so 0xE9 becomes U+DCE9; encode_file_name turns
// exactly that range back into bytes.
constexpr char16_t escape_base = 0xDC00; // + a byte of 0x80..0xFF

// Standard UTF-8 forms by size: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC; code points from
// 0x10000 up take four bytes.
void append_utf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct c_memory_freer {
    void operator()(char* memory) const { std::free(memory); }
};

// Where the last ".." part of a path ends, or npos.
std::size_t end_of_last_parent_step(const std::string& path)
{
    // Example: "/a/../b/../c" gives 10, the slash after the second ".."; "a/.." gives 4, the
    // path's size; a path without ".." gives npos.
    std::size_t found = std::string::npos;
    // Runs until start reaches size, so the part after the last slash is checked too.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end - start == 2 && path.compare(start, 2, "..") == 0)
            found = end;
        start = end + 1;
    }
    return found;
}

} // namespace

QString decode_file_name(const QByteArray& native)
{
    QString text;
    text.reserve(native.size());
    const auto* at = reinterpret_cast<const unsigned char*>(native.constData());
    const unsigned char* end = at + native.size();
    while (at < end) {
        char32_t code_point = 0;
        const int length = utf8_sequence(at, end, code_point);
        // A length of 0 is taken to mean that no valid sequence starts at this byte; the byte is
        // escaped on its own and decoding resumes at the next one.
        if (length == 0) {
            text += QChar(static_cast<char16_t>(escape_base + *at));
            ++at;
            continue;
        }
        // Code points above U+FFFF become a surrogate pair, which encode_file_name rejoins.
        if (code_point >= 0x10000) {
            text += QChar(QChar::highSurrogate(code_point));
            text += QChar(QChar::lowSurrogate(code_point));
        } else {
            text += QChar(static_cast<char16_t>(code_point));
        }
        at += length;
    }
    return text;
}

QByteArray encode_file_name(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    for (int i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            append_utf8(out, QChar::surrogateToUcs4(unit, path.at(i + 1).unicode()));
            ++i;
        } else if (unit >= escape_base + 0x80 && unit <= escape_base + 0xFF) {
            out += static_cast<char>(unit - escape_base);
        } else if (QChar::isSurrogate(unit)) {
            append_utf8(out, 0xFFFD); // a lone surrogate no decoding made
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

bool read_regular_file(const QByteArray& native, QByteArray& bytes, std::string& why, file_read_steps* steps)
{
    // One read() of a gigabyte takes seconds on a busy machine, and no
    // signal cuts it short.
    constexpr std::size_t step = 16u << 20;
    bytes.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and the type check then
    // refuses it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "it cannot be opened: " + error_text(errno);
        return false;
    }
    // Closes the descriptor on every return below.
    struct fd_closer {
        int fd;
        ~fd_closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = "it cannot be read: " + error_text(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    // QByteArray sizes are int, so the whole file must fit in one.
    if (info.st_size > std::numeric_limits<int>::max() - 1) {
        why = "it is larger than 2 GB";
        return false;
    }
    if (steps)
        steps->opened(fd);
    const auto size = static_cast<std::size_t>(info.st_size);
    // The full size is taken up front. Because kept never exceeds consumed, each read at kept of
    // at most size - consumed bytes stays inside the buffer.
    bytes.resize(static_cast<int>(size));
    std::size_t kept = 0;
    std::size_t consumed = 0; // of the file: read or passed over
    while (consumed < size) {
        if (steps && steps->stop_reading()) {
            why = "the program is stopping";
            bytes.clear();
            return false;
        }
        // Example: a 40 MiB file with no steps is read as 16, 16 and 8 MiB.
        const ssize_t count = ::read(fd, bytes.data() + kept, std::min(step, size - consumed));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            why = "it cannot be read: " + error_text(errno);
            bytes.clear();
            return false;
        }
        if (count == 0)
            break; // the file got shorter while it was read
        consumed += static_cast<std::size_t>(count);
        kept += static_cast<std::size_t>(count);
        if (!steps)
            continue;
        kept = steps->take(bytes.data(), kept);
        // Capped at what is left, so consumed never passes size and the loop stops at the file's
        // end.
        const std::uint64_t unread = std::min<std::uint64_t>(steps->pass_over(), size - consumed);
        if (unread > 0 && ::lseek(fd, static_cast<off_t>(unread), SEEK_CUR) < 0) {
            why = "it cannot be read: " + error_text(errno);
            bytes.clear();
            return false;
        }
        consumed += unread;
    }
    bytes.resize(static_cast<int>(kept));
    if (kept < size)
        bytes.squeeze(); // the memory of what was left out goes
    return true;
}

bool make_folders(const QByteArray& native, std::string& why)
{
    if (native.isEmpty()) {
        why = "no folder was given";
        return false;
    }
    // Every prefix that ends before a "/", then the whole path.
    for (int end = 1; end <= native.size(); ++end) {
        // Example: "/a/b" tries "/a" and then "/a/b".
        if (end < native.size() && native.at(end) != '/')
            continue;
        // Skips the empty prefix before a leading slash, doubled slashes and a trailing slash:
        // "a//b/" tries only "a" and "a//b".
        if (native.at(end - 1) == '/')
            continue;
        const QByteArray prefix = native.left(end);
        // An existing entry is accepted when stat, which follows symbolic links, finds a folder
        // there.
        if (::mkdir(prefix.constData(), 0777) == 0 || errno == EEXIST) {
            struct stat info {};
            if (::stat(prefix.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            why = "'" + prefix.toStdString() + "' is not a folder";
            return false;
        }
        why = "the folder '" + prefix.toStdString() + "' cannot be created: " + error_text(errno);
        return false;
    }
    return true;
}

std::string error_text(int error_number)
{
    char buffer[256];
    // The GNU form returns the text, which need not be in the buffer.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

resolved_path absolute_path(const std::string& path)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        std::string folder(4096, '\0');
        // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 4096
        // until the folder fits.
        while (!::getcwd(folder.data(), folder.size())) {
            if (errno != ERANGE)
                return {{}, errno};
            folder.resize(folder.size() * 2);
        }
        // Trimmed to the text getcwd wrote, dropping the zero padding.
        folder.resize(std::char_traits<char>::length(folder.c_str()));
        absolute = folder + '/' + path;
    }
    // Everything up to the last ".." is resolved by the file system; what
    // follows holds no "..", and its text can be cleaned.
    const std::size_t parent_step = end_of_last_parent_step(absolute);
    if (parent_step != std::string::npos) {
        // realpath resolves everything up to the last "..": "/x/link/../y" becomes the parent of
        // the link's target, followed by "/y". It fails with errno set when any part is missing,
        // and its malloc'd result is released by c_memory_freer.
        const std::unique_ptr<char, c_memory_freer> real(::realpath(absolute.substr(0, parent_step).c_str(), nullptr));
        if (!real)
            return {{}, errno};
        absolute = real.get() + absolute.substr(parent_step);
    }
    // Decoded and encoded around QDir::cleanPath, so bytes that are not UTF-8 come through
    // unchanged while "." parts and repeated slashes are removed.
    return {encode_file_name(QDir::cleanPath(decode_file_name(QByteArray::fromStdString(absolute)))).toStdString(), 0};
}

} // namespace xo
