// SPDX-License-Identifier: MIT
// The command line: the options record and the parser that fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ProgramOptions {
    const char* filename = nullptr;  // the argument's own text
    int write_crc = 0;
    int verify_crc = 0;
    int show_only = 0;
    int split = 0;
    int verbose = 0;
    int64_t split_offset = 0;
    std::optional<std::string> output1;
    std::optional<std::string> output2;
};

// Fills `options` from the argument vector. Returns 0 with exactly one mode set, or -1 after
// printing the error or the requested usage text.
int parse_arguments(int argc, char* argv[], ProgramOptions& options);
