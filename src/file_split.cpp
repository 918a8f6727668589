// SPDX-License-Identifier: MIT
#include "file_split.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

constexpr size_t kBufferSize = 1048576;  // one chunk per progress check

// --- Refusing outputs that would destroy the input or each other -------------------------

constexpr const char* kOutputsAlike = "Error: Output files 1 and 2 are the same file\n";

// Returns false after reporting an output that names the input or the other output. Character
// devices and other non-regular outputs are allowed: /dev/null is a common way to drop a part.
bool outputs_are_distinct(FILE* input, const char* output1, const char* output2,
                          bool& output1_exists) {
    const FileIdentity in = identify_stream(input);
    const FileIdentity out1 = identify_path(output1);
    output1_exists = out1.exists;
    const FileIdentity out2 = identify_path(output2);
    if (same_file(out1, in)) {
        std::fputs("Error: Output file 1 is the same file as the input\n", stderr);
        return false;
    }
    if (same_file(out2, in)) {
        std::fputs("Error: Output file 2 is the same file as the input\n", stderr);
        return false;
    }
    if (same_file(out1, out2)) {
        std::fputs(kOutputsAlike, stderr);
        return false;
    }
    return true;
}

// --- Copying -----------------------------------------------------------------------------

enum class ChunkResult { ok, read_error, write_error };

struct Part {
    FILE* out;
    int64_t start;  // where the part begins in the input
    int64_t size;
    const char* read_error;
    const char* write_error;
};

// How a part's copy carries on from one chunk to the next.
struct CopyState {
    // The kernel copy needs the output stream's own buffer empty, which holds at the start of
    // every part since each output receives exactly one part.
    bool use_kernel = true;
    // Holes of the input are passed over, and so stay holes, only in a regular output: a
    // device or FIFO is given every byte.
    bool keep_holes = false;
    bool size_pending = false;  // a hole was passed over at the output's end
};

// Copies `count` bytes of data; `copied` tells how many reached the output.
ChunkResult copy_data(FILE* in, FILE* out, size_t count, uint8_t* buffer, bool& use_kernel,
                      size_t& copied) {
    copied = 0;
    if (use_kernel) {
        copied = kernel_copy(in, out, count);
        if (copied == count) {
            return ChunkResult::ok;
        }
        // The buffer path takes over for good: it tells a read failure from a write failure,
        // and once stdio holds buffered data for the output the kernel must not write past it.
        use_kernel = false;
    }
    const size_t want = count - copied;
    const size_t got = std::fread(buffer, 1, want, in);
    if (got != want) {
        return ChunkResult::read_error;
    }
    if (std::fwrite(buffer, 1, got, out) != got) {
        return ChunkResult::write_error;
    }
    copied += got;
    return ChunkResult::ok;
}

// Copies the `count` bytes of the part from `done` on. A hole is passed over in both files
// instead of being read and written as zeros; it counts as copied.
ChunkResult copy_chunk(FILE* in, const Part& part, int64_t done, size_t count, uint8_t* buffer,
                       CopyState& state, size_t& copied) {
    copied = 0;
    while (copied < count) {
        const int64_t at = done + static_cast<int64_t>(copied);
        const auto left = static_cast<int64_t>(count - copied);
        bool hole = false;
        const int64_t run = state.keep_holes ? next_extent(in, part.start + at, left, hole) : left;
        if (hole) {
            if (seek_stream(in, part.start + at + run, SEEK_SET) != 0) {
                return ChunkResult::read_error;
            }
            if (seek_stream(part.out, at + run, SEEK_SET) != 0) {
                return ChunkResult::write_error;
            }
            state.size_pending = true;
            copied += static_cast<size_t>(run);
            continue;
        }
        size_t data_copied = 0;
        const ChunkResult result = copy_data(in, part.out, static_cast<size_t>(run), buffer,
                                             state.use_kernel, data_copied);
        copied += data_copied;
        if (result != ChunkResult::ok) {
            return result;
        }
        state.size_pending = false;
    }
    return ChunkResult::ok;
}

// Copies one part chunk by chunk, with a progress line per chunk that crosses a tenth.
bool copy_part(FILE* in, const Part& part, uint8_t* buffer, bool verbose) {
    CopyState state;
    state.keep_holes = is_regular_stream(part.out);
    int64_t remaining = part.size;
    const int64_t progress_step = part.size / 10;
    int64_t next_progress = part.size - progress_step;
    while (remaining > 0) {
        const auto to_read =
            static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(kBufferSize)));
        size_t copied = 0;
        ChunkResult result =
            copy_chunk(in, part, part.size - remaining, to_read, buffer, state, copied);
        remaining -= static_cast<int64_t>(copied);
        // A part that ends in a hole reaches its full size only here.
        if (result == ChunkResult::ok && remaining == 0 && state.size_pending &&
            !set_stream_size(part.out, part.size)) {
            result = ChunkResult::write_error;
        }
        switch (result) {
            case ChunkResult::ok:
                break;
            case ChunkResult::read_error:
                std::fputs(part.read_error, stderr);
                return false;
            case ChunkResult::write_error:
                std::fputs(part.write_error, stderr);
                return false;
        }
        if (verbose && progress_step > 0 && remaining <= next_progress) {
            const auto percent = static_cast<int>(((part.size - remaining) * 100) / part.size);
            std::printf("  Progress: %d%% (%" PRId64 " bytes remaining)...\n", percent, remaining);
            next_progress -= progress_step;
        }
    }
    return true;
}

// --- Removing the outputs after a failure or a signal ----------------------------------------

// An output whose removal is ours to do: the resolved name of a regular file. A device, FIFO or
// other non-regular output is never removed, and neither is a symbolic link itself.
struct Output {
    FilePtr file;
    std::string removable;  // empty: nothing to remove
};

// Creates an output for writing. The resolved name is registered for the signal handler
// before the file can exist, and kept only if the opened file is a regular one.
Output create_output(const char* name, int slot) {
    Output output;
    output.removable = resolved_path(name);
    register_removal_on_signal(slot, output.removable.c_str());
    output.file = FilePtr(create_output_stream(name));
    const int saved = errno;
    if (!output.file || !is_regular_stream(output.file.get())) {
        register_removal_on_signal(slot, nullptr);
        output.removable.clear();
    }
    errno = saved;
    return output;
}

void remove_output(const Output& output) {
    if (!output.removable.empty()) {
        remove_file(output.removable.c_str());
    }
}

// Keeps the signal handler armed for the outputs' lifetime on every path out of the split.
struct RemovalOnSignal {
    RemovalOnSignal() { arm_removal_on_signal(); }
    ~RemovalOnSignal() { disarm_removal_on_signal(); }
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    RemovalOnSignal(RemovalOnSignal&&) = delete;
    RemovalOnSignal& operator=(RemovalOnSignal&&) = delete;
};

}  // namespace

int split_bin_file(const char* input_file, int64_t offset, const char* output1, const char* output2,
                   bool verbose) {
    // Reads go straight to the file descriptor, so the kernel copy and the buffer path can
    // take turns without stdio holding read-ahead data.
    MeasuredFile input = open_measured(input_file, "rb", "Failed to open input file", true);
    if (!input.file) {
        return -1;
    }
    const FilePtr& fin = input.file;
    const int64_t file_size = input.size;
    std::rewind(fin.get());

    std::printf("\n--- Splitting file ---\n");
    std::printf("Input file: %s\n", input_file);
    std::printf("File size: %" PRId64 " bytes (0x%" PRIX64 ")\n", file_size,
                static_cast<uint64_t>(file_size));
    std::printf("Split offset: %" PRId64 " bytes (0x%" PRIX64 ")\n", offset,
                static_cast<uint64_t>(offset));
    if (offset >= file_size) {
        std::fprintf(stderr,
                     "Error: Split offset (%" PRId64
                     ") is greater than or equal to file size (%" PRId64 ")\n",
                     offset, file_size);
        return -1;
    }
    const int64_t bytes_to_copy1 = offset;
    const int64_t bytes_to_copy2 = file_size - offset;
    std::printf("First part size: %" PRId64 " bytes (0x%" PRIX64 ")\n", bytes_to_copy1,
                static_cast<uint64_t>(bytes_to_copy1));
    std::printf("Second part size: %" PRId64 " bytes (0x%" PRIX64 ")\n", bytes_to_copy2,
                static_cast<uint64_t>(bytes_to_copy2));
    std::printf("Output file 1: %s\n", output1);
    std::printf("Output file 2: %s\n", output2);

    bool output1_existed = false;
    if (!outputs_are_distinct(fin.get(), output1, output2, output1_existed)) {
        return -1;
    }
    advise_sequential(fin.get());

    // From the creation of the first output until both are complete, a signal that ends the
    // run removes them, so that a part cut short never lies under its final name.
    std::optional<RemovalOnSignal> removal_on_signal(std::in_place);
    Output out1 = create_output(output1, 0);
    if (!out1.file) {
        report_system_error("Failed to create output file 1");
        return -1;
    }
    // Two names the path check took for different new files can be one file once created (a
    // bind mount, a case-insensitive file system): writing both would lose part 1.
    if (same_file(identify_stream(out1.file.get()), identify_path(output2))) {
        std::fputs(kOutputsAlike, stderr);
        out1.file.reset();
        if (!output1_existed) {
            remove_output(out1);
        }
        return -1;
    }
    Output out2 = create_output(output2, 1);
    if (!out2.file) {
        report_system_error("Failed to create output file 2");
        return -1;
    }
    FilePtr& fout1 = out1.file;
    FilePtr& fout2 = out2.file;
    const auto buffer = allocate_buffer(kBufferSize);
    if (!buffer) {
        report_system_error("Failed to allocate buffer");
        return -1;
    }

    const Part part1{fout1.get(), 0, bytes_to_copy1, "Error reading input file (first part)\n",
                     "Error writing to output file 1\n"};
    const Part part2{fout2.get(), offset, bytes_to_copy2,
                     "Error reading input file (second part)\n",
                     "Error writing to output file 2\n"};
    bool ok = true;
    if (verbose) {
        std::printf("\nCopying first part (%" PRId64 " bytes)...\n", bytes_to_copy1);
    }
    ok = copy_part(fin.get(), part1, buffer.get(), verbose);
    if (ok) {
        if (verbose) {
            std::printf("Copying second part (%" PRId64 " bytes)...\n", bytes_to_copy2);
        }
        ok = copy_part(fin.get(), part2, buffer.get(), verbose);
    }
    // Data still buffered in an output is written at close; a failure there is a write error.
    if (ok && !close_file_checked(fout1)) {
        std::fputs(part1.write_error, stderr);
        ok = false;
    }
    if (ok && !close_file_checked(fout2)) {
        std::fputs(part2.write_error, stderr);
        ok = false;
    }
    if (ok) {
        removal_on_signal.reset();
        std::printf("\n\u2713 File split successfully!\n");
        std::printf("  Part 1: %s (%" PRId64 " bytes)\n", output1, bytes_to_copy1);
        std::printf("  Part 2: %s (%" PRId64 " bytes)\n", output2, bytes_to_copy2);
        return 0;
    }
    fout1.reset();
    fout2.reset();
    std::printf("\nError occurred, removing output files...\n");
    remove_output(out1);
    remove_output(out2);
    return -1;
}
