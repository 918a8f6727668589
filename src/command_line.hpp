// SPDX-License-Identifier: MIT
// The command line: options record, parser and usage text.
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

// Fills `options` from the argument vector. Returns 0 with exactly one mode set, -1 after
// printing the error or the requested usage text, or 1 after printing the requested version
// (the run then ends with success).
int parse_arguments(int argc, char* argv[], ProgramOptions& options);

void print_usage(const char* program_name);
