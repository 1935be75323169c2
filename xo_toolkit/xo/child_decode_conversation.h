#pragma once

// Decoding in a child process, the conversation: reading what the child says
// on its socket and its console until it ends or is ended, judging the
// headers it announces, and what its end means. Used only by loading
// (xo/image_freeimage_child_decode.cpp).

#include "xo/child_decode_process.h"
#include "xo/child_decode_protocol.h"
#include "xo/image_freeimage_child_decode.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xo::child_decode {

// How a conversation ended; all but the first two ended the child here.
enum class conversation_end {
    by_the_child, // it closed its channels or ended; its exit status tells the rest
    cut_short,    // so, in the middle of a record
    refused,      // it announced a header the judge refused
    nonsense,     // it said something that makes no sense
    timed_out,    // it was still running at the deadline
    abandoned,    // the program is stopping
};

// The conversation with one running child, until it ends or is ended.
class conversation {
public:
    conversation(child& process_, const header_judge& judge_header_, std::chrono::steady_clock::time_point deadline_)
        : process(process_), judge_header(judge_header_), deadline(deadline_)
    {
    }

    void run();

    conversation_end end = conversation_end::by_the_child;
    std::string refusal;           // with `refused`: the judge's reason
    bool out_of_memory = false;    // the child said an allocation failed
    std::uint64_t peak_memory = 0; // the largest the child reported
    std::optional<result_record> result;
    std::optional<bitmap_shape> approved; // the last header let go on
    std::string stray_output;
    std::size_t stray_left_out = 0;
    int messages_left_out = 0;

private:
    bool read_records();
    void read_stray();
    bool take_records();
    bool take(record_kind kind, const unsigned char* payload, std::size_t size);
    bool judge(const bitmap_shape& shape);
    // The child said something that makes no sense: false, so that it is
    // ended.
    bool said_nonsense();
    // Ends the child here, for this reason.
    void stop_child(conversation_end why);
    bool ended_here() const { return end != conversation_end::by_the_child && end != conversation_end::cut_short; }

    child& process;
    const header_judge& judge_header;
    std::chrono::steady_clock::time_point deadline;
    std::vector<unsigned char> pending; // bytes of records not complete yet
    bool records_open = true;
    bool stray_open = true;
    int messages = 0;
};

// Why the child of this conversation, ended with waitpid's `status`, failed
// ("its decoder failed (...)"); empty when it answered. Not for `refused`.
std::string failure_of(const conversation& talk, int status);

// Prints what the child wrote on its console, each line with its control
// characters escaped (a repeated or empty line left out), and what was left
// out of that and of its messages.
void print_stray_output(const conversation& talk);

// "its decoder failed (<reason>)".
std::string failure(const std::string& reason);

} // namespace xo::child_decode
