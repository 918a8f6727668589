// SPDX-License-Identifier: MIT
#include "run_binary.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr uid_t kNobody = 65534;

// Reads both pipes until the child closes them; draining them together keeps a child that
// fills one pipe from blocking forever. A descriptor of -1 is not read.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
    std::array<char, 65536> chunk{};
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll on the child's output failed: " << std::strerror(errno);
            for (pollfd& fd : fds) {
                if (fd.fd >= 0) {
                    close(fd.fd);
                }
            }
            return;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
            if (n > 0) {
                sinks[i]->append(chunk.data(), static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// The memory checker's command words, one a line, when the tests run under it (see
// memcheck-tool beside this file); empty otherwise.
std::vector<std::string> memory_checker_command() {
    std::vector<std::string> words;
    const char* value = std::getenv("BINCRC_VALGRIND");
    std::string word;
    for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
        if (*c == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// A copy of the tool in a directory of its own that every user can enter, for runs as nobody:
// the build tree may sit where nobody cannot reach (a checkout inside a `mktemp -d`
// directory, mode 0700).
class ReachableCopy {
  public:
    ReachableCopy() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bincrc-tool-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a directory for a copy of the tool in " << pattern << ": "
                          << std::strerror(errno);
            return;
        }
        dir_ = pattern;
        std::error_code error;
        std::filesystem::permissions(dir_, std::filesystem::perms(0755), error);
        path_ = dir_ / "bincrc";
        if (error || !std::filesystem::copy_file(bincrc_path(), path_, error) ||
            chmod(path_.c_str(), 0755) != 0) {
            ADD_FAILURE() << "cannot copy the tool to " << path_ << ": " << error.message();
            path_.clear();
            return;
        }
        // Every directory above it must let others through, or nobody cannot run it.
        for (std::filesystem::path p = dir_; p != p.root_path(); p = p.parent_path()) {
            struct stat info {};
            if (stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
                ADD_FAILURE() << "user nobody cannot reach " << path_ << ": " << p
                              << " is not searchable by others; set TMPDIR to a directory "
                                 "that is (such as /tmp)";
                break;
            }
        }
    }
    ~ReachableCopy() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    // Empty when the copy could not be made.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// In the child: says on its standard error why it cannot go on, then ends with `status`.
[[noreturn]] void child_fails(const char* what, int status) {
    const int error = errno;
    std::array<char, 512> line{};
    const int length = std::snprintf(line.data(), line.size(), "test harness: %s: %s\n", what,
                                     std::strerror(error));
    if (length > 0) {
        (void)!write(STDERR_FILENO, line.data(),
                     std::min(static_cast<size_t>(length), line.size() - 1));
    }
    _exit(status);
}

// In the child: gives descriptor 1 its target (the captured pipe is set up by the caller).
void redirect_stdout(StdoutTarget target, int pipe_write_end) {
    switch (target) {
        case StdoutTarget::captured:
        case StdoutTarget::broken_pipe:
            dup2(pipe_write_end, STDOUT_FILENO);
            break;
        case StdoutTarget::dev_full: {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                child_fails("cannot open /dev/full", 126);
            }
            close(full);
            break;
        }
        case StdoutTarget::closed:
            close(STDOUT_FILENO);
            break;
    }
    if (target == StdoutTarget::broken_pipe) {
        signal(SIGPIPE, SIG_IGN);
    }
}

// In a cross build the emulator that runs the tests runs the tool too: its command words go
// before the binary, and qemu-user's -0 hands the tool the program name as argv[0].
std::vector<std::string> emulator_prefix(const std::string& program_name) {
    std::vector<std::string> words = {BINCRC_EMULATOR};
    if (!words.empty()) {
        words.insert(words.end(), {"-0", program_name});
    }
    return words;
}

}  // namespace

const char* bincrc_path() {
    return BINCRC_PATH;
}

bool tool_is_windows_program() {
    return std::filesystem::path(BINCRC_PATH).extension() == ".exe";
}

RunResult run_bincrc_named(const std::string& program_name, const std::vector<std::string>& args,
                           const RunOptions& options) {
    std::vector<std::string> storage;
    storage.push_back(program_name);
    storage.insert(storage.end(), args.begin(), args.end());
    // Under the memory checker the tool runs inside valgrind, which hands the tool the name it
    // was given as argv[0]: the binary's path, or its bare name found on PATH. A program name
    // that is neither runs without the checker, and so does a run under a file size limit,
    // which would stop valgrind writing the temporary files it makes at start-up.
    std::vector<std::string> checker = memory_checker_command();
    const std::filesystem::path binary = bincrc_path();
    std::optional<ReachableCopy> copy;
    std::filesystem::path executable = binary;
    if (options.drop_privileges && geteuid() == 0) {
        copy.emplace();
        if (copy->path().empty()) {
            return {};
        }
        executable = copy->path();
    }
    std::string search_path;
    if (options.file_size_limit >= 0) {
        checker.clear();
    } else if (!checker.empty() && program_name == binary.filename().string()) {
        const char* path = std::getenv("PATH");
        search_path = executable.parent_path().string() + ":" + (path != nullptr ? path : "");
    } else if (program_name != binary.string()) {
        checker.clear();
    } else if (!checker.empty()) {
        storage.front() = executable.string();  // the checker runs the copy
    }
    const std::vector<std::string> emulator = emulator_prefix(program_name);
    if (!emulator.empty()) {
        storage.front() = executable.string();
        storage.insert(storage.begin(), emulator.begin(), emulator.end());
    }
    storage.insert(storage.begin(), checker.begin(), checker.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    if (pipe(out_pipe.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    if (pipe(err_pipe.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return {};
    }
    if (options.stdout_to == StdoutTarget::broken_pipe) {
        close(out_pipe[0]);  // the reader is gone before the child writes
        out_pipe[0] = -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return {};
    }
    if (pid == 0) {
        redirect_stdout(options.stdout_to, out_pipe[1]);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        if (options.close_stdin) {
            close(STDIN_FILENO);
        }
        if (options.close_stderr) {
            close(STDERR_FILENO);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            child_fails("cannot enter the working directory", 126);
        }
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const auto limit = static_cast<rlim_t>(options.file_size_limit);
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (copy) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                child_fails("cannot become user nobody", 126);
            }
        }
        if (options.timeout_seconds > 0) {
            alarm(options.timeout_seconds);  // kept across exec
        }
        if (checker.empty() && emulator.empty()) {
            execv(executable.c_str(), argv.data());
        } else {
            if (!search_path.empty()) {
                setenv("PATH", search_path.c_str(), 1);
            }
            execvp(argv[0], argv.data());
        }
        child_fails("cannot run the tool", 127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    // What the child could not set up is the harness's failure, whatever the test expects.
    if (result.err.starts_with("test harness: ")) {
        ADD_FAILURE() << result.err;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return result;
        }
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

RunResult run_bincrc(const std::vector<std::string>& args, const RunOptions& options) {
    return run_bincrc_named(bincrc_path(), args, options);
}
