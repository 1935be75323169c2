#pragma once

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace xo {

// The one lock of the console capture: every tee holds it while it buffers and
// copies, and whoever reads the capture takes it to read and empty it in one
// step. Nothing holds it while calling Qt, so a message handler writing under
// its own lock can never wait on it in reverse.
std::mutex& console_capture_mutex();

// Takes the lines captured so far, each with its line end, under the lock. A
// line not yet ended stays for a later take: a chunk may end inside a line (a
// line longer than the tee's buffer, or text flushed before its line end), and
// a reader shows each take as lines of its own.
std::string take_console_capture(std::ostringstream& capture);

} // namespace xo

// A stream buffer that tees a console stream (std::cout, std::cerr): text is
// collected in chunks of up to 1023 characters and each chunk goes, whole and
// in order, to the capture stream and then to the console, which is flushed.
// A chunk ends before an insertion that does not fit into it, so an insertion
// shorter than a chunk is never cut.
// Flushing the console stream (std::endl, std::flush; std::cerr after every
// insertion) moves the chunk at once. Any thread may write.
//
// Attaching happens in the constructor; the destructor gives the console
// stream its previous buffer back (text not yet flushed is dropped).
template <class Char, class Traits = std::char_traits<Char>>
class copy_streambuf : public std::basic_streambuf<Char, Traits> {
public:
    using int_type = typename Traits::int_type;
    using ostream_type = std::basic_ostream<Char, Traits>;

    copy_streambuf(ostream_type& console, ostream_type& capture);
    ~copy_streambuf() override;

    copy_streambuf(const copy_streambuf&) = delete;
    copy_streambuf& operator=(const copy_streambuf&) = delete;

protected:
    int sync() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const Char* text, std::streamsize count) override;

private:
    // Characters held before a chunk is written; the next one completes it.
    static constexpr int put_area = 1022;

    void put_locked(Char c);
    void write_chunk_locked();

    Char buffer[1024];
    int used = 0;
    std::basic_streambuf<Char, Traits>* previous_buffer;
    ostream_type* console_stream;
    ostream_type* capture_stream;
};

extern template class copy_streambuf<char>;
