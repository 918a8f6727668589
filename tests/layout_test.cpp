// SPDX-License-Identifier: MIT
// Every field of a layout file in one run (--layout): show, write and check on a binary file,
// an ELF image, Intel HEX and S-records, the stored bytes checked against python3-crccheck and
// sums worked out in Python; the order the fields are computed in; layouts refused whole, the
// file as it was; the options that do not go with --layout; the C header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "fake_elf.hpp"
#include "file_state.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Debian's python3 with its packages, whatever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

bool have_crccheck() {
    std::string ignored;
    return command_output(std::string(kPython) + " -c 'import crccheck' 2>/dev/null", ignored);
}

// ---- The image and its layout ----

// 0x200 bytes: the vector table's first 7 words and the checksum after them, a header at 0x20
// (version, application length, application CRC, and at 0x3E a CRC-16 over the header), the
// application from 0x100 to 0x1FC, and a sum of everything else in the last 4 bytes.
constexpr size_t kImageSize = 0x200;
constexpr uint64_t kFlash = 0x08000000;

// The layout for an image at `base`; with `symbols`, the application's CRC is placed and its
// range given by the ELF symbols app_crc, app_start and app_end. Lines of the fields' headers:
// 3, 7, 13, 20, 26, 32.
std::string header_layout(const char* format, uint64_t base, bool symbols) {
    const std::string app =
        symbols ? "app_start:app_end"
                : text_of("0x%llX:0x%llX", static_cast<unsigned long long>(base + 0x100),
                          static_cast<unsigned long long>(base + 0x1FC));
    const std::string crc_at =
        symbols ? "\"app_crc\"" : text_of("0x%llX", static_cast<unsigned long long>(base + 0x28));
    const auto at = [&](uint64_t offset) {
        return text_of("0x%llX", static_cast<unsigned long long>(base + offset));
    };
    return std::string("format = \"") + format + "\"\n" +
           "\n"
           "[[field]]\n"
           "name = \"vectors\"\n"
           "preset = \"cortex-m-vectors\"\n"
           "\n"
           "[[field]]\n"
           "name = \"version\"\n"
           "at = " +
           at(0x20) +
           "\n"
           "value = 0\n"
           "width = 2\n"
           "\n"
           "[[field]]\n"
           "name = \"app_length\"\n"
           "at = " +
           at(0x24) +
           "\n"
           "range = \"" +
           app +
           "\"\n"
           "value = \"length\"\n"
           "width = 4\n"
           "\n"
           "[[field]]\n"
           "name = \"app_crc\"\n"
           "at = " +
           crc_at +
           "\n"
           "range = \"" +
           app +
           "\"\n"
           "crc = \"stm32\"\n"
           "\n"
           "[[field]]\n"
           "name = \"header_crc\"\n"
           "at = " +
           at(0x3E) +
           "\n"
           "range = \"" +
           at(0x20) + ":" + at(0x3E) +
           "\"\n"
           "crc = \"xmodem\"\n"
           "\n"
           "[[field]]\n"
           "name = \"app_sum\"\n"
           "sum = { width = 4, word = 4, complement = \"twos\" }\n";
}

// The oracle: the fields of header_layout() stamped into the flat image argv[1], in an order
// where each field covers only finished ones, written to argv[2], with the version argv[3];
// prints the six values in hex. With a fourth argument, "as-is", nothing is stamped: each value
// is that of the bytes as they are, as a check computes it. STM32 is CRC-32/MPEG-2 over each
// 4-byte word reversed.
constexpr const char* kOracleScript = R"(
import struct, sys
from crccheck.crc import Crc32Mpeg2, CrcXmodem
d = bytearray(open(sys.argv[1], 'rb').read())
version = int(sys.argv[3], 0)
def words(b):
    return struct.unpack('<%dI' % (len(b) // 4), bytes(b))
stamp = len(sys.argv) < 5
def put(at, value, size):
    if stamp:
        d[at:at + size] = value.to_bytes(size, 'little')
vectors = -sum(words(d[0:28])) & 0xFFFFFFFF
put(28, vectors, 4)
put(0x20, version, 2)
length = 0x1FC - 0x100
put(0x24, length, 4)
app = bytes(d[0x100:0x1FC])
stm32 = Crc32Mpeg2.calc(b''.join(app[i:i + 4][::-1] for i in range(0, len(app), 4)))
put(0x28, stm32, 4)
header = CrcXmodem.calc(bytes(d[0x20:0x3E]))
put(0x3E, header, 2)
total = -sum(words(d[0:0x1FC])) & 0xFFFFFFFF
put(0x1FC, total, 4)
open(sys.argv[2], 'wb').write(d)
print(' '.join('%X' % v for v in (vectors, version, length, stm32, header, total)))
)";

// 16 bytes of `data` from `from` as an Intel HEX data record at the low 16 bits of `address`.
std::string hex_record(uint64_t address, const Bytes& data, size_t from) {
    std::string line = text_of(":10%04X00", static_cast<unsigned>(address & 0xFFFFU));
    unsigned sum = 0x10U + ((address >> 8) & 0xFFU) + (address & 0xFFU);
    for (size_t i = from; i < from + 16; ++i) {
        line += text_of("%02X", data[i]);
        sum += data[i];
    }
    return line + text_of("%02X\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
}

// `image` at kFlash as Intel HEX, in records of 16 bytes.
std::string hex_text(const Bytes& image) {
    std::string text = ":020000040800F2\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        text += hex_record(at, image, at);
    }
    return text + ":00000001FF\n";
}

// `image` at kFlash as S3 records of 16 bytes, then the S7 start record.
std::string srec_text(const Bytes& image) {
    std::string text;
    for (size_t at = 0; at < image.size(); at += 16) {
        const uint64_t address = kFlash + at;
        std::string line = text_of("S315%08llX", static_cast<unsigned long long>(address));
        unsigned sum = 0x15U;
        for (int shift = 0; shift < 32; shift += 8) {
            sum += static_cast<unsigned>(address >> shift) & 0xFFU;
        }
        for (size_t i = at; i < at + 16; ++i) {
            line += text_of("%02X", image[i]);
            sum += image[i];
        }
        text += line + text_of("%02X\n", ~sum & 0xFFU);
    }
    return text + "S70508000000F2\n";
}

constexpr size_t kElfImageAt = 0x200;  // the image's offset in the ELF file

// An ELF file whose one segment is `image` at kFlash: .text, then .crc, which reserves the last
// 4 bytes for the sum; with `symbols`.
Bytes elf_file(const Bytes& image, const std::vector<FakeSymbol>& symbols) {
    Bytes elf =
        fake_elf({{kElfImageAt, kFlash, kFlash, kImageSize, kImageSize}},
                 {{kProgbits, kAlloc, kFlash, kElfImageAt, kImageSize - 4},
                  {kProgbits, kAlloc, kFlash + kImageSize - 4, kElfImageAt + kImageSize - 4, 4}},
                 0x400, {1, 1, {".text", ".crc"}, symbols});
    std::copy(image.begin(), image.end(), elf.begin() + kElfImageAt);
    return elf;
}

const std::vector<FakeSymbol> kHeaderSymbols = {
    {"app_crc", kFlash + 0x28, 4, kGlobal | kObject, 1},
    {"app_start", kFlash + 0x100, 0, kGlobal, 1},
    {"app_end", kFlash + 0x1FC, 0, kGlobal, 1},
};

enum class Kind { bin, elf, ihex, srec };

struct FormatCase {
    const char* name;
    Kind kind;
    const char* format;  // the layout's
    uint64_t base;
    bool symbols;
};

const std::vector<FormatCase> kFormats = {
    {"fw.bin", Kind::bin, "bin", 0, false},
    {"fw.elf", Kind::elf, "elf", kFlash, true},
    {"fw.hex", Kind::ihex, "ihex", kFlash, false},
    {"fw.srec", Kind::srec, "srec", kFlash, false},
};

// The file of the format that holds `image`.
Bytes file_of(const FormatCase& c, const Bytes& image) {
    switch (c.kind) {
        case Kind::elf:
            return elf_file(image, kHeaderSymbols);
        case Kind::ihex:
            return bytes_of(hex_text(image));
        case Kind::srec:
            return bytes_of(srec_text(image));
        case Kind::bin:
            break;
    }
    return image;
}

struct Oracle {
    Bytes stamped;
    std::vector<uint32_t> values;  // vectors, version, app_length, app_crc, header_crc, app_sum
};

class LayoutFields : public TempDirTest {
  protected:
    // What the oracle makes of `image` with the version `version`: stamped, or (`as_is`) the
    // values a check calculates.
    Oracle oracle(const Bytes& image, unsigned version, bool as_is = false) {
        const std::string script = make_file("oracle.py", bytes_of(kOracleScript));
        const std::string in = make_file("oracle-in.bin", image);
        const std::string out = path("oracle-out.bin");
        std::string printed;
        EXPECT_TRUE(command_output(std::string(kPython) + " " + script + " " + in + " " + out +
                                       " " + std::to_string(version) + (as_is ? " as-is" : ""),
                                   printed))
            << printed;
        Oracle result;
        result.stamped = read_file(out);
        std::istringstream values(printed);
        std::string value;
        while (values >> value) {
            result.values.push_back(
                static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)));
        }
        EXPECT_EQ(result.values.size(), 6u) << printed;
        result.values.resize(6);
        return result;
    }
};

// The field lines that -s and -w print for header_layout() at `base` with these values.
std::string field_lines(uint64_t base, const std::vector<uint32_t>& v) {
    const auto a = [&](uint64_t offset) {
        return text_of("0x%08llX", static_cast<unsigned long long>(base + offset));
    };
    return "\n" + text_of("vectors     0x%08X  vector checksum at ", v[0]) + a(0x1C) + " over " +
           a(0) + "-" + a(0x1B) + "\n" + text_of("version     0x%04X  value at ", v[1]) + a(0x20) +
           "\n" + text_of("app_length  0x%08X  length at ", v[2]) + a(0x24) + " over " + a(0x100) +
           "-" + a(0x1FB) + "\n" + text_of("app_crc     0x%08X  STM32 at ", v[3]) + a(0x28) +
           " over " + a(0x100) + "-" + a(0x1FB) + "\n" +
           text_of("header_crc  0x%04X  CRC-16/XMODEM at ", v[4]) + a(0x3E) + " over " + a(0x20) +
           "-" + a(0x3D) + "\n" + text_of("app_sum     0x%08X  two's complement sum at ", v[5]) +
           a(0x1FC) + " over " + a(0) + "-" + a(0x1FF) + " but the field\n";
}

const std::vector<std::string> kNames = {"vectors", "version",    "app_length",
                                         "app_crc", "header_crc", "app_sum"};

// -c's lines: each field stored and calculated, ✗ for those in `failing`.
std::string check_lines(const std::vector<uint32_t>& stored,
                        const std::vector<uint32_t>& calculated) {
    std::string text = "\n";
    std::string failed;
    size_t count = 0;
    for (size_t i = 0; i < kNames.size(); ++i) {
        const bool holds = stored[i] == calculated[i];
        std::string name = kNames[i];
        name.resize(10, ' ');
        const int digits = i == 1 || i == 4 ? 4 : 8;
        text += text_of("%s %s  stored 0x%0*X, calculated 0x%0*X\n", holds ? "\u2713" : "\u2717",
                        name.c_str(), digits, stored[i], digits, calculated[i]);
        if (!holds) {
            failed += (failed.empty() ? "" : ", ") + kNames[i];
            ++count;
        }
    }
    if (count == 0) {
        return text + "\n\u2713 VERIFIED: every field matches! File integrity check passed.\n";
    }
    return text + text_of("\n\u2717 MISMATCH: %zu of 6 fields do not match (", count) + failed +
           ")\n";
}

// One -w stamps every field, each computed after those it covers (the header CRC over the
// version, the length and the application CRC; the sum over all of them), in every format;
// the file changes in the fields' bytes only, to the oracle's values. -s printed the same
// values before; -c accepts every field after, and -w again changes nothing.
TEST_F(LayoutFields, WriteShowAndCheckInEveryFormat) {
    if (!have_crccheck()) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const Bytes image = random_bytes(kImageSize, 30);
    const Oracle expected = oracle(image, 0x0102);
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file(c.name, file_of(c, image));
        const std::string layout =
            make_file("image.toml", bytes_of(header_layout(c.format, c.base, c.symbols)));
        const std::vector<std::string> options = {"--layout", layout, "--set", "version=0x102"};
        const std::string lines = field_lines(c.base, expected.values);

        const RunResult show = run_bincrc(with({"-s"}, with(options, {file})));
        EXPECT_EQ(show.status, 0) << show;
        EXPECT_EQ(show.err, "");
        EXPECT_EQ(show.out, "\n--- Fields of " + file + " ---\n" + lines);
        EXPECT_EQ(read_file(file), file_of(c, image)) << "show wrote";

        const RunResult w = run_bincrc(with({"-w"}, with(options, {file})));
        EXPECT_EQ(w.status, 0) << w;
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(w.out, "\n--- Writing fields to " + file + " ---\n" + lines +
                             "\n\u2713 6 fields successfully written to file\n");
        EXPECT_EQ(read_file(file), file_of(c, expected.stamped));

        const RunResult check = run_bincrc(with({"-c"}, with(options, {file})));
        EXPECT_EQ(check.status, 0) << check;
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out, "\n--- Verifying fields of " + file + " ---\n" +
                                 check_lines(expected.values, expected.values));

        const RunResult again = run_bincrc(with({"-w"}, with(options, {file})));
        EXPECT_EQ(again.status, 0) << again;
        EXPECT_EQ(read_file(file), file_of(c, expected.stamped));
    }
}

// A flipped byte fails exactly the fields that hold or cover it: status 1 and the MISMATCH line
// naming them; without --set the version field's own 0 fails against the stored version.
TEST_F(LayoutFields, CheckNamesTheFieldsThatFail) {
    if (!have_crccheck()) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const Oracle stamped = oracle(random_bytes(kImageSize, 31), 7);
    const std::string layout = make_file("image.toml", bytes_of(header_layout("bin", 0, false)));
    struct Flip {
        int at;  // -1: none
        std::vector<std::string> options;
        std::vector<size_t> failing;  // indices into kNames
    };
    const std::vector<Flip> flips = {
        {-1, {"--set", "version=7"}, {}},          {-1, {}, {1}},
        {3, {"--set", "version=7"}, {0, 5}},       {0x1D, {"--set", "version=7"}, {0, 5}},
        {0x21, {"--set", "version=7"}, {1, 4, 5}}, {0x26, {"--set", "version=7"}, {2, 4, 5}},
        {0x2B, {"--set", "version=7"}, {3, 4, 5}}, {0x3F, {"--set", "version=7"}, {4, 5}},
        {0x30, {"--set", "version=7"}, {4, 5}},    {0x150, {"--set", "version=7"}, {3, 5}},
        {0x1FE, {"--set", "version=7"}, {5}},
    };
    for (const Flip& flip : flips) {
        SCOPED_TRACE(flip.at);
        Bytes image = stamped.stamped;
        if (flip.at >= 0) {
            image[static_cast<size_t>(flip.at)] ^= 0x04;
        }
        const std::string file = make_file("fw.bin", image);
        const RunResult check =
            run_bincrc(with({"-c", "--layout", layout}, with(flip.options, {file})));
        EXPECT_EQ(check.status, flip.failing.empty() ? 0 : 1) << check;
        EXPECT_EQ(check.err, "");
        // The fields' bytes as the file holds them, against the oracle's values of the flipped
        // image as it is.
        const auto le = [&](size_t at, size_t size) {
            uint32_t value = 0;
            for (size_t i = 0; i < size; ++i) {
                value |= static_cast<uint32_t>(image[at + i]) << (8 * i);
            }
            return value;
        };
        const std::vector<uint32_t> stored = {le(0x1C, 4), le(0x20, 2), le(0x24, 4),
                                              le(0x28, 4), le(0x3E, 2), le(0x1FC, 4)};
        const std::vector<uint32_t> calculated =
            oracle(image, flip.options.empty() ? 0 : 7, true).values;
        EXPECT_EQ(check.out,
                  "\n--- Verifying fields of " + file + " ---\n" + check_lines(stored, calculated));
        for (size_t i = 0; i < kNames.size(); ++i) {
            const bool fails =
                std::find(flip.failing.begin(), flip.failing.end(), i) != flip.failing.end();
            EXPECT_EQ(stored[i] != calculated[i], fails) << kNames[i];
        }
        EXPECT_EQ(read_file(file), image) << "check wrote";
    }
}

// The kinds and orders the header layout leaves out, each field over bytes no other field
// holds: a big-endian ones' complement sum of 16-bit words, a plain byte sum, a big-endian
// CRC-16, a CRC given by its parameters (CRC-32C's), 8-byte start and end values.
constexpr const char* kKindsLayout = R"([[field]]
name = "ones"
at = 0x40
range = "0x100:0x1F0"
order = "big"
sum = { width = 2, word = 2, complement = "ones" }

[[field]]
name = "bytes"
at = 0x42
range = "0x100:0x1F0"
sum = { width = 1, word = 1 }

[[field]]
name = "xmodem"
at = 0x50
order = "big"
range = "0:0x40"
crc = "xmodem"

[[field]]
name = "castagnoli"
at = 0x54
range = "0x100+0xF0"
crc = { poly = 0x1EDC6F41, init = 0xFFFFFFFF, refin = true, refout = true, xorout = 0xFFFFFFFF }

[[field]]
name = "start"
at = 0x60
range = "0x10+0x30"
value = "start"
width = 8

[[field]]
name = "end"
at = 0x68
range = "0x10+0x30"
value = "end"
width = 8
order = "big"
)";

// The bytes kKindsLayout's fields hold in the image argv[1], each field's bytes as hex on one
// line.
constexpr const char* kKindsOracle = R"(
import struct, sys
from crccheck.crc import Crc32c, CrcXmodem
d = open(sys.argv[1], 'rb').read()
app = d[0x100:0x1F0]
ones = ~sum(struct.unpack('>%dH' % (len(app) // 2), app)) & 0xFFFF
print(ones.to_bytes(2, 'big').hex())
print((sum(app) & 0xFF).to_bytes(1, 'little').hex())
print(CrcXmodem.calc(d[0:0x40]).to_bytes(2, 'big').hex())
print(Crc32c.calc(app).to_bytes(4, 'little').hex())
print((0x10).to_bytes(8, 'little').hex())
print((0x40).to_bytes(8, 'big').hex())
)";

TEST_F(LayoutFields, KindsAndOrdersAgainstPython) {
    if (!have_crccheck()) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const Bytes image = random_bytes(kImageSize, 37);
    const std::string file = make_file("fw.bin", image);
    const std::string original = make_file("original.bin", image);
    const std::string layout = make_file("image.toml", bytes_of(kKindsLayout));
    const RunResult w = run_bincrc({"-w", "--layout", layout, file});
    ASSERT_EQ(w.status, 0) << w;
    std::string printed;
    ASSERT_TRUE(command_output(
        std::string(kPython) + " " + make_file("kinds.py", bytes_of(kKindsOracle)) + " " + original,
        printed))
        << printed;
    Bytes expected = image;
    std::istringstream lines(printed);
    std::string hex;
    for (const size_t at : {0x40, 0x42, 0x50, 0x54, 0x60, 0x68}) {
        ASSERT_TRUE(lines >> hex) << printed;
        for (size_t i = 0; i < hex.size() / 2; ++i) {
            expected[at + i] =
                static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        }
    }
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(run_bincrc({"-c", "--layout", layout, file}).status, 0);
}

// ---- Tables of block CRCs and SHA-256 digests ----

// 0x1400 bytes at kFlash in two loaded parts, [0, 0x800) and [0xC00, 0x1400), with a block of
// erased flash between them. Three tables over the first 0x1000 bytes, a digest over
// everything before it, the tables included (so it comes after them).
constexpr size_t kTableImageSize = 0x1400;
constexpr size_t kGapBegin = 0x800;
constexpr size_t kGapEnd = 0xC00;

std::string table_layout(const char* format, uint64_t base) {
    const auto a = [&](uint64_t offset) {
        return text_of("0x%llX", static_cast<unsigned long long>(base + offset));
    };
    const std::string range = "range = \"" + a(0) + ":" + a(0x1000) + "\"\n";
    return std::string("format = \"") + format + "\"\n\n" +
           "[[field]]\nname = \"crc32_table\"\nat = " + a(0x1000) + "\n" + range +
           "blocks = 0x400\ncrc = \"crc32\"\n\n"
           "[[field]]\nname = \"stm32_table\"\nat = " +
           a(0x1010) + "\n" + range +
           "blocks = 0x200\ncrc = \"stm32\"\n\n"
           "[[field]]\nname = \"xmodem_table\"\nat = " +
           a(0x1030) + "\n" + range +
           "blocks = 0x100\ncrc = \"xmodem\"\norder = \"big\"\n\n"
           "[[field]]\nname = \"digest\"\nat = " +
           a(0x1060) + "\nrange = \"" + a(0) + ":" + a(0x1060) + "\"\ndigest = \"sha256\"\n";
}

// The tables of table_layout over the image argv[1], as hex, one line per table.
constexpr const char* kTableOracle = R"(
import sys
from crccheck.crc import Crc32, Crc32Mpeg2, CrcXmodem
d = open(sys.argv[1], 'rb').read()[:0x1000]
def words(b):
    return b''.join(b[i:i + 4][::-1] for i in range(0, len(b), 4))
print(b''.join(Crc32.calc(d[i:i + 0x400]).to_bytes(4, 'little') for i in range(0, 0x1000, 0x400)).hex())
print(b''.join(Crc32Mpeg2.calc(words(d[i:i + 0x200])).to_bytes(4, 'little') for i in range(0, 0x1000, 0x200)).hex())
print(b''.join(CrcXmodem.calc(d[i:i + 0x100]).to_bytes(2, 'big') for i in range(0, 0x1000, 0x100)).hex())
)";

Bytes bytes_of_hex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// Intel HEX of the image's loaded parts (the gap has no records).
std::string table_hex_text(const Bytes& image) {
    std::string text = ":020000040800F2\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        if (at < kGapBegin || at >= kGapEnd) {
            text += hex_record(at, image, at);
        }
    }
    return text + ":00000001FF\n";
}

// An ELF file of the image's two loaded parts, each a segment and a section (named, as objcopy
// wants them: a symbol table brings the section names).
Bytes table_elf_file(const Bytes& image) {
    const uint64_t second = 0x200 + kGapBegin;  // the second part's offset in the file
    const uint64_t tail = kTableImageSize - kGapEnd;
    Bytes elf = fake_elf({{0x200, kFlash, kFlash, kGapBegin, kGapBegin},
                          {second, kFlash + kGapEnd, kFlash + kGapEnd, tail, tail}},
                         {{kProgbits, kAlloc, kFlash, 0x200, kGapBegin},
                          {kProgbits, kAlloc, kFlash + kGapEnd, second, tail}},
                         0x200 + kGapBegin + tail,
                         {1, 1, {".text", ".fields"}, {{"image_start", kFlash, 0, kGlobal, 1}}});
    std::copy_n(image.begin(), kGapBegin, elf.begin() + 0x200);
    std::copy(image.begin() + kGapEnd, image.end(),
              elf.begin() + static_cast<std::ptrdiff_t>(second));
    return elf;
}

class LayoutTables : public TempDirTest {
  protected:
    // What `command` prints, its status checked.
    std::string output_of(const std::string& command) {
        std::string printed;
        EXPECT_TRUE(command_output(command, printed)) << command << ": " << printed;
        return printed;
    }
};

// One -w writes three tables (a CRC-32, the STM32 unit's, a big-endian CRC-16/XMODEM, blocks of
// erased flash read as 0xFF) and a digest over them, in a binary file, an ELF file with a gap
// and an Intel HEX file with one. The tables are crccheck's over the image objcopy makes of the
// file with --gap-fill 0xFF, the digest sha256sum's of the covered bytes; -c accepts them all.
TEST_F(LayoutTables, TablesAndDigestAgainstCrccheckAndSha256sum) {
    if (!have_crccheck()) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    Bytes image = random_bytes(kTableImageSize, 40);
    std::fill(image.begin() + kGapBegin, image.begin() + kGapEnd, uint8_t{0xFF});
    const std::string unstamped = make_file("unstamped.bin", image);

    // The oracles: crccheck's tables, then sha256sum over the bytes the digest covers.
    Bytes expected = image;
    std::istringstream tables(output_of(std::string(kPython) + " " +
                                        make_file("tables.py", bytes_of(kTableOracle)) + " " +
                                        unstamped));
    for (const size_t at : {0x1000, 0x1010, 0x1030}) {
        std::string hex;
        ASSERT_TRUE(tables >> hex);
        const Bytes table = bytes_of_hex(hex);
        std::copy(table.begin(), table.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const std::string covered =
        make_file("covered.bin", Bytes(expected.begin(), expected.begin() + 0x1060));
    const std::string sha = output_of("sha256sum " + covered).substr(0, 64);
    const Bytes digest = bytes_of_hex(sha);
    std::copy(digest.begin(), digest.end(), expected.begin() + 0x1060);

    struct Case {
        const char* name;
        const char* format;
        uint64_t base;
        Bytes file;
        const char* objcopy_input;  // how objcopy reads the stamped file; none for a binary one
    };
    const std::vector<Case> cases = {
        {"fw.bin", "bin", 0, image, nullptr},
        {"fw.elf", "elf", kFlash, table_elf_file(image), "elf32-little"},
        {"fw.hex", "ihex", kFlash, bytes_of(table_hex_text(image)), "ihex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file(c.name, c.file);
        const std::string layout =
            make_file("tables.toml", bytes_of(table_layout(c.format, c.base)));
        const RunResult w = run_bincrc({"-w", "--layout", layout, file});
        ASSERT_EQ(w.status, 0) << w;
        const auto a = [&](uint64_t offset) {
            return text_of("0x%08llX", static_cast<unsigned long long>(c.base + offset));
        };
        // A table's entry at `at`, `size` bytes in its order.
        const auto entry = [&](size_t at, size_t size, bool big) {
            uint64_t value = 0;
            for (size_t i = 0; i < size; ++i) {
                value |= uint64_t{expected[at + i]} << (8 * (big ? size - 1 - i : i));
            }
            return text_of("0x%0*llX", static_cast<int>(2 * size),
                           static_cast<unsigned long long>(value));
        };
        const std::string over = " over " + a(0) + "-" + a(0xFFF) + "\n";
        EXPECT_EQ(w.out,
                  "\n--- Writing fields to " + file + " ---\n\n" +
                      "crc32_table   4 blocks: " + entry(0x1000, 4, false) + " ... " +
                      entry(0x100C, 4, false) + "  CRC-32/ISO-HDLC per 1024-byte block at " +
                      a(0x1000) + over + "stm32_table   8 blocks: " + entry(0x1010, 4, false) +
                      " ... " + entry(0x102C, 4, false) + "  STM32 per 512-byte block at " +
                      a(0x1010) + over + "xmodem_table  16 blocks: " + entry(0x1030, 2, true) +
                      " ... " + entry(0x104E, 2, true) + "  CRC-16/XMODEM per 256-byte block at " +
                      a(0x1030) + over + "digest        " + sha + "  SHA-256 at " + a(0x1060) +
                      " over " + a(0) + "-" + a(0x105F) +
                      "\n\n\u2713 4 fields successfully written to file\n");
        std::string stamped = file;
        if (c.objcopy_input != nullptr) {
            stamped = path(std::string(c.name) + ".image");
            output_of(std::string("objcopy -I ") + c.objcopy_input + " -O binary --gap-fill 0xFF " +
                      file + " " + stamped);
        }
        EXPECT_EQ(read_file(stamped), expected);
        const RunResult check = run_bincrc({"-c", "--layout", layout, file});
        EXPECT_EQ(check.status, 0) << check;
        EXPECT_NE(
            check.out.find("\u2713 digest        stored " + sha + ", calculated " + sha + "\n"),
            std::string::npos)
            << check;
    }
}

// -c counts the blocks that hold and names the first ten that fail by their address ranges;
// -s shows a table's count with its first and last entries.
TEST_F(LayoutTables, CheckNamesTheFirstTenFailingBlocks) {
    Bytes image = random_bytes(kImageSize, 41);
    const std::string file = make_file("fw.bin", image);
    const std::string layout = make_file(
        "tables.toml", bytes_of("[[field]]\nname = \"blocks\"\nat = 0x180\nrange = \"0:0x180\"\n"
                                "blocks = 0x10\ncrc = \"crc32\"\n\n"
                                "[[field]]\nname = \"one\"\nat = 0x1F0\nrange = \"0x1C0:0x1E0\"\n"
                                "blocks = 0x20\ncrc = \"crc32\"\n"));
    ASSERT_EQ(run_bincrc({"-w", "--layout", layout, file}).status, 0);
    const auto crc_of = [](const Bytes& bytes, size_t at, size_t size) {
        const Bytes block(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        return reference_crc32(block, block.size());
    };
    const Bytes stamped = read_file(file);
    const RunResult s = run_bincrc({"-s", "--layout", layout, file});
    EXPECT_EQ(s.out, "\n--- Fields of " + file + " ---\n\n" +
                         text_of("blocks  24 blocks: 0x%08X ... 0x%08X", crc_of(stamped, 0, 0x10),
                                 crc_of(stamped, 0x170, 0x10)) +
                         "  CRC-32/ISO-HDLC per 16-byte block at 0x00000180 over "
                         "0x00000000-0x0000017F\n" +
                         text_of("one     1 block: 0x%08X", crc_of(stamped, 0x1C0, 0x20)) +
                         "  CRC-32/ISO-HDLC per 32-byte block at 0x000001F0 over "
                         "0x000001C0-0x000001DF\n")
        << s;

    // Blocks 2 to 13 damaged: twelve fail, ten are named.
    Bytes damaged = stamped;
    for (size_t k = 2; k < 14; ++k) {
        damaged[k * 0x10 + 5] ^= 0x01;
    }
    write_file(file, damaged);
    std::string lines =
        "\n--- Verifying fields of " + file + " ---\n\n\u2717 blocks  12 of 24 blocks hold\n";
    for (size_t k = 2; k < 12; ++k) {
        lines += text_of("    block %zu at 0x%08zX-0x%08zX: stored 0x%08X, calculated 0x%08X\n", k,
                         k * 0x10, k * 0x10 + 0xF, crc_of(stamped, k * 0x10, 0x10),
                         crc_of(damaged, k * 0x10, 0x10));
    }
    lines +=
        "    and 2 more failing blocks\n\u2713 one     1 of 1 block holds\n"
        "\n\u2717 MISMATCH: 1 of 2 fields do not match (blocks)\n";
    const RunResult c = run_bincrc({"-c", "--layout", layout, file});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, lines) << c;
    EXPECT_EQ(c.err, "");
}

// ---- The order fields are computed in ----

// A little-endian 32-bit `value` at `at`.
void put32(Bytes& image, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The image's bytes but [at, at + 4).
Bytes without(const Bytes& image, size_t at) {
    Bytes rest(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at));
    rest.insert(rest.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 4), image.end());
    return rest;
}

class LayoutOrder : public TempDirTest {};

// A value field depends on no bytes: a length whose range holds a CRC field that covers the
// length is no circle, and one run writes both, the CRC over the length as written.
TEST_F(LayoutOrder, ValueFieldNeverWaits) {
    const Bytes image = random_bytes(kImageSize, 32);
    const std::string file = make_file("fw.bin", image);
    const std::string layout = make_file(
        "image.toml", bytes_of("[[field]]\nname = \"crc\"\nat = 4\ncrc = \"crc32\"\n\n"
                               "[[field]]\nname = \"length\"\nat = 0\nvalue = \"length\"\n"
                               "width = 4\n"));
    const RunResult w = run_bincrc({"-w", "--layout", layout, file});
    ASSERT_EQ(w.status, 0) << w;
    Bytes expected = image;
    put32(expected, 0, kImageSize - 4);
    const Bytes covered = without(expected, 4);
    put32(expected, 4, reference_crc32(covered, covered.size()));
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(run_bincrc({"-c", "--layout", layout, file}).status, 0);
}

// ---- Layouts refused whole ----

struct RefusedLayout {
    const char* name;
    std::string text;
    std::string error;         // after "Error: " and the layout file's path (and before the ELF's)
    bool elf = false;          // the image: the ELF file of kHeaderSymbols, or a binary file
    bool names_image = false;  // the error ends with the image's path
};

// Two value fields that the other fields' failures come after, so that a file changed by a
// field before the failing one would show.
const std::string kTwoValues =
    "[[field]]\nname = \"magic\"\nat = 0x100\nvalue = 0x12345678\nwidth = 4\n\n"
    "[[field]]\nname = \"version\"\nat = 0x104\nvalue = 3\nwidth = 2\n\n";

const std::vector<RefusedLayout> kRefusedLayouts = {
    {"TomlSyntax", "[[field]]\nname = \"a\"\ncrc = { poly = 1,\n init = 2 }\n",
     ":3: not valid TOML: error while parsing inline table: expected key or closing '}', saw "
     "'\\n'"},
    {"UnknownKey", kTwoValues + "[[field]]\nname = \"app_crc\"\ncrc = \"crc32\"\nrnage = \"0:4\"\n",
     ":16: field \"app_crc\": unknown key \"rnage\" (expected name, at, range, order, crc with "
     "optional blocks, sum, value with width, preset or digest)"},
    {"DuplicateName", kTwoValues + "[[field]]\nname = \"magic\"\ncrc = \"crc32\"\n",
     ":14: field \"magic\": name used again (first at line 2)"},
    {"ValueTooWide", kTwoValues + "[[field]]\nname = \"big\"\nat = 0\nvalue = 0x10000\nwidth = 2\n",
     ":16: field \"big\": value 0x10000 does not fit in 2 bytes"},
    // What only the image decides.
    {"Overlap", kTwoValues + "[[field]]\nname = \"app_crc\"\nat = 0x105\ncrc = \"crc32\"\n",
     ":13: field \"app_crc\" overlaps field \"version\" (line 7)"},
    {"Circle",
     kTwoValues + "[[field]]\nname = \"first\"\nat = 0\ncrc = \"crc32\"\n\n"
                  "[[field]]\nname = \"second\"\nat = 8\ncrc = \"crc32\"\n",
     ":13: field \"first\" and field \"second\" (line 18) cover each other's bytes: neither can "
     "be computed first"},
    // Around three fields, none covering the one that covers it.
    {"CircleOfThree",
     kTwoValues + "[[field]]\nname = \"a\"\nat = 0\nrange = \"8:12\"\ncrc = \"crc32\"\n\n"
                  "[[field]]\nname = \"b\"\nat = 8\nrange = \"16:20\"\ncrc = \"crc32\"\n\n"
                  "[[field]]\nname = \"c\"\nat = 16\nrange = \"0:4\"\ncrc = \"crc32\"\n",
     ":13: field \"a\" covers field \"b\" (line 19), which covers field \"c\" (line 25), which "
     "covers field \"a\": none of them can be computed first"},
    {"EndTooWide", kTwoValues + "[[field]]\nname = \"end\"\nat = 0\nvalue = \"end\"\nwidth = 1\n",
     ":13: field \"end\": value 0x200 does not fit in 1 byte"},
    {"SumOverPartWords",
     kTwoValues + "[[field]]\nname = \"sum\"\nat = 0\nrange = \"0x10:0x16\"\n"
                  "sum = { width = 4, word = 4 }\n",
     ":13: field \"sum\": its range of 6 bytes is not a whole number of 4-byte words"},
    {"RangeOutsideTheImage",
     kTwoValues +
         "[[field]]\nname = \"app_crc\"\nat = 0\nrange = \"0x100:0x300\"\ncrc = \"crc32\"\n",
     ":13: field \"app_crc\": the range 0x00000100-0x000002FF leaves the image "
     "0x00000000-0x000001FF"},
    // Tables and digests.
    {"BlockSizeZero",
     kTwoValues + "[[field]]\nname = \"table\"\nat = 0x1C0\nrange = \"0:0x100\"\nblocks = 0\n"
                  "crc = \"crc32\"\n",
     ":17: field \"table\": blocks must be a block size from 1 to 4294967295 bytes"},
    {"TableWithoutRange",
     kTwoValues + "[[field]]\nname = \"table\"\nat = 0x1C0\nblocks = 0x40\ncrc = \"crc32\"\n",
     ":16: field \"table\": a table of blocks needs a range (the bytes its blocks cover)"},
    {"BlocksOfASum",
     kTwoValues + "[[field]]\nname = \"table\"\nat = 0x1C0\nrange = \"0:0x100\"\nblocks = 0x40\n"
                  "sum = { width = 4, word = 4 }\n",
     ":17: field \"table\": blocks belongs to a crc field (a table of one CRC per block), not to "
     "a sum"},
    {"BlocksDoNotDivideTheRange",
     kTwoValues + "[[field]]\nname = \"table\"\nat = 0x1C0\nrange = \"0:0x110\"\nblocks = 0x40\n"
                  "crc = \"crc32\"\n",
     ":13: field \"table\": the range 0x00000000-0x0000010F (272 bytes) is not a whole number of "
     "64-byte blocks: 16 bytes remain"},
    {"TableLeavesTheImage",
     kTwoValues + "[[field]]\nname = \"table\"\nat = 0x1F8\nrange = \"0:0x100\"\nblocks = 0x10\n"
                  "crc = \"crc32\"\n",
     ":13: field \"table\": the field 0x000001F8-0x00000237 leaves the image "
     "0x00000000-0x000001FF"},
    {"TableLargerThanItsSymbol",
     "format = \"elf\"\n" + kTwoValues +
         "[[field]]\nname = \"table\"\nat = \"app_crc\"\nrange = \"app_start:app_end\"\n"
         "blocks = 4\ncrc = \"crc32\"\n",
     ":14: field \"table\": symbol app_crc is 4 bytes, but the field takes 252", true},
    {"DigestLargerThanItsSymbol",
     "format = \"elf\"\n" + kTwoValues +
         "[[field]]\nname = \"digest\"\nat = \"app_crc\"\nrange = \"app_start:app_end\"\n"
         "digest = \"sha256\"\n",
     ":14: field \"digest\": symbol app_crc is 4 bytes, but the field takes 32", true},
    {"DigestWithAnOrder",
     kTwoValues + "[[field]]\nname = \"digest\"\nat = 0x1C0\nrange = \"0:0x100\"\n"
                  "digest = \"sha256\"\norder = \"big\"\n",
     ":18: field \"digest\": a digest has no byte order: it is stored as the digest's bytes"},
    {"SymbolMissing",
     "format = \"elf\"\n" + kTwoValues +
         "[[field]]\nname = \"app_crc\"\nat = \"no_such_symbol\"\ncrc = \"crc32\"\n",
     ":14: field \"app_crc\": no symbol no_such_symbol in ", true, true},
};

// A refused layout: one "Error: " line naming the layout file, the line and the field, and the
// file byte for byte as it was, in every mode.
TEST_F(LayoutOrder, RefusedLayoutsLeaveTheFileAsItWas) {
    for (const RefusedLayout& c : kRefusedLayouts) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        if (c.elf) {
            // The values' places as addresses.
            for (const char* offset : {"0x100", "0x104"}) {
                const size_t at = text.find(std::string("at = ") + offset);
                text.replace(at + 5, 5, "0x08000" + std::string(offset + 2));
            }
        }
        const std::string layout = make_file("image.toml", bytes_of(text));
        const std::string file =
            c.elf ? make_file("fw.elf", elf_file(random_bytes(kImageSize, 33), kHeaderSymbols))
                  : make_file("fw.bin", random_bytes(kImageSize, 33));
        const Snapshot before = snapshot(file);
        struct ModeCase {
            const char* option;
            const char* banner;
            int status;
        };
        for (const ModeCase& mode :
             {ModeCase{"-w", "Writing fields to", 1}, ModeCase{"-s", "Fields of", 1},
              ModeCase{"-c", "Verifying fields of", 255}}) {
            const RunResult r = run_bincrc({mode.option, "--layout", layout, file});
            EXPECT_EQ(r.status, mode.status) << mode.option << r;
            EXPECT_EQ(r.out, "\n--- " + std::string(mode.banner) + " " + file + " ---\n")
                << mode.option;
            // The missing symbol's error ends with the image's path.
            const std::string first = r.err.substr(0, r.err.find('\n'));
            EXPECT_EQ(first, "Error: " + layout + c.error + (c.names_image ? file : ""))
                << mode.option;
            size_t errors = 0;
            for (size_t at = r.err.find("Error: "); at != std::string::npos;
                 at = r.err.find("Error: ", at + 1)) {
                ++errors;
            }
            EXPECT_EQ(errors, 1u) << mode.option << r;
            EXPECT_EQ(snapshot(file), before) << mode.option;
        }
    }
}

// A field that no record of a HEX file holds is found only when the write is planned, after
// every value is computed: still named, and nothing written.
TEST_F(LayoutOrder, FieldInAGapOfAHexFileIsNamedAndNothingWritten) {
    const Bytes low = random_bytes(16, 34);
    const std::string text =
        ":020000040800F2\n" + hex_record(0, low, 0) + hex_record(0x20, low, 0) + ":00000001FF\n";
    const std::string file = make_file("fw.hex", bytes_of(text));
    const std::string layout = make_file(
        "image.toml",
        bytes_of("format = \"ihex\"\n"
                 "[[field]]\nname = \"magic\"\nat = 0x08000000\nvalue = 0x12345678\nwidth = 4\n"
                 "[[field]]\nname = \"version\"\nat = 0x08000020\nvalue = 3\nwidth = 2\n"
                 "[[field]]\nname = \"gap\"\nat = 0x08000011\nvalue = 1\nwidth = 1\n"));
    const Snapshot before = snapshot(file);
    const RunResult w = run_bincrc({"-w", "--layout", layout, file});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, "Error: " + layout +
                         ":12: field \"gap\": no record loads the byte at 0x08000011: it lies in "
                         "a gap of the image\nFailed to write the fields\n");
    EXPECT_EQ(snapshot(file), before);
}

// ---- The command line ----

class LayoutCommandLine : public TempDirTest {};

// Options that do not go with a layout, or need one, refused before any file is read.
TEST_F(LayoutCommandLine, Refusals) {
    const std::string file = make_file("fw.bin", random_bytes(kImageSize, 35));
    const std::string layout = make_file("image.toml", bytes_of(header_layout("bin", 0, false)));
    const Snapshot before = snapshot(file);
    const std::string places =
        " cannot be used with --layout: the layout file places each field "
        "and names its kind\n";
    const std::string no_image =
        "Error: --c-header writes the layout as a C header and reads no image; give it no mode "
        "and no file\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-w", "--layout", layout, "--at", "0", file}, "Error: --at" + places},
        {{"-c", "--range", "0:4", "--layout", layout, file}, "Error: --range" + places},
        {{"-s", "--layout", layout, "--crc", "xmodem", file}, "Error: --crc" + places},
        {{"-w", "--layout", layout, "--big-endian", file}, "Error: --big-endian" + places},
        {{"-w", "--layout", layout, "--append", file}, "Error: --append" + places},
        {{"-w", "--layout", layout, "--pad-to", "1024", file}, "Error: --pad-to" + places},
        {{"--identify", "--layout", layout, file},
         "Error: --identify cannot be used with --layout\n"},
        {{"--split", "8", "--layout", layout, file},
         "Error: --split cannot be used with --layout\n"},
        {{"-w", "--set", "version=1", file}, "Error: --set requires --layout\n"},
        {{"--c-header", path("out.h")}, "Error: --c-header requires --layout\n"},
        {{"--layout", layout, "--c-header", path("out.h"), file}, no_image},
        {{"-s", "--layout", layout, "--c-header", path("out.h")}, no_image},
        {{"-w", "--layout", layout, "--set", "version=1x", file},
         "Error: --set requires NAME=VALUE (VALUE decimal or 0x hex)\n"},
    };
    for (const auto& [args, err] : cases) {
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.err, err) << args[0] << " " << args[1];
        EXPECT_EQ(r.out, "") << args[0] << " " << args[1];
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    }
    EXPECT_EQ(snapshot(file), before);
    EXPECT_FALSE(std::filesystem::exists(path("out.h")));
}

// --set of a field the layout does not have: the layout's error, in each mode's status.
TEST_F(LayoutCommandLine, SetOfAnUnknownField) {
    const std::string file = make_file("fw.bin", random_bytes(kImageSize, 36));
    const std::string layout = make_file("image.toml", bytes_of(header_layout("bin", 0, false)));
    const Snapshot before = snapshot(file);
    for (const auto& [mode, status] :
         std::vector<std::pair<std::string, int>>{{"-w", 1}, {"-s", 1}, {"-c", 255}}) {
        const RunResult r = run_bincrc({mode, "--layout", layout, "--set", "verison=2", file});
        EXPECT_EQ(r.status, status) << mode;
        EXPECT_EQ(r.err, "Error: --set verison: " + layout + " has no field \"verison\"\n") << mode;
    }
    EXPECT_EQ(snapshot(file), before);
}

// The header is written from the layout alone; a path it cannot write is one error line.
TEST_F(LayoutCommandLine, CHeader) {
    const std::string layout = make_file("image.toml", bytes_of(header_layout("bin", 0, false)));
    const std::string header = path("image_layout.h");
    const RunResult r =
        run_bincrc({"--layout", layout, "--set", "version=3", "--c-header", header});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "C header for 6 fields of " + layout + " written to " + header + "\n");
    const Bytes written = read_file(header);
    const std::string text(written.begin(), written.end());
    EXPECT_TRUE(text.starts_with("/* Generated by bincrc from " + layout +
                                 ": edit the layout, not this file. */\n"))
        << text;
    EXPECT_NE(text.find("\n#define IMAGE_LAYOUT_COUNT 6u\n"), std::string::npos) << text;
    // --set's number is the one the target checks.
    EXPECT_NE(text.find(".value = {0x3u, IMAGE_VALUE_NUMBER, 2, IMAGE_CRC_LITTLE_ENDIAN, 1}}"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("#endif /* IMAGE_LAYOUT_H */\n"));

    for (const std::string& unwritable : {path("missing/image_layout.h"), dir_.string()}) {
        const RunResult refused = run_bincrc({"--layout", layout, "--c-header", unwritable});
        EXPECT_EQ(refused.status, 1) << unwritable;
        EXPECT_EQ(refused.out, "") << unwritable;
        EXPECT_TRUE(refused.err.starts_with("Error: cannot write " + unwritable + ": ")) << refused;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused;
    }
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

}  // namespace
