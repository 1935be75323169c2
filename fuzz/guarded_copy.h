#pragma once

// Bytes for a fuzz target placed at the end of readable memory, a page that
// cannot be read after them: a read or write past them ends the run, in
// instrumented code or not.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

class guarded_copy {
public:
    // `size` bytes of `data` at the start of `capacity` bytes (at least
    // `size`) that end at the page that cannot be read.
    guarded_copy(const std::uint8_t* data, std::size_t size, std::size_t capacity)
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGE_SIZE));
        readable = (capacity + page - 1) / page * page;
        length = readable + page;
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            std::fputs("guarded_copy: no memory\n", stderr);
            std::abort();
        }
        base = static_cast<unsigned char*>(mapped);
        ::mprotect(base + readable, page, PROT_NONE);
        bytes = base + readable - capacity;
        std::memcpy(bytes, data, size);
    }
    guarded_copy(const std::uint8_t* data, std::size_t size) : guarded_copy(data, size, size) {}
    ~guarded_copy() { ::munmap(base, length); }
    guarded_copy(const guarded_copy&) = delete;
    guarded_copy& operator=(const guarded_copy&) = delete;

    unsigned char* bytes;

private:
    unsigned char* base;
    std::size_t readable;
    std::size_t length;
};
