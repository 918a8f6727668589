// SPDX-License-Identifier: MIT
// The image layer: each reader on small hand-written files and on files that real toolchains
// make, with srec_cat and objcopy as the oracles of what a file loads; write and extension
// plans applied to files and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/crc32_engine.hpp"
#include "fake_elf.hpp"
#include "image/image.hpp"
#include "temp_dir.hpp"

namespace {

// --- Records, with checksums computed here -------------------------------------------------

std::string hex_digits(const Bytes& bytes, bool lower) {
    std::string text;
    // The table holds both cases' digits in the same order, so the value of a nibble is its index.
    // The high nibble goes first: 0xA5 gives "A5", or "a5" in lower case.
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Builds one Intel HEX record in the order the format wants: byte count, 16-bit offset with its
// high byte first, type, data, checksum. hex_line(4, 0, {0x08, 0x00}) gives ":020000040800F2". The
// count is one byte, so `data` must hold at most 255 bytes for the record to be valid.
std::string hex_line(uint8_t type, uint16_t offset, const Bytes& data, bool lower = false) {
    Bytes bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                   static_cast<uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const uint8_t byte : bytes) {
        sum += byte;
    }
    // The checksum is the two's complement of the sum, so that all bytes of a record add up to 0
    // modulo 256. For the bytes 02 00 00 04 08 00 the sum is 0x0E and the checksum 0xF2.
    bytes.push_back(static_cast<uint8_t>(-sum));
    return ":" + hex_digits(bytes, lower);
}

// A data record carries only the low 16 bits of its address. The upper bits come from the last
// extended address record before it in the file, and are 0 if there is none.
std::string hex_data(uint16_t offset, const Bytes& data, bool lower = false) {
    return hex_line(0, offset, data, lower);
}

// Sets the upper 16 bits of the address for the data records that follow: after
// hex_linear(0x0800), hex_data(0x0100, ...) loads at 0x08000100.
std::string hex_linear(uint16_t upper) {
    return hex_line(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

// Count 0, offset 0, type 1: the bytes add up to 1, so the checksum is 0xFF. It is in upper case;
// the lower-case cases spell their own end record.
const std::string kHexEnd = ":00000001FF";

// An S-record of type S`type` (its address width follows the type).
std::string srec_line(int type, uint32_t address, const Bytes& data, bool lower = false) {
    // Bytes of the address field, indexed by the record type 0 to 9. S4 has no layout and gets 0.
    // In S5 and S6 the field holds the number of data records instead of an address, so
    // srec_line(5, 2, {}) is a count record that says 2.
    static const int widths[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int width = widths[type];
    // Unlike in Intel HEX, the count covers what follows it: address, data and checksum. An S1
    // record of 4 data bytes has 2 + 4 + 1 = 7.
    Bytes bytes = {static_cast<uint8_t>(width + data.size() + 1)};
    // High byte first. Address bits above the field's width are dropped, so the caller must choose
    // a type wide enough for the address.
    for (int i = width - 1; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const uint8_t byte : bytes) {
        sum += byte;
    }
    // The one's complement of the sum, so the record's bytes with the checksum add up to 0xFF
    // modulo 256. For S1 at 0x0100 with data 01 02 03 04, the bytes 07 01 00 01 02 03 04 add up to
    // 0x12 and the checksum is 0xED.
    bytes.push_back(static_cast<uint8_t>(~sum));
    return "S" + std::to_string(type) + hex_digits(bytes, lower);
}

// Bytes that go up by one from `start` and wrap after 0xFF. When `start` is the low byte of the
// record's address, each byte equals the low byte of its own address, so overlapping records built
// this way agree. The tests use another start where they need a conflict.
Bytes counting(size_t size, uint8_t start) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(start + i);
    }
    return bytes;
}

// `end` follows the last line too, so the text ends in a line end. An empty string in `lines`
// therefore makes a blank line.
std::string join(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// Splits at line feeds only: a CRLF file keeps its carriage return at the end of each line, which
// lets the tests compare line ends as well. A final line end adds no empty entry, and a last line
// without one is still returned.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Takes the file's raw bytes, so carriage returns survive and a comparison of two texts is a
// comparison of two files.
std::string text_of(const std::string& path) {
    const Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// --- Streaming --------------------------------------------------------------------------------

// The bytes from `begin` to `end`, checking that every chunk but the last is a whole number of
// 4-byte words.
Bytes streamed(const Image& image, uint64_t begin, uint64_t end) {
    Bytes bytes;
    // Set once a chunk ends in the middle of a word. A further chunk then fails the check in the
    // callback, since a consumer that works word by word could no longer line up with the image.
    bool last_seen = false;
    const std::string error = stream_image(image, begin, end, [&](std::span<const uint8_t> chunk) {
        EXPECT_FALSE(last_seen) << "a chunk of a length not a multiple of 4 came before others";
        last_seen = chunk.size() % 4 != 0;
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    });
    EXPECT_EQ(error, "");
    return bytes;
}

// Offsets in an image count from its lowest loaded address, so 0 to image_size covers the first
// loaded byte through the last one, with the gaps between them as fill bytes.
Bytes whole(const Image& image) {
    return streamed(image, 0, image_size(image));
}

// --- Other programs -------------------------------------------------------------------------

bool have(const std::string& program) {
    // `command -v` is a shell built-in that succeeds only if the shell can find the program. Its
    // output is dropped so that a missing tool leaves no noise in the test log.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the status as std::system gives it. The callers only compare it with 0, which means the
// command ran and succeeded.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Only Intel HEX is singled out; any other format is called Motorola. Callers must pass one of the
// two text formats.
const char* srec_cat_name(ImageFormat format) {
    return format == ImageFormat::ihex ? "-Intel" : "-Motorola";
}

// What srec_cat reads from a text file: its bytes from `lowest` on, gaps as 0xFF.
Bytes srec_cat_image(const std::string& path, ImageFormat format, uint64_t lowest) {
    // The parentheses make srec_cat fill the file's own address range, lowest to highest byte,
    // with 0xFF before anything else happens. The negative offset then moves the lowest byte to 0.
    // Without it, the binary output for an image at 0x08000000 would begin with 128 MiB of
    // nothing. The result lines up byte for byte with whole(). Messages go to a log file beside
    // the output.
    const std::string out = path + ".srec_cat.bin";
    const std::string kind = srec_cat_name(format);
    const std::string command = "srec_cat '(' '" + path + "' " + kind + " -fill 0xFF -over '" +
                                path + "' " + kind + " ')' -offset -" + std::to_string(lowest) +
                                " -o '" + out + "' -Binary 2>'" + out + ".log'";
    EXPECT_EQ(run(command), 0) << command;
    return read_file(out);
}

// Fixture for the tests that write their input into a temporary directory and load it from there.
class ImageFiles : public TempDirTest {
  protected:
    // Writes the text as raw bytes, so CRLF and bytes above 0x7F reach the reader unchanged. The
    // image refers back to the file when it is streamed, so a test must read what it needs before
    // it writes another file of the same name.
    ImageLoad load_text(const std::string& name, const std::string& text, ImageFormat format) {
        const std::string file = make_file(name, Bytes(text.begin(), text.end()));
        return load_image(file.c_str(), format);
    }
};

// --- Reading text files -----------------------------------------------------------------------

TEST_F(ImageFiles, TextFilesLoadWhatSrecCatReads) {
    // The expected bytes come from srec_cat alone, so without it there is nothing to compare with,
    // and the test is skipped rather than failed.
    if (!have("srec_cat")) {
        GTEST_SKIP() << "srec_cat not installed";
    }
    // `size` runs from the lowest to the highest loaded byte and includes `gap_bytes`.
    // `sequential` says whether the records ascend, and so which way of reading the loader must
    // pick.
    struct Case {
        const char* name;
        ImageFormat format;
        std::string text;
        uint64_t lowest, size, gaps, gap_bytes;
        bool sequential;
    };
    // How the numbers come about: in the first case 16 bytes at 0x08000000 and 8 at 0x08000020
    // span 0x28 bytes with 0x10 missing. The segment record 0x1000 counts in units of 16 bytes, so
    // offset 0x0100 lands at 0x10100. In the overlapping case the records cover 0x00-0x17 and
    // 0x20-0x27, which leaves 8 bytes of gap. In the S2 case the first record ends at 0x12340C, 4
    // bytes before the next.
    const Case cases[] = {
        {"Intel HEX, extended linear address, one gap", ImageFormat::ihex,
         join({hex_linear(0x0800), hex_data(0x0000, counting(16, 0)),
               hex_data(0x0020, counting(8, 0x40)), kHexEnd}),
         0x08000000, 0x28, 1, 0x10, true},
        {"Intel HEX, CRLF, lower case", ImageFormat::ihex,
         join({hex_line(4, 0, {0x08, 0x00}, true), hex_data(0x0100, counting(16, 0xA0), true),
               hex_data(0x0110, counting(5, 0xF0), true), ":00000001ff"},
              "\r\n"),
         0x08000100, 21, 0, 0, true},
        {"Intel HEX, extended segment address", ImageFormat::ihex,
         join({hex_line(2, 0, {0x10, 0x00}), hex_data(0x0100, counting(8, 1)),
               hex_line(3, 0, {0, 0, 0, 0}), kHexEnd}),
         0x10100, 8, 0, 0, true},
        {"Intel HEX, data across a 64 KiB boundary", ImageFormat::ihex,
         join({hex_linear(0x0000), hex_data(0xFFF0, counting(16, 0)), hex_linear(0x0001),
               hex_data(0x0000, counting(16, 0x10)), hex_line(5, 0, {0, 0, 1, 0}), kHexEnd}),
         0xFFF0, 32, 0, 0, true},
        {"Intel HEX, out of order, overlapping records that agree", ImageFormat::ihex,
         join({hex_data(0x0020, counting(8, 0x20)), hex_data(0x0000, counting(16, 0)),
               hex_data(0x0008, counting(16, 8)), kHexEnd, ""}),
         0, 0x28, 1, 8, false},
        {"S-record, S1 with header and count", ImageFormat::srec,
         join({srec_line(0, 0, {'h', 'd', 'r'}), srec_line(1, 0x1000, counting(16, 0)),
               srec_line(1, 0x1010, counting(3, 0x80)), srec_line(5, 2, {}),
               srec_line(9, 0x1000, {})}),
         0x1000, 19, 0, 0, true},
        {"S-record, S2, CRLF, lower case", ImageFormat::srec,
         join({srec_line(2, 0x123400, counting(12, 0x30), true),
               srec_line(2, 0x123410, counting(12, 0x50), true), srec_line(8, 0, {}, true)},
              "\r\n"),
         0x123400, 0x1C, 1, 4, true},
        {"S-record, S3, descending", ImageFormat::srec,
         join({srec_line(3, 0x08000010, counting(16, 0x10)),
               srec_line(3, 0x08000000, counting(16, 0)), srec_line(7, 0x08000000, {})}),
         0x08000000, 32, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageLoad load = load_text("in.txt", c.text, c.format);
        // A load that failed has no image worth looking at, so the test ends here instead of
        // reporting follow-up errors.
        ASSERT_EQ(load.error, "");
        const Image& image = load.image;
        EXPECT_EQ(image.summary.lowest, c.lowest);
        EXPECT_EQ(image_size(image), c.size);
        EXPECT_EQ(image.summary.gaps, c.gaps);
        EXPECT_EQ(image.summary.gap_bytes, c.gap_bytes);
        // Each address counts once, however many records load it. In the overlapping case the
        // records hold 8 + 16 + 16 = 40 bytes, but they load 0x28 - 8 = 32.
        EXPECT_EQ(image.summary.loaded_bytes, c.size - c.gap_bytes);
        // Ascending records are read front to back again, in fixed memory; others are indexed.
        EXPECT_EQ(image.sequential_text, c.sequential);
        EXPECT_EQ(image.pieces.empty(), c.sequential);
        EXPECT_EQ(whole(image), srec_cat_image(path("in.txt"), c.format, c.lowest));
    }
}

TEST_F(ImageFiles, BadTextFilesAreRefusedWithTheLine) {
    // `error` is the whole message, compared word for word: a change of wording in the reader must
    // be made here too.
    struct Case {
        ImageFormat format;
        std::string text;
        std::string error;
    };
    // This is ":0400000001020304F2". The broken variants below each change one thing in it, so the
    // reader can only object to that.
    const std::string data = hex_data(0, counting(4, 1));
    std::string bad_digit = data;
    // Index 10 is the low digit of the first data byte: one colon and eight digits of count,
    // offset and type come before the data. The message counts columns from 1 and so says 11.
    bad_digit[10] = 'G';
    std::string bad_checksum = data;
    // The last two characters are the checksum; 0xF2 becomes 0x00 and the rest of the record stays
    // as it was.
    bad_checksum.replace(bad_checksum.size() - 2, 2, "00");
    // This is "S107010001020304ED", which explains the 0xED that the checksum case expects.
    const std::string s1 = srec_line(1, 0x100, counting(4, 1));
    std::string bad_srec_checksum = s1;
    bad_srec_checksum.replace(bad_srec_checksum.size() - 2, 2, "00");
    // Line numbers count each line of the file, extended address records included. The gap case
    // shows the arithmetic: the first data ends at 0x08000004, and 0x20000000 - 0x08000004 is
    // 402653180. Overlapping records are refused only when they disagree: here the byte at address
    // 4 is 4 in the first record and 9 in the second. The same bytes twice are accepted, as the
    // tests on repeated records show.
    const Case cases[] = {
        {ImageFormat::ihex, join({hex_linear(0x0800), "0400000001020304F2", kHexEnd}),
         "line 2: a record starts with ':'"},
        {ImageFormat::ihex, join({data, bad_digit, kHexEnd}),
         "line 2: 'G' in column 11 is not a hex digit"},
        {ImageFormat::ihex, join({data, ":0500000001020304F1", kHexEnd}),
         "line 2: the byte count says 5 data bytes, the line holds 4"},
        {ImageFormat::ihex, join({bad_checksum, kHexEnd}),
         "line 1: checksum 0x00, the record's bytes give 0xF2"},
        {ImageFormat::ihex, join({data, hex_line(6, 0, {}), kHexEnd}),
         "line 2: unknown record type 0x06"},
        {ImageFormat::ihex, join({data, kHexEnd, data}),
         "line 3: a record after the end record (line 2)"},
        {ImageFormat::ihex, join({data, data}),
         "no end record: the file ends on line 2 without one"},
        {ImageFormat::ihex, join({hex_linear(0xFFFF), hex_data(0xFFF8, counting(16, 0)), kHexEnd}),
         "line 2: data at 0xFFFFFFF8 runs past 4 GiB"},
        {ImageFormat::ihex,
         join({hex_data(0, counting(8, 0)), hex_data(4, counting(4, 9)), kHexEnd}),
         "line 2: the byte at 0x00000004 differs from the one line 1 loads there"},
        {ImageFormat::ihex, join({hex_linear(0x0800), data, hex_linear(0x2000), data, kHexEnd}),
         "line 4: data at 0x20000000 lies 402653180 bytes past the data before it (which ends at "
         "0x08000004); a gap over 16 MiB that outweighs the loaded bytes is refused"},
        {ImageFormat::ihex, join({hex_linear(0x0800), kHexEnd}), "no data record loads any bytes"},
        {ImageFormat::ihex, "", "no records: the file is empty"},
        {ImageFormat::srec, "", "no records: the file is empty"},
        {ImageFormat::ihex, "\r\n\n", "no records: the file has only blank lines"},
        {ImageFormat::srec, "\n", "no records: the file has only blank lines"},
        {ImageFormat::srec, join({srec_line(0, 0, {'h'})}), "no data record loads any bytes"},
        {ImageFormat::ihex, join({data, hex_line(1, 0, {0})}),
         "line 2: a type 0x01 record holds 0 bytes, not 1"},
        {ImageFormat::srec, join({"X" + s1.substr(1), srec_line(9, 0, {})}),
         "line 1: a record starts with 'S'"},
        {ImageFormat::srec, join({s1, "S4030000FC", srec_line(9, 0, {})}),
         "line 2: unknown record type S4"},
        {ImageFormat::srec, join({bad_srec_checksum, srec_line(9, 0, {})}),
         "line 1: checksum 0x00, the record's bytes give 0xED"},
        {ImageFormat::srec, join({s1, "S1070100010203", srec_line(9, 0, {})}),
         "line 2: the byte count says 7 bytes follow it, the line holds 5"},
        {ImageFormat::srec, join({s1, s1, srec_line(5, 3, {}), srec_line(9, 0, {})}),
         "line 3: the count record says 3 data records, the file has 2 before it"},
        {ImageFormat::srec, join({s1, srec_line(9, 0, {}), s1}),
         "line 3: a record after the end record (line 2)"},
        {ImageFormat::srec, join({srec_line(3, 0xFFFFFFFC, counting(8, 0)), srec_line(7, 0, {})}),
         "line 1: data at 0xFFFFFFFC runs past 4 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the error is compared. The trace above prints the file's text, which identifies the
        // failing case.
        EXPECT_EQ(load_text("bad.txt", c.text, c.format).error, c.error);
    }
}

TEST_F(ImageFiles, EveryHexDigitDecodesAndEveryOtherCharacterIsNamed) {
    // All 22 digits in every place of a record, eight at a time as the reader takes them.
    const Bytes data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::string line = hex_data(0x100, data);
    // Every third character is put in lower case. As the step is odd, it falls in turn on the high
    // and the low digit of a byte, so a single byte can mix both cases. The values do not change,
    // and neither does the checksum.
    for (size_t i = 1; i < line.size(); i += 3) {
        line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    }
    const ImageLoad load = load_text("digits.hex", join({line, kHexEnd}), ImageFormat::ihex);
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(whole(load.image), data);

    // The characters next to each range of digits, and bytes above 0x7F.
    const std::string neighbours = {'/', ':', '@', 'G', '`', 'g', ' ', '\x80', '\xC6', '\xFF'};
    // Columns count from 1. The colon and the eight digits of count, offset and type fill columns
    // 1 to 9, so the 16 data bytes take columns 10 to 41. A wrong digit there must be reported by
    // its column, before any talk of a checksum.
    for (size_t column = 10; column < 10 + 2 * data.size(); ++column) {
        for (const char c : neighbours) {
            std::string bad = line;
            bad[column - 1] = c;
            // char may be signed. Without the cast, '\x80' could be negative, pass the test for
            // plain ASCII below and print with the wrong digits.
            const auto byte = static_cast<unsigned char>(c);
            char shown[8];
            std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned>(byte));
            // Characters below 0x80 are quoted as they are; the others appear as, for example,
            // "byte 0x80", since a lone byte of that kind is no printable text.
            const std::string named =
                byte < 0x80 ? std::string(1, c) : "byte " + std::string(shown);
            EXPECT_EQ(load_text("bad.hex", join({bad, kHexEnd}), ImageFormat::ihex).error,
                      "line 1: '" + named + "' in column " + std::to_string(column) +
                          " is not a hex digit");
        }
    }
}

// --- Streaming ----------------------------------------------------------------------------

TEST_F(ImageFiles, StreamsAnyRangeInWordChunks) {
    // More than a stream buffer's 512 KiB in 64-byte records with gaps, fill runs inside.
    std::map<uint64_t, Bytes> records;
    // 614400 bytes, which make 9600 records of 64 bytes.
    const Bytes payload = random_bytes(600 * 1024, 7);
    std::vector<std::string> ascending = {hex_linear(0x0800)};
    uint16_t upper = 0x0800;
    for (size_t at = 0; at < payload.size(); at += 64) {
        // From the second 4 KiB on, addresses are no longer multiples of 4: the byte at payload
        // offset 4096 loads at 0x08001003. The reader must therefore carry parts of words from one
        // record to the next to keep its chunks whole.
        const uint64_t address = 0x08000000 + at + (at / 4096) * 3;  // 3 bytes of gap per 4 KiB
        // The upper half changed between two records, so a new extended address must come before
        // the data; otherwise the record would load 64 KiB too low.
        if (address >> 16 != upper) {
            upper = static_cast<uint16_t>(address >> 16);
            ascending.push_back(hex_linear(upper));
        }
        // Bytes left before the next 64 KiB boundary, from 1 to 0x10000. The record for payload
        // offset 0xFFC0 loads at 0x0800FFED, where 19 bytes are left: it is split into 19 and 45
        // bytes.
        const uint64_t room = 0x10000 - (address & 0xFFFF);
        const Bytes chunk(payload.begin() + static_cast<ptrdiff_t>(at),
                          payload.begin() + static_cast<ptrdiff_t>(at + 64));
        // Records that would cross a 64 KiB boundary are split.
        if (room < 64) {
            ascending.push_back(
                hex_data(static_cast<uint16_t>(address),
                         Bytes(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(room))));
            // Kept in step with the address record written here, so that the check at the top of
            // the loop does not write the same one again for the next record.
            upper = static_cast<uint16_t>(upper + 1);
            ascending.push_back(hex_linear(upper));
            ascending.push_back(
                hex_data(0, Bytes(chunk.begin() + static_cast<ptrdiff_t>(room), chunk.end())));
        } else {
            ascending.push_back(hex_data(static_cast<uint16_t>(address), chunk));
        }
        // The map keeps the unsplit pieces sorted by address. Both the expected bytes and the
        // reversed file are built from it.
        records[address] = chunk;
    }
    Bytes expected;
    for (const auto& [address, chunk] : records) {
        // Pads with 0xFF up to where the piece belongs. The map goes up in address and its pieces
        // do not overlap, so resize only ever grows the vector here.
        expected.resize(address - 0x08000000, 0xFF);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    ascending.push_back(kHexEnd);

    // The same records, each with its own extended address, in reverse order.
    std::vector<std::string> reversed;
    // Walks the same pieces from the highest to the lowest. Since the upper half now goes down,
    // each piece states its own, and one that crosses a 64 KiB boundary needs a second address
    // record for its remainder.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const uint64_t address = it->first;
        const uint64_t room = 0x10000 - (address & 0xFFFF);
        const Bytes& chunk = it->second;
        // `room` can be far larger than the piece. The smaller of the two is what goes into the
        // first record, and anything left continues at offset 0 of the next 64 KiB.
        const size_t first = std::min<uint64_t>(room, chunk.size());
        reversed.push_back(hex_linear(static_cast<uint16_t>(address >> 16)));
        reversed.push_back(
            hex_data(static_cast<uint16_t>(address),
                     Bytes(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(first))));
        if (first < chunk.size()) {
            reversed.push_back(hex_linear(static_cast<uint16_t>((address >> 16) + 1)));
            reversed.push_back(
                hex_data(0, Bytes(chunk.begin() + static_cast<ptrdiff_t>(first), chunk.end())));
        }
    }
    reversed.push_back(kHexEnd);

    // 614400 bytes of payload and 149 gaps of 3 bytes make 614847, which is no multiple of 4. A
    // full read and a read without the last 4 bytes thus both end in a partial word.
    const uint64_t n = expected.size();
    const CrcEngine engine = make_crc_engine(kDefaultCrcModel);
    // Both files describe the same image, but the loader handles them differently: the first
    // ascends and is read again from front to back, the second needs an index of its records. The
    // results must not differ.
    for (const auto& lines : {ascending, reversed}) {
        const ImageLoad load = load_text("big.hex", join(lines), ImageFormat::ihex);
        ASSERT_EQ(load.error, "");
        const Image& image = load.image;
        ASSERT_EQ(image_size(image), n);
        EXPECT_EQ(whole(image), expected);
        // The range a CRC covers when its own 4 bytes end the image.
        EXPECT_EQ(streamed(image, 0, n - 4), Bytes(expected.begin(), expected.end() - 4));
        // Offsets 4096 to 4098 are the first gap, so this range starts inside it. Its 103 bytes
        // also end in a partial word.
        EXPECT_EQ(streamed(image, 4097, 4200),
                  Bytes(expected.begin() + 4097, expected.begin() + 4200));
        // Past the end: the fill byte, as padding would make it.
        Bytes padded(expected.end() - 2, expected.end());
        padded.resize(8, 0xFF);
        // Two real bytes followed by six fill bytes: a range may reach past the end of the image.
        EXPECT_EQ(streamed(image, n - 2, n + 6), padded);
        // One streamed pass is one CRC.
        uint32_t state = crc_begin(engine);
        // The state is carried from chunk to chunk, which gives the CRC of the whole range only if
        // the chunks arrive in order and without holes.
        EXPECT_EQ(stream_image(image, 0, n - 4,
                               [&](std::span<const uint8_t> chunk) {
                                   state = crc_update(engine, state, chunk);
                               }),
                  "");
        EXPECT_EQ(crc_end(engine, state), reference_crc32(expected, n - 4));

        // Loading and streaming in one call, the last 4 bytes held back: ascending records in
        // one pass; others read, then streamed, after the bytes already streamed are dropped.
        Bytes got;
        bool short_seen = false;
        int restarts = 0;
        // The fill byte is 0xFF and 4 bytes are held back. They come back in `held` and not
        // through the callback, so a caller can compute the CRC and compare it with the stored one
        // after a single read.
        const StreamedLoad both = load_and_stream(
            path("big.hex").c_str(), ImageFormat::ihex, 0xFF, 4,
            [&](std::span<const uint8_t> chunk) {
                EXPECT_FALSE(short_seen) << "only the last chunk may hold a part of a word";
                short_seen = chunk.size() % 4 != 0;
                got.insert(got.end(), chunk.begin(), chunk.end());
            },
            [&] {
                // What arrived so far came from a pass that was given up, and the stream begins
                // again at offset 0. Bytes kept from before would end up in front of the image,
                // and a stale short_seen would fail the next chunk.
                ++restarts;
                got.clear();
                short_seen = false;
            });
        ASSERT_EQ(both.load.error, "");
        // The loader learns that records are out of order only after it has begun to stream, so
        // the reversed file costs exactly one restart and the ascending one none.
        EXPECT_EQ(restarts, image.sequential_text ? 0 : 1);
        EXPECT_EQ(got, Bytes(expected.begin(), expected.end() - 4));
        EXPECT_EQ(both.held, Bytes(expected.end() - 4, expected.end()));
    }

    // A binary file streams itself, any range.
    const std::string bin = make_file("big.bin", expected);
    const ImageLoad load = load_image(bin.c_str(), ImageFormat::bin);
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(whole(load.image), expected);
    // The range starts and ends off a word boundary, so chunks count their words from the start of
    // the range and not from the start of the file.
    EXPECT_EQ(streamed(load.image, 3, n - 5), Bytes(expected.begin() + 3, expected.end() - 5));
    Bytes got;
    // A binary file has no records that could turn out to be out of order, so the restart callback
    // must not be called; it fails the test if it is.
    const StreamedLoad both = load_and_stream(
        bin.c_str(), ImageFormat::bin, 0xFF, 4,
        [&](std::span<const uint8_t> chunk) { got.insert(got.end(), chunk.begin(), chunk.end()); },
        [] { FAIL() << "nothing to restart"; });
    ASSERT_EQ(both.load.error, "");
    EXPECT_EQ(got, Bytes(expected.begin(), expected.end() - 4));
    EXPECT_EQ(both.held, Bytes(expected.end() - 4, expected.end()));

    // Fewer bytes than held back.
    const std::string tiny = make_file("tiny.hex", bytes_of(join({hex_data(0, {1, 2}), kHexEnd})));
    // With 2 bytes loaded and 4 to hold back there is no complete field, which must be an error
    // and not a short `held`.
    EXPECT_EQ(load_and_stream(
                  tiny.c_str(), ImageFormat::ihex, 0xFF, 4, [](std::span<const uint8_t>) {}, [] {})
                  .load.error,
              "the image holds 2 bytes, fewer than 4");
}

TEST_F(ImageFiles, DescribesTheImageInOneLine) {
    // Records at 0x00, 0x20 and 0x40 with 16, 16 and 15 bytes leave two gaps of 16 bytes. The last
    // byte lies at 0x4E, and the size is 0x4F, or 79. The printed range names the last byte
    // itself, and the gap bytes are the sum over both gaps.
    const ImageLoad load =
        load_text("d.hex",
                  join({hex_linear(0x0800), hex_data(0, counting(16, 0)),
                        hex_data(0x20, counting(16, 0)), hex_data(0x40, counting(15, 0)), kHexEnd}),
                  ImageFormat::ihex);
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(describe_image(load.image),
              "Image: Intel HEX, 0x08000000-0x0800004E, 79 bytes, 2 gaps of 32 bytes filled "
              "with 0xFF");
}

// --- Writing ------------------------------------------------------------------------------

const Bytes kTrailer = {0xDE, 0xAD, 0xBE, 0xEF};

// Applies the plan that stores the trailer in the last 4 bytes, then checks the file: only
// `changed` lines differ, each in length-preserving digits, and the file reads back with the
// trailer in place.
void stamp_and_check(const std::string& file, ImageFormat format, size_t changed) {
    // The ASSERT macros leave only this function, so a caller that loops over cases goes on with
    // the next one.
    const ImageLoad before = load_image(file.c_str(), format);
    ASSERT_EQ(before.error, "");
    // Both the text and the image are read before the patches go in, since nothing can bring the
    // old state back afterwards.
    const std::string old_text = text_of(file);
    const Bytes old_image = whole(before.image);
    // The position is an offset from the lowest loaded address, not an address. At this point the
    // file is still untouched: the plan only lists what to write where.
    const WritePlan plan = plan_overwrite(before.image, old_image.size() - 4, kTrailer);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(apply_patches(file.c_str(), plan.patches), "");

    const std::string new_text = text_of(file);
    // Patches overwrite bytes in place. Equal length here is what makes the comparison line by
    // line below meaningful.
    ASSERT_EQ(new_text.size(), old_text.size());
    const std::vector<std::string> old_lines = split_lines(old_text);
    const std::vector<std::string> new_lines = split_lines(new_text);
    ASSERT_EQ(new_lines.size(), old_lines.size());
    size_t differing = 0;
    for (size_t i = 0; i < old_lines.size(); ++i) {
        if (old_lines[i] == new_lines[i]) {
            continue;
        }
        ++differing;
        // The record's own letter case.
        const bool lower = std::any_of(old_lines[i].begin() + 2, old_lines[i].end(),
                                       [](char c) { return c >= 'a' && c <= 'f'; });
        EXPECT_EQ(std::any_of(
                      new_lines[i].begin() + 2, new_lines[i].end(),
                      [&](char c) { return lower ? c >= 'A' && c <= 'F' : c >= 'a' && c <= 'f'; }),
                  false)
            << new_lines[i];
        // In Intel HEX the first 8 characters are the colon, the count, the offset and the first
        // digit of the type. In an S3 record they are the type, the count and the upper half of
        // the address.
        EXPECT_EQ(new_lines[i].substr(0, 8), old_lines[i].substr(0, 8)) << "length and address";
    }
    EXPECT_EQ(differing, changed);
    const ImageLoad after = load_image(file.c_str(), format);
    // The reader refuses a record whose checksum does not fit, so a load without an error shows
    // that each patched record got a new one.
    ASSERT_EQ(after.error, "") << "checksums mended";
    Bytes expected = old_image;
    std::copy(kTrailer.begin(), kTrailer.end(), expected.end() - 4);
    EXPECT_EQ(whole(after.image), expected);
    // A second opinion where the tool is installed. The checks before it hold without it.
    if (have("srec_cat")) {
        EXPECT_EQ(srec_cat_image(file, format, after.image.summary.lowest), expected);
    }
}

TEST_F(ImageFiles, WritePlanChangesOnlyTheRecordsThatHoldTheBytes) {
    struct Case {
        const char* name;
        ImageFormat format;
        std::string text;
        size_t changed_lines;
    };
    // Why these counts: in the first case the image has 18 bytes and the trailer takes offsets 14
    // to 17, two in each record. In the third, both copies of the record at 0x10 hold offsets 0x1C
    // to 0x1F. In the fourth, the trailer at 0x14 lies in both records at 0x10 and in the one at
    // 0x14. Were a copy left as it was, the records would disagree and the file would no longer
    // load.
    const Case cases[] = {
        // The last record holds 2 bytes: the trailer spans two records.
        {"Intel HEX, LF", ImageFormat::ihex,
         join({hex_linear(0x0800), hex_data(0, counting(16, 0)), hex_data(0x10, counting(2, 0x10)),
               hex_line(5, 0, {8, 0, 0, 0}), kHexEnd}),
         2},
        {"Intel HEX, CRLF, lower case", ImageFormat::ihex,
         join({hex_line(4, 0, {8, 0}, true), hex_data(0, counting(16, 0xA0), true),
               hex_data(0x10, counting(2, 0xFA), true), ":00000001ff"},
              "\r\n"),
         2},
        {"Intel HEX, out of order with a duplicate record", ImageFormat::ihex,
         join({hex_data(0x10, counting(16, 0x10)), hex_data(0, counting(16, 0)),
               hex_data(0x10, counting(16, 0x10)), kHexEnd}),
         2},
        {"Intel HEX, the trailer's record repeated in order", ImageFormat::ihex,
         join({hex_data(0, counting(16, 0)), hex_data(0x10, counting(8, 0x10)),
               hex_data(0x10, counting(8, 0x10)), hex_data(0x14, counting(4, 0x14)), kHexEnd}),
         3},
        {"S-record, S3, CRLF, mixed case records", ImageFormat::srec,
         join({srec_line(0, 0, {'x'}), srec_line(3, 0x08000000, counting(16, 0xB0), true),
               srec_line(3, 0x08000010, counting(3, 0xC0)), srec_line(5, 2, {}),
               srec_line(7, 0x08000000, {})},
              "\r\n"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file("w.txt", Bytes(c.text.begin(), c.text.end()));
        stamp_and_check(file, c.format, c.changed_lines);
    }
}

// Records that load bytes already loaded, the same again, keep the one-pass read: no index of
// the records, and only their new bytes count. Different bytes are named (see above).
TEST_F(ImageFiles, RecordsThatRepeatLoadedBytesStillAscend) {
    // The records cover 0x00-0x17, with overlaps, and 0x20-0x23: 24 + 4 = 28 loaded bytes and a
    // gap of 8. The overlaps come in three shapes: the same record again, one that starts inside
    // loaded bytes and goes beyond them, and one that starts exactly at their end.
    const std::string text =
        join({hex_data(0, counting(16, 0)), hex_data(0, counting(16, 0)),
              hex_data(0x0C, counting(8, 0x0C)), hex_data(0x14, counting(4, 0x14)),
              hex_data(0x14, counting(4, 0x14)), hex_data(0x20, counting(4, 0x20)), kHexEnd});
    const ImageLoad load = load_text("repeat.hex", text, ImageFormat::ihex);
    ASSERT_EQ(load.error, "");
    EXPECT_TRUE(load.image.sequential_text);
    EXPECT_TRUE(load.image.pieces.empty());
    EXPECT_EQ(load.image.summary.loaded_bytes, 28U);
    EXPECT_EQ(load.image.summary.gap_bytes, 8U);
    Bytes expected = counting(24, 0);
    expected.resize(0x20, 0xFF);
    const Bytes last = counting(4, 0x20);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(whole(load.image), expected);
    // From here on the name hides the function streamed(), which is used no more in this test.
    Bytes streamed;
    const StreamedLoad both = load_and_stream(
        load.image.path.c_str(), ImageFormat::ihex, 0xFF, 4,
        [&](std::span<const uint8_t> chunk) {
            streamed.insert(streamed.end(), chunk.begin(), chunk.end());
        },
        [&] { streamed.clear(); });
    ASSERT_EQ(both.load.error, "");
    // The last 4 bytes were held back; with them appended, the one-pass read must give the whole
    // image, each repeated byte once.
    streamed.insert(streamed.end(), both.held.begin(), both.held.end());
    EXPECT_EQ(streamed, expected);
    // Bytes that lie before a gap are no longer at hand: such a record is indexed instead.
    const ImageLoad behind =
        load_text("behind.hex",
                  join({hex_data(0, counting(8, 0)), hex_data(0x10, counting(4, 0x10)),
                        hex_data(4, counting(4, 4)), kHexEnd}),
                  ImageFormat::ihex);
    ASSERT_EQ(behind.error, "");
    EXPECT_FALSE(behind.image.sequential_text);
}

TEST_F(ImageFiles, WritingIntoAGapIsRefused) {
    // The image spans 0x00 to 0x13, with a gap at 0x10 and 0x11.
    const std::string text =
        join({hex_data(0, counting(16, 0)), hex_data(0x12, counting(2, 0x12)), kHexEnd});
    const ImageLoad load = load_text("gap.hex", text, ImageFormat::ihex);
    ASSERT_EQ(load.error, "");
    // The write would cover 0x10 to 0x13. Two of these bytes have a record, two have none, and a
    // plan that overwrites digits cannot add one. The error goes with an empty list of patches, so
    // nothing is half written.
    const WritePlan plan = plan_overwrite(load.image, 0x10, kTrailer);
    EXPECT_EQ(plan.error, "no record loads the byte at 0x00000010: it lies in a gap of the image");
    EXPECT_TRUE(plan.patches.empty());
    EXPECT_EQ(plan_overwrite(load.image, 0x11, kTrailer).error,
              "the bytes to write run past the end of the image");
}

// --- Growing text files --------------------------------------------------------------------

TEST_F(ImageFiles, ExtensionAddsRecordsInTheFilesStyle) {
    // `text` is the file before it grows. `new_count_line` is empty when the file has no count
    // record, and the check below uses that to find where the new lines belong.
    struct Case {
        const char* name;
        ImageFormat format;
        std::string text;
        uint64_t fill_count;
        std::vector<std::string> new_lines;  // what goes before the end (or count) record
        std::string new_count_line;          // S-record: the rewritten count record
    };
    // Six fill bytes and the trailer. It fits only because each case below has a fill_count of 6;
    // a case with another count needs its own bytes.
    const Bytes fill_then_trailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0xAD, 0xBE, 0xEF};
    // In the first case the data ends at 0x0800FFFC, so 4 of the 10 new bytes fit before the
    // boundary and 6 follow the new address record. In the second the file's longest record has 4
    // bytes, which splits the 10 into 4, 4 and 2. In the third, 0x10000 no longer fits the 16-bit
    // address of S1, so that record becomes S2, and the count goes from 1 to 3.
    const Case cases[] = {
        {"Intel HEX: across a 64 KiB boundary, a new extended linear address",
         ImageFormat::ihex,
         join({hex_linear(0x0800), hex_data(0xFFF0, counting(12, 0)), kHexEnd}),
         6,
         {hex_data(0xFFFC, Bytes(fill_then_trailer.begin(), fill_then_trailer.begin() + 4)),
          hex_linear(0x0801),
          hex_data(0x0000, Bytes(fill_then_trailer.begin() + 4, fill_then_trailer.end()))},
         ""},
        {"Intel HEX: lower case, CRLF, 4-byte records",
         ImageFormat::ihex,
         join({hex_data(0x0100, counting(4, 0), true), hex_data(0x0104, counting(2, 4), true),
               ":00000001ff"},
              "\r\n"),
         6,
         {hex_data(0x0106, Bytes(fill_then_trailer.begin(), fill_then_trailer.begin() + 4), true),
          hex_data(0x010A, Bytes(fill_then_trailer.begin() + 4, fill_then_trailer.begin() + 8),
                   true),
          hex_data(0x010E, Bytes(fill_then_trailer.begin() + 8, fill_then_trailer.end()), true)},
         ""},
        {"S-record: S1 widened to S2 past 64 KiB, count record updated",
         ImageFormat::srec,
         join({srec_line(0, 0, {'h'}), srec_line(1, 0xFFF4, counting(8, 0)), srec_line(5, 1, {}),
               srec_line(9, 0xFFF4, {})}),
         6,
         {srec_line(1, 0xFFFC, Bytes(fill_then_trailer.begin(), fill_then_trailer.begin() + 4)),
          srec_line(2, 0x10000, Bytes(fill_then_trailer.begin() + 4, fill_then_trailer.end()))},
         srec_line(5, 3, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file("x.txt", Bytes(c.text.begin(), c.text.end()));
        const ImageLoad before = load_image(file.c_str(), c.format);
        ASSERT_EQ(before.error, "");
        const Bytes old_image = whole(before.image);
        // Fill bytes first, then the trailer, both directly after the image's last byte. The
        // caller gets a plan, and the file changes only when it is applied.
        const ExtensionPlan plan =
            plan_extension(before.image, c.fill_count, 0xFF, std::span(kTrailer));
        ASSERT_EQ(plan.error, "");
        ASSERT_EQ(apply_extension(file.c_str(), plan), "");

        const bool crlf = c.text.find("\r\n") != std::string::npos;
        const std::string end = crlf ? "\r\n" : "\n";
        const std::vector<std::string> old_lines = split_lines(c.text);
        // Inserted before the count record if there is one, else before the end record.
        const size_t insert_at = old_lines.size() - (c.new_count_line.empty() ? 1 : 2);
        std::string expected_text;
        for (size_t i = 0; i < old_lines.size(); ++i) {
            if (i == insert_at) {
                expected_text += join(c.new_lines, end);
            }
            const bool count_line = !c.new_count_line.empty() && i == old_lines.size() - 2;
            // split_lines keeps a carriage return at the end of a line.
            expected_text +=
                (count_line ? c.new_count_line + (crlf ? "\r" : "") : old_lines[i]) + "\n";
        }
        // Compares the whole file, so lines the extension has no business with, such as the header
        // and the end record, must come out unchanged to the last line end.
        EXPECT_EQ(text_of(file), expected_text);

        Bytes expected = old_image;
        expected.resize(expected.size() + c.fill_count, 0xFF);
        expected.insert(expected.end(), kTrailer.begin(), kTrailer.end());
        const ImageLoad after = load_image(file.c_str(), c.format);
        ASSERT_EQ(after.error, "");
        EXPECT_EQ(whole(after.image), expected);
        if (have("srec_cat")) {
            EXPECT_EQ(srec_cat_image(file, c.format, after.image.summary.lowest), expected);
        }
    }
}

TEST_F(ImageFiles, BinaryImagesHaveNoExtensionPlan) {
    const std::string bin = make_file("a.bin", counting(16, 0));
    const ImageLoad load = load_image(bin.c_str(), ImageFormat::bin);
    ASSERT_EQ(load.error, "");
    // Only the presence of an error matters here, not its wording.
    EXPECT_NE(plan_extension(load.image, 4, 0xFF, std::span(kTrailer)).error, "");
}

// --- Sniffing -----------------------------------------------------------------------------

TEST_F(ImageFiles, SniffsStructuredFiles) {
    // `content` can hold zero bytes, so such cases give std::string an explicit length; otherwise
    // the text would stop at the first zero.
    struct Case {
        std::string content;
        ImageFormat format;
    };
    // The shortest complete files of each kind. The cases below cut them, add to them or put
    // something in front of them.
    const std::string hex = join({hex_data(0, counting(4, 0)), kHexEnd});
    const std::string srec = join({srec_line(1, 0, counting(4, 0)), srec_line(9, 0, {})});
    // The ELF magic is written as two literals because a hex escape takes all hex digits that
    // follow, and the E of "ELF" is one. The last case needs 0xF6 as its checksum and has 0xF5, so
    // its first line is no valid record, and the valid file after it does not help.
    const Case cases[] = {
        {std::string("\x7F"
                     "ELF\x01\x01\x01",
                     7),
         ImageFormat::elf},
        {hex, ImageFormat::ihex},
        {join({hex_linear(0x0800), kHexEnd}), ImageFormat::ihex},  // no data, still HEX
        {srec, ImageFormat::srec},
        // A file is known by its first record: what goes wrong after it keeps it text.
        {hex.substr(0, hex.size() - 3), ImageFormat::ihex},       // a broken end record
        {hex.substr(0, 20), ImageFormat::ihex},                   // cut in its last record
        {hex_data(0, counting(4, 0)) + "\n", ImageFormat::ihex},  // no end record
        {hex + std::string("\x00\xFF\x12\x34", 4), ImageFormat::ihex},
        {srec + "junk\n", ImageFormat::srec},
        {srec_line(3, 0x08000000, counting(8, 0)), ImageFormat::srec},  // no line end
        {"\xEF\xBB\xBF\r\n \t\n" + hex, ImageFormat::ihex},             // a byte order mark, blanks
        {" " + srec_line(0, 0, {'h'}) + " \r\n", ImageFormat::srec},
        // A first line that is no valid record.
        {"Some text\n", ImageFormat::bin},
        {"", ImageFormat::bin},
        {"\r\n\n", ImageFormat::bin},
        {std::string("\x00\x01\x02\x03", 4), ImageFormat::bin},
        {hex_data(0, counting(4, 0)).substr(0, 12) + "\n" + hex, ImageFormat::bin},
        {":10000000\xFF\x00\x13\x80" + hex, ImageFormat::bin},
        {std::string("S1\x13\x00\x00\x7F\n", 7) + srec, ImageFormat::bin},
        {"S" + hex, ImageFormat::bin},
        {":0400000000010203F5\n" + hex, ImageFormat::bin},  // a bad checksum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The name has no extension, so the content alone must decide.
        const std::string file = make_file("s", Bytes(c.content.begin(), c.content.end()));
        EXPECT_EQ(sniff_image_format(file.c_str()), c.format);
    }
}

// --- ELF ----------------------------------------------------------------------------------

void put32(Bytes& bytes, size_t at, uint32_t value) {
    // Writes the low byte first, so it suits little-endian ELF files only. `at` + 3 must lie
    // inside the vector.
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

TEST_F(ImageFiles, HandBuiltElfFilesLoadOrNameTheirFault) {
    // One segment with 0x100 bytes from file offset 0x200, which run and load at 0x08000000.
    // Sections are then given by type, flags, address, file offset and size.
    const std::vector<FakeSegment> flash = {{0x200, 0x08000000, 0x08000000, 0x100, 0x100}};
    Bytes truncated_header = fake_elf(flash, {{kProgbits, kAlloc, 0x08000000, 0x200, 16}});
    // An ELF32 header takes 52 bytes, so the file ends inside it.
    truncated_header.resize(40);
    Bytes table_outside = fake_elf(flash, {{kProgbits, kAlloc, 0x08000000, 0x200, 16}});
    // Offset 28 of an ELF32 header holds the file offset of the program header table; 0x10000 lies
    // far beyond the 1024 bytes of the file.
    put32(table_outside, 28, 0x10000);
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    // Sections are numbered from 1, since entry 0 of an ELF section table is reserved. The
    // distance in the far section's message is 0x20000000 - 0x08000010 = 402653168. The
    // overlapping sections share addresses 0x08000008 to 0x0800000F but take them from different
    // places in the file, 0x208 and 0x300.
    const Case cases[] = {
        {"truncated header", truncated_header,
         "truncated ELF header: the file holds 40 of its 52 bytes"},
        {"program header table outside the file", table_outside,
         "truncated program header table: 1 entries of 32 bytes at file offset 0x00010000 do not "
         "fit the file's 1024 bytes"},
        {"segment outside the file",
         fake_elf({{0x200, 0x08000000, 0x08000000, 0x1000, 0x1000}},
                  {{kProgbits, kAlloc, 0x08000000, 0x200, 16}}),
         "segment 0 (PT_LOAD): its 4096 bytes at file offset 0x00000200 lie outside the file's "
         "1024 bytes"},
        {"section outside the file",
         fake_elf(flash, {{kProgbits, kAlloc, 0x08000000, 0x300, 0x200}}),
         "section 1: its 512 bytes at file offset 0x00000300 lie outside the file's 1024 bytes"},
        {"no loaded bytes",
         fake_elf(flash, {{kNobits, kAlloc, 0x08000000, 0x200, 16}, {kProgbits, 0, 0, 0x210, 16}}),
         "no section loads any bytes (none is allocated with contents in the file)"},
        {"overlapping sections that differ",
         fake_elf({}, {{kProgbits, kAlloc, 0x08000000, 0x200, 16},
                       {kProgbits, kAlloc, 0x08000008, 0x300, 16}}),
         "section 2 and section 1 load different bytes at 0x08000008"},
        {"a section far above the others",
         fake_elf({}, {{kProgbits, kAlloc, 0x08000000, 0x200, 16},
                       {kProgbits, kAlloc, 0x20000000, 0x210, 16}}),
         "section 2 loads at 0x20000000, 402653168 bytes past the bytes before it (which end at "
         "0x08000010); a gap over 16 MiB that outweighs the loaded bytes is refused (is the "
         "section meant for RAM, without a load address in flash?)"},
        {"not an ELF file", counting(64, 0), "not an ELF file (no ELF magic at its start)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file("f.elf", c.file);
        EXPECT_EQ(load_image(file.c_str(), ImageFormat::elf).error, c.error);
    }
}

TEST_F(ImageFiles, HandBuiltElfLoadsItsSectionsAtTheirLoadAddresses) {
    // .text in flash; .data run in RAM but loaded after it in flash (its LMA from the second
    // segment); a copy of part of .text that agrees with it; a NOBITS section and one not
    // allocated, both left out.
    const Bytes elf = fake_elf(
        {{0x200, 0x08000000, 0x08000000, 0x40, 0x40}, {0x240, 0x08000080, 0x20000000, 0x10, 0x20}},
        {{kProgbits, kAlloc, 0x08000000, 0x200, 0x40},
         {kProgbits, kAlloc, 0x20000000, 0x240, 0x10},
         {kProgbits, kAlloc, 0x08000010, 0x210, 0x8},
         {kNobits, kAlloc, 0x20000010, 0x250, 0x10},
         {kProgbits, 0, 0, 0x300, 0x20}});
    const std::string file = make_file("ok.elf", elf);
    const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    const Image& image = load.image;
    EXPECT_EQ(image.summary.lowest, 0x08000000U);
    // .data runs at 0x20000000 but loads at 0x08000080, the address its segment gives for file
    // offset 0x240. The image thus ends at 0x80 + 0x10 = 0x90, and 0x40 to 0x7F is its one gap.
    EXPECT_EQ(image_size(image), 0x90U);
    EXPECT_EQ(image.summary.gaps, 1U);
    // The expected image is cut out of the file itself: 0x40 bytes of .text, fill up to 0x80, then
    // the 0x10 bytes of .data.
    Bytes expected(elf.begin() + 0x200, elf.begin() + 0x240);
    expected.resize(0x80, 0xFF);
    expected.insert(expected.end(), elf.begin() + 0x240, elf.begin() + 0x250);
    EXPECT_EQ(whole(image), expected);

    // Writing: the bytes of .data in the file, nothing else.
    const WritePlan plan = plan_overwrite(image, 0x8C, kTrailer);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.patches.size(), 1U);
    // Image offset 0x8C lies 0x0C bytes into .data, whose contents start at 0x240 in the file,
    // which gives 0x24C.
    EXPECT_EQ(plan.patches[0].offset, 0x24C);
    ASSERT_EQ(apply_patches(file.c_str(), plan.patches), "");
    Bytes stamped = elf;
    std::copy(kTrailer.begin(), kTrailer.end(), stamped.begin() + 0x24C);
    // The entire file is compared, so headers and tables must be untouched as well.
    EXPECT_EQ(read_file(file), stamped);
    // Bytes that two sections share are written in both.
    EXPECT_EQ(plan_overwrite(image, 0x12, kTrailer).patches.size(), 1U);
    // Offset 0x7E is in the gap, 2 bytes before .data. The following 2 bytes would have a place in
    // the file, but the write as a whole is refused.
    EXPECT_EQ(plan_overwrite(image, 0x7E, kTrailer).error,
              "no section loads the byte at 0x0800007E: it lies in a gap of the image");
    EXPECT_NE(plan_extension(image, 0, 0xFF, std::span(kTrailer)).error, "");
}

TEST_F(ImageFiles, ElfWritesThatWouldChangeMoreThanTheirBytesAreRefused) {
    // A section over the file's own header; two sections that load the same file bytes at
    // two addresses.
    const std::string file =
        make_file("odd.elf", fake_elf({}, {{kProgbits, kAlloc, 0x08000000, 0x0, 0x40},
                                           {kProgbits, kAlloc, 0x08000100, 0x200, 0x10},
                                           {kProgbits, kAlloc, 0x08000200, 0x200, 0x10}}));
    // Loading such a file is fine, as reading harms nothing. The objections come only when a write
    // is planned.
    const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(plan_overwrite(load.image, 0x10, kTrailer).error,
              "the file bytes at 0x00000010 that load at 0x08000010 are also the file's ELF "
              "header; writing them would corrupt it");
    // The third section loads file offset 0x200 at 0x08000200, so image offset 0x20C is file
    // offset 0x20C. The second section loads the same byte at 0x0800010C, and it would change
    // there too.
    EXPECT_EQ(plan_overwrite(load.image, 0x20C, kTrailer).error,
              "the file bytes at 0x0000020C are loaded at two addresses; writing them would "
              "change both");
    // Offset 0x3C lies behind the 52 (0x34) bytes of the header, though in the same section. The
    // refusal thus goes by the bytes written, not by the section they are in.
    EXPECT_EQ(plan_overwrite(load.image, 0x3C, kTrailer).error, "");
}

// Bytes that a loaded section shares with a section the image does not load (here the
// section names) are refused as the headers are, naming that section.
TEST_F(ImageFiles, ElfWritesIntoOtherSectionsBytesAreRefused) {
    // .shstrtab at 0x400: "\0.text\0.crc\0.symtab\0.strtab\0.shstrtab\0", 38 bytes, the last
    // 4 of which .crc loads.
    const uint64_t names_end = 0x400 + 38;
    const std::string file =
        make_file("shared.elf",
                  fake_elf({},
                           {{kProgbits, kAlloc, 0x08000000, 0x200, 0x40},
                            {kProgbits, kAlloc, 0x08000040, names_end - 4, 4}},
                           0x400, {1, 1, {".text", ".crc"}, {{"x", 0x08000000, 4, kObject, 1}}}));
    // .crc takes its 4 bytes from 0x426 - 4 = 0x422, inside .shstrtab, which is number 5 after the
    // reserved entry, .text, .crc, .symtab and .strtab.
    const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(plan_overwrite(load.image, 0x40, kTrailer).error,
              "the file bytes at 0x00000422 that load at 0x08000040 are also the file's section "
              ".shstrtab (5); writing them would corrupt it");
    // The last 4 bytes of .text belong to no other section, so they can be written although the
    // file has a shared range elsewhere.
    EXPECT_EQ(plan_overwrite(load.image, 0x3C, kTrailer).error, "");
}

// Without a position, the image's last bytes are written only where the file keeps them for
// the CRC: a section of their own that loads where it runs, or a read-only object of the
// field's size. Data copied to RAM, a label, a writable variable are not.
TEST_F(ImageFiles, ElfTrailerMustBeReserved) {
    constexpr uint64_t kFlash = 0x08000000;
    struct Case {
        const char* name;
        FakeSection tail;  // after .text, from file offset 0x240
        uint64_t run;      // where the tail runs (its segment's vaddr)
        std::vector<FakeSymbol> symbols;
        uint64_t size;  // of the field
        bool reserved;
    };
    // The tail is placed directly after .text, both in flash and in the file. Its address is a
    // default that the loop replaces with the case's `run`.
    const auto tail = [](uint64_t flags, uint64_t size) {
        return FakeSection{kProgbits, flags, kFlash + 0x40, 0x240, size};
    };
    // A section counts when it has exactly 4 bytes or exactly the size of the field, so a 2-byte
    // field may end a 4-byte .crc, while an 8-byte one does not count. A section that runs
    // elsewhere than it loads is refused even at 4 bytes. Among symbols, only an object of the
    // field's size in a section without the write flag helps; a label of size 0 says nothing about
    // the bytes after it.
    const Case cases[] = {
        {".crc", tail(kAlloc, 4), kFlash + 0x40, {}, 4, true},
        {"writable .crc", tail(kAlloc | kWrite, 4), kFlash + 0x40, {}, 4, true},
        {"CRC-16 in .crc's last 2 bytes", tail(kAlloc, 4), kFlash + 0x40, {}, 2, true},
        {"a 2-byte .crc", tail(kAlloc, 2), kFlash + 0x40, {}, 2, true},
        {"an 8-byte .crc", tail(kAlloc, 8), kFlash + 0x40, {}, 4, false},
        {"one word of .data", tail(kAlloc | kWrite, 4), 0x20000000, {}, 4, false},
        {"a read-only object",
         tail(kAlloc, 16),
         kFlash + 0x40,
         {{"image_crc", kFlash + 0x4C, 4, kGlobal | kObject, 2}},
         4,
         true},
        {"a read-only object of 2 bytes",
         tail(kAlloc, 16),
         kFlash + 0x40,
         {{"image_crc", kFlash + 0x4E, 2, kGlobal | kObject, 2}},
         4,
         false},
        {"a label",
         tail(kAlloc, 16),
         kFlash + 0x40,
         {{"_sidata", kFlash + 0x4C, 0, kGlobal, 2}},
         4,
         false},
        {"a writable object",
         tail(kAlloc | kWrite, 16),
         kFlash + 0x40,
         {{"image_crc", kFlash + 0x4C, 4, kGlobal | kObject, 2}},
         4,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FakeSymbol> symbols = c.symbols;
        // Each file gets a function in .text besides its own symbols. It does not cover the field
        // and must not make it count as reserved.
        symbols.push_back({"_start", kFlash, 2, kGlobal | kFunction, 1});
        FakeSection run_section = c.tail;
        // Only the run address changes. The segment below still loads the tail at kFlash + 0x40,
        // so the .data case runs at 0x20000000 while its bytes stay in flash.
        run_section.addr = c.run;
        const std::string file =
            make_file("fw.elf", fake_elf({{0x200, kFlash, kFlash, 0x40, 0x40},
                                          {0x240, kFlash + 0x40, c.run, c.tail.size, c.tail.size}},
                                         {{kProgbits, kAlloc, kFlash, 0x200, 0x40}, run_section},
                                         0x400, {1, 1, {".text", ".tail"}, symbols}));
        const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
        ASSERT_EQ(load.error, "");
        // The field is the last `size` bytes of the image: with a 16-byte tail the image has 0x50
        // bytes and a 4-byte field starts at 0x4C.
        const uint64_t field = image_size(load.image) - c.size;
        const std::string error = check_field_reserved(load.image, field, c.size);
        if (c.reserved) {
            EXPECT_EQ(error, "");
        } else {
            // The address of the last byte itself, so the range in the message includes both ends.
            // The message can say 4 bytes throughout because the refused cases all have a 4-byte
            // field.
            const uint64_t last = kFlash + image_size(load.image) - 1;
            EXPECT_EQ(error, "the image's last 4 bytes (" + hex_address(last - 3) + "-" +
                                 hex_address(last) +
                                 ") lie in section .tail (2), not in a section reserved for the "
                                 "CRC: reserve them with a section of exactly 4 bytes placed "
                                 "last in flash (.crc : { LONG(0xFFFFFFFF) } > FLASH) or name "
                                 "the CRC field with --at");
        }
    }
    // Other formats have no such marks.
    const std::string hex_file =
        make_file("fw.hex", bytes_of(join({hex_data(0, counting(8, 0)), kHexEnd})));
    const ImageLoad hex_load = load_image(hex_file.c_str(), ImageFormat::ihex);
    ASSERT_EQ(hex_load.error, "");
    // The last 4 bytes hold ordinary data, yet the check passes: a HEX file has no sections or
    // symbols to judge by, and the caller's choice stands.
    EXPECT_EQ(check_field_reserved(hex_load.image, 4, 4), "");
}

// The gaps of an image may fill 16 MiB together, or 16 times the file's size where that is
// more; each gap is also held to the 16 MiB rule on its own.
TEST_F(ImageFiles, GapsTogetherAreBoundedByTheFilesSize) {
    constexpr uint64_t kMiB = 1024 * 1024;
    // A 2 MiB ELF file whose four 4-byte sections leave gaps of 16, 8 and 8 MiB (+ `extra`).
    const auto elf_with_gaps = [&](uint64_t extra) {
        // Each section starts `gap` bytes after the end of the one before, and its 4 bytes of
        // contents follow those of the one before from file offset 0x200 on.
        std::vector<FakeSection> sections;
        uint64_t address = 0;
        for (const uint64_t gap : {uint64_t{0}, 16 * kMiB, 8 * kMiB, 8 * kMiB + extra}) {
            address += gap;
            sections.push_back({kProgbits, kAlloc, address, 0x200 + 4 * sections.size(), 4});
            address += 4;
        }
        return make_file("gaps.elf", fake_elf({}, sections, 2 * kMiB));
    };
    const ImageLoad within = load_image(elf_with_gaps(0).c_str(), ImageFormat::elf);
    EXPECT_EQ(within.error, "");
    // 16 times 2 MiB is 32 MiB, and the gaps add up to exactly that, so the bound itself is
    // allowed. The first gap is exactly 16 MiB and likewise passes the rule for single gaps. One
    // byte more, as in the next check, is refused.
    EXPECT_EQ(within.image.summary.gap_bytes, 32 * kMiB);
    EXPECT_EQ(load_image(elf_with_gaps(1).c_str(), ImageFormat::elf).error,
              "the image spans 0x00000000-0x02000010 but loads 16 bytes of it: its 3 gaps would "
              "fill 33554433 bytes, and gaps that fill more than 16 MiB and more than 16 times "
              "the file's 2097152 bytes are refused");

    // A small HEX file: its records 15 MiB apart, in order (read in one pass) and not.
    const std::string low = hex_data(0, counting(16, 0));
    // The blocks load at 0, 0x00F00000 and 0x01E00000. Each gap is 15 MiB less the 16 bytes of a
    // block, 15728624 bytes, and passes on its own. Both together are 31457248 bytes, over 16 MiB,
    // and 16 times this small file is far less than that.
    const std::vector<std::string> high = {hex_linear(0x00F0), low, hex_linear(0x01E0), low};
    const std::string ascending = join({low, high[0], high[1], high[2], high[3], kHexEnd});
    const std::string shuffled =
        join({high[2], high[3], hex_linear(0), low, high[0], high[1], kHexEnd});
    // The bound must hold on both ways of reading, with the same message. In the shuffled text the
    // block at 0 needs an address record of its own, since the one before it would still apply.
    for (const std::string& text : {ascending, shuffled}) {
        const ImageLoad load = load_text("gaps.hex", text, ImageFormat::ihex);
        EXPECT_EQ(load.error,
                  "the image spans 0x00000000-0x01E0000F but loads 48 bytes of it: "
                  "its 2 gaps would fill 31457248 bytes, and gaps that fill more than "
                  "16 MiB and more than 16 times the file's " +
                      std::to_string(text.size()) + " bytes are refused");
    }
    // One gap of 15 MiB is within the bound.
    EXPECT_EQ(load_text("gap.hex", join({low, high[0], high[1], kHexEnd}), ImageFormat::ihex).error,
              "");
}

// --- ELF symbols --------------------------------------------------------------------------

// Flash at `flash`, RAM at `ram`: .text (section 1) in flash, .data (2) run in RAM and loaded
// after .text at flash + 0x80, .bss (3) and .comment (4), which load nothing.
Bytes symbol_elf(uint8_t elf_class, uint8_t encoding, uint64_t flash, uint64_t ram,
                 std::vector<FakeSymbol> symbols) {
    // The second segment takes 0x20 bytes in memory but only 0x10 in the file; the rest is .bss,
    // which begins at ram + 0x10. The type of the symbols' section index is the position in this
    // list, counted from 1.
    return fake_elf({{0x200, flash, flash, 0x40, 0x40}, {0x240, flash + 0x80, ram, 0x10, 0x20}},
                    {{kProgbits, kAlloc, flash, 0x200, 0x40},
                     {kProgbits, kAlloc, ram, 0x240, 0x10},
                     {kNobits, kAlloc, ram + 0x10, 0x250, 0x10},
                     {kProgbits, 0, 0, 0x300, 0x20}},
                    0x400, {elf_class, encoding, {".text", ".data", ".bss", ".comment"}, symbols});
}

std::string hex(uint64_t value) {
    std::ostringstream text;
    // At least 8 digits, more where the value needs them, as for the addresses above 4 GiB.
    // std::uppercase affects the digits only, since "0x" is written as text. The width applies to
    // the next output alone and so has to stand directly before the value.
    text << "0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

TEST_F(ImageFiles, ElfSymbolsGiveTheAddressTheirBytesLoadAt) {
    // The same symbols are looked up in four layouts, since field sizes, field order and byte
    // order of an ELF symbol differ between them.
    struct Shape {
        const char* name;
        uint8_t elf_class, encoding;
        uint64_t flash, ram;  // above 4 GiB in ELF64, where a 32-bit field would cut them
    };
    const Shape shapes[] = {
        {"ELF32 little-endian", 1, 1, 0x08000000, 0x20000000},
        {"ELF32 big-endian", 1, 2, 0x08000000, 0x20000000},
        {"ELF64 little-endian", 2, 1, 0x108000000, 0x220000000},
        {"ELF64 big-endian", 2, 2, 0x108000000, 0x220000000},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const uint64_t flash = shape.flash;
        const uint64_t ram = shape.ram;
        // A symbol's value is the address where it runs. The lookup must turn it into the address
        // where its bytes load: `counter` at ram + 4 lies 4 bytes into .data, which loads at flash
        // + 0x80, so flash + 0x84 is expected. Names that occur more than once test which
        // definition is chosen.
        const std::string file = make_file(
            "symbols.elf", symbol_elf(shape.elf_class, shape.encoding, flash, ram,
                                      {{"crc_slot", flash + 0x3C, 4, kGlobal | kObject, 1},
                                       {"counter", ram + 4, 4, kGlobal | kObject, 2},
                                       {"__data_end", ram + 0x10, 0, kGlobal, 2},
                                       {"__app_end", flash + 0x90, 0, kGlobal, kAbsolute},
                                       {"zeroed", ram + 0x10, 4, kGlobal | kObject, 3},
                                       {"note", 8, 4, kLocal | kObject, 4},
                                       {"missing", 0, 0, kGlobal, kUndefined},
                                       {"reset", flash + 9, 6, kGlobal | kFunction, 1},
                                       {"helper", flash + 0x20, 0, kLocal | kSectionSymbol, 1},
                                       {"helper", flash + 0x28, 0, kLocal | kFileSymbol, kAbsolute},
                                       {"helper", flash + 0x10, 2, kLocal | kFunction, 1},
                                       {"buffer", flash + 0x14, 4, kLocal | kObject, 1},
                                       {"buffer", ram + 8, 4, kLocal | kObject, 2},
                                       {"buffer", flash + 0x18, 8, kWeak | kObject, 1},
                                       {"state", flash + 4, 4, kLocal | kObject, 1},
                                       {"state", ram, 4, kLocal | kObject, 2},
                                       {"table", flash + 0x30, 0, kLocal | kObject, 1},
                                       {"table", flash + 0x30, 12, kLocal | kObject, 1},
                                       {"_estack", ram + 0x1000, 0, kGlobal, 2},
                                       {"_flash_end", flash + 0x1000, 0, kGlobal, 1},
                                       {"far", flash, 0, kGlobal, 9},
                                       {"shared", 0x40, 4, kGlobal | kObject, kCommon}}));
        const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
        ASSERT_EQ(load.error, "");
        struct Case {
            const char* name;
            uint64_t address, size;
            std::string error;
        };
        // A failed lookup gives address 0, but keeps the size where one symbol was found and only
        // its place is no use, as with `zeroed`. `Counter`, `ounter` and `counte` show that the
        // name must match as a whole and in case, although the bytes of the last two do occur in
        // the string table.
        const Case cases[] = {
            {"crc_slot", flash + 0x3C, 4, ""},
            // .data's bytes load after .text: its symbols move with them.
            {"counter", flash + 0x84, 4, ""},
            {"__data_end", flash + 0x90, 0, ""},
            {"__app_end", flash + 0x90, 0, ""},
            // Bit 0 of an ARM function marks Thumb code.
            {"reset", flash + 8, 6, ""},
            // Section and file symbols of the name are not the function.
            {"helper", flash + 0x10, 2, ""},
            // A weak or global symbol wins over locals; locals that agree are one.
            {"buffer", flash + 0x18, 8, ""},
            {"table", flash + 0x30, 12, ""},
            // Past the end of a section that loads where it runs: as it is.
            {"_flash_end", flash + 0x1000, 0, ""},
            {"state", 0, 0, "symbol state is ambiguous in " + file + ": 2 definitions"},
            {"zeroed", 0, 4,
             "symbol zeroed lies in section .bss (3) of " + file + ", which loads no bytes"},
            {"note", 0, 4,
             "symbol note lies in section .comment (4) of " + file + ", which loads no bytes"},
            {"missing", 0, 0, "symbol missing is undefined in " + file},
            {"_estack", 0, 0,
             "symbol _estack at " + hex(ram + 0x1000) +
                 " lies outside the 16 bytes of section "
                 ".data (2) of " +
                 file + ", which runs at " + hex(ram) + " but loads at " + hex(flash + 0x80)},
            {"far", 0, 0,
             "symbol far in " + file + " lies in section 9, which the file does not have"},
            {"shared", 0, 4,
             "symbol shared in " + file +
                 " has no section (its index is 0xFFF2) and so no load address"},
            {"Counter", 0, 0, "no symbol Counter in " + file},
            {"ounter", 0, 0, "no symbol ounter in " + file},
            {"counte", 0, 0, "no symbol counte in " + file},
            {"", 0, 0, "no symbol  in " + file},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const ImageSymbol symbol = find_image_symbol(load.image, c.name);
            EXPECT_EQ(symbol.error, c.error);
            EXPECT_EQ(symbol.address, c.address);
            EXPECT_EQ(symbol.size, c.size);
        }
    }
}

// Where the section header of `index` lies in a little-endian ELF32 file.
size_t section_header_at(const Bytes& elf, size_t index) {
    // Bytes 32 to 35 of an ELF32 header hold the offset of the section header table, low byte
    // first, and each header takes 40 bytes. The top byte is widened before the shift, as shifting
    // it by 24 in an int could reach the sign bit.
    return (elf[32] | elf[33] << 8 | elf[34] << 16 | static_cast<size_t>(elf[35]) << 24) +
           40 * index;
}

TEST_F(ImageFiles, BrokenElfSymbolTablesAreNamed) {
    const uint64_t flash = 0x08000000;
    const uint64_t ram = 0x20000000;
    const Bytes good = symbol_elf(1, 1, flash, ram,
                                  {{"crc_slot", flash + 0x3C, 4, kGlobal | kObject, 1},
                                   {"counter", ram + 4, 4, kGlobal | kObject, 2}});
    // After the 0x400 bytes of contents: 53 bytes of section names, 18 of symbol names (at
    // 0x435), 8 section headers at 0x448 (5 to 7: .symtab, .strtab, .shstrtab) and the 3 symbols
    // at 0x588, 1464 bytes in all.
    const size_t symbols = section_header_at(good, 5);
    const size_t strings = section_header_at(good, 6);
    Bytes cut = good;
    // The symbols are the last thing in the file, so the cut takes 4 bytes off the last one and
    // leaves 1460.
    cut.resize(good.size() - 4);
    Bytes dynamic = good;
    // Offset 4 of a section header is its type. The table stays the same; it only calls itself a
    // dynamic one.
    put32(dynamic, symbols + 4, 11);  // SHT_DYNSYM
    Bytes wide = good;
    // Offset 36 is the size of one entry: 24 bytes is what an ELF64 symbol takes, while ELF32 has
    // 16.
    put32(wide, symbols + 36, 24);
    Bytes unlinked = good;
    // Offset 24 is the link, which for a symbol table names the section that holds its strings.
    // Section 1 is .text.
    put32(unlinked, symbols + 24, 1);
    Bytes long_strings = good;
    // Offset 20 is the section's size, here 65536 bytes in a file of 1464.
    put32(long_strings, strings + 20, 0x10000);
    Bytes name_outside = good;
    // A symbol of 16 bytes starts with the offset of its name, and `counter` is the last of them.
    put32(name_outside, good.size() - 16, 0x1000);  // counter's name
    struct Case {
        const char* name;
        Bytes file;
        ImageSymbol counter;
    };
    // Known before any file is written, because the expected messages contain the path.
    const std::string f = path("f.elf");
    // The lookup falls back on the dynamic symbols when there is no .symtab. A single name outside
    // the string table does not condemn the table: that symbol just cannot be found.
    const Case cases[] = {
        {"good", good, {flash + 0x84, 4, ""}},
        {"dynamic symbols only", dynamic, {flash + 0x84, 4, ""}},
        {"no symbol table",
         fake_elf({{0x200, flash, flash, 0x40, 0x40}}, {{kProgbits, kAlloc, flash, 0x200, 0x40}}),
         {0, 0, "no symbol counter in " + f + ": it has no symbol table (is it stripped?)"}},
        {"symbol table cut short",
         cut,
         {0, 0,
          "section .symtab (5): its 48 bytes at file offset 0x00000588 lie outside the file's "
          "1460 bytes"}},
        {"symbols of the wrong size",
         wide,
         {0, 0, "section .symtab (5) holds symbols of 24 bytes; an ELF32 symbol takes 16"}},
        {"names from a section that holds none",
         unlinked,
         {0, 0, "section .symtab (5) takes its names from section 1, which is no string table"}},
        {"string table outside the file",
         long_strings,
         {0, 0,
          "section .strtab (6): its 65536 bytes at file offset 0x00000435 lie outside the "
          "file's 1464 bytes"}},
        {"a name outside the string table", name_outside, {0, 0, "no symbol counter in " + f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_file("f.elf", c.file);
        const ImageLoad load = load_image(f.c_str(), ImageFormat::elf);
        // A broken symbol table must not keep the image from loading, as its bytes come from the
        // sections alone. The fault shows only when a symbol is asked for.
        ASSERT_EQ(load.error, "");
        const ImageSymbol counter = find_image_symbol(load.image, "counter");
        EXPECT_EQ(counter.error, c.counter.error);
        EXPECT_EQ(counter.address, c.counter.address);
        EXPECT_EQ(counter.size, c.counter.size);
    }
}

TEST_F(ImageFiles, LargeElfSymbolTablesAreReadInChunks) {
    // More than 64 KiB of symbols and of names, and more names ending in "a" than the search
    // keeps offsets of: those are read symbol by symbol.
    const uint64_t flash = 0x08000000;
    std::vector<FakeSymbol> symbols;
    // 5000 symbols of 16 bytes are 80000 bytes, more than one chunk of 64 KiB. `i % 0x40` keeps
    // their addresses inside the 0x40 bytes of .text.
    for (uint64_t i = 0; i < 5000; ++i) {
        symbols.push_back({"v" + std::to_string(i) + "_of_a_long_symbol_name_a", flash + i % 0x40,
                           1, kLocal | kObject, 1});
    }
    // This name is also the last letter of the 5000 others, so a search for it in the string table
    // hits the end of each of them.
    symbols.push_back({"a", flash + 0x3C, 4, kGlobal | kObject, 1});
    const Bytes elf = symbol_elf(1, 1, flash, 0x20000000, symbols);
    // The name that the string table's first 64 KiB cut in two.
    uint64_t offset = 1;
    size_t straddling = 0;
    // Follows the layout of the string table: a zero byte at its start, then the names in the
    // symbols' order, each with a zero byte after it. The loop stops at the first name whose
    // closing zero lies at or beyond 0x10000.
    while (offset + symbols[straddling].name.size() < 0x10000) {
        offset += symbols[straddling++].name.size() + 1;
    }
    // Both must hold for the test to mean anything: the name found is one of the long ones, and it
    // begins inside the first chunk.
    ASSERT_LT(straddling, 5000U);
    ASSERT_LT(offset, 0x10000U);
    const std::string file = make_file("many.elf", elf);
    const ImageLoad load = load_image(file.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    // The first symbol, the one cut by the chunk border, the last of the long ones and the short
    // name `a` after them.
    for (const size_t i : {size_t{0}, straddling, size_t{4999}, size_t{5000}}) {
        SCOPED_TRACE(symbols[i].name);
        const ImageSymbol symbol = find_image_symbol(load.image, symbols[i].name);
        EXPECT_EQ(symbol.error, "");
        EXPECT_EQ(symbol.address, symbols[i].value);
        EXPECT_EQ(symbol.size, symbols[i].size);
    }
    // `_a` ends each of the 5000 names but is none itself, so finding it in the string table is
    // not enough.
    EXPECT_EQ(find_image_symbol(load.image, "_a").error, "no symbol _a in " + file);
}

TEST_F(ImageFiles, OnlyElfImagesHaveSymbols) {
    const std::string bin = make_file("fw.bin", counting(16, 0));
    const std::string ihex =
        make_file("fw.hex", bytes_of(join({hex_data(0, counting(4, 0)), kHexEnd})));
    const std::pair<std::string, ImageFormat> files[] = {{bin, ImageFormat::bin},
                                                         {ihex, ImageFormat::ihex}};
    // Both files load without an error; only the lookup is refused, and its message tells the user
    // what to do instead.
    for (const auto& [file, format] : files) {
        const ImageLoad load = load_image(file.c_str(), format);
        ASSERT_EQ(load.error, "");
        EXPECT_EQ(find_image_symbol(load.image, "crc_slot").error,
                  file + " is read as " + image_format_name(format) +
                      ", which has no symbols: give the address of crc_slot instead");
    }
}

// --- ELF files from real toolchains --------------------------------------------------------

const char* const kProgram = R"(
const unsigned char table[300] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
int counter = 0x12345678;
int zeroed;
void _start(void) {
    for (;;) {
        counter += table[zeroed++ & 255];
    }
}
)";

// Flash and RAM as on an STM32; .data loads after .rodata in flash, .rodata starts on a
// 256-byte boundary after .text, leaving padding between them.
const char* const kFlashScript = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
    .text : { *(.text*) } > FLASH
    .rodata ALIGN(256) : { *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT> FLASH
    .bss : { *(.bss*) } > RAM
    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
)";

// One compiler with the flags that select a target, and what the ELF files it makes must look
// like. `objcopy` also gives the prefix from which the name of the matching nm is made.
struct Toolchain {
    const char* name;
    const char* gcc;
    const char* flags;
    const char* objcopy;
    uint8_t elf_class;  // 1: ELF32, 2: ELF64
    uint8_t encoding;   // 1: little-endian, 2: big-endian
};

// Its tests run once for each toolchain they are instantiated with. They compare the loader with
// that toolchain's own tools.
class ToolchainElf : public TempDirTest, public ::testing::WithParamInterface<Toolchain> {
  protected:
    // Builds the program; false (with a skip) if the toolchain is missing.
    std::string build(const std::string& script) {
        const Toolchain& t = GetParam();
        const std::string source =
            make_file("main.c", Bytes(kProgram, kProgram + std::strlen(kProgram)));
        // -nostdlib leaves out the startup code, so `_start` of the program is the entry point.
        // The paths are quoted for the shell.
        std::string command = std::string(t.gcc) + " " + t.flags + " -O1 -nostdlib -o '" +
                              path("fw.elf") + "' '" + source + "'";
        // With an empty script the linker uses its built-in one, which is the case for the Linux
        // toolchains.
        if (!script.empty()) {
            make_file("link.ld", Bytes(script.begin(), script.end()));
            command += " -T '" + path("link.ld") + "'";
        }
        EXPECT_EQ(run(command), 0) << command;
        return path("fw.elf");
    }

    // The oracle for ELF: objcopy writes the loaded sections from the lowest load address on, with
    // gaps filled with the same 0xFF as the loader's. It can therefore be compared with whole()
    // directly, and again after the file was stamped.
    Bytes objcopy_image(const std::string& elf) {
        const std::string out = elf + ".bin";
        const std::string command = std::string(GetParam().objcopy) +
                                    " -O binary --gap-fill 0xFF '" + elf + "' '" + out + "'";
        EXPECT_EQ(run(command), 0) << command;
        return read_file(out);
    }
};

TEST_P(ToolchainElf, ImageIsWhatObjcopyWritesAndStampsInPlace) {
    const Toolchain& t = GetParam();
    // Asked before anything is built, so a machine without this compiler skips the test instead of
    // failing it.
    if (!have(t.gcc)) {
        GTEST_SKIP() << t.gcc << " not installed";
    }
    // Only the bare-metal compilers are linked with the flash script, and only then do the checks
    // on flash addresses and on .data's place apply.
    const bool bare = std::string(t.gcc).find("none-eabi") != std::string::npos;
    const std::string elf = build(bare ? kFlashScript : "");
    const Bytes file = read_file(elf);
    ASSERT_GT(file.size(), 6U);
    // Bytes 4 and 5 of an ELF file are its class and its byte order. They confirm that the flags
    // really gave the kind of file this run is meant to cover.
    EXPECT_EQ(file[4], t.elf_class);
    EXPECT_EQ(file[5], t.encoding);

    const ImageLoad load = load_image(elf.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    const Bytes image = whole(load.image);
    const Bytes oracle = objcopy_image(elf);
    EXPECT_EQ(image, oracle);
    if (bare) {
        EXPECT_EQ(load.image.summary.lowest, 0x08000000U);
        // .data's initial value, loaded after .rodata in flash.
        const uint32_t counter = 0x12345678;
        // .data holds only `counter` and comes last in flash, so the image ends with its initial
        // value, in the target's byte order.
        const Bytes stored =
            t.encoding == 1 ? Bytes{0x78, 0x56, 0x34, 0x12} : Bytes{0x12, 0x34, 0x56, 0x78};
        EXPECT_EQ(Bytes(image.end() - 4, image.end()), stored) << counter;
        // The linker's zero padding before .rodata is not the fill byte.
        EXPECT_NE(load.image.warning.find("FILL(0xFF)"), std::string::npos) << load.image.warning;
    }

    const WritePlan plan = plan_overwrite(load.image, image.size() - 4, kTrailer);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(apply_patches(elf.c_str(), plan.patches), "");
    const Bytes stamped = read_file(elf);
    size_t changed = 0;
    // At most 4 bytes may differ, and fewer do where the file already held the trailer's value by
    // chance.
    for (size_t i = 0; i < file.size(); ++i) {
        changed += file[i] != stamped[i] ? 1 : 0;
    }
    EXPECT_LE(changed, 4U);
    Bytes expected = oracle;
    std::copy(kTrailer.begin(), kTrailer.end(), expected.end() - 4);
    // objcopy reads the stamped file anew, so this shows that the trailer sits at the end of the
    // image as another tool sees it, and that the ELF file is still whole.
    EXPECT_EQ(objcopy_image(elf), expected);
}

// The value `nm` gives `symbol` in `elf`; nm shows an ARM function without its Thumb bit.
uint64_t nm_value(const std::string& nm, const std::string& elf, const std::string& symbol) {
    const std::string out = elf + ".nm";
    EXPECT_EQ(run(nm + " '" + elf + "' >'" + out + "'"), 0);
    for (const std::string& line : split_lines(text_of(out))) {
        std::istringstream fields(line);
        std::string value, type, name;
        // nm prints value, type and name. An undefined symbol has no value, so its line has only
        // two fields and is passed over here.
        if (fields >> value >> type >> name && name == symbol) {
            return std::stoull(value, nullptr, 16);
        }
    }
    ADD_FAILURE() << "nm does not list " << symbol;
    return 0;
}

TEST_P(ToolchainElf, SymbolsLoadWhereTheirBytesAre) {
    const Toolchain& t = GetParam();
    if (!have(t.gcc)) {
        GTEST_SKIP() << t.gcc << " not installed";
    }
    // In flash, the end of .data's bytes marked by the linker twice: in .data, where it runs,
    // and as an absolute address.
    const bool bare = std::string(t.gcc).find("none-eabi") != std::string::npos;
    std::string script = kFlashScript;
    // The 11 characters are those of the text searched for. `_edata` is set inside .data and so
    // gets an address in RAM, which the lookup has to turn into a flash address.
    script.replace(script.find("*(.data*) }"), 11, "*(.data*) _edata = .; }");
    // Inserted before .bss, outside any section. The sum of load address and size is a flash
    // address already, and the lookup must leave it as it is.
    script.replace(script.find("    .bss"), 0,
                   "    __app_end = LOADADDR(.data) + SIZEOF(.data);\n");
    const std::string elf = build(bare ? script : "");
    const ImageLoad load = load_image(elf.c_str(), ImageFormat::elf);
    ASSERT_EQ(load.error, "");
    const Image& image = load.image;
    const auto bytes_at = [&](const ImageSymbol& symbol, uint64_t size) {
        EXPECT_EQ(symbol.error, "");
        // A symbol has an address and streaming takes an offset from the lowest one. A range that
        // ends past the image gives no bytes, so the comparison fails with a clear difference.
        const uint64_t offset = symbol.address - image.summary.lowest;
        return offset + size <= image_size(image) ? streamed(image, offset, offset + size)
                                                  : Bytes{};
    };
    // Objects hold their initial values there, .data's (in RAM when it runs) too.
    const ImageSymbol counter = find_image_symbol(image, "counter");
    EXPECT_EQ(counter.size, 4U);
    EXPECT_EQ(bytes_at(counter, 4),
              t.encoding == 1 ? Bytes({0x78, 0x56, 0x34, 0x12}) : Bytes({0x12, 0x34, 0x56, 0x78}));
    const ImageSymbol table = find_image_symbol(image, "table");
    EXPECT_EQ(table.size, 300U);
    // The 13 values given in the program are 1 to 13; the rest of the table is zero and is not
    // compared.
    EXPECT_EQ(bytes_at(table, 13), counting(13, 1));
    // Where a section loads where it runs, the address is the value nm shows.
    const std::string objcopy = t.objcopy;
    // For example, "arm-none-eabi-objcopy" gives "arm-none-eabi-nm".
    const std::string nm = objcopy.substr(0, objcopy.find("objcopy")) + "nm";
    EXPECT_EQ(table.address, nm_value(nm, elf, "table"));
    EXPECT_EQ(find_image_symbol(image, "_start").address, nm_value(nm, elf, "_start"));
    // The bytes of .bss exist only at run time, so there is nothing in the image to point to. The
    // section's number depends on the linker and is left out of the comparison.
    EXPECT_NE(find_image_symbol(image, "zeroed").error.find("section .bss ("), std::string::npos);
    if (bare) {
        // nm shows where `counter` runs, in RAM, and the lookup where its initial value loads, in
        // flash. Equal values would mean that nothing was translated.
        EXPECT_NE(nm_value(nm, elf, "counter"), counter.address);
        for (const char* end : {"_edata", "__app_end"}) {
            SCOPED_TRACE(end);
            const ImageSymbol symbol = find_image_symbol(image, end);
            EXPECT_EQ(symbol.error, "");
            // The run address in `_edata` and the load address in `__app_end` must both come out
            // as the end of the image, since .data is the last thing loaded.
            EXPECT_EQ(symbol.address, image.summary.end);
        }
    }
}

// A class of its own, because a test runs for all parameters its class is instantiated with, and
// the tests here need the flash script that only the ARM bare-metal toolchains use.
class BareMetalElf : public ToolchainElf {};

TEST_P(BareMetalElf, RamSectionWithoutFlashAddressIsNamed) {
    const Toolchain& t = GetParam();
    if (!have(t.gcc)) {
        GTEST_SKIP() << t.gcc << " not installed";
    }
    std::string script = kFlashScript;
    // Without "AT> FLASH" the section loads where it runs, at 0x20000000. That is 384 MiB above
    // the start of flash, a gap that the loader refuses.
    script.replace(script.find("> RAM AT> FLASH"), 15, "> RAM");
    const std::string elf = build(script);
    const ImageLoad load = load_image(elf.c_str(), ImageFormat::elf);
    // rfind with position 0 can match only at the start of the text, so this tests a prefix. The
    // number that follows depends on the linker.
    EXPECT_EQ(load.error.rfind("section .data (", 0), 0U) << load.error;
    EXPECT_NE(load.error.find("loads at 0x20000000"), std::string::npos) << load.error;

    // The padding made part of .text and filled in the linker script: no warning.
    script = kFlashScript;
    const std::string text_line = "*(.text*) } > FLASH";
    // With the alignment moved inside the braces the padding belongs to .text, and "=0xFF" tells
    // the linker what to fill it with. The padding now equals an erased byte, so the loader has
    // nothing to warn about.
    script.replace(script.find(text_line), text_line.size(),
                   "*(.text*) . = ALIGN(256); } > FLASH =0xFF");
    const std::string filled = build(script);
    const ImageLoad quiet = load_image(filled.c_str(), ImageFormat::elf);
    ASSERT_EQ(quiet.error, "");
    EXPECT_EQ(quiet.image.warning, "");
    EXPECT_EQ(whole(quiet.image), objcopy_image(filled));
}

// Named because two instantiations below share it. The two numbers at the end stand for ELF32 and
// little-endian.
const Toolchain kArmLittle = {"Elf32LittleArm",
                              "arm-none-eabi-gcc",
                              "-mcpu=cortex-m4 -mthumb",
                              "arm-none-eabi-objcopy",
                              1,
                              1};
// The same compiler as above: the flags alone make the files big-endian, which covers the other
// byte order without another toolchain.
const Toolchain kArmBig = {"Elf32BigArm",
                           "arm-none-eabi-gcc",
                           "-mcpu=cortex-r4 -marm -mbig-endian",
                           "arm-none-eabi-objcopy",
                           1,
                           2};

// GoogleTest appends this to the test's name, where only letters, digits and underscores are
// allowed. The names must also differ from each other, which is why the compiler's own name, with
// its dashes, would not do.
std::string toolchain_name(const ::testing::TestParamInfo<Toolchain>& info) {
    return info.param.name;
}

// Together the four cover ELF32 and ELF64 in both byte orders. Each one is skipped on its own if
// its compiler is not installed.
INSTANTIATE_TEST_SUITE_P(Cross, ToolchainElf,
                         ::testing::Values(kArmLittle, kArmBig,
                                           Toolchain{"Elf64LittleAarch64", "aarch64-linux-gnu-gcc",
                                                     "-static", "aarch64-linux-gnu-objcopy", 2, 1},
                                           Toolchain{"Elf64BigS390x", "s390x-linux-gnu-gcc",
                                                     "-static", "s390x-linux-gnu-objcopy", 2, 2}),
                         toolchain_name);
// Leaves out the two Linux toolchains, whose builds do not use the flash script.
INSTANTIATE_TEST_SUITE_P(Cross, BareMetalElf, ::testing::Values(kArmLittle, kArmBig),
                         toolchain_name);

}  // namespace
