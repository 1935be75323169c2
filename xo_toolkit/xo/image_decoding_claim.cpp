#include "xo/image_decoding_claim.h"

#include <atomic>

#include <unistd.h>

namespace xo {

namespace {

// The number of decodes running, and the claim in the top bit.
constexpr unsigned claimed_bit = 1u << 31;
std::atomic<unsigned> decodes{0};

} // namespace

in_process_decode::in_process_decode()
{
    decodes.fetch_add(1);
}

in_process_decode::~in_process_decode()
{
    // The thread that claimed the decodes ends the process; this one must
    // not go on to what the decode was for.
    if (decodes.fetch_sub(1) & claimed_bit) {
        for (;;)
            ::pause();
    }
}

bool in_process_decode::claim()
{
    unsigned state = decodes.load();
    while (state != 0) {
        if ((state & claimed_bit) || decodes.compare_exchange_weak(state, state | claimed_bit))
            return true;
    }
    return false;
}

bool in_process_decode::claimed()
{
    return (decodes.load() & claimed_bit) != 0;
}

} // namespace xo
