// SPDX-License-Identifier: MIT
#include "stamped_elf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVerified = "\u2713 VERIFIED: CRC matches! File integrity check passed.\n";

void expect_verified(const fs::path& tool, const std::string& options, const fs::path& file) {
    const ShellResult check =
        run_shell(quoted(tool.string()) + " -c " + options + " " + quoted(file.string()));
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out << check.err;
    EXPECT_TRUE(check.out.ends_with(kVerified)) << file << "\n" << check.out;
}

// objcopy's `options` applied to `input`, written to `output` and read back.
Bytes objcopied(const std::string& options, const fs::path& input, const fs::path& output) {
    const ShellResult run = run_shell("objcopy " + options + " " + quoted(input.string()) + " " +
                                      quoted(output.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    // Empty bytes after a failed objcopy make the caller's size assertions or comparison fail too,
    // and no stale output file is read.
    return run.status == 0 ? read_file(output) : Bytes{};
}

}  // namespace

void expect_stamped_elf(const fs::path& tool, const StampedElf& files, const fs::path& scratch) {
    SCOPED_TRACE(files.elf.string());
    // The uint8_t is promoted to an integer here, so 0xFF becomes "255" and not a single
    // character. The tool and objcopy get the same value, so both fill gaps alike.
    const std::string fill = std::to_string(files.fill);
    expect_verified(tool, "--format elf --fill " + fill + " " + files.model_options, files.elf);

    const Bytes image = objcopied("-O binary --gap-fill " + fill, files.elf, scratch / "image.bin");
    const Bytes reserved =
        objcopied("-O binary --only-section=.crc", files.elf, scratch / "reserved.bin");
    ASSERT_EQ(reserved.size(), 4u) << "no 4-byte section .crc";
    // Without these 4 bytes, image.end() - 4 below would point before the start of the image.
    ASSERT_GE(image.size(), 4u);
    EXPECT_TRUE(std::equal(reserved.begin(), reserved.end(), image.end() - 4))
        << "the image does not end in .crc";
    EXPECT_NE(reserved, Bytes(4, 0xFF)) << ".crc still holds what the linker put there";

    if (!files.bin.empty()) {
        EXPECT_EQ(read_file(files.bin), image) << files.bin << " is not the ELF file's image";
        expect_verified(tool, files.model_options, files.bin);
    }
    if (!files.hex.empty()) {
        // No --gap-fill is given, so an address missing from the HEX file reads as zero; with a
        // fill of 0xFF the file must carry the filled gaps itself.
        EXPECT_EQ(objcopied("-I ihex -O binary", files.hex, scratch / "hex.bin"), image)
            << files.hex << " does not hold the ELF file's image";
        expect_verified(tool, "--format ihex " + files.model_options, files.hex);
    }
}
