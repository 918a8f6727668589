// SPDX-License-Identifier: MIT
// Runs the tool under ptrace, so that a test can act at the moment the tool enters a given
// system call: truncate a file it is about to read, or send it a signal mid-copy.
#pragma once

#include <sys/ptrace.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.hpp"

// Why the tool's system calls cannot be traced in this build, if they cannot: under a
// user-mode emulator ptrace would see the emulator's calls, not the tool's.
std::optional<std::string> tracing_unavailable();

struct TracedRun {
    RunResult result;
    bool traced = false;  // false where this process may not trace its children
    bool acted = false;   // the hook did what it waited for
};

// Called at the entry of each of the tool's system calls until it returns true (it acted).
using EntryHook = std::function<bool(pid_t, const __ptrace_syscall_info&)>;

// Where the read that the traced process is entering starts, or -1 if it does not read
// `target`.
int64_t read_position(pid_t pid, const __ptrace_syscall_info& call, const std::string& target);

// Runs the tool under ptrace, calling `hook` at system call entries. `ignored_signal`, if not
// 0, is set to be ignored before the tool starts, as nohup does. `stdout_fd`, if not -1, is
// the tool's standard output instead of a capture (RunResult::out then stays empty). A
// failure of the harness itself (fork, memfd_create, exec) is a test failure.
TracedRun run_traced(const std::vector<std::string>& args, const EntryHook& hook,
                     int ignored_signal = 0, int stdout_fd = -1);
