// SPDX-License-Identifier: MIT
// Runs the built bincrc binary as a child process, without a shell, and captures what it
// printed on each stream and how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number if killed by a signal
};

// The exit status and both streams, for a failure message (`<< result`) or GoogleTest's
// printing of a value.
std::ostream& operator<<(std::ostream& os, const RunResult& result);
void PrintTo(const RunResult& result, std::ostream* os);

// Every run of the tool a test makes (run_bincrc, run_bincrc_named, run_traced) is recorded.
// When an assertion fails, the runs made since the previous failure of the test, the last
// three at most, are printed after its message: the command line, the exit status and what the
// tool wrote on each stream. So a failed EXPECT_EQ(r.status, 0) shows why the tool failed.
void record_run(const std::vector<std::string>& args, const RunResult& result);

// Where the child's standard output goes.
enum class StdoutTarget {
    captured,     // a pipe the harness reads into RunResult::out
    dev_full,     // /dev/full: every write fails with ENOSPC
    closed,       // descriptor 1 closed
    broken_pipe,  // a pipe whose reader is gone, with SIGPIPE ignored: writes fail with EPIPE
};

struct RunOptions {
    std::filesystem::path cwd;     // empty: the test's own working directory
    int64_t file_size_limit = -1;  // RLIMIT_FSIZE for the child, SIGXFSZ at its default
    // Run as nobody when the test runs as root. The child then runs a copy of the tool placed
    // in a directory of its own that nobody can reach, wherever the build tree lives.
    bool drop_privileges = false;
    unsigned timeout_seconds = 0;  // if set, SIGALRM ends a child that would block forever
    StdoutTarget stdout_to = StdoutTarget::captured;
    bool close_stdin = false;
    bool close_stderr = false;  // RunResult::err then stays empty
};

// argv[0] is the binary path unless `program_name` is given.
RunResult run_bincrc(const std::vector<std::string>& args, const RunOptions& options = {});
RunResult run_bincrc_named(const std::string& program_name, const std::vector<std::string>& args,
                           const RunOptions& options = {});

const char* bincrc_path();

// Whether the tool under test is bincrc.exe, run under Wine: tests that need what only Linux
// offers (size limits, other users, /dev/full, device nodes) skip.
bool tool_is_windows_program();

// What a shell command prints on standard output (appended to `output`), and whether it
// succeeded.
bool command_output(const std::string& command, std::string& output);
