// SPDX-License-Identifier: MIT
// CRC fields away from the image's end (--at) over chosen bytes (--range): every mode, binary
// files and addressed images, the refusals that leave the file untouched. Expected CRCs come from
// the tests' reference CRC, sharing nothing with the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console_text.hpp"
#include "fake_elf.hpp"
#include "file_state.hpp"
#include "reference_crc.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

struct Model {
    const char* option;  // the --crc value, or nullptr for the default
    unsigned width;
    uint32_t poly;
    uint32_t init;
    bool refin;
    bool refout;
    uint32_t xorout;
    bool words;
};

constexpr Model kDefault{nullptr, 32, 0x04C11DB7U, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, false};
constexpr Model kStm32{"stm32", 32, 0x04C11DB7U, 0xFFFFFFFFU, false, false, 0, true};
constexpr Model kBzip2{"bzip2", 32, 0x04C11DB7U, 0xFFFFFFFFU, false, false, 0xFFFFFFFFU, false};
constexpr Model kXmodem{"xmodem", 16, 0x1021U, 0, false, false, 0, false};

// The CRC of `data` from the tests' reference, which shares nothing with the engine.
uint32_t expected_crc(const Model& m, const Bytes& data) {
    const ReferenceModel reference{m.option, m.poly,  m.init, m.refin, m.refout,
                                   m.xorout, m.words, 0,      m.width};
    return reference_crc(reference, data.data(), data.size());
}

Bytes slice(const Bytes& data, size_t begin, size_t end) {
    return {data.begin() + static_cast<std::ptrdiff_t>(begin),
            data.begin() + static_cast<std::ptrdiff_t>(end)};
}

// `crc` as `size` bytes in the given order.
Bytes field_bytes(uint32_t crc, size_t size, bool big_endian) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[big_endian ? size - 1 - i : i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return bytes;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class Fields : public TempDirTest {};

constexpr size_t kImageSize = 4096;

// Write, check and identify with a field and a range; the file changes in the field's bytes
// only, to the CRC of the covered bytes.
TEST_F(Fields, WriteCheckIdentifyEveryPlacement) {
    struct Case {
        std::vector<std::string> args;
        Model model;
        bool big_endian;
        size_t field;
        size_t begin;  // the covered bytes; begin == end == 0 with `around`: all but the field
        size_t end;
        bool around;
        size_t inside;   // a byte inside the range
        size_t outside;  // a byte outside both range and field, or SIZE_MAX for none
    };
    const std::vector<Case> cases = {
        {{"--at", "0x10", "--range", "0x100:"},
         kDefault,
         false,
         0x10,
         0x100,
         kImageSize,
         false,
         0x800,
         0x50},
        {{"--at", "4080", "--range", "0:0x100"}, kDefault, false, 4080, 0, 0x100, false, 0, 0x200},
        {{"--at", "0", "--range", "4+0xFFC"},
         kDefault,
         false,
         0,
         4,
         kImageSize,
         false,
         kImageSize - 1,
         SIZE_MAX},
        {{"--range", ":0x1C"}, kBzip2, true, kImageSize - 4, 0, 0x1C, false, 0x1B, 0x1C},
        {{"--at", "0x21"}, kStm32, false, 0x21, 0, kImageSize, true, 0x25, SIZE_MAX},
        // A range that ends where the field starts.
        {{"--at", "0x10", "--range", "0:0x10"}, kDefault, false, 0x10, 0, 0x10, false, 0xF, 0x14},
        {{"--at", "0x7FE", "--range", "0x800:0x800"},
         kDefault,
         true,
         0x7FE,
         0x800,
         0x800,
         false,
         SIZE_MAX,
         0x900},
    };
    for (const Case& c : cases) {
        const std::string where = c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : "");
        const Bytes original = random_bytes(kImageSize, 7);
        const std::string file = make_file("img.bin", original);
        std::vector<std::string> options = c.args;
        if (c.model.option != nullptr) {
            options = with(options, {"--crc", c.model.option});
        }
        if (c.big_endian) {
            options = with(options, {"--big-endian"});
        }
        const size_t size = c.model.width / 8;
        Bytes covered;
        if (c.around) {
            covered = slice(original, 0, c.field);
            const Bytes after = slice(original, c.field + size, kImageSize);
            covered.insert(covered.end(), after.begin(), after.end());
        } else {
            covered = slice(original, c.begin, c.end);
        }
        const uint32_t crc = expected_crc(c.model, covered);
        Bytes expected = original;
        const Bytes stored = field_bytes(crc, size, c.big_endian);
        std::copy(stored.begin(), stored.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(c.field));

        const RunResult w = run_bincrc(with({"-w"}, with(options, {file})));
        EXPECT_EQ(w.status, 0) << where << w;
        EXPECT_EQ(w.err, "") << where;
        EXPECT_NE(w.out.find(text_of("Calculated CRC : 0x%08X (%u)\n", crc, crc)),
                  std::string::npos)
            << where << w;
        EXPECT_EQ(read_file(file), expected) << where;

        const RunResult check = run_bincrc(with({"-c"}, with(options, {file})));
        EXPECT_EQ(check.status, 0) << where << check;
        EXPECT_EQ(check.out, banner(Mode::verify, file) + verification(crc, crc)) << where;
        const RunResult id = run_bincrc(with({"--identify"}, with(c.args, {file})));
        EXPECT_EQ(id.status, 0) << where << id;
        // The bytes identify read, named as what holds them: without --at, the trailer.
        std::string held = c.args[0] == "--at" ? "\nStored CRC field :" : "\nStored trailer :";
        for (const uint8_t byte : slice(expected, c.field, c.field + 4)) {
            held += text_of(" %02X", byte);
        }
        EXPECT_NE(id.out.find(held + "\n\n"), std::string::npos) << where << id;

        if (c.inside != SIZE_MAX) {
            Bytes flipped = expected;
            flipped[c.inside] ^= 0x01U;
            write_file(file, flipped);
            EXPECT_EQ(run_bincrc(with({"-c"}, with(options, {file}))).status, 1) << where;
        }
        if (c.outside != SIZE_MAX) {
            Bytes flipped = expected;
            flipped[c.outside] ^= 0x01U;
            write_file(file, flipped);
            EXPECT_EQ(run_bincrc(with({"-c"}, with(options, {file}))).status, 0) << where;
        }
    }
}

// -v names the field and the range; show gives the CRC of the covered bytes.
TEST_F(Fields, VerboseLinesAndShow) {
    const Bytes data = random_bytes(kImageSize, 3);
    const std::string file = make_file("img.bin", data);
    const uint32_t crc = expected_crc(kDefault, slice(data, 0x100, kImageSize));
    const RunResult show = run_bincrc({"-s", "-v", "--at", "0x10", "--range", "0x100:", file});
    EXPECT_EQ(show.status, 0) << show;
    EXPECT_EQ(show.out, "\n--- CRC32 of " + file +
                            " ---\nImage: binary, 0x00000000-0x00000FFF, 4096 bytes, no gaps\n"
                            "CRC field: 4 bytes at 0x00000010\n"
                            "CRC range: 0x00000100-0x00000FFF, 3840 bytes\n" +
                            text_of("\nCRC32 (covered range): 0x%08X (%u)\n", crc, crc));
    const RunResult around = run_bincrc({"-s", "-v", "--at", "0x10", file});
    EXPECT_NE(around.out.find("CRC field: 4 bytes at 0x00000010\n"
                              "CRC range: 0x00000000-0x00000FFF but the field, 4092 bytes\n"),
              std::string::npos)
        << around;
    const RunResult last = run_bincrc({"-s", "-v", "--range", "0+16", file});
    EXPECT_NE(last.out.find("CRC field: 4 bytes at 0x00000FFC (the image's last 4 bytes)\n"
                            "CRC range: 0x00000000-0x0000000F, 16 bytes\n"),
              std::string::npos)
        << last;
}

// 16 bytes of `data` from `from` as an Intel HEX data record at `address`.
std::string hex_record(uint16_t address, const Bytes& data, size_t from) {
    std::string line = text_of(":10%04X00", address);
    unsigned sum = 0x10U + (address >> 8) + (address & 0xFFU);
    for (size_t i = from; i < from + 16; ++i) {
        line += text_of("%02X", data[i]);
        sum += data[i];
    }
    return line + text_of("%02X\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
}

// `image` at 0x08000000 as Intel HEX, in records of 16 bytes.
std::string hex_file_text(const Bytes& image) {
    std::string text = ":020000040800F2\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        text += hex_record(static_cast<uint16_t>(at), image, at);
    }
    return text + ":00000001FF\n";
}

// An ELF file whose image is 0x50 bytes at 0x08000000: .text (section 1, 0x40 bytes from file
// offset 0x200), then .rodata (2, 0x10 bytes from 0x240), with `symbols`.
Bytes flash_elf(const std::vector<FakeSymbol>& symbols) {
    return fake_elf({{0x200, 0x08000000, 0x08000000, 0x50, 0x50}},
                    {{kProgbits, kAlloc, 0x08000000, 0x200, 0x40},
                     {kProgbits, kAlloc, 0x08000040, 0x240, 0x10}},
                    0x400, {1, 1, {".text", ".rodata"}, symbols});
}

// A 2-byte field placed with --at, in a binary file, an Intel HEX and an ELF image: written,
// checked, and its CRC the reference's, in the field's 2 bytes only.
TEST_F(Fields, TwoByteFieldAtAnOffset) {
    const Bytes image = random_bytes(0x50, 23);
    const Bytes elf = flash_elf({{"app_crc", 0x08000022, 2, kGlobal | kObject, 1}});
    struct Case {
        const char* name;
        Bytes file;
        Bytes loaded;     // the image
        size_t image_at;  // where the image lies in a binary or ELF file; SIZE_MAX: HEX
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"img.bin", image, image, 0, {"--at", "0x22", "--range", "0x24:"}},
        {"img.hex",
         bytes_of(hex_file_text(image)),
         image,
         SIZE_MAX,
         {"--format", "ihex", "--at", "0x08000022", "--range", "0x08000024:"}},
        {"img.elf",
         elf,
         slice(elf, 0x200, 0x250),
         0x200,
         {"--format", "elf", "--at", "app_crc", "--range", "0x08000024:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& loaded = c.loaded;
        const uint32_t crc = expected_crc(kXmodem, slice(loaded, 0x24, 0x50));
        const std::string file = make_file(c.name, c.file);
        const std::vector<std::string> options = with(c.options, {"--crc", "xmodem"});
        const RunResult w = run_bincrc(with({"-w"}, with(options, {file})));
        ASSERT_EQ(w.status, 0) << w;
        EXPECT_NE(w.out.find(text_of("Calculated CRC : 0x%04X (%u)\n", crc, crc)),
                  std::string::npos)
            << w;
        Bytes stamped = loaded;
        const Bytes stored = field_bytes(crc, 2, false);
        std::copy(stored.begin(), stored.end(), stamped.begin() + 0x22);
        Bytes expected = c.file;
        if (c.image_at == SIZE_MAX) {
            expected = bytes_of(hex_file_text(stamped));
        } else {
            std::copy(stored.begin(), stored.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(c.image_at + 0x22));
        }
        EXPECT_EQ(read_file(file), expected);
        const RunResult check = run_bincrc(with({"-c"}, with(options, {file})));
        EXPECT_EQ(check.status, 0) << check;
        EXPECT_NE(check.out.find(text_of("Stored CRC     : 0x%04X (%u)\n", crc, crc)),
                  std::string::npos)
            << check;
    }
}

// A symbol smaller than the field: a CRC-32 into a 2-byte variable would write over the next
// one. Refused, the file untouched; a 16-bit CRC fits it and leaves the next one alone.
TEST_F(Fields, SymbolSmallerThanTheFieldIsRefused) {
    const Bytes elf = flash_elf({{"app_crc", 0x08000040, 2, kGlobal | kObject, 2},
                                 {"next_value", 0x08000042, 2, kGlobal | kObject, 2}});
    const std::string file = make_file("fw.elf", elf);
    const RunResult w = run_bincrc({"-w", "--format", "elf", "--at", "app_crc", file});
    EXPECT_EQ(w.err, "Error: Symbol app_crc is 2 bytes, but the CRC field takes 4\n");
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(read_file(file), elf);

    const RunResult w16 =
        run_bincrc({"-w", "--format", "elf", "--crc", "xmodem", "--at", "app_crc", file});
    ASSERT_EQ(w16.status, 0) << w16;
    Bytes image = slice(elf, 0x200, 0x250);
    image.erase(image.begin() + 0x40, image.begin() + 0x42);
    const Bytes stored = field_bytes(expected_crc(kXmodem, image), 2, false);
    Bytes expected = elf;
    std::copy(stored.begin(), stored.end(), expected.begin() + 0x240);
    EXPECT_EQ(read_file(file), expected);
}

// A field or range that does not fit: one error line, and the file as it was.
TEST_F(Fields, RefusalsLeaveTheFileUntouched) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;  // of -w; -c ends with 255 for the errors found on the image
    };
    const std::vector<Case> cases = {
        {{"--at", "0x200", "--range", "0x100:"},
         "Error: The range 0x00000100-0x00000FFF overlaps the CRC field "
         "0x00000200-0x00000203\n",
         1},
        {{"--at", "0xFE", "--range", "0x100+16"},
         "Error: The range 0x00000100-0x0000010F overlaps the CRC field "
         "0x000000FE-0x00000101\n",
         1},
        {{"--range", "0x100:0x1001"},
         "Error: The range 0x00000100-0x00001000 leaves the image 0x00000000-0x00000FFF\n",
         1},
        {{"--at", "0xFFE"},
         "Error: The CRC field 0x00000FFE-0x00001001 leaves the image 0x00000000-0x00000FFF\n",
         1},
        {{"--at", "0x10", "--range", "0x30:0x20"},
         "Error: The range starts at 0x00000030, after its end 0x00000020\n",
         1},
        {{"--range", "0:"},
         "Error: The range 0x00000000-0x00000FFF overlaps the CRC field 0x00000FFC-0x00000FFF\n",
         1},
    };
    for (const Case& c : cases) {
        const std::string file = make_file("img.bin", random_bytes(kImageSize, 5));
        const Snapshot before = snapshot(file);
        const RunResult w = run_bincrc(with({"-w"}, with(c.args, {file})));
        EXPECT_EQ(w.err, c.err) << c.args[1];
        EXPECT_EQ(w.status, c.status) << c.args[1];
        const RunResult check = run_bincrc(with({"-c"}, with(c.args, {file})));
        EXPECT_EQ(check.err, c.err + "Failed to calculate CRC\n") << c.args[1];
        EXPECT_EQ(check.status, 255) << c.args[1];
        EXPECT_EQ(snapshot(file), before) << c.args[1];
    }
}

// Options that cannot go with a field, refused before the file is opened.
TEST_F(Fields, CommandLineRefusals) {
    const std::string file = make_file("img.bin", random_bytes(64, 1));
    const Snapshot before = snapshot(file);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-w", "--at", "0x10", "--append"},
         "Error: --at cannot be used with --append: the field lies in the image\n"},
        {{"-w", "--range", "0:8", "--pad-to", "128"},
         "Error: --range cannot be used with --pad-to: the field lies in the image\n"},
        {{"--split", "8", "--at", "0"}, "Error: --at does not apply to --split\n"},
        {{"-w", "--at", "__app_crc"},
         "Error: Symbols are known only with --format elf; give --at an offset or address "
         "(decimal or 0x hex)\n"},
        {{"-c", "--range", "0:end", "--format", "ihex"},
         "Error: Symbols are known only with --format elf; give --range an offset or address "
         "(decimal or 0x hex)\n"},
        {{"-w", "--range", "16"},
         "Error: Invalid range 16 (expected START:END or START+LENGTH, either end of START:END "
         "may be left out)\n"},
        {{"-w", "--range", "0+x"},
         "Error: Invalid range 0+x (expected START:END or START+LENGTH, either end of "
         "START:END may be left out)\n"},
        {{"-w", "--at", ""},
         "Error: --at requires a position (an offset, an address or an ELF symbol)\n"},
    };
    for (const auto& [args, err] : cases) {
        const RunResult r = run_bincrc(with(args, {file}));
        EXPECT_EQ(r.err, err) << args[1];
        EXPECT_EQ(r.out, "") << args[1];
        EXPECT_EQ(r.status, 1) << args[1];
    }
    EXPECT_EQ(snapshot(file), before);
}

// An Intel HEX image: positions are load addresses, a gap inside the range reads as the fill
// byte, and the write changes only the record that holds the field.
TEST_F(Fields, HexImageByAddressWithAGap) {
    // 0x08000000-0x0800002F and 0x08000040-0x0800004F, a gap of 16 bytes between.
    const Bytes low = random_bytes(0x30, 11);
    const Bytes high = random_bytes(0x10, 12);
    const auto record = hex_record;
    const std::string text = ":020000040800F2\n" + record(0x0000, low, 0) +
                             record(0x0010, low, 16) + record(0x0020, low, 32) +
                             record(0x0040, high, 0) + ":00000001FF\n";
    const std::string file = make_file("img.hex", bytes_of(text));
    Bytes covered = slice(low, 0x20, 0x30);
    covered.insert(covered.end(), 16, 0x00);
    covered.insert(covered.end(), high.begin(), high.end());
    const uint32_t crc = expected_crc(kDefault, covered);
    const std::vector<std::string> options = {
        "--format", "ihex",       "--fill",  "0",
        "--at",     "0x08000004", "--range", "0x08000020:0x08000050"};
    const RunResult w = run_bincrc(with({"-w"}, with(options, {file})));
    ASSERT_EQ(w.status, 0) << w;
    Bytes changed = low;
    const Bytes stored = field_bytes(crc, 4, false);
    std::copy(stored.begin(), stored.end(), changed.begin() + 4);
    const std::string expected = ":020000040800F2\n" + record(0x0000, changed, 0) +
                                 record(0x0010, low, 16) + record(0x0020, low, 32) +
                                 record(0x0040, high, 0) + ":00000001FF\n";
    EXPECT_EQ(read_file(file), bytes_of(expected));
    EXPECT_EQ(run_bincrc(with({"-c"}, with(options, {file}))).status, 0);
    // The default fill, 0xFF, reads the gap otherwise.
    EXPECT_EQ(run_bincrc({"-c", "--format", "ihex", "--at", "0x08000004", "--range",
                          "0x08000020:0x08000050", file})
                  .status,
              1);
    // Below the image's first address.
    const RunResult below = run_bincrc({"-c", "--format", "ihex", "--at", "0x07FFFFFC", file});
    EXPECT_EQ(below.err,
              "Error: 0x07FFFFFC lies before the image, which starts at 0x08000000\n"
              "Failed to calculate CRC\n");
    EXPECT_EQ(below.status, 255);
}

// 16-bit models without --at: the trailer is the file's last 2 bytes, appended 2 bytes, or the
// last 2 of a padded slot; the texts say CRC16 and show 4 hex digits.
TEST_F(Fields, SixteenBitTrailers) {
    struct Case {
        std::vector<std::string> crc;
        Model model;
        bool big_endian;
        std::string identified;  // identify's match line without the order
    };
    const std::vector<Case> cases = {
        {{"--crc", "xmodem"},
         {nullptr, 16, 0x1021, 0, false, false, 0, false},
         true,
         "CRC-16/XMODEM"},
        {{"--crc", "CRC-16/KERMIT"},
         {nullptr, 16, 0x1021, 0, true, true, 0, false},
         false,
         "CRC-16/KERMIT"},
        {{"--crc", "modbus"},
         {nullptr, 16, 0x8005, 0xFFFF, true, true, 0, false},
         false,
         "CRC-16/MODBUS"},
        {{"--crc",
          "width=16,poly=0x8005,init=0x1234,refin=false,refout=true,xorout=0xFFFF,"
          "words=true"},
         {nullptr, 16, 0x8005, 0x1234, false, true, 0xFFFF, true},
         true,
         "width=16,poly=0x8005,init=0x1234,refin=false,refout=true,xorout=0xFFFF,words=true"},
    };
    for (const Case& c : cases) {
        const std::string name = c.crc[1];
        const Bytes data = random_bytes(1001, 17);
        const std::vector<std::string> options =
            c.big_endian ? with(c.crc, {"--big-endian"}) : c.crc;
        const uint16_t crc = static_cast<uint16_t>(expected_crc(c.model, slice(data, 0, 999)));
        const std::string file = make_file("img.bin", data);
        const RunResult w = run_bincrc(with({"-w"}, with(options, {file})));
        EXPECT_EQ(w.status, 0) << name << w;
        EXPECT_EQ(w.out,
                  "\n--- Writing CRC16 to " + file + " ---\n" +
                      text_of("\nCRC16 Calculation:\nCalculated CRC : 0x%04X (%u)\n", crc, crc) +
                      "\n\u2713 CRC16 successfully written to file\n")
            << name;
        Bytes expected = data;
        const Bytes stored = field_bytes(crc, 2, c.big_endian);
        std::copy(stored.begin(), stored.end(), expected.end() - 2);
        EXPECT_EQ(read_file(file), expected) << name;
        EXPECT_EQ(run_bincrc(with({"-c"}, with(options, {file}))).out,
                  "\n--- Verifying CRC16 for " + file + " ---\n" +
                      text_of("\nCRC16 Verification:\nStored CRC     : 0x%04X (%u)\nCalculated "
                              "CRC : 0x%04X (%u)\n",
                              crc, crc, crc, crc) +
                      "\n\u2713 VERIFIED: CRC matches! File integrity check passed.\n")
            << name;
        const RunResult id = run_bincrc(with({"--identify"}, with(c.crc, {file})));
        EXPECT_NE(id.out.find("\u2713 " + c.identified + ", " +
                              (c.big_endian ? "big-endian" : "little-endian") +
                              ", 16-bit (weak: 1 in 65,536 files matches by chance)\n"),
                  std::string::npos)
            << name << id;
        const uint16_t whole = static_cast<uint16_t>(expected_crc(c.model, data));
        const RunResult show = run_bincrc(with({"-s"}, with(options, {make_file("s.bin", data)})));
        EXPECT_NE(show.out.find(text_of("\nCRC16 (full file): 0x%04X (%u)\n", whole, whole)),
                  std::string::npos)
            << name << show;

        // Appended after the last byte, and in the last 2 bytes of a padded slot.
        const std::string appended = make_file("a.bin", data);
        ASSERT_EQ(run_bincrc(with({"-w", "--append"}, with(options, {appended}))).status, 0);
        Bytes grown = data;
        const Bytes after = field_bytes(whole, 2, c.big_endian);
        grown.insert(grown.end(), after.begin(), after.end());
        EXPECT_EQ(read_file(appended), grown) << name;
        const std::string slot = make_file("p.bin", data);
        ASSERT_EQ(run_bincrc(with({"-w", "--pad-to", "1024"}, with(options, {slot}))).status, 0);
        Bytes padded = data;
        padded.resize(1022, 0xFF);
        const Bytes end = field_bytes(expected_crc(c.model, padded), 2, c.big_endian);
        padded.insert(padded.end(), end.begin(), end.end());
        EXPECT_EQ(read_file(slot), padded) << name;
        EXPECT_EQ(run_bincrc(with({"-c", "--pad-to", "1024"}, with(options, {slot}))).status, 0);
    }
    // A 1023-byte image leaves 1 of the 2 trailer bytes in a 1024-byte slot.
    const std::string tight = make_file("t.bin", random_bytes(1023, 2));
    const RunResult refused = run_bincrc({"-w", "--crc", "xmodem", "--pad-to", "1024", tight});
    EXPECT_EQ(refused.err,
              "Error: File size (1023 bytes) leaves room for 1 of the 2 trailer bytes in the pad "
              "size (1024 bytes); the image may be at most 1022 bytes\nFailed to pad file\n");
    EXPECT_EQ(refused.status, 1);
}

}  // namespace
