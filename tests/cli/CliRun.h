#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace test {

/// One run of mistlens-cli.
struct CliRun {
    int status; // the exit status; -1 when it did not exit normally
    std::string output; // stdout, then stderr
    std::string out; // stdout alone
    std::string err; // stderr alone
    long peakKilobytes; // the most memory the program held at once (resident)
};

namespace detail {

    // Reads both pipes to their end, whichever the program writes first.
    inline void drain(int outFd, int errFd, std::string& out, std::string& err)
    {
        std::array<pollfd, 2> fds { { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } } };
        std::array<std::string*, 2> into { &out, &err };
        int openPipes = 2;
        while (openPipes > 0) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                std::array<char, 4096> buffer {};
                const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n > 0) {
                    into[i]->append(buffer.data(), static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --openPipes;
                }
            }
        }
    }

} // namespace detail

/// Where the program's standard error goes: a pipe, or a terminal (a pseudo-terminal the test
/// reads, as a person's terminal shows it).
enum class Stderr { pipe, terminal };

/// Runs mistlens-cli with `args` (no shell between), and waits for it to end.
inline CliRun runCli(const std::vector<std::string>& args, Stderr stderrTo = Stderr::pipe)
{
    std::vector<std::string> words { MISTLENS_CLI };
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    const bool made = ::pipe2(outPipe, O_CLOEXEC) == 0
        && (stderrTo == Stderr::pipe
                ? ::pipe2(errPipe, O_CLOEXEC) == 0
                : ::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) == 0);
    if (!made)
        return { -1, "cannot make pipes", {}, {}, 0 };
    ::fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    CliRun run { -1, {}, {}, {}, 0 };
    if (spawned == 0)
        detail::drain(outPipe[0], errPipe[0], run.out, run.err);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (spawned != 0)
        return { -1, "cannot start " + words.front(), {}, {}, 0 };
    int raw = 0;
    rusage usage {};
    ::wait4(pid, &raw, 0, &usage);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = run.out + run.err;
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

} // namespace test
