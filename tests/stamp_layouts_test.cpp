// SPDX-License-Identifier: MIT
// Write, check and show end to end where the catalogue's own models do not reach: models given
// by parameters whose input and output reflection differ and whose initial value reads
// differently reflected, the STM32 unit's last group of 2 or 3 bytes, and padding an empty
// image. Expected CRCs come from the bit-at-a-time reference of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "reference_crc.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

Bytes trailer_of(uint32_t crc, bool big_endian) {
    Bytes bytes = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                   static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    if (big_endian) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

struct StampCase {
    std::string crc;       // the --crc argument
    ReferenceModel model;  // the same model for the reference
    size_t file_size;      // the data region is 4 bytes shorter
    bool big_endian;
};

// The STM32 unit: CRC-32/MPEG-2 fed little-endian 32-bit words, a last group of 1 to 3 bytes
// byte by byte.
const ReferenceModel kStm32 = {"STM32", 0x04C11DB7U, 0xFFFFFFFFU, false, false, 0, true, 0};

std::vector<StampCase> stamp_cases() {
    const ReferenceModel reflected_in = {"",    0x04C11DB7U, 0x12345678U, true,
                                         false, 0x0F0F0F0FU, false,       0};
    const ReferenceModel reflected_out = {"", 0x1EDC6F41U, 0x12345678U, false, true, 0, false, 0};
    const ReferenceModel odd_poly = {"",    0x973AFB51U, 0x89ABCDEFU, true,
                                     false, 0xFFFFFFFFU, false,       0};
    const std::string in_params =
        "poly=0x04C11DB7,init=0x12345678,refin=true,refout=false,xorout=0x0F0F0F0F";
    const std::string out_params =
        "poly=0x1EDC6F41,init=0x12345678,refin=false,refout=true,xorout=0";
    const std::string odd_params =
        "poly=0x973AFB51,init=0x89ABCDEF,refin=true,refout=false,xorout=0xFFFFFFFF";
    return {
        {in_params, reflected_in, 5, false},
        {in_params, reflected_in, 1027, false},
        {in_params, reflected_in, 70000, true},
        {out_params, reflected_out, 21, false},
        {out_params, reflected_out, 1026, true},
        {out_params, reflected_out, 70000, false},
        {odd_params, odd_poly, 4096, false},
        // Data regions of 4n + 2 and 4n + 3 bytes, one past a whole read buffer of the tool.
        {"stm32", kStm32, 6, false},
        {"stm32", kStm32, 7, true},
        {"stm32", kStm32, 1026, false},
        {"stm32", kStm32, 1027, false},
        {"stm32", kStm32, 65542, true},
        {"stm32", kStm32, 524295, false},
        {"stm32", kStm32, 524294, true},
    };
}

class StampLayouts : public TempDirTest {};

// -w stamps the reference's CRC of the data region, -c finds it there, and -s shows the
// reference's CRC of the whole stamped file.
TEST_F(StampLayouts, CustomModelsAndStm32TailsRoundTrip) {
    for (const StampCase& c : stamp_cases()) {
        const std::string where = c.crc + " size " + std::to_string(c.file_size);
        const Bytes data = random_bytes(c.file_size, static_cast<uint32_t>(c.file_size));
        const std::string file = make_file("fw.bin", data);
        std::vector<std::string> options = {"--crc", c.crc};
        if (c.big_endian) {
            options.emplace_back("--big-endian");
        }
        const auto run = [&](const char* mode) {
            std::vector<std::string> args = {mode};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(file);
            return run_bincrc(args);
        };

        const uint32_t crc = reference_crc(c.model, data.data(), data.size() - 4);
        Bytes stamped = data;
        const Bytes trailer = trailer_of(crc, c.big_endian);
        std::copy(trailer.begin(), trailer.end(), stamped.end() - 4);
        const RunResult w = run("-w");
        EXPECT_EQ(w.out, banner(Mode::write, file) + calculated_lines(crc) + kWrittenLine) << where;
        EXPECT_EQ(w.err, "") << where;
        EXPECT_EQ(w.status, 0) << where;
        ASSERT_EQ(read_file(file), stamped) << where;

        const RunResult check = run("-c");
        EXPECT_EQ(check.out, banner(Mode::verify, file) + verification(crc, crc)) << where;
        EXPECT_EQ(check.status, 0) << where;

        const RunResult show = run("-s");
        EXPECT_EQ(show.out,
                  banner(Mode::show, file) +
                      full_file_result(reference_crc(c.model, stamped.data(), stamped.size())))
            << where;
        EXPECT_EQ(show.status, 0) << where;
    }
}

// An empty image padded to the trailer's own size: the trailer over no bytes, in place of the
// fill. Each model's CRC of nothing differs from the fill it is written over.
TEST_F(StampLayouts, EmptyImagePaddedToFourBytes) {
    struct Case {
        std::vector<std::string> options;
        uint32_t crc;  // of no bytes
    };
    const std::vector<Case> cases = {
        {{}, 0x00000000U},
        {{"--crc", "mpeg-2", "--fill", "0"}, 0xFFFFFFFFU},
        {{"--crc", "poly=0x04C11DB7,init=0x12345678,refin=true,refout=false,xorout=0", "--fill",
          "0"},
         0x12345678U},
    };
    for (const Case& c : cases) {
        const std::string file = make_file("empty.bin", {});
        std::vector<std::string> args = {"-w", "--pad-to", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.out, banner(Mode::write, file) + calculated_lines(c.crc) + kWrittenLine);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(file), trailer_of(c.crc, false));
    }
}

}  // namespace
