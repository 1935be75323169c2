/*
 * Runs a program as a child process and returns its stdout, its stderr and how it ended.
 * child_environment copies this process's environment and applies the requested changes, and
 * pointers turns the strings into the null-terminated arrays that execve takes. run_child forks
 * and points the child's stdout and stderr at two pipes. collect reads both pipes until they
 * close, and a child that stays silent for a minute is killed before it is reaped.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace services_test {

namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    // A change "NAME=value" replaces every entry of NAME. A change with no '=' only removes it, so
    // "HOME" unsets HOME.
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::vector<std::string> kept;
        for (const std::string& entry : entries) {
            if (entry.compare(0, name.size() + 1, name + "=") != 0)
                kept.push_back(entry);
        }
        entries.swap(kept);
        if (change.find('=') != std::string::npos)
            entries.push_back(change);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    // The pointers point into the strings, so those strings must stay alive and unchanged until
    // execve.
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads both pipes until the child closes them; false when it has not done
// so within a minute.
bool collect(int out_fd, int err_fd, child_result& result)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* targets[2] = {&result.output, &result.error};
    int open_count = 2;
    while (open_count > 0) {
        // The one-minute limit applies to each wait for new data, not to the whole run.
        const int ready = poll(fds, 2, 60000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

} // namespace

child_result run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    child_result result;
    std::vector<std::string> args = arguments;
    std::vector<std::string> env = child_environment(environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    int out_pipe[2];
    int err_pipe[2];
    // If a pipe cannot be made, the default result is returned without starting anything.
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const rlimit no_core{0, 0};
        // A crashing child then leaves no core file.
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes its write ends, so the pipes reach end of file once the child and anything
    // it started have closed theirs.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const bool finished = pid > 0 && collect(out_pipe[0], err_pipe[0], result);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // fork failed, so there is no child to wait for.
    if (pid < 0)
        return result;
    if (!finished)
        kill(pid, SIGKILL); // hung: the result then names SIGKILL
    int status = 0;
    // waitpid reaps the child. Exit code and signal are both filled from its status; the other
    // stays at its default.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string helper_program()
{
    // The path comes from a build definition.
    return XO_SERVICES_HELPER;
}

} // namespace services_test
