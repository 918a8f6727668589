// SPDX-License-Identifier: MIT
// bincrc: CRC-32 trailers and splitting for firmware image files.
#include <cerrno>
#include <cstdio>

#include "command_line.hpp"
#include "file_checksum.hpp"
#include "file_io.hpp"
#include "file_split.hpp"
#include "platform.hpp"
#include "trailer_stamp.hpp"
#include "trailer_verify.hpp"

namespace {

int run_show(const ProgramOptions& options) {
    std::printf("\n--- CRC32 of %s ---\n", options.filename);
    const uint32_t crc_value = calculate_file_crc32_full(options.filename, options.verbose != 0);
    if (crc_value == 0) {
        std::fputs("Failed to calculate CRC32\n", stderr);
        return 1;
    }
    std::printf("\nCRC32 (full file): 0x%08X (%u)\n", crc_value, crc_value);
    return 0;
}

int run_write(const ProgramOptions& options) {
    const bool verbose = options.verbose != 0;
    std::printf("\n--- Writing CRC32 to %s ---\n", options.filename);
    if (verbose) {
        std::printf("\nStep 1: Calculating CRC32 from first (file_size - 4) bytes...\n");
    }
    const uint32_t crc_value = calculate_file_crc32_without_last4(options.filename, verbose);
    if (crc_value == 0) {
        std::fputs("Failed to calculate CRC32\n", stderr);
        return 1;
    }
    std::printf("\nCRC32 Calculation:\n");
    std::printf("Calculated CRC : 0x%08X (%u)\n", crc_value, crc_value);
    if (verbose) {
        std::printf("\nStep 2: Writing CRC to last 4 bytes...\n");
    }
    if (write_crc32_to_file(options.filename, crc_value, verbose) != 0) {
        std::fputs("Failed to write CRC32\n", stderr);
        return 1;
    }
    std::printf("\n\u2713 CRC32 successfully written to file\n");
    if (verbose) {
        std::printf("\n--- Verifying after write ---\n");
        // Shown for the user's information; the write itself already succeeded.
        (void)verify_crc32(options.filename, false);
    }
    return 0;
}

int run_verify(const ProgramOptions& options) {
    std::printf("\n--- Verifying CRC32 for %s ---\n", options.filename);
    return verify_crc32(options.filename, options.verbose != 0);
}

int run_split(ProgramOptions& options) {
    const int result =
        split_bin_file(options.filename, options.split_offset, options.output1->c_str(),
                       options.output2->c_str(), options.verbose != 0);
    options.output1.reset();
    options.output2.reset();
    return result;
}

// Whether everything printed on standard output reached it. A failed write has lost its bytes,
// and flushing what came after usually fails again and gives the reason; when that flush
// succeeds (a non-blocking pipe that was full for a moment), the loss is an I/O error.
bool finish_standard_output() {
    const bool failed_before = std::ferror(stdout) != 0;
    std::clearerr(stdout);
    if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
        return false;
    }
    if (failed_before) {
        errno = EIO;
        return false;
    }
    return true;
}

// Runs the mode the command line asks for. `failure` receives that mode's failure status: 1
// for the command line, show and write; -1 (exit status 255) for verify and split.
int run_mode(int argc, char* argv[], int& failure) {
    failure = 1;
    ProgramOptions options;
    if (parse_arguments(argc, argv, options) != 0) {
        return 1;
    }
    if (options.show_only != 0) {
        return run_show(options);
    }
    if (options.write_crc != 0) {
        return run_write(options);
    }
    failure = -1;
    if (options.verify_crc != 0) {
        return run_verify(options);
    }
    return run_split(options);
}

// The exit status of a mode's result: -1 becomes 255 here for every system, since returning -1
// from main gives 0xFFFFFFFF on Windows.
int exit_status(int result) {
    return result < 0 ? 255 : result;
}

}  // namespace

int program_main(int argc, char* argv[]) {
    if (!prepare_standard_streams()) {
        return 1;
    }
    int failure = 1;
    const int status = run_mode(argc, argv, failure);
    // A report that never reached the user must not end as a success.
    if (!finish_standard_output()) {
        report_system_error("Failed to write to standard output");
        return exit_status(failure);
    }
    return exit_status(status);
}

// On Windows the wide entry point in the platform file starts the program instead.
int main(int argc, char* argv[]) {
    return program_main(argc, argv);
}
