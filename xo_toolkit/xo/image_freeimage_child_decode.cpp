// Loading's side of decoding in a child process: one decode from the file's
// bytes to the child's bitmap. The process (xo/child_decode_process.h), the
// conversation with it (xo/child_decode_conversation.h) and the bitmap it
// hands back (xo/child_decode_bitmap.h) are files of their own.

#include "xo/image_freeimage_child_decode.h"

#include "xo/child_decode_bitmap.h"
#include "xo/child_decode_conversation.h"
#include "xo/child_decode_process.h"
#include "xo/child_decode_protocol.h"
#include "xo/file_io.h"
#include "xo/image_freeimage_library.h"
#include "xo/tiff_guard.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <sys/stat.h>

namespace xo {

std::atomic<bool> child_decoding::enabled{true};
std::atomic<int> child_decoding::time_limit_ms{child_decoding::default_time_limit_ms};
std::atomic<bool> child_decoding::abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

namespace {

using namespace child_decode;
using clock = std::chrono::steady_clock;

child_decode_result ended(child_decode_outcome outcome, std::string reason, const child_decode_cost& cost = {})
{
    child_decode_result result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    result.cost = cost;
    return result;
}

// What the child that answered in `talk` handed back.
child_decode_result answer_of(const conversation& talk, int returned, const child_decode_cost& cost)
{
    if (!talk.result->decoded) {
        // The decoder gave up for want of memory: more than its memory
        // limit, not a damaged file.
        if (talk.out_of_memory)
            return ended(child_decode_outcome::failed, failure("it ran out of memory"), cost);
        return ended(child_decode_outcome::no_bitmap, {}, cost);
    }
    child_decode_cost with_bitmap = cost;
    struct stat info {};
    if (::fstat(returned, &info) == 0)
        with_bitmap.bitmap_bytes = static_cast<std::uint64_t>(info.st_size);
    if (!talk.approved)
        return ended(child_decode_outcome::failed, failure("its answer makes no sense"), with_bitmap);
    child_decode_result result = ended(child_decode_outcome::bitmap, {}, with_bitmap);
    switch (take_bitmap(*talk.result, *talk.approved, returned, result.bitmap)) {
    case taken::bitmap:
        return result;
    case taken::damaged:
        return ended(child_decode_outcome::failed, failure("its answer makes no sense"), with_bitmap);
    case taken::no_memory:
        return ended(child_decode_outcome::no_memory, "no memory to take its decoded pixels", with_bitmap);
    }
    return ended(child_decode_outcome::failed, failure("its answer makes no sense"), with_bitmap);
}

} // namespace

bool decodes_in_child(int format, const unsigned char* file, std::size_t size)
{
    switch (format) {
    case FIF_UNKNOWN:
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_WEBP:
    case FIF_BMP:
        return false;
    case FIF_TIFF:
        // A child costs seconds on the large files TIFF is used for: a plain
        // one, which FreeImage loads soundly, is decoded here.
        return child_decoding::enabled.load() && !is_plain_tiff(file, size);
    default:
        return child_decoding::enabled.load();
    }
}

child_decode_result decode_in_child(int format, const QByteArray& bytes, int flags, const header_judge& judge,
                                    int source_file)
{
    if (child_decoding::abandoned.load())
        return ended(child_decode_outcome::failed, failure("the program is stopping"));
    const decoder_program program = find_decoder_program();
    if (!program.problem.empty()) {
        report_missing_program_once(program);
        return ended(child_decode_outcome::program_missing,
                     std::string("its decoder program ") + decoder_program_name + " is missing");
    }
    // The file itself where it is at hand: a copy of hundreds of megabytes
    // costs as many fresh pages.
    const descriptor source = source_file >= 0 ? duplicate(source_file) : new_memfd("tavrik-source");
    const descriptor returned = new_memfd("tavrik-bitmap");
    if (!source || !returned
        || (source_file < 0 && !write_all(source.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return ended(child_decode_outcome::no_memory, "no memory to hand it to its decoder: " + error_text(errno));

    const auto started = clock::now();
    child process;
    std::string why;
    if (!start(process, program, format, flags, source.get(), returned.get(), why))
        return ended(child_decode_outcome::not_started,
                     "its decoder program '" + program.path + "' could not be started: " + why);
    conversation talk(process, judge,
                      started + std::chrono::milliseconds(std::max(child_decoding::time_limit_ms.load(), 0)));
    talk.run();
    // Nothing it started outlives it, and a child that is still running
    // after its channels closed has nothing more to give.
    process.end_group();
    process.wait_for_end();
    child_decode_cost cost;
    cost.seconds = std::chrono::duration<double>(clock::now() - started).count();
    cost.peak_memory = talk.peak_memory;
    print_stray_output(talk);

    std::string failed = failure_of(talk, process.status);
    if (!failed.empty())
        return ended(talk.end == conversation_end::refused ? child_decode_outcome::refused
                                                           : child_decode_outcome::failed,
                     std::move(failed), cost);
    return answer_of(talk, returned.get(), cost);
}

} // namespace xo
