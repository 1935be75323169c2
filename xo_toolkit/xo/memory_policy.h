#pragma once

namespace xo {

// Keeps the process's large image buffers for reuse: every image of a batch
// needs buffers of tens to hundreds of megabytes, and fresh pages from the
// system (page faults and the kernel's zeroing) cost more than decoding the
// image. Call once at start-up, before any image is made. The program, the
// developer tool and every benchmark do, so that they all measure the same
// heap.
void keep_large_buffers_for_reuse();

// Gives the memory kept for reuse back to the system (after a batch).
void release_kept_buffers();

// Adds a step to release_kept_buffers: a holder of buffers kept for reuse
// frees those it is not using.
void register_kept_buffer_release(void (*release)());

} // namespace xo
