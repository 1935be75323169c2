#pragma once

namespace xo {

// Decoding an image in this process changes nothing but memory, and a file
// made for it can keep a decoder busy for minutes. Loading marks every decode
// it runs in this process, and the read of the file before it, so that a program that is stopping (on a thread of
// its own) can end itself during one instead of waiting for it.
class in_process_decode {
public:
    // Marks the calling thread's decode for as long as it lives. Once the
    // decodes are claimed, a marked decode that ends does not return: the
    // process is ending.
    in_process_decode();
    ~in_process_decode();
    in_process_decode(const in_process_decode&) = delete;
    in_process_decode& operator=(const in_process_decode&) = delete;

    // True when a decode runs now (or the decodes were claimed before): from
    // then on no marked decode returns, and the caller ends the process.
    // False when none runs; nothing changes then.
    static bool claim();
    // True once the decodes are claimed: a marked decode that looks may give
    // up its work, since it does not return anyway.
    static bool claimed();
};

} // namespace xo
