// SPDX-License-Identifier: MIT
#include "shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Runs shell commands for the packaging tests and returns their exit status and output. Both
// runners keep one order: make the report pipe, flush stdio, fork, and let the child end in
// exec_shell, while the parent closes its write end, reads the report to its end and later reaps
// the child. run_shell collects output in two temporary files; run_on_terminal reads it from a
// pseudo-terminal. The other helpers quote arguments, search PATH and drive cpack through
// run_shell. System calls that fail in the parent are recorded as GoogleTest failures, not thrown.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TempFile = std::unique_ptr<std::FILE, FileCloser>;

std::string contents(std::FILE* file) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading would otherwise start at the end of the output.
    std::rewind(file);
    std::array<char, 65536> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        text.append(chunk.data(), n);
    }
    return text;
}

// A failure of the harness itself fails the test: a status of -1 must never pass for the
// command's own failure in an EXPECT_NE(status, 0).
int exit_status(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
    }
    if (WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    // A command killed by SIGTERM (15) gives 143, which keeps it apart from ordinary small exit
    // codes.
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// Runs the shell in the child. What it could not do before the shell took over (enter `cwd`,
// start the shell) goes back through `report_fd`, which closes on a successful exec.
[[noreturn]] void exec_shell(const char* shell, const std::string& command,
                             const std::filesystem::path& cwd, int report_fd) {
    const char* failed = nullptr;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        failed = "cannot enter the working directory";
    } else {
        // execl returns only when it fails. A command that itself exits with 127 therefore leaves
        // the report empty and counts as a result, not as a harness failure.
        execl(shell, shell, "-c", command.c_str(), static_cast<char*>(nullptr));
        failed = "cannot start the shell";
    }
    const std::string report = std::string(failed) + ": " + std::strerror(errno);
    (void)!write(report_fd, report.data(), report.size());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which must
    // run only in the parent.
    _exit(127);
}

// The harness's side of exec_shell's report: fails the test with it, if there is one.
void expect_shell_started(int report_fd) {
    std::string report;
    std::array<char, 256> chunk{};
    ssize_t n = 0;
    // Blocks until every write end is closed, by the exec or by the child's exit. An interrupted
    // read gives -1, which the max below turns into an append of nothing.
    while ((n = read(report_fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR)) {
        report.append(chunk.data(), static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    close(report_fd);
    if (!report.empty()) {
        ADD_FAILURE() << "test harness: " << report;
    }
}

// A pipe whose write end closes when the child starts the shell; both ends -1 on failure.
std::array<int, 2> report_pipe() {
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {-1, -1};
    }
    return fds;
}

}  // namespace

ShellResult run_shell(const std::string& command, const std::filesystem::path& cwd) {
    // Files rather than pipes: nothing to drain while the child runs.
    TempFile out(std::tmpfile());
    TempFile err(std::tmpfile());
    if (!out || !err) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return {};
    }
    const std::array<int, 2> report = report_pipe();
    if (report[0] < 0) {
        return {};
    }
    // Pending stdio output is written out here, so the child does not start with a copy of it.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return {};
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(fileno(out.get()), STDOUT_FILENO);
        dup2(fileno(err.get()), STDERR_FILENO);
        exec_shell("/bin/sh", command, cwd, report[1]);
    }
    // While the parent held this end open, the read in expect_shell_started would never reach end
    // of file.
    close(report[1]);
    expect_shell_started(report[0]);
    ShellResult result;
    // The wait comes before the files are read, since they hold the shell's whole output only once
    // it has ended.
    result.status = exit_status(pid);
    result.out = contents(out.get());
    result.err = contents(err.get());
    return result;
}

ShellResult run_on_terminal(const std::string& command, const std::filesystem::path& cwd) {
    int master = -1;
    winsize size{};
    // A fixed window size keeps output that adapts to the terminal's width the same wherever the
    // tests run.
    size.ws_row = 50;
    size.ws_col = 120;
    const std::array<int, 2> report = report_pipe();
    if (report[0] < 0) {
        return {};
    }
    std::fflush(nullptr);
    // The child gets the terminal as standard input, output and error, so both streams arrive
    // through `master` and `err` in the result stays empty.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return {};
    }
    if (pid == 0) {
        setenv("TERM", "dumb", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        exec_shell("/bin/bash", command, cwd, report[1]);
    }
    close(report[1]);
    expect_shell_started(report[0]);
    std::string raw;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    // Linux reports EIO once the child side has closed.
    while ((n = read(master, chunk.data(), chunk.size())) > 0) {
        raw.append(chunk.data(), static_cast<size_t>(n));
    }
    close(master);
    ShellResult result;
    // Reaping comes after the terminal is drained: its buffer is limited, and a child blocked on a
    // full one would never exit.
    result.status = exit_status(pid);
    // The terminal turns "\n" into "\r\n" on output. Dropping each carriage return restores
    // "a\r\n" to "a\n", and also removes any the command wrote itself.
    for (const char c : raw) {
        if (c != '\r') {
            result.out += c;
        }
    }
    return result;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

bool have_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", leaves the bare program name, which is
        // looked up in the current directory as a shell would.
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::filesystem::path cpack_package(const std::string& cpack, const std::string& build_dir,
                                    const std::string& generator, const std::string& suffix,
                                    const std::filesystem::path& out) {
    const ShellResult made =
        run_shell(quoted(cpack) + " -G " + generator + " --config " +
                  quoted(build_dir + "/CPackConfig.cmake") + " -B " + quoted(out.string()));
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    // A failed cpack may not have created `out`, and directory_iterator throws on a missing
    // directory.
    if (std::filesystem::is_directory(out)) {
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            // The first match in unspecified order is taken, so `out` should hold no package with
            // this suffix from an earlier run.
            if (entry.path().string().ends_with(suffix)) {
                return entry.path();
            }
        }
    }
    ADD_FAILURE() << "cpack made no " << suffix << "\n" << made.out;
    return {};
}
