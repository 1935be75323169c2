// Decoding in a child process, the conversation: the records the child sends
// (xo/child_decode_protocol.h), its console output, its time limit, and the
// one reason its end gives.

#include "xo/child_decode_conversation.h"

#include "xo/console_text.h"
#include "xo/image_freeimage_library.h"
#include "xo/string_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Exported by Debian's FreeImage but missing from its header.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask, unsigned green_mask,
                                                            unsigned blue_mask);

namespace xo::child_decode {

namespace {

// A child writes at most this much text of its own and this many messages;
// the rest is counted, not printed.
constexpr std::size_t largest_stray_output = 64 * 1024;
constexpr int most_messages = 1000;

// 120000 -> "120 s", 2500 -> "2.5 s".
std::string seconds_text(int milliseconds)
{
    std::string text = std::to_string(milliseconds / 1000);
    if (const int rest = milliseconds % 1000) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

} // namespace

void conversation::stop_child(conversation_end why)
{
    end = why;
    process.end_group();
}

bool conversation::said_nonsense()
{
    end = conversation_end::nonsense;
    return false;
}

void conversation::run()
{
    while ((records_open || stray_open) && !ended_here()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            stop_child(conversation_end::timed_out);
            break;
        }
        if (child_decoding::abandoned.load()) {
            stop_child(conversation_end::abandoned);
            break;
        }
        pollfd watched[2] = {{records_open ? process.records.get() : -1, POLLIN, 0},
                             {stray_open ? process.stray.get() : -1, POLLIN, 0}};
        // A child that closed its channels but runs on, or left a process of
        // its own holding them, is looked at every few milliseconds.
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 50)));
        if (ready < 0 && errno != EINTR) {
            stop_child(conversation_end::nonsense);
            break;
        }
        if (ready > 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
            read_stray();
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_records()) {
            process.end_group();
            break;
        }
        if (ready == 0 && process.has_ended())
            break;
    }
    // The child's last words, when it ended by itself but something it
    // started still holds its channels.
    if (!ended_here() && stray_open)
        read_stray();
    if (!ended_here() && records_open && !read_records())
        process.end_group();
    if (!ended_here() && !pending.empty())
        end = conversation_end::cut_short;
}

// Reads what the socket holds; false (with `end` saying why) when the child
// must be ended.
bool conversation::read_records()
{
    unsigned char chunk[16384];
    for (;;) {
        const ssize_t got = ::recv(process.records.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0) {
            records_open = false;
            return true;
        }
        pending.insert(pending.end(), chunk, chunk + got);
        if (!take_records())
            return false;
    }
}

void conversation::read_stray()
{
    char chunk[4096];
    const ssize_t got = ::read(process.stray.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        stray_open = false;
        return;
    }
    const std::size_t room = largest_stray_output - std::min(largest_stray_output, stray_output.size());
    const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
    stray_output.append(chunk, kept);
    stray_left_out += static_cast<std::size_t>(got) - kept;
}

// Takes every complete record of `pending`; false when the child must end.
bool conversation::take_records()
{
    std::size_t at = 0;
    while (pending.size() - at >= record_head_size) {
        const auto kind = static_cast<record_kind>(pending[at]);
        const std::uint32_t size = payload_size_of(pending.data() + at);
        if (size > largest_record)
            return said_nonsense();
        if (pending.size() - at - record_head_size < size)
            break;
        if (!take(kind, pending.data() + at + record_head_size, size))
            return false;
        at += record_head_size + size;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool conversation::take(record_kind kind, const unsigned char* payload, std::size_t size)
{
    if (result)
        return said_nonsense(); // nothing follows the result
    switch (kind) {
    case record_kind::message: {
        message_record message;
        if (!decode(payload, size, message))
            return said_nonsense();
        // As if the decoder had run here: the same callback, the same line.
        if (++messages <= most_messages)
            FreeImageErrorHandler(static_cast<FREE_IMAGE_FORMAT>(message.format), message.text.c_str());
        else
            ++messages_left_out;
        return true;
    }
    case record_kind::libtiff_error: {
        libtiff_record error;
        if (!decode(payload, size, error))
            return said_nonsense();
        if (++messages <= most_messages)
            LibTIFFErrorLine(error.module.c_str(), error.text.c_str());
        else
            ++messages_left_out;
        return true;
    }
    case record_kind::header: {
        bitmap_shape shape;
        if (!decode(payload, size, shape))
            return said_nonsense();
        return judge(shape);
    }
    case record_kind::peak_memory: {
        std::uint64_t bytes = 0;
        if (!decode_bytes(payload, size, bytes))
            return said_nonsense();
        peak_memory = std::max(peak_memory, bytes);
        return true;
    }
    case record_kind::out_of_memory:
        out_of_memory = true;
        return size == 0 || said_nonsense();
    case record_kind::result: {
        result_record answer;
        if (!decode(payload, size, answer))
            return said_nonsense();
        result = answer;
        return true;
    }
    }
    return said_nonsense();
}

// Lets the child go on when the judge lets an image of this shape be
// decoded.
bool conversation::judge(const bitmap_shape& shape)
{
    if (shape.width <= 0 || shape.height <= 0)
        return said_nonsense();
    FIBITMAP* header =
        FreeImage_AllocateHeaderT(TRUE, static_cast<FREE_IMAGE_TYPE>(shape.type), shape.width, shape.height, shape.bpp,
                                  shape.red_mask, shape.green_mask, shape.blue_mask);
    if (!header)
        return said_nonsense();
    std::string why = judge_header(header);
    FreeImage_Unload(header);
    if (!why.empty()) {
        refusal = std::move(why);
        end = conversation_end::refused;
        return false;
    }
    approved = shape;
    if (::send(process.records.get(), &go_on, 1, MSG_NOSIGNAL) != 1)
        records_open = false; // it has gone; its end says how
    return true;
}

std::string failure(const std::string& reason)
{
    return "its decoder failed (" + reason + ")";
}

std::string failure_of(const conversation& talk, int status)
{
    switch (talk.end) {
    case conversation_end::abandoned:
        return failure("the program is stopping");
    case conversation_end::timed_out:
        return failure("it did not finish within " + seconds_text(std::max(child_decoding::time_limit_ms.load(), 0)));
    case conversation_end::nonsense:
        return failure("its answer makes no sense");
    case conversation_end::refused:
        return talk.refusal;
    case conversation_end::by_the_child:
        if (talk.result && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return {};
        break;
    case conversation_end::cut_short:
        break;
    }
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        const std::string signal = name ? name : "signal " + std::to_string(WTERMSIG(status));
        return failure(talk.out_of_memory ? "it ran out of memory: " + signal : signal);
    }
    if (talk.out_of_memory)
        return failure("it ran out of memory");
    if (talk.end == conversation_end::cut_short)
        return failure("its answer makes no sense");
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return failure("it ended with exit code " + std::to_string(WEXITSTATUS(status)));
    return failure("it ended without an answer");
}

void print_stray_output(const conversation& talk)
{
    // What a decoder prints may quote the file: each line is shown with its
    // control characters escaped, so it cannot forge other lines. A line it
    // repeats is shown once, an empty one not at all.
    std::set<std::string> shown;
    std::size_t start = 0;
    while (start < talk.stray_output.size()) {
        std::size_t end = talk.stray_output.find('\n', start);
        if (end == std::string::npos)
            end = talk.stray_output.size();
        std::string line = escape_control_characters(talk.stray_output.substr(start, end - start));
        if (line.find_first_not_of(" \t") != std::string::npos && shown.insert(line).second)
            console_text(std::cerr) << line << '\n';
        start = end + 1;
    }
    if (talk.stray_left_out > 0)
        console_text(std::cerr) << "(" << talk.stray_left_out << " more bytes of the decoder's output left out)\n";
    if (talk.messages_left_out > 0)
        console_text(std::cerr) << "(" << talk.messages_left_out << " more messages of the decoder left out)\n";
}

} // namespace xo::child_decode
