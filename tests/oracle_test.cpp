// SPDX-License-Identifier: MIT
// Other programs as oracles for the CRC models: python3-crccheck for every catalogue model,
// srec_cat (srecord) for the STM32 unit and big-endian trailers, Python's zlib for the default.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

bool succeeds(const std::string& command) {
    std::string ignored;
    return command_output(command + " 2>/dev/null", ignored);
}

// Debian's python3 with its packages, whatever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// The value of a show run's result line.
uint32_t shown_crc(const RunResult& r) {
    const std::string marker = "(full file): 0x";
    const size_t at = r.out.find(marker);
    return at == std::string::npos ? 0
                                   : static_cast<uint32_t>(std::strtoul(
                                         r.out.c_str() + at + marker.size(), nullptr, 16));
}

class Oracles : public TempDirTest {};

// Every row of --crc list against crccheck: a model crccheck knows by that name must have the
// listed width, parameters and check value, and each row's CRC of the file is crccheck's, under
// the catalogue's model of that name where crccheck has one, and for the others (models newer
// than crccheck) its CRC of "123456789" is the listed check value. STM32 is CRC-32/MPEG-2 over
// each 4-byte group reversed, the last 3 bytes as they are.
constexpr const char* kCrccheckScript = R"(
import sys
import crccheck.crc as c
known = {}
for name in dir(c):
    model = getattr(c, name)
    for alias in getattr(model, '_names', ()) if isinstance(model, type) else ():
        known.setdefault(alias, model)
data = open(sys.argv[2], 'rb').read()
words = b''.join(data[i:i + 4][::-1] if i + 4 <= len(data) else data[i:]
                 for i in range(0, len(data), 4))
for line in open(sys.argv[1]):
    fields = line.split()
    if len(fields) < 8 or not fields[2].startswith('0x'):
        continue
    name, width = fields[0], int(fields[1])
    poly, init, xorout, check = (int(fields[i], 16) for i in (2, 3, 6, 7))
    refin, refout = fields[4] == 'true', fields[5] == 'true'
    if name == 'STM32':
        print(name, c.Crc32Mpeg2.calc(words), 'listed')
        continue
    model = known.get(name)
    if model is not None:
        listed = (width, poly, init, refin, refout, xorout, check)
        theirs = (model._width, model._poly, model._initvalue, model._reflect_input,
                  model._reflect_output, model._xor_output, model._check_result)
        print(name, model.calc(data), 'listed' if listed == theirs else 'differs')
    else:
        model = c.Crc(width, poly, init, refin, refout, xorout)
        own_check = model.calc(b'123456789')
        print(name, model.calc(data), 'unnamed' if own_check == check else 'differs')
)";

TEST_F(Oracles, CrccheckAgreesOnEveryCatalogueModel) {
    if (!succeeds(std::string(kPython) + " -c 'import crccheck'")) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    const std::string file = make_file("fw.bin", random_bytes(70003, 8));
    const RunResult list = run_bincrc({"--crc", "list"});
    ASSERT_EQ(list.status, 0);
    const std::string list_file = make_file("list.txt", bytes_of(list.out));
    const std::string script_file = make_file("oracle.py", bytes_of(kCrccheckScript));
    std::string output;
    ASSERT_TRUE(command_output(
        std::string(kPython) + " " + script_file + " " + list_file + " " + file, output));
    size_t rows = 0;
    std::vector<std::string> unnamed;
    for (size_t pos = 0, end = 0; (end = output.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
        char name[64] = {};
        char verdict[16] = {};
        unsigned long expected = 0;
        ASSERT_EQ(std::sscanf(output.c_str() + pos, "%63s %lu %15s", name, &expected, verdict), 3)
            << output;
        ++rows;
        if (std::string(verdict) == "unnamed") {
            unnamed.emplace_back(name);
        }
        EXPECT_STRNE(verdict, "differs") << name << ": crccheck's parameters or check are others";
        const RunResult r = run_bincrc({"--crc", name, file});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(shown_crc(r), expected) << name;
    }
    // Every row was read: the catalogue's twelve 32-bit models, STM32 and the 31 16-bit models.
    // crccheck knows each by its name, and so checked its listed parameters, but CRC-32/MEF and
    // CRC-16/M17, newer than Debian's crccheck 1.0.
    EXPECT_EQ(rows, 44U) << output;
    for (const std::string& name : unnamed) {
        EXPECT_TRUE(name == "CRC-32/MEF" || name == "CRC-16/M17")
            << "crccheck knows no model " << name;
    }
}

// srec_cat appends a CRC to a binary image; bincrc --append must leave the same bytes. Its STM32
// filter is defined for whole 32-bit words, so the images are too.
TEST_F(Oracles, SrecCatStampsTheSameBytes) {
    if (!succeeds("srec_cat -VERsion")) {
        GTEST_SKIP() << "srec_cat (srecord) not installed";
    }
    struct Case {
        const char* filter;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"-STM32-l-e", {"--crc", "stm32"}},
        {"-STM32-b-e", {"--crc", "stm32", "--big-endian"}},
        {"-crc32-l-e", {}},
        {"-crc32-b-e", {"--big-endian"}},
    };
    for (size_t size : {4U, 1000U, 65536U}) {
        const Bytes data = random_bytes(size, 9);
        for (const Case& c : cases) {
            const std::string in = make_file("in.bin", data);
            const std::string theirs = path("theirs.bin");
            const std::string command = "srec_cat " + in + " -binary " + c.filter + " " +
                                        std::to_string(size) + " -o " + theirs + " -binary";
            ASSERT_TRUE(succeeds(command)) << command;
            std::vector<std::string> args = {"-w", "--append"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(in);
            ASSERT_EQ(run_bincrc(args).status, 0) << c.filter;
            EXPECT_EQ(read_file(in), read_file(theirs)) << c.filter << " " << size;
        }
    }
}

// --identify names the model of trailers made by other tools and by bincrc itself.
TEST_F(Oracles, IdentifyNamesTrailersOfOtherTools) {
    if (!succeeds("srec_cat -VERsion")) {
        GTEST_SKIP() << "srec_cat (srecord) not installed";
    }
    const Bytes data = random_bytes(4096, 10);
    const std::string in = make_file("in.bin", data);
    struct Case {
        std::string command;  // makes out.bin from in.bin
        std::string match;
    };
    const std::string out = path("out.bin");
    const std::vector<Case> cases = {
        {std::string(kPython) + " -c \"import zlib, struct; d = open('" + in +
             "', 'rb').read(); open('" + out +
             "', 'wb').write(d + struct.pack('<I', zlib.crc32(d)))\"",
         "CRC-32/ISO-HDLC, little-endian, 32-bit"},
        {"srec_cat " + in + " -binary -crc32-b-e 4096 -o " + out + " -binary",
         "CRC-32/ISO-HDLC, big-endian, 32-bit"},
        {"srec_cat " + in + " -binary -STM32-l-e 4096 -o " + out + " -binary",
         "STM32, little-endian, 32-bit"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(succeeds(c.command)) << c.command;
        const RunResult r = run_bincrc({"--identify", out});
        EXPECT_EQ(r.status, 0) << c.match;
        EXPECT_NE(r.out.find("\u2713 " + c.match + "\n"), std::string::npos) << r.out;
    }
    ASSERT_EQ(run_bincrc({"-w", "--crc", "autosar", "--big-endian", "--append", in}).status, 0);
    const RunResult own = run_bincrc({"--identify", in});
    EXPECT_NE(own.out.find("\u2713 CRC-32/AUTOSAR, big-endian, 32-bit\n"), std::string::npos)
        << own.out;
}

// A CRC in an image header: srec_cat makes the CRC of a cropped copy at the field's address and
// lays it over the image with the field excluded; bincrc's --at and --range must give the same
// file, byte for byte, for a 32-bit and a 16-bit model in either byte order.
TEST_F(Oracles, HeaderFieldMatchesSrecCat) {
    const Bytes data = random_bytes(4096, 21);
    struct Case {
        std::vector<std::string> options;
        std::string filter;  // srec_cat's CRC filter, placed at 16
        int size;
    };
    const std::vector<Case> cases = {
        {{}, "-crc32-l-e 16", 4},
        {{"--big-endian"}, "-crc32-b-e 16", 4},
        {{"--crc", "xmodem", "--big-endian"}, "-crc16-b-e 16 -XMODEM", 2},
        {{"--crc", "spi-fujitsu"}, "-crc16-l-e 16", 2},
        {{"--crc", "ccitt-false", "--big-endian"}, "-crc16-b-e 16 -BROKEN", 2},
    };
    for (const Case& c : cases) {
        const std::string in = make_file("in.bin", data);
        const std::string mine = make_file("mine.bin", data);
        const std::string theirs = path("theirs.bin");
        const std::string field = "16 " + std::to_string(16 + c.size);
        ASSERT_TRUE(succeeds("srec_cat '(' " + in + " -binary -crop 256 4096 " + c.filter +
                             " -crop " + field + " ')' " + in + " -binary -exclude " + field +
                             " -o " + theirs + " -binary"))
            << c.filter;
        std::vector<std::string> args = {"-w", "--at", "0x10", "--range", "0x100:"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(mine);
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.status, 0) << c.filter << r;
        EXPECT_EQ(read_file(mine), read_file(theirs)) << c.filter;
    }
}

}  // namespace
