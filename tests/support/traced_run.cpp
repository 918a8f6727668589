// SPDX-License-Identifier: MIT
#include "traced_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

// Runs the tool as a ptraced child and lets a test step in at a system call entry. run_traced
// forks a child that stops itself, sets the tracing options, then resumes it from one stop to the
// next, handing system call entries to the hook until that returns true. A hook can call
// read_position, while the child is stopped, to learn which offset of a file is about to be read.
// Captured output goes to memory files, read back by memfd_text once the child has ended.
extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string memfd_text(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    // The child wrote through a duplicate of this descriptor, and duplicates share one file
    // offset, so it now stands at the end of the text.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

std::optional<std::string> tracing_unavailable() {
    const std::vector<std::string> emulator = {BINCRC_EMULATOR};
    if (!emulator.empty()) {
        return "under a user-mode emulator ptrace sees the emulator's system calls";
    }
    return std::nullopt;
}

int64_t read_position(pid_t pid, const __ptrace_syscall_info& call, const std::string& target) {
    const auto* args = call.entry.args;
    int fd = -1;
    int64_t explicit_offset = -1;
    uint64_t offset_pointer = 0;
    switch (call.entry.nr) {
        case SYS_read:
        case SYS_readv:
            fd = static_cast<int>(args[0]);
            break;
        case SYS_pread64:
        case SYS_preadv:
        case SYS_preadv2:
            fd = static_cast<int>(args[0]);
            explicit_offset = static_cast<int64_t>(args[3]);
            break;
        case SYS_copy_file_range:
        case SYS_splice:
            fd = static_cast<int>(args[0]);
            offset_pointer = args[1];
            break;
        case SYS_sendfile:
            // sendfile takes the output descriptor first, so the file being read is the second
            // argument.
            fd = static_cast<int>(args[1]);
            offset_pointer = args[2];
            break;
        default:
            return -1;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The link holds the resolved absolute path, so target must be spelled that way to match.
    if (fs::read_symlink(proc + "/fd/" + std::to_string(fd), error) != target) {
        return -1;
    }
    // An offset of -1, with which preadv2 asks for the current position, falls through to the
    // fdinfo lookup.
    if (explicit_offset >= 0) {
        return explicit_offset;
    }
    if (offset_pointer != 0) {
        // The peeked word is the return value itself, so -1 could be data; only errno, cleared
        // beforehand, tells an error apart.
        errno = 0;
        const long word = ptrace(PTRACE_PEEKDATA, pid, offset_pointer, nullptr);
        return errno == 0 ? word : -1;
    }
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    std::string key;
    int64_t position = -1;
    while (info >> key) {
        if (key == "pos:" && info >> position) {
            break;
        }
    }
    return position;
}

TracedRun run_traced(const std::vector<std::string>& args, const EntryHook& hook,
                     int ignored_signal, int stdout_fd) {
    std::vector<std::string> storage{bincrc_path()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // LeakSanitizer cannot run in a traced process; everything else stays as configured.
    std::vector<std::string> env_storage;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            // A later option overrides an earlier one, so ASAN_OPTIONS=a=1 becomes
            // ASAN_OPTIONS=a=1:detect_leaks=0 and keeps the rest.
            asan = std::string(*e) + ":detect_leaks=0";
        } else {
            env_storage.emplace_back(*e);
        }
    }
    env_storage.push_back(asan);
    std::vector<char*> envp;
    for (std::string& entry : env_storage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // Harness failures fail the test loudly: a skip or a made-up outcome would hide them.
    TracedRun run;
    // Files in memory rather than pipes: nobody reads while the child runs, and a full pipe would
    // block it for good.
    const int out_fd = stdout_fd >= 0 ? -1 : memfd_create("stdout", 0);
    const int err_fd = memfd_create("stderr", 0);
    const auto close_captures = [&] {
        for (const int fd : {out_fd, err_fd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    if ((stdout_fd < 0 && out_fd < 0) || err_fd < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        close_captures();
        return run;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close_captures();
        return run;
    }
    if (pid == 0) {
        dup2(stdout_fd >= 0 ? stdout_fd : out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (ignored_signal != 0) {
            signal(ignored_signal, SIG_IGN);
        }
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Stopping here gives the parent time to set its options before execve, which otherwise
        // might run unobserved.
        raise(SIGSTOP);
        execve(bincrc_path(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // WUNTRACED: a child whose PTRACE_TRACEME was refused stops as an untraced process.
    if (waitpid(pid, &status, WUNTRACED) != pid) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        kill(pid, SIGKILL);
        close_captures();
        return run;
    }
    run.traced = ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                        PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0;
    if (!run.traced) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close_captures();
        return run;
    }
    bool executed = false;
    int pass_signal = 0;
    while (true) {
        // Runs the child to its next system call entry or exit, or to a signal. The first pass
        // sends 0, which discards the initial SIGSTOP.
        ptrace(PTRACE_SYSCALL, pid, nullptr, pass_signal);
        pass_signal = 0;
        if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        const int signal = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            executed = true;
        } else if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            // Exits stop the child with the same signal as entries, so the op field has to tell
            // them apart.
            if (!run.acted && ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY) {
                run.acted = hook(pid, call);
            }
        } else if (signal != SIGTRAP) {
            pass_signal = signal;  // the tool's own signal, not a tracing stop
        }
    }
    // Without this check the child's 127 would pass for an exit status of the tool.
    if (!executed) {
        ADD_FAILURE() << "the tool never started: " << bincrc_path() << " could not be executed";
    }
    run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.result.out = out_fd >= 0 ? memfd_text(out_fd) : "";
    run.result.err = memfd_text(err_fd);
    record_run(storage, run.result);
    return run;
}
