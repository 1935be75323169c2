// Loading's side of decoding in a child process: starting tavrik-decode,
// the conversation with it (xo/child_decode_protocol.h), its limits, and the
// bitmap it hands back.

#include "xo/image_freeimage_child_decode.h"

#include "xo/child_decode_protocol.h"
#include "xo/file_io.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_library.h"
#include "xo/string_helpers.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Exported by Debian's FreeImage but missing from its header.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask,
                                                            unsigned green_mask, unsigned blue_mask);
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(BYTE* bits, unsigned pitch, FREE_IMAGE_TYPE type,
                                                                  int width, int height, int bpp, unsigned red_mask,
                                                                  unsigned green_mask, unsigned blue_mask);

namespace xo {

std::atomic<bool> child_decoding::enabled{true};
std::atomic<int> child_decoding::time_limit_ms{child_decoding::default_time_limit_ms};
std::atomic<bool> child_decoding::abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

namespace {

using namespace child_decode;
using clock = std::chrono::steady_clock;

// A child writes at most this much text of its own and this many messages;
// the rest is counted, not printed.
constexpr std::size_t largest_stray_output = 64 * 1024;
constexpr int most_messages = 1000;

thread_local child_decode_cost last_cost;
std::atomic<int> started_children{0};

// ---- file descriptors ----------------------------------------------------------

class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd_) : fd(fd_) {}
    ~descriptor() { reset(); }
    descriptor(descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

// Above the numbers the child's descriptors are given, so that no dup2 of
// the start-up overwrites another of them; closed on exec.
descriptor lifted(int fd)
{
    if (fd < 0)
        return descriptor();
    descriptor original(fd);
    return descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
}

// ---- the program ----------------------------------------------------------------

bool is_executable_file(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string running_program_folder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void report_missing_program_once(const decoder_program& program)
{
    static std::once_flag reported;
    std::call_once(reported, [&program] {
        qCritical("xo::decode_in_child: %s. Images other than JPEG, PNG, TIFF, WebP and BMP are not decoded.",
                  program.problem.c_str());
    });
}

// ---- bitmaps whose pixels a child lent --------------------------------------

struct mapping {
    void* address = nullptr;
    std::size_t length = 0;
};

std::atomic<int> lent_count{0};

// Never destroyed: an image that outlives the others at exit still finds them.
std::mutex& lent_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::unordered_map<FIBITMAP*, mapping>& lent()
{
    static auto* bitmaps = new std::unordered_map<FIBITMAP*, mapping>;
    return *bitmaps;
}

void lend(FIBITMAP* bitmap, const mapping& pixels)
{
    const std::lock_guard<std::mutex> guard(lent_lock());
    lent()[bitmap] = pixels;
    ++lent_count;
}

// ---- the child process ------------------------------------------------------

// One started child and its channels.
class child {
public:
    child() = default;
    ~child()
    {
        if (pid > 0) {
            end_group();
            wait_for_end();
        }
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid = -1;
    descriptor records; // our end of the socket
    descriptor stray;   // reading end of the child's standard output and error

    int status = 0;

    // SIGKILL for the child and anything it started.
    void end_group() const
    {
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }

    // Reaps the child, which must have ended or be about to end.
    void wait_for_end()
    {
        if (pid <= 0)
            return;
        pid_t done = 0;
        do
            done = ::waitpid(pid, &status, 0);
        while (done < 0 && errno == EINTR);
        pid = -1;
    }

    // Whether the child has ended, without reaping it: its process group
    // stays reserved until it is reaped.
    bool has_ended() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
};

class spawn_settings {
public:
    spawn_settings()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~spawn_settings()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    spawn_settings(const spawn_settings&) = delete;
    spawn_settings& operator=(const spawn_settings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Starts the program with the child's descriptors; the reason in `why` when
// it cannot.
bool start(child& process, const decoder_program& program, int format, int flags, int source, int bitmap,
           std::string& why)
{
    int sockets[2] = {-1, -1};
    int pipe_ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        why = error_text(errno);
        for (const int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    process.records = lifted(sockets[0]);
    const descriptor child_records = lifted(sockets[1]);
    process.stray = lifted(pipe_ends[0]);
    const descriptor child_stray = lifted(pipe_ends[1]);
    if (!process.records || !child_records || !process.stray || !child_stray ||
        ::fcntl(process.stray.get(), F_SETFL, O_NONBLOCK) != 0) {
        why = error_text(errno);
        return false;
    }

    spawn_settings settings;
    posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, child_stray.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, child_stray.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, child_records.get(), record_fd);
    posix_spawn_file_actions_adddup2(&settings.actions, source, source_fd);
    posix_spawn_file_actions_adddup2(&settings.actions, bitmap, bitmap_fd);
    // Its own process group: Ctrl+C in a terminal reaches the program, which
    // finishes the image in hand, and ending the group ends all the child
    // started. Signals as a new program has them.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setsigdefault(&settings.attributes, &all);
    posix_spawnattr_setflags(&settings.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments = {program.path, std::to_string(format), std::to_string(flags),
                                          std::to_string(image_freeimage::usable_memory())};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&process.pid, program.path.c_str(), &settings.actions, &settings.attributes,
                                     argv.data(), environ);
    if (failed != 0) {
        process.pid = -1;
        why = error_text(failed);
        return false;
    }
    ++started_children;
    return true;
}

// ---- what the child says ------------------------------------------------------

// The conversation with one running child, until it ends or is ended.
class conversation {
public:
    conversation(child& process_, const std::function<bool(FIBITMAP*)>& header_fits_, clock::time_point deadline_)
        : process(process_), header_fits(header_fits_), deadline(deadline_)
    {
    }

    void run();

    bool refused = false;       // a header was refused; last_file_error() says why
    bool damaged = false;       // the child said something that makes no sense
    bool timed_out = false;
    bool abandoned = false; // the program is stopping
    bool out_of_memory = false; // an allocation failed in the child
    std::uint64_t peak_memory = 0; // the largest the child reported
    std::optional<result_record> result;
    std::optional<bitmap_shape> approved; // the last header let go on
    std::string stray_output;
    std::size_t stray_left_out = 0;
    int messages_left_out = 0;
    bool ended_it = false; // this side ended the child, for one of the reasons above

private:
    bool read_records();
    void read_stray();
    bool take_records();
    bool take(record_kind kind, const unsigned char* payload, std::size_t size);
    bool judge(const bitmap_shape& shape);
    void stop_child()
    {
        process.end_group();
        ended_it = true;
    }

    child& process;
    const std::function<bool(FIBITMAP*)>& header_fits;
    clock::time_point deadline;
    std::vector<unsigned char> pending; // bytes of records not complete yet
    bool records_open = true;
    bool stray_open = true;
    int messages = 0;
};

void conversation::run()
{
    while ((records_open || stray_open) && !ended_it) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            stop_child();
            break;
        }
        if (child_decoding::abandoned.load()) {
            abandoned = true;
            stop_child();
            break;
        }
        pollfd watched[2] = {{records_open ? process.records.get() : -1, POLLIN, 0},
                             {stray_open ? process.stray.get() : -1, POLLIN, 0}};
        // A child that closed its channels but runs on, or left a process of
        // its own holding them, is looked at every few milliseconds.
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 50)));
        if (ready < 0 && errno != EINTR) {
            damaged = true;
            stop_child();
            break;
        }
        if (ready > 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
            read_stray();
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_records()) {
            stop_child();
            break;
        }
        if (ready == 0 && process.has_ended())
            break;
    }
    // The child's last words, when it ended by itself but something it
    // started still holds its channels.
    if (!ended_it && stray_open)
        read_stray();
    if (!ended_it && records_open && !read_records())
        stop_child();
    if (!ended_it && !pending.empty())
        damaged = true;
}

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
        if (size > largest_record) {
            damaged = true;
            return false;
        }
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
    if (result) {
        damaged = true; // nothing follows the result
        return false;
    }
    switch (kind) {
    case record_kind::message: {
        message_record message;
        if (!decode(payload, size, message)) {
            damaged = true;
            return false;
        }
        // As if the decoder had run here: the same callback, the same line.
        if (++messages <= most_messages)
            FreeImageErrorHandler(static_cast<FREE_IMAGE_FORMAT>(message.format), message.text.c_str());
        else
            ++messages_left_out;
        return true;
    }
    case record_kind::header: {
        bitmap_shape shape;
        if (!decode(payload, size, shape)) {
            damaged = true;
            return false;
        }
        return judge(shape);
    }
    case record_kind::peak_memory: {
        std::uint64_t bytes = 0;
        if (!decode_bytes(payload, size, bytes)) {
            damaged = true;
            return false;
        }
        peak_memory = std::max(peak_memory, bytes);
        return true;
    }
    case record_kind::out_of_memory:
        out_of_memory = true;
        damaged = size != 0;
        return !damaged;
    case record_kind::result: {
        result_record answer;
        if (!decode(payload, size, answer)) {
            damaged = true;
            return false;
        }
        result = answer;
        return true;
    }
    }
    damaged = true;
    return false;
}

// Lets the child go on when the image of this shape fits the memory loading
// may take.
bool conversation::judge(const bitmap_shape& shape)
{
    if (shape.width <= 0 || shape.height <= 0) {
        damaged = true;
        return false;
    }
    FIBITMAP* header = FreeImage_AllocateHeaderT(TRUE, static_cast<FREE_IMAGE_TYPE>(shape.type), shape.width,
                                                 shape.height, shape.bpp, shape.red_mask, shape.green_mask,
                                                 shape.blue_mask);
    if (!header) {
        damaged = true;
        return false;
    }
    const bool fits = header_fits(header);
    FreeImage_Unload(header);
    if (!fits) {
        refused = true;
        return false;
    }
    approved = shape;
    if (::send(process.records.get(), &go_on, 1, MSG_NOSIGNAL) != 1)
        records_open = false; // it has gone; its end says how
    return true;
}

// ---- the bitmap it hands back -------------------------------------------------

bool same_shape(const bitmap_shape& a, const bitmap_shape& b)
{
    return a.type == b.type && a.width == b.width && a.height == b.height && a.bpp == b.bpp &&
           a.red_mask == b.red_mask && a.green_mask == b.green_mask && a.blue_mask == b.blue_mask;
}

// FreeImage's own row size for this shape: whole bytes, rounded up to 4.
std::uint64_t standard_pitch(const bitmap_shape& shape)
{
    const std::uint64_t line = (std::uint64_t(std::uint32_t(shape.width)) * std::uint32_t(shape.bpp) + 7) / 8;
    return (line + 3) / 4 * 4;
}

// Bytes per value of a FREE_IMAGE_MDTYPE, as FreeImage counts them (its own
// function for this is not exported); 0 for types it does not know.
std::uint64_t tag_data_width(std::uint16_t type)
{
    switch (type) {
    case FIDT_BYTE: case FIDT_ASCII: case FIDT_SBYTE: case FIDT_UNDEFINED: return 1;
    case FIDT_SHORT: case FIDT_SSHORT: return 2;
    case FIDT_LONG: case FIDT_SLONG: case FIDT_FLOAT: case FIDT_IFD: case FIDT_PALETTE: return 4;
    case FIDT_RATIONAL: case FIDT_SRATIONAL: case FIDT_DOUBLE: case FIDT_LONG8: case FIDT_SLONG8: case FIDT_IFD8:
        return 8;
    default: return 0;
    }
}

bool valid_tag(const metadata_tag& tag)
{
    if (tag.model < FIMD_COMMENTS || tag.model > FIMD_EXIF_RAW || tag.key.empty() || tag.key.size() > 1024 ||
        tag.key.find('\0') != std::string::npos)
        return false;
    const std::uint64_t width = tag_data_width(tag.type);
    // FreeImage refuses other tags with a message naming the key.
    return std::uint64_t(tag.count) * width == tag.length && (!tag.has_value || tag.value.size() == tag.length);
}

void add_tag(FIBITMAP* bitmap, const metadata_tag& tag)
{
    FITAG* copy = FreeImage_CreateTag();
    if (!copy)
        return;
    FreeImage_SetTagKey(copy, tag.key.c_str());
    if (!tag.description.empty())
        FreeImage_SetTagDescription(copy, tag.description.c_str());
    FreeImage_SetTagID(copy, tag.id);
    FreeImage_SetTagType(copy, static_cast<FREE_IMAGE_MDTYPE>(tag.type));
    FreeImage_SetTagCount(copy, tag.count);
    FreeImage_SetTagLength(copy, tag.length);
    if (tag.has_value)
        FreeImage_SetTagValue(copy, tag.value.data());
    FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(tag.model), bitmap, tag.key.c_str(), copy);
    FreeImage_DeleteTag(copy);
}

// Gives the bitmap everything of the decoded one but its pixels.
bool describe(FIBITMAP* bitmap, const bitmap_description& description)
{
    if (description.palette.size() % sizeof(RGBQUAD) != 0 || description.transparency_table.size() > 256)
        return false;
    for (const metadata_tag& tag : description.tags)
        if (!valid_tag(tag))
            return false;
    const bool indexed = FreeImage_GetBPP(bitmap) <= 8;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (indexed && palette) {
        const std::size_t colours =
            std::min<std::size_t>(description.palette.size() / sizeof(RGBQUAD), FreeImage_GetColorsUsed(bitmap));
        std::memcpy(palette, description.palette.data(), colours * sizeof(RGBQUAD));
    }
    if (indexed && !description.transparency_table.empty())
        FreeImage_SetTransparencyTable(bitmap, const_cast<BYTE*>(description.transparency_table.data()),
                                       static_cast<int>(description.transparency_table.size()));
    FreeImage_SetTransparent(bitmap, description.transparent ? TRUE : FALSE);
    if (description.has_background) {
        RGBQUAD background{};
        std::memcpy(&background, description.background, sizeof background);
        FreeImage_SetBackgroundColor(bitmap, &background);
    }
    FreeImage_SetDotsPerMeterX(bitmap, description.dots_per_meter_x);
    FreeImage_SetDotsPerMeterY(bitmap, description.dots_per_meter_y);
    if (!description.icc_profile.empty())
        FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(description.icc_profile.data()),
                                   static_cast<long>(description.icc_profile.size()));
    FreeImage_GetICCProfile(bitmap)->flags = static_cast<WORD>(description.icc_flags);
    for (const metadata_tag& tag : description.tags)
        add_tag(bitmap, tag);
    return true;
}

// Once the child is gone its memfd keeps its size: a process it left behind
// with the descriptor could otherwise cut the pixels short under our mapping.
bool seal_size(int memfd)
{
    return ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

enum class taken { bitmap, damaged, no_memory };

// Metadata and profiles of real files stay far below this.
constexpr std::uint64_t largest_description = 256u << 20;

bool read_description(int memfd, const result_record& result, bitmap_description& description)
{
    if (result.description_size == 0 || result.description_size > largest_description)
        return false;
    const auto size = static_cast<std::size_t>(result.description_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memfd, static_cast<off_t>(result.description_offset));
    if (address == MAP_FAILED)
        return false;
    const bool read = decode(static_cast<const unsigned char*>(address), size, description);
    ::munmap(address, size);
    return read;
}

// Makes the bitmap of the child's result: a FreeImage bitmap over the pixels
// in the memfd, which stay mapped while it lives.
taken take_bitmap(const result_record& result, const bitmap_shape& approved, int memfd, FIBITMAP*& bitmap)
{
    struct stat info {};
    if (!same_shape(result.shape, approved) || !seal_size(memfd) || ::fstat(memfd, &info) != 0)
        return taken::damaged;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t pitch = standard_pitch(approved);
    const std::uint64_t pixel_bytes = result.has_pixels ? pitch * std::uint32_t(approved.height) : 0;
    const std::uint64_t pixel_pages = description_offset_for(pixel_bytes);
    if ((result.has_pixels && result.pitch != pitch) || result.description_offset != pixel_pages ||
        result.description_offset > file_size || result.description_size > file_size - result.description_offset)
        return taken::damaged;
    bitmap_description description;
    if (!read_description(memfd, result, description))
        return taken::damaged;

    const mapping pixels{nullptr, static_cast<std::size_t>(pixel_pages)};
    void* address = nullptr;
    if (pixels.length > 0) {
        // The pages exist already: mapped at once, not one fault at a time.
        address = ::mmap(nullptr, pixels.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd, 0);
        if (address == MAP_FAILED)
            return taken::no_memory;
    }
    const auto type = static_cast<FREE_IMAGE_TYPE>(approved.type);
    FIBITMAP* made = result.has_pixels
                         ? FreeImage_AllocateHeaderForBits(static_cast<BYTE*>(address), static_cast<unsigned>(pitch),
                                                           type, approved.width, approved.height, approved.bpp,
                                                           approved.red_mask, approved.green_mask, approved.blue_mask)
                         : FreeImage_AllocateHeaderT(TRUE, type, approved.width, approved.height, approved.bpp,
                                                     approved.red_mask, approved.green_mask, approved.blue_mask);
    const bool described = made && describe(made, description);
    if (!described) {
        if (made)
            FreeImage_Unload(made);
        if (address)
            ::munmap(address, pixels.length);
        return made ? taken::damaged : taken::no_memory;
    }
    if (address)
        lend(made, mapping{address, pixels.length});
    bitmap = made;
    return taken::bitmap;
}

// ---- the reason a child failed ------------------------------------------------

std::string failure(const std::string& reason)
{
    return "its decoder failed (" + reason + ")";
}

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

std::string failure_of(const conversation& talk, const child& process)
{
    if (talk.abandoned)
        return failure("the program is stopping");
    if (talk.timed_out)
        return failure("it did not finish within " + seconds_text(std::max(child_decoding::time_limit_ms.load(), 0)));
    if (talk.damaged && talk.ended_it)
        return failure("its answer makes no sense");
    if (WIFSIGNALED(process.status)) {
        const char* name = ::strsignal(WTERMSIG(process.status));
        const std::string signal = name ? name : "signal " + std::to_string(WTERMSIG(process.status));
        return failure(talk.out_of_memory ? "it ran out of memory: " + signal : signal);
    }
    if (talk.out_of_memory)
        return failure("it ran out of memory");
    if (talk.damaged)
        return failure("its answer makes no sense");
    if (WIFEXITED(process.status) && WEXITSTATUS(process.status) != 0)
        return failure("it ended with exit code " + std::to_string(WEXITSTATUS(process.status)));
    return failure("it ended without an answer");
}

void print_stray_output(const conversation& talk)
{
    if (talk.stray_output.empty() && talk.messages_left_out == 0)
        return;
    // What a decoder prints may quote the file: each line is shown with its
    // control characters escaped, so it cannot forge other lines.
    std::size_t start = 0;
    while (start < talk.stray_output.size()) {
        std::size_t end = talk.stray_output.find('\n', start);
        if (end == std::string::npos)
            end = talk.stray_output.size();
        std::cerr << escape_control_characters(talk.stray_output.substr(start, end - start)) << '\n';
        start = end + 1;
    }
    if (talk.stray_left_out > 0)
        std::cerr << "(" << talk.stray_left_out << " more bytes of the decoder's output left out)\n";
    if (talk.messages_left_out > 0)
        std::cerr << "(" << talk.messages_left_out << " more messages of the decoder left out)\n";
    std::cerr << std::flush;
}

descriptor new_memfd(const char* name)
{
    return lifted(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

} // namespace

bool decodes_in_child(int format)
{
    switch (format) {
    case FIF_UNKNOWN:
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_TIFF:
    case FIF_WEBP:
    case FIF_BMP:
        return false;
    default:
        return child_decoding::enabled.load();
    }
}

decoder_program find_decoder_program()
{
    decoder_program program;
    const char* from_environment = std::getenv(decoder_program_variable);
    const std::string folder = running_program_folder();
    const std::string beside = folder + "/" + decoder_program_name;
    if (from_environment && *from_environment) {
        program.path = from_environment;
        program.origin = std::string("from ") + decoder_program_variable;
    } else if (!folder.empty() && is_executable_file(beside)) {
        program.path = beside;
        program.origin = "beside the program";
#ifdef XO_DECODER_PROGRAM_BUILD_PATH
    } else if (is_executable_file(XO_DECODER_PROGRAM_BUILD_PATH)) {
        program.path = XO_DECODER_PROGRAM_BUILD_PATH;
        program.origin = "where this build made it";
#endif
    } else {
        program.problem = std::string("the decoder program ") + decoder_program_name + " was found neither beside the "
                          "program (in '" + folder + "') nor through " + decoder_program_variable;
        return program;
    }
    if (!is_executable_file(program.path))
        program.problem = "the decoder program '" + program.path + "' (" + program.origin + ") cannot be run";
    return program;
}

const child_decode_cost& last_child_decode_cost()
{
    return last_cost;
}

bool decode_in_child(int format, const QByteArray& bytes, int flags, const std::function<bool(FIBITMAP*)>& header_fits,
                     FIBITMAP*& bitmap)
{
    bitmap = nullptr;
    last_cost = {};
    if (child_decoding::abandoned.load()) {
        set_last_file_error(failure("the program is stopping"));
        return false;
    }
    const decoder_program program = find_decoder_program();
    if (!program.problem.empty()) {
        report_missing_program_once(program);
        set_last_file_error(std::string("its decoder program ") + decoder_program_name + " is missing");
        return false;
    }
    const descriptor source = new_memfd("tavrik-source");
    const descriptor returned = new_memfd("tavrik-bitmap");
    if (!source || !returned || !write_all(source.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        set_last_file_error("no memory to hand it to its decoder: " + error_text(errno));
        return false;
    }

    const auto started = clock::now();
    child process;
    std::string why;
    if (!start(process, program, format, flags, source.get(), returned.get(), why)) {
        set_last_file_error("its decoder program '" + program.path + "' could not be started: " + why);
        return false;
    }
    conversation talk(process, header_fits,
                      started + std::chrono::milliseconds(std::max(child_decoding::time_limit_ms.load(), 0)));
    talk.run();
    // Nothing it started outlives it, and a child that is still running
    // after its channels closed has nothing more to give.
    process.end_group();
    process.wait_for_end();
    last_cost.seconds = std::chrono::duration<double>(clock::now() - started).count();
    last_cost.peak_memory = talk.peak_memory;
    print_stray_output(talk);

    if (talk.refused)
        return false;
    const bool clean_end = WIFEXITED(process.status) && WEXITSTATUS(process.status) == 0;
    if (talk.abandoned || talk.timed_out || talk.damaged || !talk.result || !clean_end) {
        set_last_file_error(failure_of(talk, process));
        return false;
    }
    if (!talk.result->decoded) {
        // The decoder gave up for want of memory: more than its memory
        // limit, not a damaged file.
        if (talk.out_of_memory) {
            set_last_file_error(failure("it ran out of memory"));
            return false;
        }
        return true;
    }
    struct stat info {};
    if (::fstat(returned.get(), &info) == 0)
        last_cost.bitmap_bytes = static_cast<std::uint64_t>(info.st_size);
    if (!talk.approved) {
        set_last_file_error(failure("its answer makes no sense"));
        return false;
    }
    switch (take_bitmap(*talk.result, *talk.approved, returned.get(), bitmap)) {
    case taken::bitmap:
        return true;
    case taken::damaged:
        set_last_file_error(failure("its answer makes no sense"));
        return false;
    case taken::no_memory:
        set_last_file_error("no memory to take its decoded pixels");
        return false;
    }
    return false;
}

bool unload_lent_bitmap(FIBITMAP* bitmap)
{
    if (!bitmap || lent_count.load() == 0)
        return false;
    std::optional<mapping> pixels;
    {
        const std::lock_guard<std::mutex> guard(lent_lock());
        const auto found = lent().find(bitmap);
        if (found == lent().end())
            return false;
        pixels = found->second;
        lent().erase(found);
        --lent_count;
    }
    FreeImage_Unload(bitmap);
    ::munmap(pixels->address, pixels->length);
    return true;
}

int children_started()
{
    return started_children.load();
}

int lent_bitmaps()
{
    return lent_count.load();
}

} // namespace xo
