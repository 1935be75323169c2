#pragma once

// A test's limit on its own address space, so that a large allocation fails
// as it does when memory runs out.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Limits the address space to what is in use plus a margin, for one scope.
// Where such a limit cannot make an allocation fail, `active` is false and
// `why_not` says why, for the test's skip message.
class address_space_limit {
public:
    explicit address_space_limit(std::uint64_t margin)
    {
#if defined(__SANITIZE_ADDRESS__)
        why_not =
            "AddressSanitizer's allocator takes its memory from a region it reserved at start, which an "
            "address-space limit does not govern";
        return;
#endif
        getrlimit(RLIMIT_AS, &saved);
        rlimit limited = saved;
        limited.rlim_cur = used_address_space() + margin;
        if (setrlimit(RLIMIT_AS, &limited) != 0)
            why_not = std::string("setrlimit(RLIMIT_AS) failed: ") + std::strerror(errno);
        else if (can_map(2 * margin))
            why_not = "the address-space limit is not applied here (qemu-user ignores it)";
        else if (can_allocate(2 * margin))
            why_not =
                "the heap serves allocations beyond the limit from memory it kept (earlier tests in this "
                "process, or a sanitizer's reserved region): run the test in a process of its own, as ctest "
                "does";
        active = why_not.empty();
    }
    ~address_space_limit()
    {
        if (saved.rlim_max != 0)
            setrlimit(RLIMIT_AS, &saved);
    }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;

    // False when `count` blocks of `bytes` all fit although the limit leaves
    // less room: memory the heap kept from earlier tests serves them (only a
    // test in a process of its own, as ctest runs them, is sure to fail).
    static bool refuses(std::size_t bytes, int count)
    {
        std::vector<void*> blocks;
        for (int k = 0; k < count; ++k)
            blocks.push_back(std::malloc(bytes));
        const bool refused = std::find(blocks.begin(), blocks.end(), nullptr) != blocks.end();
        for (void* block : blocks)
            std::free(block);
        return refused;
    }

    bool active = false;
    std::string why_not;

private:
    static std::uint64_t used_address_space()
    {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }
    static bool can_allocate(std::uint64_t bytes)
    {
        void* block = std::malloc(bytes);
        std::free(block);
        return block != nullptr;
    }
    // A fresh mapping, which only the kernel can refuse.
    static bool can_map(std::uint64_t bytes)
    {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return false;
        munmap(block, bytes);
        return true;
    }

    rlimit saved{};
};
