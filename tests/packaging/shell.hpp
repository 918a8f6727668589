// SPDX-License-Identifier: MIT
// Runs outside programs (cmake, groff, bash, dpkg-deb, ...) for the packaging tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ShellResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number if killed by a signal
};

// Runs `command` with /bin/sh -c in `cwd` (the test's own directory when empty), standard
// input empty, each output stream captured on its own.
ShellResult run_shell(const std::string& command, const std::filesystem::path& cwd = {});

// Runs `command` with bash on a pseudo-terminal in `cwd`, the way a user at a terminal sees
// it: both streams in the order written, each line ending in "\n".
ShellResult run_on_terminal(const std::string& command, const std::filesystem::path& cwd);

// Single-quotes `text` for the shell.
std::string quoted(const std::string& text);

// Whether `program` is found on PATH.
bool have_program(const std::string& program);

// Runs `cpack` -G `generator` with the configuration of the build in `build_dir`, writing into
// `out`; returns the package it made (the file whose name ends in `suffix`), or an empty path
// after failing the test.
std::filesystem::path cpack_package(const std::string& cpack, const std::string& build_dir,
                                    const std::string& generator, const std::string& suffix,
                                    const std::filesystem::path& out);
