// SPDX-License-Identifier: MIT
// The values of --fill, --pad-to and --crc's parameters end to end: the largest each accepts,
// the first it refuses, numbers past 64 bits that would wrap into range if read carelessly,
// and malformed parameter lists. An accepted value shows in what the run does with the image.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "reference_crc.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

// Every run works on this image, in the test directory as "fw.bin".
const Bytes kImage = bytes_of("123456789");
const std::string kFile = "fw.bin";

struct ValueCase {
    std::vector<std::string> args;  // the image's name comes last
    int status;
    std::string out;
    std::string err;
    std::optional<Bytes> after;  // the image's bytes after the run; nothing: unchanged
    int64_t file_size_limit = -1;
};

// The image padded with `fill` to 16 bytes and stamped with the default model.
Bytes padded_and_stamped(uint8_t fill) {
    Bytes bytes = kImage;
    bytes.resize(12, fill);
    const uint32_t crc = reference_crc32(bytes.data(), bytes.size());
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(crc >> shift));
    }
    return bytes;
}

ValueCase fill_accepted(const std::string& value, uint8_t fill) {
    const Bytes after = padded_and_stamped(fill);
    const uint32_t crc = reference_crc32(after.data(), 12);
    return {{"-w", "--pad-to", "16", "--fill", value},
            0,
            banner(Mode::write, kFile) + calculated_lines(crc) + kWrittenLine,
            "",
            after};
}

ValueCase fill_refused(const std::string& value) {
    return {{"-w", "--pad-to", "16", "--fill", value},
            1,
            "",
            "Error: Invalid fill byte " + value + " (must be 0 to 255)\n",
            std::nullopt};
}

// Accepted, the size starts a padding that the file size limit stops at once; the failure
// cuts the image back to its own bytes.
ValueCase pad_size_accepted(const std::string& value) {
    return {{"-w", "--pad-to", value},
            1,
            banner(Mode::write, kFile),
            "Error: cannot write the file: File too large\nFailed to pad file\n",
            std::nullopt,
            65536};
}

ValueCase pad_size_refused(const std::string& value) {
    return {{"-w", "--pad-to", value},
            1,
            "",
            "Error: Invalid pad size " + value + " (must be at least 4 bytes)\n",
            std::nullopt};
}

// Shows the image's CRC under the model of the parameters.
ValueCase parameters_accepted(const std::string& parameters, const ReferenceModel& model) {
    return {{"--crc", parameters},
            0,
            banner(Mode::show, kFile) +
                full_file_result(reference_crc(model, kImage.data(), kImage.size())),
            "",
            std::nullopt};
}

ValueCase parameters_refused(const std::string& parameters) {
    return {{"--crc", parameters},
            1,
            "",
            "Error: Invalid CRC parameters " + parameters +
                " (expected poly=...,init=...,refin=true|false,refout=true|false,xorout=...[,"
                "width=16|32][,words=true|false]; see --crc list)\n",
            std::nullopt};
}

std::vector<ValueCase> value_cases() {
    const std::string rest = ",refin=true,refout=true,xorout=0";
    return {
        // --fill: one byte, decimal or hexadecimal.
        fill_accepted("0xFF", 0xFF),
        fill_accepted("255", 0xFF),
        fill_accepted("0", 0x00),
        fill_accepted("0x0a", 0x0A),
        fill_refused("256"),
        fill_refused("0x100"),
        fill_refused("0x"),
        fill_refused("-1"),
        fill_refused("1e2"),
        fill_refused(""),
        // 2^64 and 2^64 + 255: 0 and 255 to a reader that wraps.
        fill_refused("18446744073709551616"),
        fill_refused("18446744073709551871"),
        fill_refused("0x100000000000000FF"),
        // --pad-to: a file size, up to the largest a file may have.
        pad_size_accepted("9223372036854775807"),
        pad_size_accepted("0x7FFFFFFFFFFFFFFF"),
        pad_size_refused("9223372036854775808"),
        pad_size_refused("0x8000000000000000"),
        pad_size_refused("18446744073709551615"),
        // 2^64 + 16: a pad size of 16 to a reader that wraps.
        pad_size_refused("18446744073709551632"),
        pad_size_refused("0x10000000000000010"),
        pad_size_refused("0x"),
        pad_size_refused("3"),
        // --crc parameters: each 32-bit value at its largest, and one past.
        parameters_accepted(
            "poly=0xFFFFFFFF,init=0xFFFFFFFF,refin=false,refout=true,xorout=0xFFFFFFFF",
            {"", 0xFFFFFFFFU, 0xFFFFFFFFU, false, true, 0xFFFFFFFFU, false, 0}),
        parameters_accepted(
            "poly=4294967295,init=4294967295,refin=true,refout=false,xorout=4294967295",
            {"", 0xFFFFFFFFU, 0xFFFFFFFFU, true, false, 0xFFFFFFFFU, false, 0}),
        parameters_refused("poly=0x100000000,init=0" + rest),
        parameters_refused("poly=0x04C11DB7,init=4294967296" + rest),
        parameters_refused("poly=0x04C11DB7,init=0,refin=true,refout=true,xorout=0x100000000"),
        // 2^64 + 0x04C11DB7: the default polynomial to a reader that wraps.
        parameters_refused("poly=18446744073789316535,init=0" + rest),
        parameters_refused("poly=0x,init=0" + rest),
        // A key repeated or missing.
        parameters_refused("poly=0x04C11DB7,poly=0x04C11DB7,init=0" + rest),
        parameters_refused("width=16,poly=0x11021,init=0" + rest),
        parameters_refused("width=24,poly=0x1021,init=0" + rest),
        parameters_refused("poly=0x04C11DB7,init=0,words=yes" + rest),
        parameters_refused("poly=0x04C11DB7,init=0,init=0" + rest),
        parameters_refused("poly=0x04C11DB7,init=0,refin=true,refin=true,refout=true,xorout=0"),
        parameters_refused("poly=0x04C11DB7,init=0,refin=true,refout=true"),
        parameters_refused("poly=0x04C11DB7" + rest),
        parameters_refused("init=0" + rest),
        parameters_refused("poly=0x04C11DB7,init=0,refin=true,xorout=0"),
    };
}

class OptionValues : public TempDirTest {};

TEST_F(OptionValues, BoundsAndMalformedValues) {
    for (const ValueCase& c : value_cases()) {
        const std::string where = c.args[c.args.size() - 2] + " " + c.args.back();
        if (c.file_size_limit >= 0 && tool_is_windows_program()) {
            continue;  // a file size limit is Linux's
        }
        make_file(kFile, kImage);
        RunOptions options;
        options.cwd = dir_;
        options.file_size_limit = c.file_size_limit;
        std::vector<std::string> args = c.args;
        args.push_back(kFile);
        const RunResult r = run_bincrc(args, options);
        EXPECT_EQ(r.status, c.status) << where;
        EXPECT_EQ(r.out, c.out) << where;
        EXPECT_EQ(r.err, c.err) << where;
        EXPECT_EQ(read_file(path(kFile)), c.after.value_or(kImage)) << where;
    }
}

}  // namespace
