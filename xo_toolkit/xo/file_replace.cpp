#include "xo/file_replace.h"

#include "xo/file_io.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

namespace {

// When the writes were given up (CLOCK_MONOTONIC, in nanoseconds), or -1.
std::atomic<long long> abandoned_at_ns{-1};

// An output about done when the program is asked to stop (a photograph's
// takes a fraction of a second) is still finished; a huge one's encode, of
// half a minute, is not waited for.
constexpr long long abandon_grace_ns = 1000000000;

long long monotonic_ns() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- files a signal may have to remove ---------------------------------------

// The files of the writes in flight, kept where the thread that ends the
// program by a signal reads them without a lock or an allocation: fixed
// buffers, each handed between its writer and that thread by its state. A
// writer fills a free slot, then names its path; the remover takes a named
// slot for good (its writer then leaves it be) and waits for one being
// filled or created.
enum slot_state : int { slot_free, slot_filling, slot_creating, slot_named, slot_taken };

struct unfinished_slot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "a signal's thread uses the slots' states and the time of the stop");

constexpr int slot_count = 8; // writes in flight at once; more go unnamed
unfinished_slot unfinished_slots[slot_count];

// A slot holding `path` in state `as`, or -1 when none is free or the path
// does not fit.
int claim_slot(const QByteArray& path, slot_state as) noexcept
{
    if (static_cast<std::size_t>(path.size()) >= sizeof unfinished_slot::path)
        return -1;
    for (int i = 0; i < slot_count; ++i) {
        unfinished_slot& slot = unfinished_slots[i];
        int expected = slot_free;
        if (!slot.state.compare_exchange_strong(expected, slot_filling))
            continue;
        std::memcpy(slot.path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
        slot.state.store(as);
        return i;
    }
    return -1;
}

void mark_slot(int index, slot_state from, slot_state to) noexcept
{
    if (index >= 0) {
        int expected = from;
        unfinished_slots[index].state.compare_exchange_strong(expected, to);
    }
}

// The writer is done with its file (renamed, removed or never made). A slot
// the remover took stays taken: the program is ending.
void release_slot(int index) noexcept
{
    if (index < 0)
        return;
    std::atomic<int>& state = unfinished_slots[index].state;
    int seen = state.load();
    while ((seen == slot_creating || seen == slot_named) && !state.compare_exchange_weak(seen, slot_free)) {
    }
}

// Takes a named slot and removes its file; a slot being filled or created is
// waited for (briefly: the writer is between two system calls), so that a
// file created while the program ends is removed as well.
void remove_file_of(unfinished_slot& slot) noexcept
{
    const timespec a_millisecond{0, 1000000};
    for (int waited_ms = 0; waited_ms < 1000;) {
        int seen = slot.state.load();
        if (seen == slot_free)
            return;
        if (seen == slot_taken || (seen == slot_named && slot.state.compare_exchange_strong(seen, slot_taken))) {
            ::unlink(slot.path);
            return;
        }
        if (seen == slot_filling || seen == slot_creating) {
            ::nanosleep(&a_millisecond, nullptr);
            ++waited_ms;
        }
    }
}

QByteArray folder_of(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Why an existing target must not be replaced; empty when it may be (or
// does not exist yet). A symbolic link is never written through: it may lead
// out of the folder, to a device, or nowhere (a new file would appear
// wherever it points).
std::string refusal_to_replace(const QByteArray& destination)
{
    struct stat info {};
    if (::lstat(destination.constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if ((info.st_mode & 0222) == 0 || ::access(destination.constData(), W_OK) != 0)
        return "it is read-only";
    return {};
}

// Writes what the system holds of a file's contents (and what it takes to
// read them back) or of a folder's entries to the disk; 0 or the error.
int flush_to_disk(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ((flags & O_DIRECTORY) ? ::fsync(fd) : ::fdatasync(fd)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// A new, empty file beside the target, removed unless it has been renamed
// into place, and named for remove_unfinished_files() from before it is
// created until it is renamed or removed.
class temporary_file {
public:
    temporary_file() = default;
    ~temporary_file()
    {
        if (!path_.isEmpty() && !committed_)
            ::unlink(path_.constData());
        release_slot(slot_);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Makes the file beside `destination`; false with the reason in `why`
    // when the folder takes none. The file is created exclusively, so an
    // existing file or link of that name is never opened, and with the
    // default permissions, as a writer creating the target itself would do.
    // Its name is short and fixed in length, so any target name a folder
    // takes gets one (and ExifTool's own temporary name beside it fits as
    // well).
    bool create_beside(const QByteArray& destination, std::string& why)
    {
        const QByteArray folder = folder_of(destination);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray path = folder + '/' + temporary_file_prefix
                                    + QByteArray::number(QRandomGenerator::global()->generate64(), 36)
                                    + temporary_file_suffix;
            const int slot = claim_slot(path, slot_creating);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
                mark_slot(slot, slot_creating, slot_named);
                path_ = path;
                slot_ = slot;
                return true;
            }
            release_slot(slot);
            if (error != EEXIST) {
                why = "no file can be made in '" + folder.toStdString() + "': " + error_text(error);
                return false;
            }
        }
        why = "no file can be made in '" + folder.toStdString() + "'";
        return false;
    }

    const QByteArray& path() const { return path_; }

    // The target's permission bits (a new target keeps the file's own), the
    // contents on the disk, then the one-step rename over the target and the
    // folder's new entry on the disk: a power loss leaves the old file or the
    // new one under the target's name, never an empty or partial one.
    write_outcome commit(const QByteArray& destination)
    {
        struct stat existing {};
        if (::lstat(destination.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::chmod(path_.constData(), existing.st_mode & 07777);
        const int error = flush_to_disk(path_, O_RDONLY);
        if (error != 0)
            return write_outcome::failure("it cannot be flushed to the disk: " + error_text(error));
        committed_ = std::rename(path_.constData(), destination.constData()) == 0;
        if (!committed_)
            return write_outcome::failure("it cannot take the place of the target: " + error_text(errno));
        release_slot(slot_);
        slot_ = -1;
        // The file is complete under its name either way; a folder that
        // cannot be flushed only leaves the rename's durability to the system.
        flush_to_disk(folder_of(destination), O_RDONLY | O_DIRECTORY);
        return write_outcome::success();
    }

private:
    QByteArray path_;
    int slot_ = -1;
    bool committed_ = false;
};

} // namespace

write_outcome write_file_replacing(const QString& target,
                                   const std::function<write_outcome(const QByteArray& path)>& write)
{
    if (target.isEmpty())
        return write_outcome::failure("no file name was given");
    if (writes_abandoned())
        return write_outcome::failure(abandoned_write_reason);
    const QByteArray destination = encode_file_name(target);
    const std::string refusal = refusal_to_replace(destination);
    if (!refusal.empty())
        return write_outcome::failure(refusal);
    std::string why;
    temporary_file temporary;
    if (!temporary.create_beside(destination, why))
        return write_outcome::failure(why);
    write_outcome written = write(temporary.path());
    if (!written) {
        if (written.reason.empty())
            written.reason = "the writer failed";
        return written;
    }
    return temporary.commit(destination);
}

void abandon_writes() noexcept
{
    long long never = -1;
    abandoned_at_ns.compare_exchange_strong(never, monotonic_ns());
}

bool writes_abandoned() noexcept
{
    const long long at = abandoned_at_ns.load(std::memory_order_relaxed);
    return at >= 0 && monotonic_ns() - at >= abandon_grace_ns;
}

void remove_unfinished_files() noexcept
{
    // Twice: a helper that renames its own file over the temporary one
    // between two removals (ExifTool finishing its write) has its file
    // removed by the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (unfinished_slot& slot : unfinished_slots)
            remove_file_of(slot);
    }
}

unfinished_file::unfinished_file(const QByteArray& path) noexcept : slot(claim_slot(path, slot_named)) {}

unfinished_file::~unfinished_file()
{
    release_slot(slot);
}

} // namespace xo
