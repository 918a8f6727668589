// SPDX-License-Identifier: MIT
// Verify mode: the stored trailer against the CRC of the data region.
#include <gtest/gtest.h>

#include "console_text.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

class VerifyMode : public TempDirTest {};

std::string banner(const std::string& file) {
    return banner(Mode::verify, file);
}

const std::string kMatch = verification(0xCBF43926U, 0xCBF43926U);

Bytes digits_with_trailer(Bytes trailer) {
    Bytes data = bytes_of("123456789");
    data.insert(data.end(), trailer.begin(), trailer.end());
    return data;
}

TEST_F(VerifyMode, MatchingTrailer) {
    const std::string file = make_file("ok.bin", digits_with_trailer({0x26, 0x39, 0xF4, 0xCB}));
    const RunResult r = run_bincrc({"-c", file});
    EXPECT_EQ(r.out, banner(file) + kMatch);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(VerifyMode, ReversedTrailerMismatches) {
    const std::string file = make_file("bad.bin", digits_with_trailer({0xCB, 0xF4, 0x39, 0x26}));
    const RunResult r = run_bincrc({"--check", file});
    // The difference line shows stored XOR calculated: 0xEDCDCDED.
    EXPECT_EQ(r.out, banner(file) + verification(0x2639F4CBU, 0xCBF43926U));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST_F(VerifyMode, VerbosePrintsSizeTwiceThenDataSize) {
    const std::string file = make_file("ok.bin", digits_with_trailer({0x26, 0x39, 0xF4, 0xCB}));
    const RunResult r = run_bincrc({"-v", "-c", file});
    EXPECT_EQ(r.out, banner(file) + size_line(13) + size_line(13) + data_size_line(9) + kMatch);
    EXPECT_EQ(r.status, 0);
}

TEST_F(VerifyMode, FailuresExitWith255) {
    struct Case {
        std::string name;
        Bytes data;
        bool create;
        std::string err;
    };
    const Case cases[] = {
        // Four bytes: the trailer is read, but an empty data region counts as a failure.
        {"four.bin", Bytes{1, 2, 3, 4}, true, "Failed to calculate CRC\n"},
        // Even when the stored 0 equals the CRC an empty region would have.
        {"four-zeros.bin", Bytes{0, 0, 0, 0}, true, "Failed to calculate CRC\n"},
        {"three.bin", Bytes{1, 2, 3}, true, "File size (3 bytes) is less than 4 bytes\n"},
        {"empty.bin", {}, true, "File size (0 bytes) is less than 4 bytes\n"},
        {"missing.bin", {}, false, "Failed to open file: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const std::string file = c.create ? make_file(c.name, c.data) : path(c.name);
        const RunResult r = run_bincrc({"-c", file});
        EXPECT_EQ(r.out, banner(file)) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 255) << c.name;
    }
}

TEST_F(VerifyMode, AnyChangedByteIsCaught) {
    // A stamped random image: flipping any data byte or any trailer byte must mismatch.
    const std::string file = make_file("img.bin", random_bytes(40, 3));
    ASSERT_EQ(run_bincrc({"-w", file}).status, 0);
    const Bytes stamped = read_file(file);
    ASSERT_EQ(run_bincrc({"-c", file}).status, 0);
    for (size_t i = 0; i < stamped.size(); i += 3) {
        Bytes changed = stamped;
        changed[i] ^= 0x10;
        write_file(file, changed);
        const RunResult r = run_bincrc({"-c", file});
        EXPECT_EQ(r.status, 1) << "byte " << i;
        EXPECT_NE(r.out.find("MISMATCH"), std::string::npos);
    }
}

}  // namespace
