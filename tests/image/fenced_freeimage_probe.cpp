// Loads one file from memory with FreeImage as loading does (the header
// alone, then the whole image) while every allocation of the process ends
// where a page that cannot be read begins: a read past the end of any
// allocation, FreeImage's copy of an EXIF block included, kills the program
// with SIGSEGV. Allocations are 16-byte aligned, so a read past one whose
// size is not a multiple of 16 can go up to 15 bytes unseen.
//
// Usage: fenced_freeimage_probe <file>; prints the width and height, and
// exits with 3 when FreeImage cannot load the file.
//
// Built without the sanitizers: it replaces the allocator they bring.

#include <libraw/libraw.h>

#include <FreeImage.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t allocation_mark = 0x66656e6365642121u;
constexpr std::size_t alignment = 16;

// Kept before each allocation.
struct allocation {
    std::size_t mark;
    void* mapping;
    std::size_t mapped;
    std::size_t size;
};

std::size_t page_size()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void* fenced(std::size_t size, std::size_t align)
{
    if (align < alignment)
        align = alignment;
    if (size > (std::size_t(1) << 40) || align > page_size())
        return nullptr;
    const std::size_t page = page_size();
    const std::size_t pages = (size + sizeof(allocation) + align + page - 1) / page;
    const std::size_t mapped = (pages + 1) * page;
    void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    const auto fence = reinterpret_cast<std::uintptr_t>(mapping) + pages * page;
    if (::mprotect(reinterpret_cast<void*>(fence), page, PROT_NONE) != 0) {
        ::munmap(mapping, mapped);
        return nullptr;
    }
    const std::uintptr_t start = (fence - size) & ~std::uintptr_t(align - 1);
    const allocation record{allocation_mark, mapping, mapped, size};
    std::memcpy(reinterpret_cast<void*>(start - sizeof record), &record, sizeof record);
    return reinterpret_cast<void*>(start);
}

// False for memory this allocator did not give out.
bool record_of(void* pointer, allocation& record)
{
    if (!pointer)
        return false;
    std::memcpy(&record, static_cast<unsigned char*>(pointer) - sizeof record, sizeof record);
    return record.mark == allocation_mark;
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return fenced(size, alignment);
}

void free(void* pointer)
{
    allocation record{};
    if (record_of(pointer, record))
        ::munmap(record.mapping, record.mapped);
}

// Fresh mappings are zeroed.
void* calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return fenced(count * size, alignment);
}

void* realloc(void* pointer, std::size_t size)
{
    void* moved = fenced(size, alignment);
    allocation record{};
    if (moved && record_of(pointer, record)) {
        std::memcpy(moved, pointer, record.size < size ? record.size : size);
        free(pointer);
    }
    return moved;
}

int posix_memalign(void** out, std::size_t align, std::size_t size)
{
    void* pointer = fenced(size, align);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void* aligned_alloc(std::size_t align, std::size_t size)
{
    return fenced(size, align);
}

void* memalign(std::size_t align, std::size_t size)
{
    return fenced(size, align);
}

void* valloc(std::size_t size)
{
    return fenced(size, page_size());
}

void* pvalloc(std::size_t size)
{
    return fenced((size + page_size() - 1) / page_size() * page_size(), page_size());
}

std::size_t malloc_usable_size(void* pointer)
{
    allocation record{};
    return record_of(pointer, record) ? record.size : 0;
}

} // extern "C"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file)
        return 2;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length <= 0)
        return 2;
    const auto size = static_cast<std::size_t>(length);
    auto* bytes = static_cast<BYTE*>(malloc(size));
    const bool read = bytes && std::fread(bytes, 1, size, file) == size;
    std::fclose(file);
    if (!read)
        return 2;
    FIMEMORY* stream = FreeImage_OpenMemory(bytes, static_cast<DWORD>(size));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(stream, 0);
    for (const int flags : {FIF_LOAD_NOPIXELS, 0}) {
        FreeImage_SeekMemory(stream, 0, SEEK_SET);
        FIBITMAP* bitmap = FreeImage_LoadFromMemory(format, stream, flags | (format == FIF_JPEG ? JPEG_ACCURATE : 0));
        if (!bitmap)
            return 3;
        std::printf("%u x %u\n", FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap));
        FreeImage_Unload(bitmap);
    }
    FreeImage_CloseMemory(stream);
    free(bytes);
    return 0;
}
