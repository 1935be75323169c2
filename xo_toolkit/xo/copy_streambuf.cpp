#include "xo/copy_streambuf.h"

namespace xo {

std::mutex& console_capture_mutex()
{
    // Never destroyed: tees may still be written to during static destruction.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string take_console_capture(std::ostringstream& capture)
{
    std::lock_guard<std::mutex> guard(console_capture_mutex());
    std::string text = capture.str();
    const std::size_t last_end = text.rfind('\n');
    if (last_end == std::string::npos)
        return {};
    capture.str(text.substr(last_end + 1));
    capture.clear();
    capture.seekp(0, std::ios_base::end); // what comes next goes after the kept start
    text.resize(last_end + 1);
    return text;
}

} // namespace xo

// The put area of std::streambuf is left empty on purpose: every character
// then reaches overflow() or xsputn(), which buffer under the capture lock.
// Threads writing to one console stream share the buffer safely that way.
template <class Char, class Traits>
copy_streambuf<Char, Traits>::copy_streambuf(ostream_type& console, ostream_type& capture)
    : previous_buffer(console.rdbuf()), console_stream(&console), capture_stream(&capture)
{
    console.rdbuf(this);
}

template <class Char, class Traits>
copy_streambuf<Char, Traits>::~copy_streambuf()
{
    console_stream->rdbuf(previous_buffer);
}

template <class Char, class Traits>
int copy_streambuf<Char, Traits>::sync()
{
    std::lock_guard<std::mutex> guard(xo::console_capture_mutex());
    write_chunk_locked();
    return 0;
}

template <class Char, class Traits>
typename copy_streambuf<Char, Traits>::int_type copy_streambuf<Char, Traits>::overflow(int_type c)
{
    std::lock_guard<std::mutex> guard(xo::console_capture_mutex());
    if (Traits::eq_int_type(c, Traits::eof())) {
        write_chunk_locked();
        return 0;
    }
    put_locked(Traits::to_char_type(c));
    return c;
}

// A text that does not fit into the chunk begun goes into the next one: a
// line written in one insertion then reaches the capture, which both console
// streams share, in one piece unless it is longer than a chunk, and a chunk of
// the other stream cannot come between its parts.
template <class Char, class Traits>
std::streamsize copy_streambuf<Char, Traits>::xsputn(const Char* text, std::streamsize count)
{
    std::lock_guard<std::mutex> guard(xo::console_capture_mutex());
    if (used > 0 && used + count > put_area + 1)
        write_chunk_locked();
    for (std::streamsize i = 0; i < count; ++i)
        put_locked(text[i]);
    return count;
}

template <class Char, class Traits>
void copy_streambuf<Char, Traits>::put_locked(Char c)
{
    buffer[used++] = c;
    if (used > put_area)
        write_chunk_locked();
}

// Both copies end at the chunk's first NUL, like C strings.
template <class Char, class Traits>
void copy_streambuf<Char, Traits>::write_chunk_locked()
{
    buffer[used] = Char();
    const std::streamsize length = static_cast<std::streamsize>(Traits::length(buffer));
    used = 0;
    capture_stream->write(buffer, length);
    // The console's own buffer is written directly rather than swapped back
    // into the stream: another thread may be writing to the stream meanwhile.
    previous_buffer->sputn(buffer, length);
    previous_buffer->pubsync();
}

template class copy_streambuf<char>;
