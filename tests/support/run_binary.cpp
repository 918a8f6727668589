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
#include <memory>
#include <optional>
#include <sstream>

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

// Longer output is cut in the middle of a failure message, keeping both ends.
constexpr size_t kShownBytes = 6000;

// One stream's text for a failure message: each line behind "  | ", control characters other
// than tabs as \xNN, and a missing final line break said.
void print_stream(std::ostream& os, const char* name, const std::string& text) {
    os << "  " << name << " (" << text.size() << " bytes)" << (text.empty() ? "\n" : ":\n");
    if (text.empty()) {
        return;
    }
    std::string shown = text;
    if (shown.size() > kShownBytes) {
        shown = text.substr(0, kShownBytes / 2) + "\n[... " +
                std::to_string(text.size() - kShownBytes) + " bytes left out ...]\n" +
                text.substr(text.size() - kShownBytes / 2);
    }
    bool line_start = true;
    for (const char ch : shown) {
        const auto c = static_cast<unsigned char>(ch);
        if (line_start) {
            os << (c == '\n' ? "  |" : "  | ");
            line_start = false;
        }
        if (c == '\n') {
            os << '\n';
            line_start = true;
        } else if (c < 0x20 && c != '\t') {
            static const char kHex[] = "0123456789ABCDEF";
            os << "\\x" << kHex[c >> 4U] << kHex[c & 0xFU];
        } else {
            os << ch;
        }
    }
    if (shown.back() != '\n') {
        os << "\n  (no line break at the end)\n";
    }
}

struct RecordedRun {
    std::vector<std::string> args;
    RunResult result;
};

// The runs of the current test, and how many of them a failure message has shown already.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<RecordedRun> recorded_runs;
size_t runs_shown = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

constexpr size_t kRunsShownPerFailure = 3;

// After each failed assertion, the tool's runs that no earlier failure of the test showed.
class RunPrinter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& /*info*/) override {
        recorded_runs.clear();
        runs_shown = 0;
    }

    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (!part.failed() || recorded_runs.empty()) {
            return;
        }
        std::ostringstream text;
        if (runs_shown == recorded_runs.size()) {
            text << "(the tool's last run, run " << runs_shown
                 << " of this test, is shown above)\n";
        } else {
            const size_t first =
                std::max(runs_shown, recorded_runs.size() -
                                         std::min(recorded_runs.size(), kRunsShownPerFailure));
            if (first > runs_shown) {
                text << "(" << first - runs_shown << " earlier run(s) of the tool not shown)\n";
            }
            for (size_t i = first; i < recorded_runs.size(); ++i) {
                text << "The tool's run " << i + 1 << " of this test:";
                for (const std::string& arg : recorded_runs[i].args) {
                    text << ' ' << arg;
                }
                text << '\n' << recorded_runs[i].result;
            }
            runs_shown = recorded_runs.size();
        }
        // After GoogleTest's own printer, which has printed the failure itself.
        std::fputs(text.str().c_str(), stdout);
        std::fflush(stdout);
    }
};

// Installed before main runs, in every test program that runs the tool.
[[maybe_unused]] const bool kRunPrinterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunPrinter);
    return true;
}();

}  // namespace

const char* bincrc_path() {
    return BINCRC_PATH;
}

bool tool_is_windows_program() {
    return std::filesystem::path(BINCRC_PATH).extension() == ".exe";
}

namespace {

RunResult run_child(const std::string& program_name, const std::vector<std::string>& args,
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
    const bool windows_program = tool_is_windows_program();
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
            // As a shell leaves it: the tool itself must keep the signal from ending it. A
            // Windows program cannot (it sees the system's EFBIG only), so Wine is spared it.
            signal(SIGXFSZ, windows_program ? SIG_IGN : SIG_DFL);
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

// Whether Wine, not the tool, failed the run before the tool printed anything: the launcher
// could not start it, or Wine's loader or its connection to the wineserver gave up (they end
// the process with status 1 and say so on standard error, or, seen under load, say nothing at
// all). The tool's own failures never say this, and every status 1 of the tool comes with a
// banner or an error line; a crash of the tool ("wine: Unhandled ...") is the tool's, so
// neither is taken. A run taken wrongly would only be made twice, with the same result.
bool wine_failed_to_run(const RunResult& result) {
    if (!tool_is_windows_program() || !result.out.empty()) {
        return false;
    }
    const std::string& err = result.err;
    if (err.empty() && result.status == 1) {
        return true;
    }
    if (err.starts_with("windows_launcher: cannot start")) {
        return true;
    }
    return (err.starts_with("wine client error") || err.starts_with("wine: ")) &&
           err.find("Unhandled") == std::string::npos;
}

}  // namespace

RunResult run_bincrc_named(const std::string& program_name, const std::vector<std::string>& args,
                           const RunOptions& options) {
    std::vector<std::string> command = {program_name};
    command.insert(command.end(), args.begin(), args.end());
    RunResult result = run_child(program_name, args, options);
    record_run(command, result);
    // Such a run is made once more, and the log says so: a test fails only for the tool.
    if (wine_failed_to_run(result)) {
        std::string said = result.err.empty() ? "(nothing on either stream)" : result.err;
        if (said.back() != '\n') {
            said += '\n';
        }
        std::printf(
            "test harness: Wine failed to run the tool (status %d): %s"
            "test harness: running it once more\n",
            result.status, said.c_str());
        std::fflush(stdout);
        result = run_child(program_name, args, options);
        record_run(command, result);
    }
    return result;
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
    os << "  exit status: " << result.status << "\n";
    print_stream(os, "standard output", result.out);
    print_stream(os, "standard error", result.err);
    return os;
}

void PrintTo(const RunResult& result, std::ostream* os) {
    *os << "\n" << result;
}

void record_run(const std::vector<std::string>& args, const RunResult& result) {
    recorded_runs.push_back({args, result});
}

RunResult run_bincrc(const std::vector<std::string>& args, const RunOptions& options) {
    return run_bincrc_named(bincrc_path(), args, options);
}

namespace {

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

}  // namespace

bool command_output(const std::string& command, std::string& output) {
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        return false;
    }
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) {
        output.append(chunk.data(), got);
    }
    return pclose(pipe.release()) == 0;
}
