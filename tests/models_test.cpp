// SPDX-License-Identifier: MIT
// CRC models, byte orders and trailer layouts: --crc, --big-endian, --append, --pad-to, --fill
// and --identify. Expected CRCs come from the bit-at-a-time reference of the tests.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "reference_crc.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

// Runs the built tool as a separate process on small files and compares its output, exit status
// and the resulting file bytes with values computed here. The helpers come first: they encode a
// CRC as trailer bytes, stamp it on a buffer and predict the list of an identify run. The tests on
// the CrcModels fixture build on them, mostly by writing a file, running one command and comparing
// text exactly. A table of model, byte order and layout drives the round trips, and a separate
// test proves that table complete. FullDisk adds a tiny file system that is filled before the tool
// is asked to grow a file.
enum class Order { little, big };
enum class Layout { overwrite, append, pad };

// The text must equal what the tool prints, since it goes into the expected match line of the
// round trips as well as into failure messages.
const char* order_name(Order order) {
    return order == Order::little ? "little-endian" : "big-endian";
}

// What --identify lists for `file`: the 32-bit models whose CRC of all but the last 4 bytes
// those bytes hold, then the 16-bit ones whose CRC of all but the last 2 those 2 hold, each in
// either byte order.
std::string identify_matches(const Bytes& file) {
    // The file must hold at least 4 bytes: the data length is file.size() - size in unsigned
    // arithmetic, which would wrap round to a huge length for a shorter file.
    std::string matches;
    // The 32-bit catalogue goes first and the list is built in catalogue order, because callers
    // compare the result with the tool's output as one string, where a swapped pair of lines would
    // count as a failure.
    for (const auto* models : {&reference_models(), &reference_models16()}) {
        for (const ReferenceModel& m : *models) {
            const size_t size = m.width / 8;
            const uint32_t crc = reference_crc(m, file.data(), file.size() - size);
            // Little-endian is tried before big-endian for each model. A CRC whose bytes read the
            // same both ways, such as 0x00000000, therefore gives two lines, little-endian first.
            for (const bool big : {false, true}) {
                Bytes stored(size);
                for (size_t i = 0; i < size; ++i) {
                    // Byte i of the CRC, counted from the lowest, goes to index i for
                    // little-endian and to the mirrored index for big-endian. For a 16-bit CRC of
                    // 0x31C3 the stored bytes are C3 31 in the first case and 31 C3 in the second.
                    stored[big ? size - 1 - i : i] = static_cast<uint8_t>(crc >> (8 * i));
                }
                // Compares with the last 2 or 4 bytes of the file, depending on the width, so one
                // file can match 32-bit and 16-bit models at once, each over a different length of
                // data.
                if (std::equal(stored.begin(), stored.end(),
                               file.end() - static_cast<std::ptrdiff_t>(size))) {
                    matches += text_of(
                        "\u2713 %s, %s, %u-bit%s\n", m.name, big ? "big-endian" : "little-endian",
                        m.width,
                        m.width == 16 ? " (weak: 1 in 65,536 files matches by chance)" : "");
                }
            }
        }
    }
    return matches;
}

Bytes trailer_bytes(uint32_t crc, Order order) {
    // The lowest byte comes first, so 0xCBF43926 becomes 26 39 F4 CB; the reversal below turns
    // that into CB F4 39 26 for big-endian. Shifts are used so that the result does not depend on
    // the byte order of the machine running the tests.
    Bytes bytes = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                   static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    if (order == Order::big) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

// `data` with its last 4 bytes replaced by the trailer of the bytes before them.
Bytes stamped(Bytes data, const ReferenceModel& model, Order order) {
    // The buffer must hold at least 4 bytes, or the length would wrap round. The old last 4 bytes
    // take no part in the CRC, so callers may leave anything there, such as zeros from a resize or
    // fill bytes. The parameter is a copy, so the caller's buffer stays as it was.
    const uint32_t crc = reference_crc(model, data.data(), data.size() - 4);
    const Bytes trailer = trailer_bytes(crc, order);
    std::copy(trailer.begin(), trailer.end(), data.end() - 4);
    return data;
}

std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7F could become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string parameters_of(const ReferenceModel& m) {
    // Mixes number formats on purpose of coverage: poly is in upper-case hex, init in decimal and
    // xorout in lower-case hex. An init of 0xFFFFFFFF is thus passed as 4294967295, and the option
    // has to accept all three spellings. Neither width nor words is written, so the string fits
    // only 32-bit models fed byte by byte.
    return text_of("poly=0x%08X,init=%u,refin=%s,refout=%s,xorout=0x%08x", m.poly, m.init,
                   m.refin ? "true" : "false", m.refout ? "true" : "false", m.xorout);
}

const ReferenceModel& model_named(const std::string& name) {
    // Only the 32-bit catalogue is searched, and the name must match exactly, prefix and case
    // included. The result of the search is dereferenced directly, so a name has to be in the
    // catalogue; the returned reference points into that catalogue and is not a copy.
    const auto& models = reference_models();
    return *std::find_if(models.begin(), models.end(),
                         [&](const ReferenceModel& m) { return name == m.name; });
}

// Adds nothing to the temporary directory fixture; it gives the tests a common name to filter by.
class CrcModels : public TempDirTest {};

// Every way of naming a model: as listed, without the prefix in lower case, the aliases, and
// by its parameters. The whole-file CRC of the digits is the published check value.
TEST_F(CrcModels, EveryNameShowsTheCheckValue) {
    const std::string file = make_file("digits.bin", bytes_of("123456789"));
    // The two aliases are listed by hand with literal check values, one in lower and one in upper
    // case, so they are tested independently of the reference table.
    std::vector<std::pair<std::string, uint32_t>> names = {{"crc32", 0xCBF43926U},
                                                           {"CRC32C", 0xE3069283U}};
    for (const ReferenceModel& m : reference_models()) {
        const std::string name = m.name;
        names.emplace_back(name, m.check);
        // For a name without a slash, find returns npos and adding 1 wraps to 0, so substr keeps
        // the whole name: STM32 becomes stm32, while CRC-32/MPEG-2 becomes mpeg-2.
        names.emplace_back(lower(name.substr(name.find('/') + 1)), m.check);
        // A word-fed model is left out because parameters_of writes no words=true. The string for
        // STM32 would be the same as that for CRC-32/MPEG-2 and give 0x0376E6E7 instead of
        // 0xBF99399C.
        if (!m.words) {
            names.emplace_back(parameters_of(m), m.check);
        }
    }
    for (const auto& [name, check] : names) {
        // No mode option is given, so the tool only shows the CRC. It covers all 9 bytes of the
        // file with no trailer split off, which is why the check value can be expected unchanged.
        const RunResult r = run_bincrc({"--crc", name, file});
        EXPECT_EQ(r.out, banner(Mode::show, file) + full_file_result(check)) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

// The list as a user reads it, the published parameters and check values of each model.
const std::string kCatalogueList =
    "CRC models for --crc (CHECK: the CRC of \"123456789\")\n"
    "\n"
    "NAME                      WIDTH  POLY        INIT        REFIN  REFOUT  XOROUT      CHECK\n"
    "CRC-32/AIXM               32     0x814141AB  0x00000000  false  false   0x00000000  "
    "0x3010BF7F\n"
    "CRC-32/AUTOSAR            32     0xF4ACFB13  0xFFFFFFFF  true   true    0xFFFFFFFF  "
    "0x1697D06A\n"
    "CRC-32/BASE91-D           32     0xA833982B  0xFFFFFFFF  true   true    0xFFFFFFFF  "
    "0x87315576\n"
    "CRC-32/BZIP2              32     0x04C11DB7  0xFFFFFFFF  false  false   0xFFFFFFFF  "
    "0xFC891918\n"
    "CRC-32/CD-ROM-EDC         32     0x8001801B  0x00000000  true   true    0x00000000  "
    "0x6EC2EDC4\n"
    "CRC-32/CKSUM              32     0x04C11DB7  0x00000000  false  false   0xFFFFFFFF  "
    "0x765E7680\n"
    "CRC-32/ISCSI              32     0x1EDC6F41  0xFFFFFFFF  true   true    0xFFFFFFFF  "
    "0xE3069283\n"
    "CRC-32/ISO-HDLC           32     0x04C11DB7  0xFFFFFFFF  true   true    0xFFFFFFFF  "
    "0xCBF43926\n"
    "CRC-32/JAMCRC             32     0x04C11DB7  0xFFFFFFFF  true   true    0x00000000  "
    "0x340BC6D9\n"
    "CRC-32/MEF                32     0x741B8CD7  0xFFFFFFFF  true   true    0x00000000  "
    "0xD2C22F51\n"
    "CRC-32/MPEG-2             32     0x04C11DB7  0xFFFFFFFF  false  false   0x00000000  "
    "0x0376E6E7\n"
    "CRC-32/XFER               32     0x000000AF  0x00000000  false  false   0x00000000  "
    "0xBD0BE338\n"
    "STM32                     32     0x04C11DB7  0xFFFFFFFF  false  false   0x00000000  "
    "0xBF99399C  "
    "fed 32-bit little-endian words\n"
    "CRC-16/ARC                16     0x8005      0x0000      true   true    0x0000      0xBB3D\n"
    "CRC-16/CDMA2000           16     0xC867      0xFFFF      false  false   0x0000      0x4C06\n"
    "CRC-16/CMS                16     0x8005      0xFFFF      false  false   0x0000      0xAEE7\n"
    "CRC-16/DDS-110            16     0x8005      0x800D      false  false   0x0000      0x9ECF\n"
    "CRC-16/DECT-R             16     0x0589      0x0000      false  false   0x0001      0x007E\n"
    "CRC-16/DECT-X             16     0x0589      0x0000      false  false   0x0000      0x007F\n"
    "CRC-16/DNP                16     0x3D65      0x0000      true   true    0xFFFF      0xEA82\n"
    "CRC-16/EN-13757           16     0x3D65      0x0000      false  false   0xFFFF      0xC2B7\n"
    "CRC-16/GENIBUS            16     0x1021      0xFFFF      false  false   0xFFFF      0xD64E\n"
    "CRC-16/GSM                16     0x1021      0x0000      false  false   0xFFFF      0xCE3C\n"
    "CRC-16/IBM-3740           16     0x1021      0xFFFF      false  false   0x0000      0x29B1\n"
    "CRC-16/IBM-SDLC           16     0x1021      0xFFFF      true   true    0xFFFF      0x906E\n"
    "CRC-16/ISO-IEC-14443-3-A  16     0x1021      0xC6C6      true   true    0x0000      0xBF05\n"
    "CRC-16/KERMIT             16     0x1021      0x0000      true   true    0x0000      0x2189\n"
    "CRC-16/LJ1200             16     0x6F63      0x0000      false  false   0x0000      0xBDF4\n"
    "CRC-16/M17                16     0x5935      0xFFFF      false  false   0x0000      0x772B\n"
    "CRC-16/MAXIM-DOW          16     0x8005      0x0000      true   true    0xFFFF      0x44C2\n"
    "CRC-16/MCRF4XX            16     0x1021      0xFFFF      true   true    0x0000      0x6F91\n"
    "CRC-16/MODBUS             16     0x8005      0xFFFF      true   true    0x0000      0x4B37\n"
    "CRC-16/NRSC-5             16     0x080B      0xFFFF      true   true    0x0000      0xA066\n"
    "CRC-16/OPENSAFETY-A       16     0x5935      0x0000      false  false   0x0000      0x5D38\n"
    "CRC-16/OPENSAFETY-B       16     0x755B      0x0000      false  false   0x0000      0x20FE\n"
    "CRC-16/PROFIBUS           16     0x1DCF      0xFFFF      false  false   0xFFFF      0xA819\n"
    "CRC-16/RIELLO             16     0x1021      0xB2AA      true   true    0x0000      0x63D0\n"
    "CRC-16/SPI-FUJITSU        16     0x1021      0x1D0F      false  false   0x0000      0xE5CC\n"
    "CRC-16/T10-DIF            16     0x8BB7      0x0000      false  false   0x0000      0xD0DB\n"
    "CRC-16/TELEDISK           16     0xA097      0x0000      false  false   0x0000      0x0FB3\n"
    "CRC-16/TMS37157           16     0x1021      0x89EC      true   true    0x0000      0x26B1\n"
    "CRC-16/UMTS               16     0x8005      0x0000      false  false   0x0000      0xFEE8\n"
    "CRC-16/USB                16     0x8005      0xFFFF      true   true    0xFFFF      0xB4C8\n"
    "CRC-16/XMODEM             16     0x1021      0x0000      false  false   0x0000      0x31C3\n"
    "\n"
    "Names may leave out \"CRC-32/\" or \"CRC-16/\" and ignore case; crc32 is "
    "CRC-32/ISO-HDLC (the\n"
    "default), crc32c is CRC-32/ISCSI, ccitt-false is CRC-16/IBM-3740, x-25 is CRC-16/IBM-SDLC,\n"
    "aug-ccitt is CRC-16/SPI-FUJITSU, buypass is CRC-16/UMTS, maxim is CRC-16/MAXIM-DOW.\n"
    "Any other model by its parameters, with width=16 for a CRC-16 and words=true to feed\n"
    "32-bit little-endian words:\n"
    "  --crc poly=0x04C11DB7,init=0xFFFFFFFF,refin=true,refout=true,xorout=0xFFFFFFFF\n"
    "  --crc width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0x0000\n";

TEST_F(CrcModels, ListShowsTheCatalogueAndEndsTheRun) {
    const std::string file = make_file("fw.bin", bytes_of("123456789"));
    // The second command puts the list request after -w and a file, and in upper case. It shows
    // that the list wins over a write mode given earlier on the line and that the word is matched
    // without regard to case.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--crc", "list"}, {"-w", file, "--crc", "LIST"}}) {
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, kCatalogueList);
    }
    // The bytes must still be the digits although one of the commands named this file with -w; a
    // write would have replaced the last 4 of them.
    EXPECT_EQ(read_file(file), bytes_of("123456789"));
}

// Command-line errors of the new options: one "Error: " line, status 1, nothing else printed
// and the file as it was.
TEST_F(CrcModels, CommandLineErrors) {
    const Bytes original = random_bytes(100, 1);
    const std::string f = make_file("fw.bin", original);
    // Kept in a variable because the message quotes the argument back in full, so the same text is
    // needed in the command and in the expected error.
    const std::string bad_flag = "poly=0x1,init=0,refin=maybe,refout=true,xorout=0";
    const std::string params_help =
        " (expected poly=...,init=...,refin=true|false,refout=true|false,xorout=...[,width=16|"
        "32][,words=true|false]; see --crc list)\n";
    // Each row pairs an argument list with the complete text expected on the error stream. Options
    // that lack their value come last on the line, since a following word would be taken as the
    // value. The numeric rows sit just outside the limits: 3 is below the smallest pad size of 4,
    // 256 is above the largest byte, and 0x1FFFFFFFF needs 33 bits.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{f, "--crc"}, "Error: --crc requires a model name\n"},
        {{"--crc", "crc-31", f}, "Error: Unknown CRC model crc-31 (see --crc list)\n"},
        {{"--crc", "poly=0x1,init=0", f},
         "Error: Invalid CRC parameters poly=0x1,init=0" + params_help},
        {{"--crc", bad_flag, f}, "Error: Invalid CRC parameters " + bad_flag + params_help},
        {{"--crc", "poly=0x1FFFFFFFF,init=0,refin=true,refout=true,xorout=0", f},
         "Error: Invalid CRC parameters poly=0x1FFFFFFFF,init=0,refin=true,refout=true,xorout=0" +
             params_help},
        {{"-w", f, "--pad-to"}, "Error: --pad-to requires a size argument\n"},
        {{"-w", "--pad-to", "3", f}, "Error: Invalid pad size 3 (must be at least 4 bytes)\n"},
        {{"-w", "--pad-to", "16k", f}, "Error: Invalid pad size 16k (must be at least 4 bytes)\n"},
        {{"-w", f, "--pad-to", "64", "--fill"}, "Error: --fill requires a byte value\n"},
        {{"-w", "--pad-to", "64", "--fill", "256", f},
         "Error: Invalid fill byte 256 (must be 0 to 255)\n"},
        {{"-w", "--fill", "0", f}, "Error: --fill requires --pad-to\n"},
        {{"-w", "--append", "--pad-to", "0x100", f}, "Error: Cannot use --append with --pad-to\n"},
        {{"-s", "--append", f}, "Error: --append requires write mode (-w), -c or --identify\n"},
        {{"--pad-to", "64", f}, "Error: --pad-to requires write mode (-w), -c or --identify\n"},
        {{"--split", "9", "--fill", "1", f},
         "Error: --fill requires write mode (-w), -c or --identify\n"},
        {{"--identify", "--fill", "1", f}, "Error: --fill requires --pad-to\n"},
        {{"-c", "--append", "--pad-to", "64", f}, "Error: Cannot use --append with --pad-to\n"},
        {{"--identify", "-c", f}, "Error: Cannot use multiple modes simultaneously\n"},
    };
    for (const auto& [args, err] : cases) {
        const RunResult r = run_bincrc(args);
        // The label is args[1], so each row needs at least two arguments.
        EXPECT_EQ(r.err, err) << args[1];
        EXPECT_EQ(r.out, "") << args[1];
        EXPECT_EQ(r.status, 1) << args[1];
        // The same file serves all rows and is not created again, so a command that changed it
        // would show up here, at the row that did it.
        EXPECT_EQ(read_file(f), original);
    }
}

// One row of the round-trip table. The model is held by its catalogue name and looked up with
// model_named, so the name must be spelled exactly as in the catalogue.
struct RoundTrip {
    const char* model;
    Order order;
    Layout layout;
};

const char* layout_name(Layout layout) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a layout is added. The return after the switch is there for values outside the
    // enumerators. The names are used in failure messages only.
    switch (layout) {
        case Layout::overwrite:
            return "overwrite";
        case Layout::append:
            return "--append";
        case Layout::pad:
            return "--pad-to";
    }
    return "";
}

// The kinds of model the engine treats differently: reflected, normal order, fed as words.
int model_kind(const ReferenceModel& m) {
    // The word-fed case is tested first because such a model also has a refin value: STM32 has
    // refin=false and would otherwise be counted as kind 0 together with the byte-fed models in
    // normal order. The result is used as an array index, so it must stay within 0 to 2.
    return m.words ? 2 : m.refin ? 1 : 0;
}

// Write, check and identify, for a table of models, byte orders and layouts rather than their
// full product (78 cases, 40 s under the sanitizers). The layout code sees only the finished
// CRC and the byte order, the byte order only encodes and decodes the trailer, and a model
// meets a layout only through the length of the data it covers (997, 1001 or 2044 bytes here).
// So the table has every model, every byte order in every layout, and each kind of model in
// each of those six; and each identify run is compared whole, which checks every model of the
// catalogue in both byte orders at that row's length. The data is 1001 bytes, so the word-fed
// unit meets a last group of 1 byte; padded files end at 2048 bytes.
const RoundTrip kRoundTrips[] = {
    {"STM32", Order::little, Layout::overwrite},
    {"STM32", Order::big, Layout::append},
    {"STM32", Order::little, Layout::pad},
    {"STM32", Order::big, Layout::overwrite},
    {"STM32", Order::little, Layout::append},
    {"STM32", Order::big, Layout::pad},
    {"CRC-32/AUTOSAR", Order::little, Layout::overwrite},
    {"CRC-32/BASE91-D", Order::big, Layout::append},
    {"CRC-32/CD-ROM-EDC", Order::little, Layout::pad},
    {"CRC-32/ISCSI", Order::big, Layout::overwrite},
    {"CRC-32/ISO-HDLC", Order::little, Layout::append},
    {"CRC-32/JAMCRC", Order::big, Layout::pad},
    {"CRC-32/MEF", Order::big, Layout::append},
    {"CRC-32/AIXM", Order::big, Layout::overwrite},
    {"CRC-32/BZIP2", Order::little, Layout::append},
    {"CRC-32/CKSUM", Order::big, Layout::pad},
    {"CRC-32/MPEG-2", Order::little, Layout::overwrite},
    {"CRC-32/XFER", Order::big, Layout::append},
    {"CRC-32/XFER", Order::little, Layout::pad},
};

TEST_F(CrcModels, RoundTripTableCoversEveryModelOrderAndLayout) {
    // The cells start out false and are set from the table, 3 * 2 * 3 = 18 in all. The sizes must
    // grow along with the kinds in model_kind and the enumerators of Order and Layout, whose
    // values serve as indexes.
    bool covered[3][2][3] = {};  // [kind of model][byte order][layout]
    for (const RoundTrip& row : kRoundTrips) {
        covered[model_kind(model_named(row.model))][static_cast<int>(row.order)]
               [static_cast<int>(row.layout)] = true;
    }
    for (const ReferenceModel& m : reference_models()) {
        // The model's name is turned into a std::string so that == compares characters; two plain
        // char pointers would be compared by address. A model added to the catalogue without a row
        // in the table fails here by name.
        EXPECT_TRUE(
            std::any_of(std::begin(kRoundTrips), std::end(kRoundTrips),
                        [&](const RoundTrip& row) { return row.model == std::string(m.name); }))
            << m.name << " has no round trip";
        for (const Order order : {Order::little, Order::big}) {
            for (const Layout layout : {Layout::overwrite, Layout::append, Layout::pad}) {
                // Asks for the model's kind and not for the model itself, so a single row such as
                // CRC-32/ISCSI with big-endian and overwrite satisfies that cell for all reflected
                // models.
                EXPECT_TRUE(
                    covered[model_kind(m)][static_cast<int>(order)][static_cast<int>(layout)])
                    << "no round trip for the kind of " << m.name << ", " << order_name(order)
                    << ", " << layout_name(layout);
            }
        }
    }
}

TEST_F(CrcModels, WriteCheckIdentifyRoundTrips) {
    // One set of data serves all rows, so the rows differ only in model, byte order and layout,
    // and a failure can be put down to one of these.
    const Bytes original = random_bytes(1001, 2);
    for (const RoundTrip& row : kRoundTrips) {
        const ReferenceModel& m = model_named(row.model);
        // The file is written afresh for each row because the run of the row before has stamped or
        // lengthened it.
        const std::string file = make_file("fw.bin", original);
        std::vector<std::string> args = {"-w", "--crc", m.name};
        Bytes expected = original;
        if (row.layout == Layout::append) {
            args.emplace_back("--append");
            // Makes room for the trailer: 1001 bytes become 1005. The 4 new bytes are zero only
            // until stamped fills them, and the CRC covers all 1001 original bytes.
            expected.resize(expected.size() + 4);
        } else if (row.layout == Layout::pad) {
            // The fill byte differs from the default 0xFF, so a run that ignored --fill would
            // leave other bytes and another CRC. 0x800 is 2048, so the CRC covers 2044 bytes: 1001
            // of data and 1043 of 0xA5.
            args.insert(args.end(), {"--pad-to", "0x800", "--fill", "0xA5"});
            expected.resize(2048, 0xA5);
        }
        // With the overwrite layout nothing was resized, so the last 4 of the 1001 original bytes
        // are lost to the trailer and the CRC covers 997.
        expected = stamped(expected, m, row.order);
        // Kept apart from the other arguments because the check run below needs the same option.
        // Little-endian is the default and so adds no argument.
        std::vector<std::string> order_args;
        if (row.order == Order::big) {
            order_args.emplace_back("--big-endian");
        }
        args.insert(args.end(), order_args.begin(), order_args.end());
        args.push_back(file);
        const std::string where =
            std::string(m.name) + ", " + order_name(row.order) + ", " + layout_name(row.layout);

        const RunResult w = run_bincrc(args);
        const size_t data_size = expected.size() - 4;
        // stamped returns only the file bytes, so the CRC is computed again for the text. The
        // trailer lies outside the range, so this gives the same value that was stamped.
        const uint32_t crc = reference_crc(m, expected.data(), data_size);
        EXPECT_EQ(w.out, banner(Mode::write, file) + calculated_lines(crc) + kWrittenLine) << where;
        EXPECT_EQ(w.status, 0) << where;
        // Stops the whole test on a difference, since the check and identify runs below read this
        // very file and would only repeat the failure in less clear form.
        ASSERT_EQ(read_file(file), expected) << where;

        // No layout option is passed: in all three layouts the trailer is simply the last 4 bytes,
        // so the check can find it without knowing how it got there. The byte order option follows
        // the file name here, which also tests that options may come after it.
        std::vector<std::string> check = {"-c", "--crc", m.name, file};
        check.insert(check.end(), order_args.begin(), order_args.end());
        const RunResult c = run_bincrc(check);
        EXPECT_EQ(c.out, banner(Mode::verify, file) + verification(crc, crc)) << where;
        EXPECT_EQ(c.status, 0) << where;

        // Every model of the catalogue whose CRC of the data the trailer holds, in either order.
        const Bytes trailer(expected.end() - 4, expected.end());
        // Predicts the complete list, including any 16-bit model that matches by chance, so the
        // comparison below does not depend on the written model being the only match.
        const std::string matches = identify_matches(expected);
        const RunResult id = run_bincrc({"--identify", file});
        EXPECT_EQ(id.out, "\n--- Identifying CRC trailer of " + file + " ---\n" +
                              text_of("\nStored trailer : %02X %02X %02X %02X\n\n", trailer[0],
                                      trailer[1], trailer[2], trailer[3]) +
                              matches)
            << where;
        // Guards the prediction itself: the model and byte order that were just written must be in
        // it. Without this, a mistake shared by the reference and the tool could drop the line
        // from both and pass unseen.
        EXPECT_NE(matches.find(text_of("\u2713 %s, %s, 32-bit\n", m.name, order_name(row.order))),
                  std::string::npos)
            << where;
        EXPECT_EQ(id.status, 0) << where;
    }
}

// The stored value is shown as read in the chosen byte order, so a trailer stamped the other
// way round shows reversed and mismatches.
TEST_F(CrcModels, CheckInTheOtherByteOrderMismatches) {
    const ReferenceModel& m = model_named("CRC-32/MPEG-2");
    const Bytes data = stamped(random_bytes(64, 3), m, Order::little);
    const std::string file = make_file("fw.bin", data);
    // 64 bytes less the trailer leave 60 bytes of data.
    const uint32_t crc = reference_crc(m, data.data(), 60);
    // The trailer is stored lowest byte first and read highest byte first, which is the same as
    // swapping the 4 bytes. A CRC of 0x0376E6E7, for example, is stored as E7 E6 76 03 and read
    // back as 0xE7E67603.
    const uint32_t reversed = __builtin_bswap32(crc);
    const RunResult r = run_bincrc({"-c", "--crc", "mpeg-2", "--big-endian", file});
    // The stored value comes first and the calculated one second. The calculated CRC is not
    // swapped, as the byte order affects only how the trailer is read.
    EXPECT_EQ(r.out, banner(Mode::verify, file) + verification(reversed, crc));
    EXPECT_EQ(r.status, 1);
}

// The verbose texts of each new path: the model line, the append and pad steps, and identify.
TEST_F(CrcModels, VerboseTexts) {
    const ReferenceModel& autosar = model_named("CRC-32/AUTOSAR");
    const Bytes data = bytes_of("123456789");
    const std::string model_line = "CRC model: CRC-32/AUTOSAR, big-endian\n";

    const std::string appended = make_file("a.bin", data);
    const RunResult a =
        run_bincrc({"-w", "-v", "--append", "--crc", "autosar", "--big-endian", appended});
    // Appending takes the CRC over the whole file, here the 9 digits, so the expected value is the
    // model's published check value and no calculation is needed.
    const uint32_t crc = autosar.check;
    // Byte positions count from 0: the digits take 0 to 8 and the trailer 9 to 12. In verbose mode
    // a verification of the written file follows the write, which is why a second result block
    // ends the text.
    EXPECT_EQ(a.out,
              banner(Mode::write, appended) + model_line +
                  "\nStep 1: Calculating CRC32 of the whole file...\n" + size_line(9) +
                  calculated_lines(crc) + "\nStep 2: Appending CRC after the last byte...\n" +
                  crc_line("CRC32 value written", crc) +
                  "Written to bytes: 9-12 (appended)\n"
                  "Byte order: big-endian (MSB first)\n" +
                  kWrittenLine + "\n--- Verifying after write ---\n" + verification(crc, crc));
    EXPECT_EQ(a.status, 0);

    const std::string padded = make_file("p.bin", data);
    // Neither a model nor a fill byte is named, so this run shows the defaults: the usual CRC-32,
    // 0xFF as padding, and no model line in the output.
    const RunResult p = run_bincrc({"-w", "-v", "--pad-to", "16", padded});
    Bytes expected = data;
    expected.resize(16, 0xFF);
    // The slot is 16 bytes and its last 4 belong to the trailer, so the CRC covers 12 bytes: the 9
    // digits and 3 bytes of 0xFF.
    const uint32_t padded_crc = reference_crc32(expected.data(), 12);
    EXPECT_EQ(p.out,
              banner(Mode::write, padded) + "\nPadding file from 9 to 16 bytes with 0xFF...\n" +
                  "\nStep 1: Calculating CRC32 from first (file_size - 4) bytes...\n" +
                  size_line(16) + data_size_line(12) + calculated_lines(padded_crc) +
                  "\nStep 2: Writing CRC to last 4 bytes...\n" +
                  written_bytes_lines(padded_crc, 16) + kWrittenLine +
                  "\n--- Verifying after write ---\n" + verification(padded_crc, padded_crc));
    EXPECT_EQ(p.status, 0);

    // Reads the file appended to above, now 9 + 4 = 13 bytes long. The CRC is again taken over the
    // first 9, so the same value is expected.
    const RunResult c = run_bincrc({"-c", "-v", "--crc", "autosar", "--big-endian", appended});
    EXPECT_EQ(c.out, banner(Mode::verify, appended) + model_line + size_line(13) + size_line(13) +
                         data_size_line(9) + verification(crc, crc));

    const RunResult s = run_bincrc(
        {"-v", "--crc", "poly=0x973AFB51,init=0,refin=false,refout=false,xorout=0", appended});
    // The output is compared only up to the file size line, because the CRC of the 13 bytes is not
    // the point here. The model line is: init=0 is printed as eight hex digits, and the default
    // byte order is named. If the marker were absent, find would return npos and the whole output
    // would be compared.
    EXPECT_EQ(s.out.substr(0, s.out.find("File size")),
              banner(Mode::show, appended) +
                  "CRC model: poly=0x973AFB51,init=0x00000000,refin=false,refout=false,"
                  "xorout=0x00000000, little-endian\n");

    const RunResult id = run_bincrc({"--identify", "-v", appended});
    // The trailer was written big-endian, so its bytes are listed from the highest down:
    // 0x1697D06A is shown as 16 97 D0 6A. The match list is a single line, as no other catalogue
    // model fits these 13 bytes.
    EXPECT_EQ(id.out, "\n--- Identifying CRC trailer of " + appended + " ---\n" + size_line(13) +
                          data_size_line(9) +
                          text_of("\nStored trailer : %02X %02X %02X %02X\n\n", crc >> 24,
                                  (crc >> 16) & 0xFF, (crc >> 8) & 0xFF, crc & 0xFF) +
                          "\u2713 CRC-32/AUTOSAR, big-endian, 32-bit\n");
    EXPECT_EQ(id.status, 0);
}

// A trailer no model explains: the verdict and status 1. Files too small: 255.
TEST_F(CrcModels, IdentifyWithoutMatchOrTrailer) {
    // The last 4 letters, efgh, act as the trailer and are shown as their ASCII codes 65 66 67 68.
    // The CRC candidates are therefore taken over abcd, or over abcdef for the 16-bit models.
    const std::string file = make_file("fw.bin", bytes_of("abcdefgh"));
    const RunResult none = run_bincrc({"--identify", file});
    EXPECT_EQ(none.out, "\n--- Identifying CRC trailer of " + file +
                            " ---\n\nStored trailer : 65 66 67 68\n\n"
                            "\u2717 No CRC model in the catalogue matches the trailer\n");
    EXPECT_EQ(none.status, 1);
    const std::string tiny = make_file("tiny.bin", bytes_of("abc"));
    // A file with fewer than 4 bytes has no trailer to search for, which is reported as an error
    // with status 255 and kept distinct from status 1, where a trailer was read but not explained.
    const RunResult small = run_bincrc({"--identify", tiny});
    EXPECT_EQ(small.err, "File size (3 bytes) is less than 4 bytes\n");
    EXPECT_EQ(small.status, 255);
}

// Under the new options a 4-byte file is a trailer over nothing, and a CRC of 0 is a value;
// without them the original rule stays: such a file fails.
TEST_F(CrcModels, FourByteFileIsATrailerOverNothing) {
    const std::string file = make_file("four.bin", bytes_of("wxyz"));
    const RunResult w = run_bincrc({"-w", "--crc", "crc32", file});
    // The CRC covers no bytes, so it is just init combined with xorout: 0xFFFFFFFF ^ 0xFFFFFFFF =
    // 0. The 4 letters are then replaced by 4 zero bytes.
    EXPECT_EQ(w.out, banner(Mode::write, file) + calculated_lines(0) + kWrittenLine);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(read_file(file), Bytes(4, 0));
    // Zero reads the same in both byte orders, so --big-endian cannot change the value; it serves
    // to select the newer handling of a 4-byte file.
    const RunResult c = run_bincrc({"-c", "--big-endian", file});
    EXPECT_EQ(c.out, banner(Mode::verify, file) + verification(0, 0));
    EXPECT_EQ(c.status, 0);
    // The same file, checked without any of the newer options, must go on failing with status 255,
    // so scripts that rely on that result see no change.
    const RunResult plain = run_bincrc({"-c", file});
    EXPECT_EQ(plain.err, "Failed to calculate CRC\n");
    EXPECT_EQ(plain.status, 255);
    // Every 32-bit model whose CRC of no bytes is 0 matches, in both byte orders, and every
    // 16-bit one whose CRC of the first 2 zero bytes is.
    const std::string matches = identify_matches(Bytes(4, 0));
    // These two lines are asked for by name so that the prediction cannot be empty. Both models
    // have init and xorout 0, which keeps the CRC at 0 for no bytes and for 2 zero bytes alike.
    EXPECT_NE(matches.find("\u2713 CRC-32/XFER, big-endian, 32-bit\n"), std::string::npos);
    EXPECT_NE(matches.find("\u2713 CRC-16/XMODEM, big-endian, 16-bit (weak: 1 in 65,536 files "
                           "matches by chance)\n"),
              std::string::npos);
    const RunResult id = run_bincrc({"--identify", file});
    EXPECT_EQ(id.out, "\n--- Identifying CRC trailer of " + file +
                          " ---\n\nStored trailer : 00 00 00 00\n\n" + matches);
}

// Appending works from the empty file up; padding to the file's own size just stamps it.
TEST_F(CrcModels, AppendToEmptyAndPadToOwnSize) {
    const std::string empty = make_file("empty.bin", {});
    const ReferenceModel& mpeg2 = model_named("CRC-32/MPEG-2");
    // Stops the test if the run fails, since the content read next would then mean nothing.
    ASSERT_EQ(run_bincrc({"-w", "--append", "--crc", "mpeg-2", empty}).status, 0);
    // With no data the CRC of this model is its init, 0xFFFFFFFF, because xorout is 0. The empty
    // file becomes 4 bytes of FF.
    EXPECT_EQ(read_file(empty), trailer_bytes(reference_crc(mpeg2, nullptr, 0), Order::little));

    const Bytes data = random_bytes(32, 4);
    const std::string file = make_file("fw.bin", data);
    ASSERT_EQ(run_bincrc({"-w", "--pad-to", "32", file}).status, 0);
    // The file already has the requested 32 bytes, so nothing is added. The CRC covers the first
    // 28 bytes and replaces the last 4, exactly as a write without --pad-to would do.
    EXPECT_EQ(read_file(file), stamped(data, model_named("CRC-32/ISO-HDLC"), Order::little));
}

// A file longer than the slot, and a missing file: reported, and no byte written or created.
TEST_F(CrcModels, PadAndAppendLeaveNothingBehindOnRefusal) {
    const Bytes data = random_bytes(100, 5);
    const std::string file = make_file("fw.bin", data);
    const RunResult longer = run_bincrc({"-w", "--pad-to", "64", file});
    // Only the banner reaches the standard output: the size is refused before any CRC is
    // calculated or shown.
    EXPECT_EQ(longer.out, banner(Mode::write, file));
    EXPECT_EQ(longer.err,
              "Error: File size (100 bytes) is larger than the pad size (64 bytes)\n"
              "Failed to pad file\n");
    EXPECT_EQ(longer.status, 1);
    EXPECT_EQ(read_file(file), data);

    const std::string missing = path("missing.bin");
    const RunResult pad = run_bincrc({"-w", "--pad-to", "64", missing});
    // Padding opens the file for writing as its first step and must not create it. A mode that
    // creates files would turn a mistyped name into a new file made of fill bytes.
    EXPECT_EQ(pad.err, "Failed to open file for writing: " + std::string(std::strerror(ENOENT)) +
                           "\nFailed to pad file\n");
    EXPECT_EQ(pad.status, 1);
    const RunResult append = run_bincrc({"-w", "--append", missing});
    // Appending fails at an earlier step than padding does: it reads the file for the CRC before
    // it opens it for writing, hence the different wording of both lines.
    EXPECT_EQ(append.err, "Failed to open file: " + std::string(std::strerror(ENOENT)) +
                              "\nFailed to calculate CRC32\n");
    EXPECT_EQ(append.status, 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The trailer takes a slot's last 4 bytes: an image reaching into them is refused before a byte
// is written, one that fits leaves them to the trailer, and a file of the slot's size is an
// image padded before, stamped again in place.
TEST_F(CrcModels, PadToKeepsTheTrailerOutOfTheImage) {
    // 60 is the largest image that fits, since 64 - 4 = 60. 61 to 63 would overlap the trailer,
    // and 64 is the length of a slot that has already been filled.
    for (const size_t size : {60U, 61U, 62U, 63U, 64U}) {
        const Bytes data = random_bytes(size, 7);
        const std::string file = make_file("slot.bin", data);
        const RunResult r = run_bincrc({"-w", "-v", "--pad-to", "64", file});
        if (size > 60 && size < 64) {
            // The message counts the bytes left for the trailer: an image of 62 bytes leaves 64 -
            // 62 = 2 of the 4. Verbose mode is on, yet the error text must be exactly this.
            EXPECT_EQ(r.err, text_of("Error: File size (%zu bytes) leaves room for %zu of the 4 "
                                     "trailer bytes in the pad size (64 bytes); the image may be "
                                     "at most 60 bytes\nFailed to pad file\n",
                                     size, 64 - size))
                << size;
            EXPECT_EQ(r.status, 1) << size;
            EXPECT_EQ(read_file(file), data) << size;
            continue;
        }
        Bytes padded = data;
        // For an image of 60 bytes this adds 4 fill bytes, which the trailer then replaces, so the
        // CRC covers the image alone. For 64 bytes the resize changes nothing and the old last 4
        // bytes are replaced.
        padded.resize(64, 0xFF);
        EXPECT_EQ(r.status, 0) << size << r.err;
        EXPECT_EQ(read_file(file), stamped(padded, model_named("CRC-32/ISO-HDLC"), Order::little))
            << size;
        const std::string padding =
            size == 64 ? "No padding needed: the file is 64 bytes already, an image padded "
                         "before; its last 4 bytes hold the trailer"
                       : "Padding file from 60 to 64 bytes with 0xFF...";
        // The line breaks on both sides make sure that the message stands on a line of its own.
        // The rest of the verbose output is compared in full by another test.
        EXPECT_NE(r.out.find("\n" + padding + "\n"), std::string::npos) << r.out;
    }
}

// One option set serves the write and the check step: check and identify take --pad-to,
// --fill and --append, fail on a file that does not fill the slot, and identify searches only
// the model and byte order the run names.
TEST_F(CrcModels, CheckAndIdentifyTakeTheWriteOptions) {
    const Bytes data = random_bytes(1000, 8);
    const std::string file = make_file("slot.bin", data);
    const std::vector<std::string> layout = {"--pad-to",     "4096",  "--fill", "0xFF",
                                             "--big-endian", "--crc", "bzip2"};
    // Builds a command from a mode, the shared options and a file name, in that order. The
    // arguments are taken by value, so the shared list is left as it is for the next call.
    const auto with = [&](std::vector<std::string> args, const std::string& name) {
        args.insert(args.end(), layout.begin(), layout.end());
        args.push_back(name);
        return args;
    };
    ASSERT_EQ(run_bincrc(with({"-w"}, file)).status, 0);
    const RunResult check = run_bincrc(with({"-c"}, file));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const RunResult identify = run_bincrc(with({"--identify"}, file));
    EXPECT_EQ(identify.status, 0) << identify.err;
    EXPECT_NE(identify.out.find("\n\u2713 CRC-32/BZIP2, big-endian, 32-bit\n"), std::string::npos);
    // Gives --append in place of the slot options. There is then no size to compare with, and the
    // file passes because its last 4 bytes hold the CRC of the 4092 before them, however the space
    // was filled.
    EXPECT_EQ(run_bincrc({"-c", "--append", "--big-endian", "--crc", "bzip2", file}).status, 0);

    // Narrowed searches: a model that does not match, or the other byte order.
    const Bytes slot = read_file(file);
    // The bytes are taken from the file as written, not from the reference, because this test is
    // about which matches are listed. The slot is 4096 bytes long, so the trailer sits at offsets
    // 4092 to 4095.
    const std::string stored =
        text_of("%02X %02X %02X %02X", slot[4092], slot[4093], slot[4094], slot[4095]);
    // The first and last verdicts of the table show that a named model is found with or without
    // the byte order. The failing ones must name exactly what was searched: either byte order when
    // none was given, otherwise the one on the command line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> narrowed = {
        {{"--crc", "bzip2"}, "\u2713 CRC-32/BZIP2, big-endian, 32-bit\n"},
        {{"--crc", "crc32"}, "\u2717 No match for CRC-32/ISO-HDLC, either byte order\n"},
        {{"--big-endian", "--crc", "mpeg-2"}, "\u2717 No match for CRC-32/MPEG-2, big-endian\n"},
        {{"--big-endian"}, "\u2713 CRC-32/BZIP2, big-endian, 32-bit\n"},
        {{"--crc", "bzip2", "--big-endian"}, "\u2713 CRC-32/BZIP2, big-endian, 32-bit\n"},
    };
    // The row is copied, not bound by reference, because the mode and the file name are added to
    // its arguments and the table is const.
    for (auto [args, verdict] : narrowed) {
        args.insert(args.begin(), "--identify");
        args.push_back(file);
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.out, "\n--- Identifying CRC trailer of " + file +
                             " ---\n\nStored trailer : " + stored + "\n\n" + verdict)
            << args[1];
        // The expected status follows from the verdict's first character: a check mark means 0 and
        // a cross means 1.
        EXPECT_EQ(r.status, verdict.starts_with("\u2713") ? 0 : 1) << args[1];
    }

    // --big-endian leaves the little-endian match of a default trailer out.
    const std::string little = make_file("little.bin", data);
    ASSERT_EQ(run_bincrc({"-w", little}).status, 0);
    const RunResult big_only = run_bincrc({"--identify", "--big-endian", little});
    // Only the end of the output is compared, which leaves out the trailer bytes; these depend on
    // the data and have no part in this case.
    EXPECT_TRUE(big_only.out.ends_with("\u2717 No match for any catalogue model, big-endian\n"))
        << big_only.out;
    EXPECT_EQ(big_only.status, 1);

    // A file that is not the slot's size fails the check, whatever its trailer holds.
    const std::string small = make_file("small.bin", data);
    for (const std::string& mode : {std::string("-c"), std::string("--identify")}) {
        // The file has the 1000 bytes of the original data and was never padded, while the shared
        // options ask for 4096.
        const RunResult r = run_bincrc(with({mode}, small));
        // The size mismatch counts as a result of the check and not as a failure to run it, so it
        // goes to the standard output and the error stream stays empty.
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\n\u2717 SIZE MISMATCH: File is 1000 bytes, not the 4096 bytes "
                             "of --pad-to\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(small), data);
}

// A read-only file and a file size limit: the grown file is cut back to its original bytes.
TEST_F(CrcModels, FailedAppendOrPadRestoresTheFile) {
    if (tool_is_windows_program()) {
        GTEST_SKIP() << "needs another user and a file size limit (Linux)";
    }
    const Bytes data = random_bytes(1000, 6);
    // One failing write: the arguments without the file name, the limits the tool runs under, and
    // the full error text expected.
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        std::string err;
    };
    std::vector<Case> cases(4);
    cases[0] = {{"-w", "--append"},
                {},
                "Failed to open file for writing: Permission denied\n"
                "Failed to write CRC32\n"};
    // Permission bits do not stop root, so the tool has to run without privileges for the
    // read-only mode to take effect.
    cases[0].options.drop_privileges = true;
    cases[1] = {{"-w", "--pad-to", "0x10000"},
                {},
                "Failed to open file for writing: Permission "
                "denied\nFailed to pad file\n"};
    cases[1].options.drop_privileges = true;
    cases[2] = {{"-w", "--append"},
                {},
                "Error: cannot write the file: File too large\n"
                "Failed to write CRC32\n"};
    // The limit lies between the old size and the new one: 1000 + 4 = 1004 is over 1002, so 2
    // bytes of the trailer could be written before the failure. The file must not keep them.
    cases[2].options.file_size_limit = 1002;
    cases[3] = {{"-w", "--pad-to", "0x100000", "--fill", "0"},
                {},
                "Error: cannot write the file: File too large\nFailed to pad file\n"};
    // The target is 0x100000 = 1048576 bytes, far beyond the limit, while the image itself is well
    // below it. The failure thus comes in the middle of the padding, after tens of thousands of
    // bytes have fitted.
    cases[3].options.file_size_limit = 70000;
    for (Case& c : cases) {
        const std::string file = make_file("fw.bin", data);
        if (c.options.drop_privileges) {
            // Takes write permission away after the file has been filled with data; doing so
            // earlier could block the test's own write.
            ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        }
        c.args.push_back(file);
        const RunResult r = run_bincrc(c.args, c.options);
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, 1) << c.args[1];
        // The central check: whatever had been added before the failure is gone, and both length
        // and content are as before.
        EXPECT_EQ(read_file(file), data) << c.args[1];
        // Removes the file along with its mode. Rewriting it in place would keep 0444 for the
        // following case, which expects an ordinary file. Deleting needs write permission on the
        // directory, not on the file.
        std::filesystem::remove(file);
    }
}

// A full file system: a small tmpfs, mounted for the test.
class FullDisk : public TempDirTest {
  protected:
    void SetUp() override {
        // The base class comes first because the mount point below is created inside the temporary
        // directory.
        TempDirTest::SetUp();
        if (tool_is_windows_program()) {
            GTEST_SKIP() << "needs a small file system of its own (Linux)";
        }
        std::filesystem::create_directory(path("disk"));
        // 256k gives 64 pages of 4096 bytes, small enough to fill at once. Mounting needs
        // privileges, so a refusal skips the test and does not fail it.
        if (mount("bincrc-test", path("disk").c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "needs root and permission to mount a tmpfs";
        }
        mounted_ = true;
    }

    void TearDown() override {
        // TearDown runs even when SetUp has skipped the test, so the flag is needed to tell
        // whether there is anything to unmount.
        if (mounted_) {
            // MNT_DETACH takes the mount out of the tree at once, even if something still holds it
            // open. It has to happen before the base class cleans up, so that the directory no
            // longer has a file system mounted in it.
            umount2(path("disk").c_str(), MNT_DETACH);
        }
        TempDirTest::TearDown();
    }

    // Fills what `image` leaves free of the file system.
    void fill_up() {
        const std::string filler = path("disk/filler");
        Bytes block(4096, 0);
        FILE* out = std::fopen(filler.c_str(), "wb");
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and is
        // marked as failed.
        ASSERT_NE(out, nullptr);
        // Each block is flushed at once so that it reaches the kernel and a lack of space shows in
        // this loop instead of staying in the stdio buffer. The loop ends at the first short write
        // or failed flush. With 8192 bytes already used, at most 62 blocks of 4096 fit into 256k.
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size() &&
               std::fflush(out) == 0) {
        }
        std::fclose(out);
    }

    // Set only after a successful mount, so that TearDown does not try to unmount a plain
    // directory.
    bool mounted_ = false;
};

TEST_F(FullDisk, AppendAndPadRestoreTheFile) {
    const Bytes data = random_bytes(8192, 7);  // whole pages: the trailer needs a new one
    const std::string file = make_file("disk/fw.bin", data);
    // Must come after the image is created, which needs two pages of its own, and before the tool
    // runs, which is to find none left.
    fill_up();
    const std::string no_space = std::strerror(ENOSPC);
    const RunResult a = run_bincrc({"-w", "--append", file});
    EXPECT_EQ(a.err, "Error: cannot write the file: " + no_space + "\nFailed to write CRC32\n");
    EXPECT_EQ(a.status, 1);
    // The second command works on the same file, so this also confirms that it starts from the
    // untouched 8192 bytes.
    EXPECT_EQ(read_file(file), data);
    // 0x100000 bytes are 1 MiB, four times the size of the whole file system, so the padding could
    // not fit even without the filler.
    const RunResult p = run_bincrc({"-w", "--pad-to", "0x100000", file});
    EXPECT_EQ(p.err, "Error: cannot write the file: " + no_space + "\nFailed to pad file\n");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(read_file(file), data);
}

}  // namespace
