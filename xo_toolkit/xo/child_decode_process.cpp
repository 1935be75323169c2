// Decoding in a child process, the process itself: finding tavrik-decode,
// starting it with its descriptors, signals and process group, ending and
// reaping it.

#include "xo/child_decode_process.h"

#include "xo/child_decode_protocol.h"
#include "xo/file_io.h"
#include "xo/image_freeimage.h"

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace xo {

namespace {

std::atomic<int> started_children{0};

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

} // namespace

namespace child_decode {

namespace {

// Above the numbers the child's descriptors are given, so that no dup2 of
// the start-up overwrites another of them; closed on exec.
descriptor lifted(int fd)
{
    if (fd < 0)
        return descriptor();
    descriptor original(fd);
    return descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
}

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

// The child's descriptors 0 to 5 (xo/child_decode_protocol.h), then every
// other one closed: a descriptor this process opened without close-on-exec,
// or inherited from whoever started it, never reaches the decoder.
void give_descriptors(spawn_settings& settings, int stray, int records, int source, int bitmap)
{
    posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, stray, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, stray, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, records, record_fd);
    posix_spawn_file_actions_adddup2(&settings.actions, source, source_fd);
    posix_spawn_file_actions_adddup2(&settings.actions, bitmap, bitmap_fd);
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, bitmap_fd + 1);
}

// Its own process group: Ctrl+C in a terminal reaches the program, which
// finishes the image in hand, and ending the group ends all the child
// started. Signals as a new program has them.
void give_group_and_signals(spawn_settings& settings)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setsigdefault(&settings.attributes, &all);
    posix_spawnattr_setflags(&settings.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The program's environment, with huge pages asked for the decoder's large
// blocks: a fresh bitmap of hundreds of megabytes then faults in 2 MB at a
// time, not 4 KB (the kernel's zeroing of fresh pages is most of what a
// large image costs a child).
std::vector<std::string> child_environment()
{
    constexpr char tunables[] = "GLIBC_TUNABLES=";
    constexpr char huge_pages[] = "glibc.malloc.hugetlb=1";
    std::vector<std::string> entries;
    std::string tuned = tunables + std::string(huge_pages);
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, tunables, sizeof tunables - 1) == 0)
            tuned = *entry + std::string(":") + huge_pages;
        else
            entries.emplace_back(*entry);
    }
    entries.push_back(tuned);
    return entries;
}

// The null-terminated array of C strings exec wants.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

void descriptor::reset()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

descriptor new_memfd(const char* name)
{
    return lifted(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

descriptor duplicate(int fd)
{
    return descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
}

child::~child()
{
    if (pid > 0) {
        end_group();
        wait_for_end();
    }
}

void child::end_group() const
{
    if (pid > 0)
        ::kill(-pid, SIGKILL);
}

void child::wait_for_end()
{
    if (pid <= 0)
        return;
    pid_t done = 0;
    do
        done = ::waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
    pid = -1;
}

bool child::has_ended() const
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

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
    if (!process.records || !child_records || !process.stray || !child_stray
        || ::fcntl(process.stray.get(), F_SETFL, O_NONBLOCK) != 0) {
        why = error_text(errno);
        return false;
    }

    spawn_settings settings;
    give_descriptors(settings, child_stray.get(), child_records.get(), source, bitmap);
    give_group_and_signals(settings);

    std::vector<std::string> arguments = {program.path, std::to_string(format), std::to_string(flags),
                                          std::to_string(image_freeimage::usable_memory())};
    std::vector<std::string> environment = child_environment();
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> envp = pointers_to(environment);
    const int failed = ::posix_spawn(&process.pid, program.path.c_str(), &settings.actions, &settings.attributes,
                                     argv.data(), envp.data());
    if (failed != 0) {
        process.pid = -1;
        why = error_text(failed);
        return false;
    }
    ++started_children;
    return true;
}

void report_missing_program_once(const decoder_program& program)
{
    static std::once_flag reported;
    std::call_once(reported, [&program] {
        qCritical("xo::decode_in_child: %s. Images other than JPEG, PNG, TIFF, WebP and BMP are not decoded.",
                  program.problem.c_str());
    });
}

} // namespace child_decode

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

int children_started()
{
    return started_children.load();
}

} // namespace xo
