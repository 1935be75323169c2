// tavrik-decode: decodes one image file for the image library in a process of
// its own, so that a decoder that crashes, hangs or takes all memory costs
// that image and nothing else. xo/child_decode_protocol.h describes how it is
// started and what it says; xo/image_freeimage_child_decode.h is the other
// side. It decodes exactly as the library does in its own process: FreeImage
// from memory, camera RAW through our LibRaw procedure, the same flags; a
// TIFF file as xo/tiff_guard.h gives it to FreeImage, a Photoshop file as
// xo/psd_guard.h does, a JNG or MNG file as xo/exif_guard.h does.

#include "xo/child_decode_protocol.h"
#include "xo/exif_guard.h"
#include "xo/psd_guard.h"
#include "xo/raw_decoding.h"
#include "xo/tiff_guard.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace xo::child_decode;

// While set, the decoder's messages are dropped: the attempt to read the
// header alone, whose failure the full decode reports again.
bool quiet = false;

// Writes to the program; when it has stopped listening there is nobody left
// to decode for.
void send_bytes(const unsigned char* bytes, std::size_t size)
{
    if (!write_all(record_fd, bytes, size))
        ::_exit(0);
}

void send(record_kind kind, const std::vector<unsigned char>& payload)
{
    const std::vector<unsigned char> record = encode_record(kind, payload);
    send_bytes(record.data(), record.size());
}

void forward_message(FREE_IMAGE_FORMAT format, const char* text)
{
    if (quiet)
        return;
    message_record message;
    message.format = format;
    message.text = text ? text : "";
    // FreeImage's own messages are far shorter.
    if (message.text.size() > 4096)
        message.text.resize(4096);
    send(record_kind::message, encode(message));
}

// LibTIFF writes past FreeImage's message handler: a warning for every tag
// it does not know and, when FreeImage looks up the EXIF tags of a TIFF, an
// "unknown tag" error for each. Those are dropped, as the program drops
// them; a real error goes to the program, which prints it in order with
// FreeImage's messages.
void libtiff_error(const char* module, const char* format, va_list arguments)
{
    if (quiet
        || (module && (std::strcmp(module, "TIFFFieldWithTag") == 0 || std::strcmp(module, "TIFFFieldWithName") == 0)))
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    libtiff_record error;
    error.module = module ? module : "Unknown";
    error.text = text;
    send(record_kind::libtiff_error, encode(error));
}

// Says so once, then lets the allocation fail as it would have.
void note_out_of_memory()
{
    std::set_new_handler(nullptr);
    static const unsigned char record[record_head_size] = {static_cast<unsigned char>(record_kind::out_of_memory), 0, 0,
                                                           0, 0};
    send_bytes(record, sizeof record);
}

// What this process has taken at most (VmHWM): getrusage would also count
// the program's own peak, whose memory this process shared until its exec.
void report_peak_memory()
{
    char status[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t got = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (got <= 0)
        return;
    status[got] = '\0';
    const char* line = std::strstr(status, "VmHWM:");
    if (line)
        send(record_kind::peak_memory, encode_bytes(std::strtoull(line + 6, nullptr, 10) * 1024));
}

bitmap_shape shape_of(FIBITMAP* bitmap)
{
    bitmap_shape shape;
    shape.type = FreeImage_GetImageType(bitmap);
    shape.width = static_cast<std::int32_t>(FreeImage_GetWidth(bitmap));
    shape.height = static_cast<std::int32_t>(FreeImage_GetHeight(bitmap));
    shape.bpp = static_cast<std::int32_t>(FreeImage_GetBPP(bitmap));
    shape.red_mask = FreeImage_GetRedMask(bitmap);
    shape.green_mask = FreeImage_GetGreenMask(bitmap);
    shape.blue_mask = FreeImage_GetBlueMask(bitmap);
    return shape;
}

// The program judges the memory a bitmap of this shape takes; it answers
// go_on, or ends this process.
void announce(FIBITMAP* bitmap)
{
    report_peak_memory();
    send(record_kind::header, encode(shape_of(bitmap)));
    char answer = 0;
    ssize_t got = 0;
    do
        got = ::read(record_fd, &answer, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1 || answer != go_on)
        ::_exit(0);
}

FIBITMAP* decode(FREE_IMAGE_FORMAT format, FIMEMORY* stream, int flags)
{
    if (format == FIF_RAW)
        return xo::raw_load_from_memory(stream, flags);
    return FreeImage_LoadFromMemory(format, stream, flags);
}

std::vector<unsigned char> bytes_of(const void* data, std::size_t size)
{
    const auto* first = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(first, first + size);
}

void describe_metadata(FIBITMAP* bitmap, bitmap_description& description)
{
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        // A model whose last tag was removed (FreeImage_CreateICCProfile
        // removes a TIFF's InterColorProfile tag) is still there, empty, and
        // FreeImage's search would take a tag from past its end.
        if (FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap) == 0)
            continue;
        FITAG* tag = nullptr;
        FIMETADATA* search = FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap, &tag);
        if (!search)
            continue;
        do {
            metadata_tag copy;
            copy.model = model;
            const char* key = FreeImage_GetTagKey(tag);
            const char* text = FreeImage_GetTagDescription(tag);
            copy.key = key ? key : "";
            copy.description = text ? text : "";
            copy.id = FreeImage_GetTagID(tag);
            copy.type = static_cast<std::uint16_t>(FreeImage_GetTagType(tag));
            copy.count = FreeImage_GetTagCount(tag);
            copy.length = FreeImage_GetTagLength(tag);
            const void* value = FreeImage_GetTagValue(tag);
            copy.has_value = value != nullptr;
            if (value)
                copy.value = bytes_of(value, copy.length);
            description.tags.push_back(std::move(copy));
        } while (FreeImage_FindNextMetadata(search, &tag));
        FreeImage_FindCloseMetadata(search);
    }
}

bitmap_description describe(FIBITMAP* bitmap)
{
    bitmap_description description;
    const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (palette && FreeImage_GetBPP(bitmap) <= 8)
        description.palette = bytes_of(palette, FreeImage_GetColorsUsed(bitmap) * sizeof(RGBQUAD));
    description.transparent = FreeImage_IsTransparent(bitmap) != FALSE;
    const unsigned transparent_colours = FreeImage_GetTransparencyCount(bitmap);
    if (transparent_colours > 0 && FreeImage_GetTransparencyTable(bitmap))
        description.transparency_table = bytes_of(FreeImage_GetTransparencyTable(bitmap), transparent_colours);
    RGBQUAD background{};
    description.has_background = FreeImage_GetBackgroundColor(bitmap, &background) != FALSE;
    if (description.has_background)
        std::memcpy(description.background, &background, sizeof background);
    description.dots_per_meter_x = FreeImage_GetDotsPerMeterX(bitmap);
    description.dots_per_meter_y = FreeImage_GetDotsPerMeterY(bitmap);
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(bitmap);
    if (profile) {
        description.icc_flags = profile->flags;
        if (profile->data && profile->size > 0)
            description.icc_profile = bytes_of(profile->data, profile->size);
    }
    describe_metadata(bitmap, description);
    return description;
}

bool write_at(const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(bitmap_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Gives the pages of [first, first + size) back to the system: the process
// holds each pixel once, in the bitmap or already in the memfd. The bitmap
// is not read again.
void release_pages(const unsigned char* first, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGE_SIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(first) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(first) + size) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool write_pixels(FIBITMAP* bitmap, std::uint64_t size)
{
    constexpr std::size_t step = 8u << 20;
    const unsigned char* pixels = FreeImage_GetBits(bitmap);
    for (std::uint64_t done = 0; done < size; done += step) {
        const std::size_t chunk = static_cast<std::size_t>(size - done < step ? size - done : step);
        if (!write_at(pixels + done, chunk, done))
            return false;
        release_pages(pixels + done, chunk);
    }
    return true;
}

// Writes the bitmap into the memfd of descriptor 5, then the result record.
void hand_over(FIBITMAP* bitmap)
{
    result_record result;
    result.decoded = true;
    result.has_pixels = FreeImage_HasPixels(bitmap) != FALSE;
    result.shape = shape_of(bitmap);
    result.pitch = FreeImage_GetPitch(bitmap);
    const std::uint64_t pixel_bytes = result.has_pixels ? result.pitch * FreeImage_GetHeight(bitmap) : 0;
    result.description_offset = description_offset_for(pixel_bytes);

    const std::vector<unsigned char> description = encode(describe(bitmap));
    result.description_size = description.size();
    const bool written = (pixel_bytes == 0 || write_pixels(bitmap, pixel_bytes))
                         && write_at(description.data(), description.size(), result.description_offset);
    if (!written) {
        note_out_of_memory();
        ::_exit(0);
    }
    report_peak_memory();
    send(record_kind::result, encode(result));
}

// A crash leaves no core file behind, and the address space ends at the
// limit the program gave (the address and thread sanitizers reserve
// terabytes of it first, so their builds run without).
void limit_resources(std::uint64_t address_space)
{
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (address_space > 0) {
        const rlimit limit{address_space, address_space};
        ::setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)address_space;
#endif
}

// The file's bytes as the decoder reads them.
struct source_bytes {
    unsigned char* data = nullptr;
    std::size_t size = 0;
};

bool read_source(unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(source_fd, into + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The file (the source itself, or a memfd holding its bytes) mapped
// privately, with room after it for what a TIFF file's edits append: they
// are written into this process's copy of the pages alone. A file that
// cannot be mapped is read. Null data when there is no memory for it.
source_bytes map_source(std::size_t size, bool with_room)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGE_SIZE));
    const std::size_t file_pages = (size + page - 1) / page * page;
    const std::size_t length = file_pages + (with_room ? (xo::most_appended_tiff_bytes + page - 1) / page * page : 0);
    void* area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return {};
    if (::mmap(area, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, source_fd, 0) != MAP_FAILED)
        return {static_cast<unsigned char*>(area), size};
    // A failed fixed mapping may have taken the area with it.
    ::munmap(area, length);
    area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || !read_source(static_cast<unsigned char*>(area), size))
        return {};
    return {static_cast<unsigned char*>(area), size};
}

// The answer when there is no bitmap to give: the decoder's messages said
// why.
[[noreturn]] void end_without_bitmap()
{
    report_peak_memory();
    send(record_kind::result, encode(result_record{}));
    ::_exit(0);
}

// FreeImage is given a TIFF file as xo/tiff_guard.h plans it; false, after
// a message that says why, when it may not be given the file at all.
bool guard_tiff(source_bytes& source)
{
    const xo::tiff_edits edits = xo::plan_tiff_edits(source.data, source.size);
    if (!edits.refusal.empty()) {
        forward_message(FIF_TIFF, edits.refusal.c_str());
        return false;
    }
    xo::apply_tiff_edits(edits, source.data);
    source.size = static_cast<std::size_t>(edits.edited_size());
    return true;
}

std::string exif_raw_of(FIBITMAP* bitmap)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) || !tag || !FreeImage_GetTagValue(tag))
        return {};
    return std::string(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
}

// The bitmap carries `block` as its raw EXIF block, or none when it is empty.
void replace_exif_raw(FIBITMAP* bitmap, const std::string& block)
{
    if (exif_raw_of(bitmap) == block)
        return;
    if (block.empty()) {
        FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", nullptr);
        return;
    }
    FITAG* tag = FreeImage_CreateTag();
    if (!tag)
        return;
    FreeImage_SetTagKey(tag, "ExifRaw");
    FreeImage_SetTagLength(tag, static_cast<DWORD>(block.size()));
    FreeImage_SetTagCount(tag, static_cast<DWORD>(block.size()));
    FreeImage_SetTagType(tag, FIDT_BYTE);
    FreeImage_SetTagValue(tag, block.data());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", tag);
    FreeImage_DeleteTag(tag);
}

// What was hidden of a file before FreeImage read it, so that the bitmap
// carries its raw EXIF block as the file holds it, previews included: an
// output at the same size carries them on.
struct hidden_parts {
    xo::psd_edits psd;
    xo::jng_exif jng;
};

hidden_parts hide_previews(FREE_IMAGE_FORMAT decoder, const source_bytes& source)
{
    hidden_parts hidden;
    if (decoder == FIF_PSD)
        hidden.psd = xo::hide_psd_previews(source.data, source.size);
    else if (decoder == FIF_JNG || decoder == FIF_MNG)
        hidden.jng = xo::hide_jng_exif_blocks(source.data, source.size);
    return hidden;
}

void restore_exif_block(FIBITMAP* bitmap, const source_bytes& source, const hidden_parts& hidden)
{
    if (!hidden.psd.changes.empty())
        replace_exif_raw(bitmap, xo::with_psd_preview_links(exif_raw_of(bitmap), source.data, source.size, hidden.psd));
    if (hidden.jng.changed)
        replace_exif_raw(bitmap, hidden.jng.exif_block);
}

bool parse_number(const char* text, long long lowest, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= lowest;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A decoder's crash ends this process as in a normal build, with the signal
// the program reports, and an absurd request for memory fails as malloc's
// does; what AddressSanitizer finds besides still ends it with its report.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
           "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
// The same for ThreadSanitizer.
extern "C" const char* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
           "allocator_may_return_null=1";
}
#endif

int main(int argc, char** argv)
{
    long long format = 0;
    long long flags = 0;
    long long limit = 0;
    if (argc != 4 || !parse_number(argv[1], 0, format) || !parse_number(argv[2], 0, flags)
        || !parse_number(argv[3], 0, limit) || format > 1000 || flags > 0x7FFFFFFF) {
        const char usage[] =
            "usage: tavrik-decode <format> <flags> <address-space limit>\n"
            "(started by the program, with its descriptors 3 to 5 prepared)\n";
        (void)!::write(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    // Nobody is left to answer once the program is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    limit_resources(static_cast<std::uint64_t>(limit));
    // The decoder's threads (LibRaw's) share one heap: each further one
    // would reserve 64 MB of the limited address space.
    ::mallopt(M_ARENA_MAX, 1);
    std::set_new_handler(note_out_of_memory);

    const auto decoder = static_cast<FREE_IMAGE_FORMAT>(format);
    const int load_flags = static_cast<int>(flags);
    struct stat source_info {};
    if (::fstat(source_fd, &source_info) != 0 || source_info.st_size <= 0)
        return 2;
    source_bytes source = map_source(static_cast<std::size_t>(source_info.st_size), decoder == FIF_TIFF);
    if (!source.data) {
        note_out_of_memory();
        return 0;
    }

    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(forward_message);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(libtiff_error);
    if (decoder == FIF_TIFF && !guard_tiff(source))
        end_without_bitmap();
    const hidden_parts hidden = hide_previews(decoder, source);
    if (!hidden.jng.refusal.empty()) {
        forward_message(decoder, hidden.jng.refusal.c_str());
        end_without_bitmap();
    }
    FIMEMORY* stream = FreeImage_OpenMemory(source.data, static_cast<DWORD>(source.size));

    // The memory the image will take is judged from its header first, as
    // the program does for the formats it decodes itself.
    if (decoder == FIF_RAW || FreeImage_FIFSupportsNoPixels(decoder)) {
        quiet = true;
        FIBITMAP* header = decode(decoder, stream, load_flags | FIF_LOAD_NOPIXELS);
        quiet = false;
        FreeImage_SeekMemory(stream, 0, SEEK_SET);
        if (header) {
            announce(header);
            FreeImage_Unload(header);
        }
    }
    FIBITMAP* bitmap = decode(decoder, stream, load_flags);
    if (!bitmap)
        end_without_bitmap();
    restore_exif_block(bitmap, source, hidden);
    // Again as decoded: a header may claim less than the decoder made.
    announce(bitmap);
    hand_over(bitmap);
    ::_exit(0);
}
