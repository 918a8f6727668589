// SPDX-License-Identifier: MIT
// Faults met in the field, made real rather than mocked: a full disk, a file size limit, files
// that deliver less than their size says or shrink while being read, inputs that are not
// regular files, and awkward names. Every case checks the exit status and the messages, that
// the input is unchanged, that a split whose copy failed leaves no output behind, and that no
// device node or other non-regular output was removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console_text.hpp"
#include "file_state.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "traced_run.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1048576;

std::string system_error(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error) + "\n";
}

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// --- What the file system holds ---------------------------------------------------------------

// The device nodes the tests write to or read from; none may ever be removed.
const std::vector<std::string> kDevices = {"/dev/null", "/dev/zero", "/dev/full"};

void expect_devices_intact() {
    for (const std::string& device : kDevices) {
        struct stat info {};
        ASSERT_EQ(lstat(device.c_str(), &info), 0) << device << " was removed";
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device << " is no longer a character device";
    }
}

// A run that must not be able to hang the suite, whatever the tool does with a FIFO.
constexpr unsigned kWatchdogSeconds = 60;

// ============================================================================================
// Inputs the tool cannot use as an image: how the platform presents them, and what each mode
// must make of that.
// ============================================================================================

// What opening, measuring and reading an input give, found with the system calls themselves
// rather than the stream calls the tool makes; the tool's messages follow from these facts.
struct InputFacts {
    int open_errno = 0;
    int seek_errno = 0;
    int64_t size = 0;
    int64_t delivered = 0;  // bytes a read from the start returns
};

InputFacts probe(const std::string& path) {
    InputFacts facts;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        facts.open_errno = errno;
        return facts;
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        facts.seek_errno = errno;
    } else {
        facts.size = end;
        // Enough to tell a short file from a complete one; none of the inputs here is larger.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(facts.size, kMiB)));
        ssize_t n = lseek(fd, 0, SEEK_SET) == 0 ? 1 : 0;
        while (n > 0 && facts.delivered < static_cast<int64_t>(buffer.size())) {
            const auto got = static_cast<size_t>(facts.delivered);
            n = read(fd, buffer.data() + got, buffer.size() - got);
            facts.delivered += std::max<ssize_t>(n, 0);
        }
    }
    close(fd);
    return facts;
}

// The outcome of each mode on an input that opens badly, will not seek, is empty, or delivers
// fewer bytes than its size. Split runs at offset 1 with the two outputs named.
Outcome unusable_input_outcome(Mode mode, const std::string& input, const InputFacts& f,
                               const std::string& out1, const std::string& out2) {
    Outcome o;
    const bool split = mode == Mode::split;
    o.out = split ? "" : banner(mode, input);
    if (f.open_errno != 0) {
        o.err =
            system_error(split ? "Failed to open input file" : "Failed to open file", f.open_errno);
    } else if (f.seek_errno != 0) {
        o.err = system_error("Failed to seek to end", f.seek_errno);
    } else {
        switch (mode) {
            case Mode::show:
                o.err = f.size == 0 ? "File is empty\n" : "Failed to read entire file\n";
                break;
            case Mode::verify:
                o.err = f.size < 4 ? text_of("File size (%" PRId64 " bytes) is less than 4 bytes\n",
                                             f.size)
                                   : "Failed to read stored CRC\n";
                break;
            case Mode::write:
                o.err = f.size < 4 ? text_of("File size (%" PRId64 " bytes) is less than 4 bytes\n",
                                             f.size)
                                   : text_of("Failed to read file data. Read %" PRId64
                                             " bytes, expected %" PRId64 " bytes\n",
                                             f.delivered, f.size - 4);
                break;
            case Mode::split:
                o.out = split_info(input, f.size, 1, out1, out2);
                if (f.size <= 1) {
                    o.err = text_of(
                        "Error: Split offset (1) is greater than or equal to file "
                        "size (%" PRId64 ")\n",
                        f.size);
                } else {
                    o.err = f.delivered < 1 ? "Error reading input file (first part)\n"
                                            : "Error reading input file (second part)\n";
                    o.out += kRemovingOutputs;
                }
                break;
        }
    }
    if (mode == Mode::show || mode == Mode::write) {
        o.err += "Failed to calculate CRC32\n";
        o.status = 1;
    } else {
        o.status = 255;
    }
    return o;
}

enum class InputKind {
    directory,
    fifo,
    dev_null,
    dev_zero,
    dangling_link,
    name_too_long,
    path_too_long,
    sysfs_short_file
};

const char* kind_name(InputKind kind) {
    switch (kind) {
        case InputKind::directory:
            return "Directory";
        case InputKind::fifo:
            return "Fifo";
        case InputKind::dev_null:
            return "DevNull";
        case InputKind::dev_zero:
            return "DevZero";
        case InputKind::dangling_link:
            return "DanglingSymlink";
        case InputKind::name_too_long:
            return "NameTooLong";
        case InputKind::path_too_long:
            return "PathTooLong";
        case InputKind::sysfs_short_file:
            return "SysfsFileShorterThanItsSize";
    }
    return "";
}

// A sysfs attribute reports a size of one page but delivers only its few bytes of text. Only
// read-only attributes qualify, so that even a faulty write could not change the system.
std::optional<std::string> find_short_sysfs_file() {
    const char* candidates[] = {
        "/sys/devices/system/cpu/possible", "/sys/devices/system/cpu/present",
        "/sys/devices/system/cpu/kernel_max", "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"};
    for (const char* candidate : candidates) {
        struct stat info {};
        if (stat(candidate, &info) != 0 || (info.st_mode & 0222) != 0) {
            continue;
        }
        const InputFacts f = probe(candidate);
        if (f.open_errno == 0 && f.seek_errno == 0 && f.size > 8 && f.delivered >= 1 &&
            f.delivered < f.size - 4 && read_file(candidate) == read_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void PrintTo(InputKind kind, std::ostream* os) {
    *os << kind_name(kind);
}

class UnusableInput : public TempDirTest,
                      public ::testing::WithParamInterface<std::tuple<InputKind, Mode>> {};

TEST_P(UnusableInput, ReportedInTheModesWordsAndLeftAlone) {
    const auto [kind, mode] = GetParam();
    std::string input;
    std::optional<HeldFifo> fifo;
    RunOptions options;
    options.timeout_seconds = kWatchdogSeconds;
    switch (kind) {
        case InputKind::directory:
            input = path("dir");
            fs::create_directory(input);
            make_file("dir/inside.bin", random_bytes(64, 1));
            break;
        case InputKind::fifo:
            input = path("pipe");
            fifo.emplace(input);
            ASSERT_TRUE(fifo->ok());
            break;
        case InputKind::dev_null:
            input = "/dev/null";
            break;
        case InputKind::dev_zero:
            input = "/dev/zero";
            break;
        case InputKind::dangling_link:
            input = path("link.bin");
            fs::create_symlink(path("missing.bin"), input);
            break;
        case InputKind::name_too_long:
            input = path(std::string(NAME_MAX + 1, 'n'));
            break;
        case InputKind::path_too_long:
            input = dir_.string();
            while (input.size() <= PATH_MAX) {
                input += "/sub";
            }
            break;
        case InputKind::sysfs_short_file: {
            const std::optional<std::string> found = find_short_sysfs_file();
            if (!found) {
                GTEST_SKIP() << "no read-only sysfs file shorter than its reported size here";
            }
            input = *found;
            // Write mode must fail before it opens the input for update; as root a sysfs file
            // could still be written, so that run goes without privileges.
            options.drop_privileges = mode == Mode::write;
            break;
        }
    }
    const std::string out1 = path("out1.bin");
    const std::string out2 = path("out2.bin");
    const InputFacts facts = probe(input);
    const Snapshot input_before = snapshot(input);
    const std::set<std::string> dir_before = entries_of(dir_);

    std::vector<std::string> args;
    switch (mode) {
        case Mode::show:
            args = {"-s", input};
            break;
        case Mode::verify:
            args = {"-c", input};
            break;
        case Mode::write:
            args = {"-w", input};
            break;
        case Mode::split:
            args = {"--split", "1", "-1", out1, "-2", out2, input};
            break;
    }
    const RunResult r = run_bincrc(args, options);
    const Outcome expected = unusable_input_outcome(mode, input, facts, out1, out2);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_TRUE(snapshot(input) == input_before) << "the input changed";
    EXPECT_EQ(entries_of(dir_), dir_before) << "an output was left behind";
    expect_devices_intact();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableInput,
    ::testing::Combine(::testing::Values(InputKind::directory, InputKind::fifo, InputKind::dev_null,
                                         InputKind::dev_zero, InputKind::dangling_link,
                                         InputKind::name_too_long, InputKind::path_too_long,
                                         InputKind::sysfs_short_file),
                       ::testing::Values(Mode::show, Mode::verify, Mode::write, Mode::split)),
    [](const ::testing::TestParamInfo<std::tuple<InputKind, Mode>>& info) {
        return std::string(kind_name(std::get<0>(info.param))) + mode_name(std::get<1>(info.param));
    });

// ============================================================================================
// Split outputs that cannot take the data: a full device, a file size limit. The part's write
// error is reported once, both outputs that are regular files are removed, anything else stays.
// ============================================================================================

// Outputs: a regular file, a device, a FIFO, or a symbolic link to a file not yet there.
enum class Output { regular, dev_null, dev_full, fifo, link };

struct SplitWriteCase {
    std::string name;
    int64_t size;
    int64_t offset;
    Output out1;
    Output out2;
    int64_t file_size_limit;  // -1: none
    std::string error;        // empty: the split succeeds
};

void PrintTo(const SplitWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitWriteFault : public TempDirTest, public ::testing::WithParamInterface<SplitWriteCase> {
  protected:
    std::string output_path(Output kind, const std::string& regular_name) {
        switch (kind) {
            case Output::regular:
                return path(regular_name);
            case Output::dev_null:
                return "/dev/null";
            case Output::dev_full:
                return "/dev/full";
            case Output::fifo:
                return path("pipe");
            case Output::link:
                return path("link.bin");
        }
        return "";
    }
};

TEST_P(SplitWriteFault, ReportsThePartAndRemovesOnlyRegularOutputs) {
    const SplitWriteCase& c = GetParam();
    const Bytes data = random_bytes(static_cast<size_t>(c.size), 7);
    const std::string input = make_file("in.bin", data);
    const std::string out1 = output_path(c.out1, "p1.bin");
    const std::string out2 = output_path(c.out2, "p2.bin");
    std::optional<HeldFifo> fifo;
    if (c.out1 == Output::fifo || c.out2 == Output::fifo) {
        fifo.emplace(path("pipe"));
        ASSERT_TRUE(fifo->ok());
    }
    const bool link = c.out1 == Output::link || c.out2 == Output::link;
    if (link) {
        fs::create_symlink(path("target.bin"), path("link.bin"));
    }
    const std::set<std::string> dir_before = entries_of(dir_);
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    options.timeout_seconds = kWatchdogSeconds;

    const RunResult r =
        run_bincrc({"--split", std::to_string(c.offset), "-1", out1, "-2", out2, input}, options);

    const std::string info = split_info(input, c.size, c.offset, out1, out2);
    if (c.error.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, info + split_done(out1, c.offset, out2, c.size - c.offset));
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, info + kRemovingOutputs);
        EXPECT_EQ(r.err, c.error);
        // Only the input and whatever was not a regular output remain.
        EXPECT_EQ(entries_of(dir_), dir_before);
    }
    EXPECT_TRUE(read_file(input) == data) << "the input changed";
    expect_devices_intact();
    if (fifo) {
        EXPECT_TRUE(fs::is_fifo(path("pipe")));
        if (c.error.empty() && c.out1 == Output::fifo) {
            EXPECT_TRUE(fifo->drain() == Bytes(data.begin(), data.begin() + c.offset));
        }
    }
    if (link) {
        // The part went to the link's target; after an error that file is gone, the link not.
        EXPECT_TRUE(fs::is_symlink(path("link.bin")));
        if (c.error.empty() && c.out1 == Output::link) {
            EXPECT_TRUE(read_file(path("target.bin")) ==
                        Bytes(data.begin(), data.begin() + c.offset));
        }
    }
}

const std::string kWrite1 = "Error writing to output file 1\n";
const std::string kWrite2 = "Error writing to output file 2\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SplitWriteFault,
    ::testing::Values(
        // A part small enough to sit in the stream's buffer fails only when it is flushed.
        SplitWriteCase{"DevFullTakesSmallFirstPart", 200, 100, Output::dev_full, Output::regular,
                       -1, kWrite1},
        SplitWriteCase{"DevFullTakesLargeFirstPart", 3 * kMiB, 2 * kMiB, Output::dev_full,
                       Output::regular, -1, kWrite1},
        SplitWriteCase{"DevFullTakesSmallSecondPart", 200, 100, Output::regular, Output::dev_full,
                       -1, kWrite2},
        SplitWriteCase{"DevFullTakesLargeSecondPart", 3 * kMiB, kMiB, Output::regular,
                       Output::dev_full, -1, kWrite2},
        SplitWriteCase{"DevNullKeptWhenSecondFails", 3 * kMiB, kMiB, Output::dev_null,
                       Output::dev_full, -1, kWrite2},
        SplitWriteCase{"FifoKeptWhenSecondFails", 200, 100, Output::fifo, Output::dev_full, -1,
                       kWrite2},
        SplitWriteCase{"SizeLimitZero", 200, 100, Output::regular, Output::regular, 0, kWrite1},
        SplitWriteCase{"SizeLimitInsideFirstPart", 3 * kMiB, 2 * kMiB, Output::regular,
                       Output::regular, kMiB + 100, kWrite1},
        SplitWriteCase{"SizeLimitInsideSecondPart", 3 * kMiB, kMiB, Output::regular,
                       Output::regular, kMiB + kMiB / 2, kWrite2},
        SplitWriteCase{"SizeLimitEqualsFirstPart", 3 * kMiB, kMiB, Output::regular, Output::regular,
                       kMiB, kWrite2},
        // A device is not bound by the file size limit; the regular second part is.
        SplitWriteCase{"SizeLimitSparesDevNull", 3 * kMiB, kMiB, Output::dev_null, Output::regular,
                       100, kWrite2},
        // Parts that end exactly at the limit fit.
        SplitWriteCase{"PartsExactlyAtSizeLimit", 2 * kMiB, kMiB, Output::regular, Output::regular,
                       kMiB, ""},
        SplitWriteCase{"FifoTakesFirstPart", 200, 100, Output::fifo, Output::regular, -1, ""},
        SplitWriteCase{"LinkTargetRemovedWhenSecondFails", 3 * kMiB, kMiB, Output::link,
                       Output::dev_full, -1, kWrite2},
        SplitWriteCase{"LinkTargetRemovedWhenItFails", 3 * kMiB, kMiB, Output::regular,
                       Output::link, kMiB + 100, kWrite2},
        SplitWriteCase{"LinkTakesFirstPart", 200, 100, Output::link, Output::regular, -1, ""}),
    [](const ::testing::TestParamInfo<SplitWriteCase>& info) { return info.param.name; });

// ============================================================================================
// A trailer write cut short by the file size limit: the 4 bytes reach the file only as far as
// the limit lets them, the failure is reported, and the data region is never touched.
// ============================================================================================

class TrailerWriteLimit : public TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(TrailerWriteLimit, StopsAtTheLimitAndSaysSo) {
    const int allowed = GetParam();  // trailer bytes below the limit
    Bytes data = random_bytes(64, 11);
    std::fill(data.end() - 4, data.end(), uint8_t{0xAA});
    const std::string file = make_file("fw.bin", data);
    const uint32_t crc = reference_crc32(data, data.size() - 4);
    RunOptions options;
    options.file_size_limit = static_cast<int64_t>(data.size()) - 4 + allowed;

    const RunResult r = run_bincrc({"-w", file}, options);

    const std::string calculated = banner(Mode::write, file) + calculated_lines(crc);
    Bytes expected = data;
    const uint8_t crc_bytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                  static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    std::copy(crc_bytes, crc_bytes + allowed, expected.end() - 4);
    if (allowed == 4) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, calculated + "\n\u2713 CRC32 successfully written to file\n");
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, calculated);
        EXPECT_EQ(r.err,
                  system_error("Failed to write CRC to file", EFBIG) + "Failed to write CRC32\n");
    }
    EXPECT_TRUE(read_file(file) == expected);
}

INSTANTIATE_TEST_SUITE_P(BytesBelowLimit, TrailerWriteLimit, ::testing::Values(0, 1, 2, 3, 4));

// ============================================================================================
// A file truncated after the tool measured it and before it read the data. The test traces the
// tool and truncates the file as the tool enters its first read of the data from offset 0.
// ============================================================================================

// Truncates `target` to `length` as the tool enters its first read of it from offset 0.
TracedRun run_truncating(const std::vector<std::string>& args, const std::string& target,
                         off_t length) {
    return run_traced(args, [&](pid_t pid, const __ptrace_syscall_info& call) {
        return read_position(pid, call, target) == 0 && truncate(target.c_str(), length) == 0;
    });
}

struct TruncationCase {
    std::string name;
    Mode mode;
    int64_t split_offset;
    int64_t truncate_to;
};

void PrintTo(const TruncationCase& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedWhileRead : public TempDirTest,
                           public ::testing::WithParamInterface<TruncationCase> {};

TEST_P(TruncatedWhileRead, ShortReadIsReportedAndNothingIsWritten) {
    if (const auto why = tracing_unavailable()) {
        GTEST_SKIP() << *why;
    }
    const TruncationCase& c = GetParam();
    // Larger than a stream buffer, so that measuring reads only the file's last block.
    constexpr int64_t kSize = 70000;
    const Bytes data = random_bytes(kSize, 5);
    const std::string file = make_file("fw.bin", data);
    const std::string target = fs::canonical(file).string();
    const std::string out1 = path("p1.bin");
    const std::string out2 = path("p2.bin");

    std::vector<std::string> args;
    Outcome expected;
    const std::string short_data =
        text_of("Failed to read file data. Read %" PRId64 " bytes, expected %" PRId64 " bytes\n",
                c.truncate_to, kSize - 4);
    switch (c.mode) {
        case Mode::show:
            args = {"-s", file};
            expected = {1, banner(c.mode, file),
                        "Failed to read entire file\nFailed to calculate CRC32\n"};
            break;
        case Mode::verify:
            args = {"-c", file};
            expected = {255, banner(c.mode, file), short_data + "Failed to calculate CRC\n"};
            break;
        case Mode::write:
            args = {"-w", file};
            expected = {1, banner(c.mode, file), short_data + "Failed to calculate CRC32\n"};
            break;
        case Mode::split:
            args = {"--split", std::to_string(c.split_offset), "-1", out1, "-2", out2, file};
            expected = {255, split_info(file, kSize, c.split_offset, out1, out2) + kRemovingOutputs,
                        c.truncate_to < c.split_offset
                            ? "Error reading input file (first part)\n"
                            : "Error reading input file (second part)\n"};
            break;
    }

    const TracedRun run = run_truncating(args, target, c.truncate_to);
    if (!run.traced) {
        GTEST_SKIP() << "tracing a child process is not permitted here";
    }
    ASSERT_TRUE(run.acted) << "the tool never read the file from its start through a call "
                              "the test can see";
    EXPECT_EQ(run.result.status, expected.status);
    EXPECT_EQ(run.result.out, expected.out);
    EXPECT_EQ(run.result.err, expected.err);
    // The file is as the truncation left it: in particular no trailer was written past its end.
    EXPECT_TRUE(read_file(file) == Bytes(data.begin(), data.begin() + c.truncate_to));
    EXPECT_EQ(entries_of(dir_), std::set<std::string>{"fw.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruncatedWhileRead,
    ::testing::Values(TruncationCase{"ShowHalf", Mode::show, 0, 35000},
                      TruncationCase{"ShowToEmpty", Mode::show, 0, 0},
                      TruncationCase{"VerifyDataRegion", Mode::verify, 0, 35000},
                      TruncationCase{"WriteHalf", Mode::write, 0, 35000},
                      TruncationCase{"WriteToEmpty", Mode::write, 0, 0},
                      TruncationCase{"SplitInsideFirstPart", Mode::split, 40000, 20000},
                      TruncationCase{"SplitInsideSecondPart", Mode::split, 20000, 50000}),
    [](const ::testing::TestParamInfo<TruncationCase>& info) { return info.param.name; });

// ============================================================================================
// A failure after a successful pad: the file is cut back to the size it had before, an empty
// one to nothing. The test traces the tool and, once the file has its padded size, truncates it
// as the tool enters its read of the data region, so that the CRC's read falls short.
// ============================================================================================

struct PadRestoreCase {
    std::string name;
    size_t original_size;
    std::vector<std::string> options;
};

void PrintTo(const PadRestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureAfterPad : public TempDirTest, public ::testing::WithParamInterface<PadRestoreCase> {};

TEST_P(FailureAfterPad, CutsTheFileBackToItsOriginalSize) {
    if (const auto why = tracing_unavailable()) {
        GTEST_SKIP() << *why;
    }
    const PadRestoreCase& c = GetParam();
    // Larger than a stream buffer, so that measuring the padded file reads only its last block.
    constexpr int64_t kSlot = 0x20000;
    constexpr off_t kCutTo = 5000;
    const Bytes data = random_bytes(c.original_size, 31);
    const std::string file = make_file("fw.bin", data);
    const std::string target = fs::canonical(file).string();
    std::vector<std::string> args = {"-w", "--pad-to", std::to_string(kSlot)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);

    const TracedRun run = run_traced(args, [&](pid_t pid, const __ptrace_syscall_info& call) {
        std::error_code error;
        return read_position(pid, call, target) == 0 &&
               static_cast<int64_t>(fs::file_size(target, error)) == kSlot &&
               truncate(target.c_str(), kCutTo) == 0;
    });
    if (!run.traced) {
        GTEST_SKIP() << "tracing a child process is not permitted here";
    }
    ASSERT_TRUE(run.acted) << "the tool never read the padded file from its start";
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, banner(Mode::write, file));
    EXPECT_EQ(run.result.err,
              text_of("Failed to read file data. Read %jd bytes, expected %" PRId64 " bytes\n",
                      static_cast<intmax_t>(kCutTo), kSlot - 4) +
                  "Failed to calculate CRC32\n");
    EXPECT_TRUE(read_file(file) == data) << "the file is " << fs::file_size(file) << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureAfterPad,
    ::testing::Values(PadRestoreCase{"Image", 1000, {}}, PadRestoreCase{"EmptyImage", 0, {}},
                      PadRestoreCase{"EmptyImageOtherModelAndFill",
                                     0,
                                     {"--crc", "stm32", "--fill", "0", "--big-endian"}}),
    [](const ::testing::TestParamInfo<PadRestoreCase>& info) { return info.param.name; });

// ============================================================================================
// Names: any bytes but '/' and NUL are a file name, printed as given and never taken as a
// format; option values may begin with '-'; names reach the system's length limits.
// ============================================================================================

struct NameCase {
    std::string label;
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class AwkwardName : public TempDirTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AwkwardName, EveryModeWorksAndPrintsTheNameAsGiven) {
    const std::string& name = GetParam().name;
    const Bytes data = random_bytes(100, 3);
    make_file(name, data);
    RunOptions in_dir;
    in_dir.cwd = dir_;
    const uint32_t crc = reference_crc32(data, 96);

    const RunResult write = run_bincrc({"-w", name}, in_dir);
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.out, banner(Mode::write, name) + calculated_lines(crc) + kWrittenLine);
    EXPECT_EQ(write.err, "");
    Bytes stamped = data;
    stamped[96] = static_cast<uint8_t>(crc);
    stamped[97] = static_cast<uint8_t>(crc >> 8);
    stamped[98] = static_cast<uint8_t>(crc >> 16);
    stamped[99] = static_cast<uint8_t>(crc >> 24);
    EXPECT_TRUE(read_file(dir_ / name) == stamped);

    const RunResult verify = run_bincrc({"-c", name}, in_dir);
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, banner(Mode::verify, name) + verification(crc, crc));

    const uint32_t full = reference_crc32(stamped, 100);
    const RunResult show = run_bincrc({"-s", name}, in_dir);
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, banner(Mode::show, name) + full_file_result(full));

    const std::string out1 = name + "_part1.bin";
    const std::string out2 = name + "_part2.bin";
    const RunResult split = run_bincrc({"--split", "40", name}, in_dir);
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(split.out, split_info(name, 100, 40, out1, out2) + split_done(out1, 40, out2, 60));
    EXPECT_EQ(split.err, "");
    EXPECT_TRUE(read_file(dir_ / out1) == Bytes(stamped.begin(), stamped.begin() + 40));
    EXPECT_TRUE(read_file(dir_ / out2) == Bytes(stamped.begin() + 40, stamped.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AwkwardName,
    ::testing::Values(
        NameCase{"Spaces", "fw image v2.bin"}, NameCase{"LeadingAndTrailingSpace", " fw.bin "},
        NameCase{"NotUtf8", "fw-\xff\xfe-\xc3\x28-\x80.bin"}, NameCase{"Newline", "fw\nimage.bin"},
        NameCase{"FormatDirectives", "%s%n%08X%%%ld.bin"},
        NameCase{"DashAfterDotSlash", "./-fw.bin"}, NameCase{"Backslashes", "fw\\n\\x41.bin"},
        // Its split names ("_part1.bin" adds 10) are exactly NAME_MAX long.
        NameCase{"SplitNamesAtNameMax", std::string(NAME_MAX - 10, 'x')}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// Values of "-1", "-2" and "--split" are taken whole, even when they look like options.
struct DashValueCase {
    std::string label;
    std::vector<std::string> args;  // "in.bin" is the 100-byte input
    std::string out1;
    std::string out2;
};

void PrintTo(const DashValueCase& c, std::ostream* os) {
    *os << c.label;
}

class DashValue : public TempDirTest, public ::testing::WithParamInterface<DashValueCase> {};

TEST_P(DashValue, IsAnOutputNameNotAnOption) {
    const DashValueCase& c = GetParam();
    const Bytes data = random_bytes(100, 4);
    make_file("in.bin", data);
    RunOptions in_dir;
    in_dir.cwd = dir_;

    const RunResult r = run_bincrc(c.args, in_dir);

    // Not verbose, one mode, the names as given.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              split_info("in.bin", 100, 30, c.out1, c.out2) + split_done(c.out1, 30, c.out2, 70));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir_ / c.out1) == Bytes(data.begin(), data.begin() + 30));
    EXPECT_TRUE(read_file(dir_ / c.out2) == Bytes(data.begin() + 30, data.end()));
    EXPECT_TRUE(read_file(dir_ / "in.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DashValue,
    ::testing::Values(
        DashValueCase{"LeadingDash",
                      {"--split", "30", "-1", "-a.bin", "-2", "-b.bin", "in.bin"},
                      "-a.bin",
                      "-b.bin"},
        DashValueCase{"OptionNames",
                      {"-1", "--verbose", "-2", "-w", "--split", "30", "in.bin"},
                      "--verbose",
                      "-w"},
        DashValueCase{"LoneDash", {"--split", "30", "-1", "-", "-2", "--", "in.bin"}, "-", "--"},
        DashValueCase{
            "HelpAsName", {"--split", "30", "in.bin", "-2", "-h", "-1", "--help"}, "--help", "-h"}),
    [](const ::testing::TestParamInfo<DashValueCase>& info) { return info.param.label; });

// Output names beyond the system's limits fail at creation, in the words of that output.
struct LongOutputCase {
    std::string label;
    bool long_first;
    bool long_second;
    bool default_names;  // both derived from a long input name
};

void PrintTo(const LongOutputCase& c, std::ostream* os) {
    *os << c.label;
}

class LongOutputName : public TempDirTest, public ::testing::WithParamInterface<LongOutputCase> {};

TEST_P(LongOutputName, FailsAtCreationAndLeavesOnlyWhatWasCreated) {
    const LongOutputCase& c = GetParam();
    const std::string too_long = path(std::string(NAME_MAX + 1, 'o'));
    // With the 10 characters of "_part1.bin" the default names exceed NAME_MAX.
    const std::string input_name = c.default_names ? std::string(NAME_MAX - 9, 'i') : "in.bin";
    const Bytes data = random_bytes(100, 6);
    const std::string input = make_file(input_name, data);
    std::vector<std::string> args = {"--split", "30", input};
    std::string out1 = input + "_part1.bin";
    std::string out2 = input + "_part2.bin";
    if (!c.default_names) {
        out1 = c.long_first ? too_long : path("p1.bin");
        out2 = c.long_second ? too_long : path("p2.bin");
        args.insert(args.end(), {"-1", out1, "-2", out2});
    }

    const RunResult r = run_bincrc(args);

    const bool first_fails = c.long_first || c.default_names;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, split_info(input, 100, 30, out1, out2));
    EXPECT_EQ(r.err, system_error(first_fails ? "Failed to create output file 1"
                                              : "Failed to create output file 2",
                                  ENAMETOOLONG));
    std::set<std::string> expected_entries{input_name};
    if (!first_fails) {
        // The first output was created before the second failed; it stays, empty.
        expected_entries.insert("p1.bin");
        EXPECT_TRUE(read_file(out1).empty());
    }
    EXPECT_EQ(entries_of(dir_), expected_entries);
    EXPECT_TRUE(read_file(input) == data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongOutputName,
    ::testing::Values(LongOutputCase{"FirstTooLong", true, false, false},
                      LongOutputCase{"SecondTooLong", false, true, false},
                      LongOutputCase{"DefaultNamesTooLong", false, false, true}),
    [](const ::testing::TestParamInfo<LongOutputCase>& info) { return info.param.label; });

// ============================================================================================
// Standard output that cannot take the report: a full device, a closed descriptor, a pipe
// whose reader is gone while SIGPIPE is ignored. Every mode then ends with its failure status
// and says why; what the mode did to files stands. With standard output closed, standard
// input is closed too, so that an output could take their numbers if the tool let it.
// ============================================================================================

struct StdoutCase {
    std::string name;
    std::vector<std::string> args;  // "fw.bin" is a stamped image, "bad.bin" one that is not
    int status;
    std::string err;  // before the report of the failed write
};

void PrintTo(const StdoutCase& c, std::ostream* os) {
    *os << c.name;
}

const char* target_name(StdoutTarget target) {
    switch (target) {
        case StdoutTarget::captured:
            return "Captured";
        case StdoutTarget::dev_full:
            return "DevFull";
        case StdoutTarget::closed:
            return "Closed";
        case StdoutTarget::broken_pipe:
            return "BrokenPipe";
    }
    return "";
}

class UnwritableStdout
    : public TempDirTest,
      public ::testing::WithParamInterface<std::tuple<StdoutCase, StdoutTarget>> {};

TEST_P(UnwritableStdout, EndsWithTheModesFailureStatusAndSaysWhy) {
    const auto& [c, target] = GetParam();
    constexpr int64_t kSize = 100000;
    constexpr int64_t kPart1 = 0x8000;
    Bytes image = random_bytes(static_cast<size_t>(kSize), 21);
    const uint32_t crc = reference_crc32(image, image.size() - 4);
    for (int i = 0; i < 4; ++i) {
        image[image.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    Bytes bad = image;
    bad[0] ^= 0x01;
    make_file("fw.bin", image);
    make_file("bad.bin", bad);
    RunOptions options;
    options.cwd = dir_;
    options.stdout_to = target;
    options.close_stdin = target == StdoutTarget::closed;

    const RunResult r = run_bincrc(c.args, options);

    const int error = target == StdoutTarget::dev_full ? ENOSPC
                      : target == StdoutTarget::closed ? EBADF
                                                       : EPIPE;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err + system_error("Failed to write to standard output", error));
    EXPECT_TRUE(read_file(path("fw.bin")) == image) << "the image changed";
    EXPECT_TRUE(read_file(path("bad.bin")) == bad) << "the image changed";
    std::set<std::string> expected{"fw.bin", "bad.bin"};
    if (std::find(c.args.begin(), c.args.end(), "--split") != c.args.end()) {
        // Both parts were written and closed completely: only the report was lost.
        expected.insert({"p1.bin", "p2.bin"});
        EXPECT_TRUE(read_file(path("p1.bin")) == Bytes(image.begin(), image.begin() + kPart1));
        EXPECT_TRUE(read_file(path("p2.bin")) == Bytes(image.begin() + kPart1, image.end()));
    }
    EXPECT_EQ(entries_of(dir_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableStdout,
    ::testing::Combine(
        ::testing::Values(
            StdoutCase{"Show", {"-s", "fw.bin"}, 1, ""},
            StdoutCase{"ShowFailure",
                       {"-s", "missing.bin"},
                       1,
                       system_error("Failed to open file", ENOENT) + "Failed to calculate CRC32\n"},
            // The trailer is already right, so the stamp leaves the image as it was.
            StdoutCase{"WriteVerbose", {"-w", "-v", "fw.bin"}, 1, ""},
            StdoutCase{"Verify", {"-c", "fw.bin"}, 255, ""},
            StdoutCase{"VerifyMismatch", {"-c", "bad.bin"}, 255, ""},
            StdoutCase{"SplitVerbose",
                       {"-v", "--split", "0x8000", "-1", "p1.bin", "-2", "p2.bin", "fw.bin"},
                       255,
                       ""},
            StdoutCase{"Help", {"-h"}, 1, ""}),
        ::testing::Values(StdoutTarget::dev_full, StdoutTarget::closed, StdoutTarget::broken_pipe)),
    [](const ::testing::TestParamInfo<std::tuple<StdoutCase, StdoutTarget>>& info) {
        return std::get<0>(info.param).name + target_name(std::get<1>(info.param));
    });

// ============================================================================================
// Standard descriptors closed at start-up. The tool fills them before it opens a file, so that
// no file it opens takes number 1 or 2 and receives the report or a message. Output 2 cannot be
// created, so a message is written while part 1 is open: part 1 must stay empty.
// ============================================================================================

struct ClosedCase {
    std::string name;
    bool stdin_closed;
    bool stdout_closed;
    bool stderr_closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedAtStartUp : public TempDirTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedAtStartUp, NoFileTakesAStandardNumber) {
    const ClosedCase& c = GetParam();
    const Bytes data = random_bytes(1000, 26);
    make_file("in.bin", data);
    RunOptions options;
    options.cwd = dir_;
    options.close_stdin = c.stdin_closed;
    options.stdout_to = c.stdout_closed ? StdoutTarget::closed : StdoutTarget::captured;
    options.close_stderr = c.stderr_closed;

    const RunResult r =
        run_bincrc({"--split", "100", "-1", "p1.bin", "-2", "no/such/dir.bin", "in.bin"}, options);

    EXPECT_EQ(r.status, 255);
    const Bytes part1 = read_file(path("p1.bin"));
    EXPECT_TRUE(part1.empty()) << "part 1 holds: " << std::string(part1.begin(), part1.end());
    EXPECT_TRUE(read_file(path("in.bin")) == data) << "the input changed";
    EXPECT_EQ(entries_of(dir_), (std::set<std::string>{"in.bin", "p1.bin"}));
    if (!c.stdout_closed) {
        EXPECT_EQ(r.out, split_info("in.bin", 1000, 100, "p1.bin", "no/such/dir.bin"));
    }
    if (!c.stderr_closed) {
        EXPECT_EQ(
            r.err,
            system_error("Failed to create output file 2", ENOENT) +
                (c.stdout_closed ? system_error("Failed to write to standard output", EBADF) : ""));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedAtStartUp,
                         ::testing::Values(ClosedCase{"InputAndOutput", true, true, false},
                                           ClosedCase{"OutputAndError", false, true, true},
                                           ClosedCase{"ErrorOnly", false, false, true},
                                           ClosedCase{"InputAndError", true, false, true}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) {
                             return info.param.name;
                         });

// ============================================================================================
// A standard output that refuses a write and takes the next: a non-blocking pipe that is full
// when the report first overflows the stream's buffer and is drained before the next write.
// The refused part of the report is lost, so the run fails with an I/O error although the last
// flush succeeded.
// ============================================================================================

class StdoutRefusesOnce : public TempDirTest {};

// Everything the pipe holds now, without waiting.
std::string take_from_pipe(int fd) {
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    return text;
}

TEST_F(StdoutRefusesOnce, LostReportIsAnInputOutputError) {
    if (const auto why = tracing_unavailable()) {
        GTEST_SKIP() << *why;
    }
    const Bytes data = random_bytes(1000, 27);
    const std::string input = make_file("in.bin", data);
    // Long names make the report a few times the size of the stream's buffer.
    std::string prefix = dir_.string();
    for (int i = 0; i < 1500; ++i) {
        prefix += "/.";
    }
    const std::string out1 = prefix + "/p1.bin";
    const std::string out2 = prefix + "/p2.bin";
    std::array<int, 2> fds{};
    ASSERT_EQ(pipe2(fds.data(), O_NONBLOCK | O_CLOEXEC), 0) << std::strerror(errno);
    const std::string filler(4096, 'f');
    while (write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the pipe does not fill up";

    int writes = 0;
    const TracedRun run = run_traced(
        {"--split", "100", "-1", out1, "-2", out2, input},
        [&](pid_t /*pid*/, const __ptrace_syscall_info& call) {
            if (call.entry.nr != SYS_write || call.entry.args[0] != STDOUT_FILENO || ++writes < 2) {
                return false;
            }
            take_from_pipe(fds[0]);  // the filler: room for the rest of the report
            return true;
        },
        0, fds[1]);
    close(fds[1]);
    const std::string received = take_from_pipe(fds[0]);
    close(fds[0]);
    if (!run.traced) {
        GTEST_SKIP() << "tracing a child process is not permitted here";
    }
    ASSERT_TRUE(run.acted) << "the report never took a second write";

    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, system_error("Failed to write to standard output", EIO));
    const std::string report =
        split_info(input, 1000, 100, out1, out2) + split_done(out1, 100, out2, 900);
    EXPECT_LT(received.size(), report.size());
    EXPECT_TRUE(report.ends_with(received)) << received;
    // The parts themselves are complete: only the report was lost.
    EXPECT_TRUE(read_file(path("p1.bin")) == Bytes(data.begin(), data.begin() + 100));
    EXPECT_TRUE(read_file(path("p2.bin")) == Bytes(data.begin() + 100, data.end()));
}

// ============================================================================================
// A signal that ends a split in progress: no output is left under its final name, and the
// process ends by that signal, so that the shell still sees 128 + its number. The test traces
// the tool and sends the signal as the tool enters a read of the input at a chosen position:
// in part 1 after its first progress line, with part 1 cut short and part 2 not yet there; or
// at the start of part 2, with part 1 complete beside an empty part 2.
// ============================================================================================

struct SignalCase {
    std::string name;
    int signal;
    int64_t at;            // input position of the read that the signal interrupts
    bool ignored = false;  // the signal was set to be ignored before the tool started
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalDuringSplit : public TempDirTest, public ::testing::WithParamInterface<SignalCase> {};

constexpr int64_t kSignalOffset = 2 * kMiB;
constexpr int64_t kSignalSize = 3 * kMiB;

TEST_P(SignalDuringSplit, RemovesTheOutputsAndEndsBySignal) {
    if (const auto why = tracing_unavailable()) {
        GTEST_SKIP() << *why;
    }
    const SignalCase& c = GetParam();
    const Bytes data = random_bytes(static_cast<size_t>(kSignalSize), 22);
    const std::string input = make_file("in.bin", data);
    const std::string target = fs::canonical(input).string();
    const std::string out1 = path("p1.bin");
    const std::string out2 = path("p2.bin");

    const TracedRun run = run_traced(
        {"-v", "--split", std::to_string(kSignalOffset), "-1", out1, "-2", out2, input},
        [&](pid_t pid, const __ptrace_syscall_info& call) {
            return read_position(pid, call, target) >= c.at && kill(pid, c.signal) == 0;
        },
        c.ignored ? c.signal : 0);
    if (!run.traced) {
        GTEST_SKIP() << "tracing a child process is not permitted here";
    }
    ASSERT_TRUE(run.acted) << "the tool never read the input at " << c.at;

    EXPECT_TRUE(read_file(input) == data) << "the input changed";
    if (c.ignored) {
        EXPECT_EQ(run.result.status, 0);
        EXPECT_TRUE(read_file(out1) == Bytes(data.begin(), data.begin() + kSignalOffset));
        EXPECT_TRUE(read_file(out2) == Bytes(data.begin() + kSignalOffset, data.end()));
        return;
    }
    EXPECT_EQ(run.result.status, 128 + c.signal);
    // The report is still in the stream's buffer when the signal ends the process.
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(entries_of(dir_), std::set<std::string>{"in.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalDuringSplit,
    ::testing::Values(SignalCase{"InterruptInFirstPart", SIGINT, kMiB},
                      SignalCase{"TerminateInFirstPart", SIGTERM, kMiB},
                      SignalCase{"HangUpInFirstPart", SIGHUP, kMiB},
                      SignalCase{"BrokenPipeInFirstPart", SIGPIPE, kMiB},
                      SignalCase{"InterruptAtSecondPart", SIGINT, kSignalOffset},
                      SignalCase{"TerminateAtSecondPart", SIGTERM, kSignalOffset},
                      // Under nohup a hang-up is ignored, and the split goes on to the end.
                      SignalCase{"IgnoredHangUpFinishes", SIGHUP, kMiB, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// ============================================================================================
// Names that are one file where the path check cannot see it: two nodes of one block device,
// and two directories that are one through a bind mount. Both need root and a kernel that
// allows them here; the tests skip otherwise.
// ============================================================================================

// A loop device over a file of the test's, detached at the end.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image) {
        if (geteuid() != 0) {
            return;
        }
        FILE* pipe = popen(("losetup --find --show '" + image + "' 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) {
            return;
        }
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) {
            device_ = line;
            while (!device_.empty() && device_.back() == '\n') {
                device_.pop_back();
            }
        }
        if (pclose(pipe) != 0) {
            device_.clear();
        }
    }
    ~LoopDevice() {
        if (!device_.empty()) {
            (void)std::system(("losetup -d '" + device_ + "'").c_str());
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& device() const { return device_; }

  private:
    std::string device_;
};

struct BlockAliasCase {
    std::string name;
    // "LOOP" is the loop device, "NODE" a second node of it in the test directory, "in.bin" a
    // regular input.
    std::string input;
    std::string out1;
    std::string out2;
    std::string err;
};

void PrintTo(const BlockAliasCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockDeviceAlias : public TempDirTest,
                         public ::testing::WithParamInterface<BlockAliasCase> {};

TEST_P(BlockDeviceAlias, IsRefusedAndLeftUnchanged) {
    const BlockAliasCase& c = GetParam();
    const Bytes disk = random_bytes(static_cast<size_t>(kMiB), 23);
    const std::string image = make_file("disk.img", disk);
    const Bytes data = random_bytes(static_cast<size_t>(2 * kMiB), 24);
    make_file("in.bin", data);
    const LoopDevice loop(image);
    if (loop.device().empty()) {
        GTEST_SKIP() << "needs root and a working losetup";
    }
    struct stat info {};
    ASSERT_EQ(stat(loop.device().c_str(), &info), 0);
    const std::string node = path("node");
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, info.st_rdev), 0) << std::strerror(errno);
    const auto name = [&](const std::string& role) {
        return role == "LOOP" ? loop.device() : role == "NODE" ? node : path(role);
    };
    const std::string input = name(c.input);
    const std::string out1 = name(c.out1);
    const std::string out2 = name(c.out2);
    const int64_t size = c.input == "in.bin" ? 2 * kMiB : kMiB;
    const std::set<std::string> dir_before = entries_of(dir_);

    const RunResult r = run_bincrc({"--split", "1000", "-1", out1, "-2", out2, input});

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, split_info(input, size, 1000, out1, out2));
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(loop.device()) == disk) << "the device was written";
    EXPECT_TRUE(read_file(path("in.bin")) == data);
    EXPECT_EQ(entries_of(dir_), dir_before);
    EXPECT_TRUE(fs::is_block_file(node));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockDeviceAlias,
    ::testing::Values(BlockAliasCase{"InputAndOutput2", "LOOP", "p1.bin", "LOOP",
                                     "Error: Output file 2 is the same file as the input\n"},
                      BlockAliasCase{"InputAndOutput1ThroughSecondNode", "LOOP", "NODE", "p2.bin",
                                     "Error: Output file 1 is the same file as the input\n"},
                      BlockAliasCase{"BothOutputs", "in.bin", "LOOP", "NODE",
                                     "Error: Output files 1 and 2 are the same file\n"}),
    [](const ::testing::TestParamInfo<BlockAliasCase>& info) { return info.param.name; });

// Two directories that are one: output names the path check takes for two new files.
class BindMountAlias : public TempDirTest, public ::testing::WithParamInterface<bool> {
  protected:
    void TearDown() override {
        if (mounted_) {
            umount2(path("b").c_str(), MNT_DETACH);
        }
        TempDirTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_P(BindMountAlias, SecondNameOfTheFirstOutputIsRefused) {
    const bool output1_exists = GetParam();
    const Bytes data = random_bytes(1000, 25);
    const std::string input = make_file("in.bin", data);
    fs::create_directory(path("a"));
    fs::create_directory(path("b"));
    if (geteuid() != 0 ||
        mount(path("a").c_str(), path("b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "needs root and permission to bind-mount";
    }
    mounted_ = true;
    const Bytes old = bytes_of("an older part 1");
    if (output1_exists) {
        make_file("a/p.bin", old);
    }
    const std::string out1 = path("a/p.bin");
    const std::string out2 = path("b/p.bin");

    const RunResult r = run_bincrc({"--split", "100", "-1", out1, "-2", out2, input});

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, split_info(input, 1000, 100, out1, out2));
    EXPECT_EQ(r.err, "Error: Output files 1 and 2 are the same file\n");
    // A file that was there before is the path check's to protect: it is not touched. A file
    // this run created is removed again.
    if (output1_exists) {
        EXPECT_TRUE(read_file(out1) == old);
        EXPECT_EQ(entries_of(path("a")), std::set<std::string>{"p.bin"});
    } else {
        EXPECT_EQ(entries_of(path("a")), std::set<std::string>{});
    }
    EXPECT_TRUE(read_file(input) == data);
}

INSTANTIATE_TEST_SUITE_P(Table, BindMountAlias, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Output1Existed" : "BothNew";
                         });

// ============================================================================================
// Sparse inputs: the split passes over their holes, so that regular outputs keep them as holes.
// What it prints, its status, which outputs remain and their bytes are those of the same split
// of a dense copy of the input; only the blocks the outputs take on disk differ.
// ============================================================================================

struct SparseCase {
    std::string name;
    int64_t size;
    int64_t offset;
    std::vector<std::pair<int64_t, size_t>> data;  // runs of data; the rest is a hole
    int64_t file_size_limit;                       // -1: none
    int status;
};

void PrintTo(const SparseCase& c, std::ostream* os) {
    *os << c.name;
}

// The bytes a file takes on disk.
int64_t allocated_bytes(const fs::path& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? int64_t{info.st_blocks} * 512 : -1;
}

class SparseSplit : public TempDirTest, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(SparseSplit, KeepsHolesAndOtherwiseActsAsOnADenseCopy) {
    const SparseCase& c = GetParam();
    const fs::path sparse = dir_ / "sparse";
    const fs::path dense = dir_ / "dense";
    fs::create_directories(sparse);
    fs::create_directories(dense);
    Bytes data(static_cast<size_t>(c.size), 0);
    const int fd = open((sparse / "in.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    uint32_t seed = 1;
    for (const auto& [offset, length] : c.data) {
        const Bytes run = random_bytes(length, seed++);
        std::copy(run.begin(), run.end(), data.begin() + offset);
        ASSERT_EQ(pwrite(fd, run.data(), length, offset), static_cast<ssize_t>(length));
    }
    ASSERT_EQ(close(fd), 0);
    write_file(dense / "in.bin", data);
    if (allocated_bytes(sparse / "in.bin") >= c.size / 2) {
        GTEST_SKIP() << "the test directory's file system keeps no holes";
    }

    const std::vector<std::string> args = {
        "-v", "--split", std::to_string(c.offset), "-1", "p1.bin", "-2", "p2.bin", "in.bin"};
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    options.timeout_seconds = kWatchdogSeconds;
    options.cwd = sparse;
    const RunResult from_sparse = run_bincrc(args, options);
    options.cwd = dense;
    const RunResult from_dense = run_bincrc(args, options);

    EXPECT_EQ(from_sparse.status, c.status);
    EXPECT_EQ(from_dense.status, c.status);
    EXPECT_EQ(from_sparse.out, from_dense.out);
    EXPECT_EQ(from_sparse.err, from_dense.err);
    EXPECT_EQ(entries_of(sparse), entries_of(dense));
    if (c.status == 0) {
        EXPECT_TRUE(read_file(sparse / "p1.bin") == Bytes(data.begin(), data.begin() + c.offset));
        EXPECT_TRUE(read_file(sparse / "p2.bin") == Bytes(data.begin() + c.offset, data.end()));
        EXPECT_LT(allocated_bytes(sparse / "p1.bin"), kMiB);
        EXPECT_LT(allocated_bytes(sparse / "p2.bin"), kMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SparseSplit,
    ::testing::Values(
        // Data at the start, across a chunk line, across the offset and at the end.
        SparseCase{
            "DataAroundTheCuts",
            24 * kMiB + 7,
            10 * kMiB + 3,
            {{0, 4096}, {3 * kMiB - 100, 200}, {10 * kMiB - 50, 100}, {24 * kMiB - 993, 1000}},
            -1,
            0},
        // Both parts end in a hole, so each output gets its size only at the end.
        SparseCase{"PartsEndInHoles", 8 * kMiB, 4 * kMiB, {{kMiB + 5, 5000}, {6 * kMiB, 3}}, -1, 0},
        SparseCase{"NothingButAHole", 3 * kMiB + 5, kMiB, {}, -1, 0},
        // Giving part 1 its size goes past the limit: a write error of that part.
        SparseCase{"SizeOfAPartPastTheLimit", 4 * kMiB, 3 * kMiB, {{0, 4096}}, 2 * kMiB, 255}),
    [](const ::testing::TestParamInfo<SparseCase>& info) { return info.param.name; });

// A sparse input split into a FIFO or a pipe: neither can seek past a hole, so the part it
// takes must arrive with every byte, the hole's zeros included.
enum class StreamOutput { fifo, pipe };

class SparseSplitIntoStream : public TempDirTest,
                              public ::testing::WithParamInterface<StreamOutput> {};

TEST_P(SparseSplitIntoStream, FirstPartArrivesWhole) {
    if (tool_is_windows_program()) {
        GTEST_SKIP() << "needs FIFOs and /dev/stdout (POSIX)";
    }
    // Part 1 fits into a FIFO's buffer, which the test reads only after the run: data, a hole
    // of 32 KiB, data.
    constexpr int64_t kSize = 48 * 1024;
    constexpr int64_t kOffset = 40 * 1024;
    Bytes data(kSize, 0);
    const std::string input = path("in.bin");
    const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    uint32_t seed = 40;
    for (const int64_t at : {int64_t{0}, int64_t{36 * 1024}, int64_t{44 * 1024}}) {
        const Bytes run = random_bytes(4096, seed++);
        std::copy(run.begin(), run.end(), data.begin() + at);
        ASSERT_EQ(pwrite(fd, run.data(), run.size(), at), static_cast<ssize_t>(run.size()));
    }
    ASSERT_EQ(close(fd), 0);
    if (allocated_bytes(input) >= kSize / 2) {
        GTEST_SKIP() << "the test directory's file system keeps no holes";
    }
    const Bytes part1(data.begin(), data.begin() + kOffset);
    const std::string out2 = path("p2.bin");

    std::optional<HeldFifo> fifo;
    std::string out1 = "/dev/stdout";
    if (GetParam() == StreamOutput::fifo) {
        out1 = path("pipe");
        fifo.emplace(out1);
        ASSERT_TRUE(fifo->ok());
    }
    RunOptions options;
    options.timeout_seconds = kWatchdogSeconds;
    const RunResult r =
        run_bincrc({"--split", std::to_string(kOffset), "-1", out1, "-2", out2, input}, options);
    const std::string report = split_info(input, kSize, kOffset, out1, out2) +
                               split_done(out1, kOffset, out2, kSize - kOffset);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (fifo) {
        EXPECT_EQ(r.out, report);
        EXPECT_TRUE(fifo->drain() == part1);
    } else {
        // Part 1 reaches the pipe first; the report follows when the tool's output is flushed.
        EXPECT_TRUE(bytes_of(r.out.substr(0, part1.size())) == part1)
            << r.out.size() << " bytes on standard output";
        EXPECT_EQ(r.out.substr(std::min(r.out.size(), part1.size())), report);
    }
    EXPECT_TRUE(read_file(out2) == Bytes(data.begin() + kOffset, data.end()));
}

INSTANTIATE_TEST_SUITE_P(Table, SparseSplitIntoStream,
                         ::testing::Values(StreamOutput::fifo, StreamOutput::pipe),
                         [](const ::testing::TestParamInfo<StreamOutput>& info) {
                             return info.param == StreamOutput::fifo ? "Fifo" : "Pipe";
                         });

}  // namespace
