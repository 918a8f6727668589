// SPDX-License-Identifier: MIT
// The command line: every error, the usage text, --version, the offset forms and the order of the
// checks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

const std::string kUsage =
    "\n"
    "CRC32 Tool for BIN files\n"
    "========================\n"
    "\n"
    "Usage: bincrc [OPTIONS] <filename>\n"
    "\n"
    "Options:\n"
    "  -w, --write          Calculate CRC32 from all except last 4 bytes\n"
    "                       and write it to last 4 bytes\n"
    "  -c, --check          Verify CRC32 by comparing with stored value\n"
    "  -s, --show-only      Calculate and display CRC32 of entire file\n"
    "  --split <offset>     Split file into two parts at specified offset (bytes)\n"
    "  -1, --output1 <file> Output filename for first part (with --split)\n"
    "  -2, --output2 <file> Output filename for second part (with --split)\n"
    "  -v, --verbose        Show detailed information\n"
    "  -h, --help           Show this help\n"
    "\n"
    "Examples:\n"
    "  bincrc -s firmware.bin                # Show CRC32 of entire file\n"
    "  bincrc -w firmware.bin                # Write CRC32 to last 4 bytes\n"
    "  bincrc -c firmware.bin                # Verify CRC32\n"
    "  bincrc --split 4096 firmware.bin      # Split at offset 4096 bytes\n"
    "  bincrc --split 0x1000 firmware.bin    # Split at offset 0x1000 (hex)\n"
    "  bincrc --split 8192 -1 part1.bin -2 part2.bin firmware.bin\n"
    "  bincrc -v --split 1024 firmware.bin   # Split with verbose output\n"
    "\n"
    "Note:\n"
    "  For -w and -c operations, CRC is calculated from the first\n"
    "  (file_size - 4) bytes, ignoring the last 4 bytes.\n"
    "  For split operation, offset can be specified in decimal or hex (0x prefix).\n"
    "  If output filenames are not specified, default names will be used:\n"
    "  <input>_part1.bin and <input>_part2.bin\n"
    "\n"
    "More options:\n"
    "  --crc <model>        CRC model by name, or by its parameters (see --crc list)\n"
    "  --big-endian         Store and read the CRC most significant byte first\n"
    "  --append             With -w, store the CRC after the last byte\n"
    "  --pad-to <size>      Pad the file to <size> bytes, the CRC in its last 4\n"
    "  --fill <byte>        Byte value that --pad-to pads with (default 0xFF)\n"
    "  --identify           Name the CRC models that explain the stored CRC\n"
    "  --format <format>    bin (default), or the image of an elf, ihex or srec file\n"
    "  --at <position>      Where the CRC lies: offset, address or ELF symbol\n"
    "  --range <range>      What the CRC covers: START:END or START+LENGTH\n"
    "  --layout <file>      Every field of a TOML layout file (-s, -w, -c)\n"
    "  --set <name=value>   The number of the layout's value field <name>\n"
    "  --c-header <file>    Write the layout's fields as a C header (no image)\n"
    "  --version            Show the version\n"
    "\n"
    "The Note's (file_size - 4) differs with --at, --range, --format, 16-bit models.\n"
    "See man bincrc for details, and --crc list for the CRC models.\n"
    "\n";

struct CliCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

void PrintTo(const CliCase& c, std::ostream* os) {
    for (const std::string& arg : c.args) {
        *os << '[' << arg << ']';
    }
}

// Every case ends with status 1 and touches no file: "f" does not exist, so a run that got
// past the parser would say so on standard error.
class CommandLineErrors : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLineErrors, PrintExactlyAndExitWithOne) {
    const CliCase& c = GetParam();
    const RunResult r = run_bincrc_named("bincrc", c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
}

const std::string kNoFile = "Error: No filename specified.\n";
const std::string kModes = "Error: Cannot use multiple modes simultaneously\n";
const std::string kBadOffset = "Error: Invalid split offset (must be > 0)\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    ::testing::Values(
        // Help: status 1, nothing after it is looked at; an earlier unknown option wins.
        CliCase{{"-h"}, kUsage, ""}, CliCase{{"--help"}, kUsage, ""},
        CliCase{{"f", "--help", "-x", "g", "h"}, kUsage, ""},
        CliCase{{"-x", "-h"}, kUsage, "Error: Unknown option -x\n"},
        // Unknown options: exact, case-sensitive, whole-argument matches only.
        CliCase{{"-"}, kUsage, "Error: Unknown option -\n"},
        CliCase{{"-W", "f"}, kUsage, "Error: Unknown option -W\n"},
        CliCase{{"--write=1", "f"}, kUsage, "Error: Unknown option --write=1\n"},
        CliCase{{"-wc", "f"}, kUsage, "Error: Unknown option -wc\n"},
        CliCase{{"-firmware.bin"}, kUsage, "Error: Unknown option -firmware.bin\n"},
        // Missing file name, checked before the mode count.
        CliCase{{}, kUsage, kNoFile}, CliCase{{"-v"}, kUsage, kNoFile},
        CliCase{{"-w", "-c"}, kUsage, kNoFile}, CliCase{{"-s", "--split", "0"}, kUsage, kNoFile},
        // Several modes, checked before the offset.
        CliCase{{"-w", "-c", "f"}, "", kModes}, CliCase{{"-s", "--split", "100", "f"}, "", kModes},
        CliCase{{"--check", "--split", "0", "f"}, "", kModes},
        // Options that take a value.
        CliCase{{"--split"}, "", "Error: --split requires an offset argument\n"},
        CliCase{{"f", "-w", "--split"}, "", "Error: --split requires an offset argument\n"},
        CliCase{{"f", "-1"}, "", "Error: -1/--output1 requires a filename argument\n"},
        CliCase{{"--output1"}, "", "Error: -1/--output1 requires a filename argument\n"},
        CliCase{{"f", "-2"}, "", "Error: -2/--output2 requires a filename argument\n"},
        CliCase{{"--output2"}, "", "Error: -2/--output2 requires a filename argument\n"},
        // The parse stops at the first error met.
        CliCase{{"a", "b"}, "", "Error: Multiple filenames specified\n"},
        CliCase{{"a", "b", "-x"}, "", "Error: Multiple filenames specified\n"},
        CliCase{{"-x", "a", "b"}, kUsage, "Error: Unknown option -x\n"},
        CliCase{{"a", "--split"}, "", "Error: --split requires an offset argument\n"},
        // Offsets that convert to less than 1.
        CliCase{{"--split", "0", "f"}, "", kBadOffset},
        CliCase{{"--split", "0x", "f"}, "", kBadOffset},
        CliCase{{"--split", "abc", "f"}, "", kBadOffset},
        CliCase{{"--split", "-5", "f"}, "", kBadOffset},
        CliCase{{"--split", "-99999999999999999999", "f"}, "", kBadOffset},
        CliCase{{"--split", "", "f"}, "", kBadOffset},
        // A value that looks like an option is still the value.
        CliCase{{"--split", "-1", "f"}, "", kBadOffset},
        // A later --split replaces the offset.
        CliCase{{"--split", "10", "--split", "0", "f"}, "", kBadOffset}));

// --version acts where it is met, as --help does, and ends the run with status 0 before any file
// is opened ("f" does not exist). An error met before it, or --help, wins; as the value of
// --split, -1 or -2 it is only that value.
struct VersionCase {
    CliCase run;
    int status;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    PrintTo(c.run, os);
}

class VersionOption : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOption, PrintsTheProjectVersionWhereItIsMet) {
    const VersionCase& c = GetParam();
    const RunResult r = run_bincrc_named("bincrc", c.run.args);
    EXPECT_EQ(r.out, c.run.out);
    EXPECT_EQ(r.err, c.run.err);
    EXPECT_EQ(r.status, c.status);
}

const std::string kVersion = "bincrc " PROJECT_VERSION_TEXT "\n";

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOption,
    ::testing::Values(
        VersionCase{{{"--version"}, kVersion, ""}, 0},
        VersionCase{{{"-w", "f", "--version", "-x", "g"}, kVersion, ""}, 0},
        VersionCase{{{"--version", "--help"}, kVersion, ""}, 0},
        VersionCase{{{"--help", "--version"}, kUsage, ""}, 1},
        VersionCase{{{"-x", "--version"}, kUsage, "Error: Unknown option -x\n"}, 1},
        VersionCase{{{"a", "b", "--version"}, "", "Error: Multiple filenames specified\n"}, 1},
        VersionCase{{{"--split", "--version"}, kUsage, kNoFile}, 1},
        VersionCase{{{"-2", "--version"}, kUsage, kNoFile}, 1},
        // Matched whole and exactly, like every other option.
        VersionCase{{{"--Version"}, kUsage, "Error: Unknown option --Version\n"}, 1},
        VersionCase{{{"--version=1"}, kUsage, "Error: Unknown option --version=1\n"}, 1},
        VersionCase{{{"-version"}, kUsage, "Error: Unknown option -version\n"}, 1}));

// Offsets that parse: the split's information line shows what the text converted to.
struct OffsetCase {
    std::string text;
    std::string line;
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class OffsetForms : public TempDirTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetForms, ConvertLikeStrtoll) {
    const std::string input = make_file("in.bin", Bytes(5000, 0xA5));
    const RunResult r = run_bincrc({"--split", GetParam().text, input});
    EXPECT_NE(r.out.find("Split offset: " + GetParam().line + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OffsetForms,
    ::testing::Values(OffsetCase{"4096", "4096 bytes (0x1000)"},
                      OffsetCase{"0x1000", "4096 bytes (0x1000)"},
                      OffsetCase{"0X1F", "31 bytes (0x1F)"}, OffsetCase{"0x1f", "31 bytes (0x1F)"},
                      OffsetCase{"010", "10 bytes (0xA)"},           // decimal, not octal
                      OffsetCase{"4096abc", "4096 bytes (0x1000)"},  // trailing text ignored
                      OffsetCase{"0x10zz", "16 bytes (0x10)"}, OffsetCase{" 12", "12 bytes (0xC)"},
                      OffsetCase{"+12", "12 bytes (0xC)"},
                      OffsetCase{"99999999999999999999",  // saturates
                                 "9223372036854775807 bytes (0x7FFFFFFFFFFFFFFF)"},
                      OffsetCase{"0x123456789", "4886718345 bytes (0x123456789)"}));

class ModeSelection : public TempDirTest {};

TEST_F(ModeSelection, FileNameAloneOrWithUnusedOutputNamesShows) {
    const std::string file = make_file("d.bin", bytes_of("123456789"));
    const std::string expected = banner(Mode::show, file) + full_file_result(0xCBF43926U);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {file}, {"-1", "x.bin", file, "-2", "y.bin"}, {"-s", "-s", file}}) {
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path("x.bin")));
}

TEST_F(ModeSelection, RepeatedFlagCountsAsOneMode) {
    const std::string file = make_file("d.bin", bytes_of("123456789XXXX"));
    const RunResult r = run_bincrc({"-w", file, "--write"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(banner(Mode::write, file), 0), 0U);
}

TEST_F(ModeSelection, ProgramNameInUsageIsArgvZeroAsGiven) {
    const RunResult r = run_bincrc_named("./tools/my crc", {"-h"});
    EXPECT_NE(r.out.find("Usage: ./tools/my crc [OPTIONS] <filename>\n"), std::string::npos);
    EXPECT_NE(r.out.find("  ./tools/my crc -c firmware.bin                # Verify CRC32\n"),
              std::string::npos);
}

}  // namespace
