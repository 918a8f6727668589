// SPDX-License-Identifier: MIT
// --format elf|ihex|srec from the command line: each mode on the image a file loads, writes
// that change the trailer's records and nothing else, growing HEX and S-record images, the
// refusals that keep binary bytes out of structured files, and writes that fail or cannot be
// made (a file size limit, a FIFO, a directory). The expected files come from
// a small record writer of the test's own and the bit-at-a-time reference CRC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console_text.hpp"
#include "fake_elf.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace {

// How the test writes a HEX or S-record file.
struct RecordText {
    bool srec = false;
    bool lower = false;
    std::string eol = "\n";
    unsigned record_bytes = 16;
    unsigned address_bytes = 2;  // S-record: 2, 3 or 4 (S1, S2, S3)
    bool start_record = true;    // S-record: srec_cat leaves it out when there is no start
};

std::string hex(const Bytes& bytes, bool lower) {
    std::string text;
    for (const uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", b);
        text += digits;
    }
    return text;
}

// One record: its fields, then the checksum of the bytes it covers.
std::string record(const RecordText& style, unsigned type, const Bytes& fields) {
    uint32_t sum = 0;
    for (const uint8_t b : fields) {
        sum += b;
    }
    if (style.srec) {
        return "S" + std::to_string(type) + hex(fields, style.lower) +
               hex({static_cast<uint8_t>(~sum)}, style.lower) + style.eol;
    }
    return ":" + hex(fields, style.lower) + hex({static_cast<uint8_t>(-sum)}, style.lower) +
           style.eol;
}

Bytes big_endian(uint64_t value, unsigned bytes) {
    Bytes out;
    for (unsigned i = bytes; i-- > 0;) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

// `image` at `address` as Intel HEX (extended linear addresses) or S-records (a header, a count
// record and a start record), in records of style.record_bytes.
std::string records_of(const Bytes& image, uint64_t address, const RecordText& style) {
    std::string text;
    if (style.srec) {
        text += record(style, 0, {0x06, 0x00, 0x00, 'h', 'd', 'r'});
    }
    uint64_t upper = 0;
    size_t count = 0;
    for (size_t at = 0; at < image.size(); at += style.record_bytes) {
        const uint64_t where = address + at;
        const Bytes data(image.begin() + static_cast<ptrdiff_t>(at),
                         image.begin() + static_cast<ptrdiff_t>(std::min<size_t>(
                                             at + style.record_bytes, image.size())));
        Bytes fields;
        if (style.srec) {
            fields.push_back(static_cast<uint8_t>(style.address_bytes + data.size() + 1));
            const Bytes a = big_endian(where, style.address_bytes);
            fields.insert(fields.end(), a.begin(), a.end());
            fields.insert(fields.end(), data.begin(), data.end());
            text += record(style, style.address_bytes - 1, fields);
        } else {
            if (where >> 16 != upper) {
                upper = where >> 16;
                const Bytes u = big_endian(upper, 2);
                text += record(style, 0, {0x02, 0x00, 0x00, 0x04, u[0], u[1]});
            }
            fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(where >> 8),
                      static_cast<uint8_t>(where), 0x00};
            fields.insert(fields.end(), data.begin(), data.end());
            text += record(style, 0, fields);
        }
        ++count;
    }
    if (style.srec) {
        const Bytes c = big_endian(count, 2);
        text += record(style, 5, {0x03, c[0], c[1]});
        if (!style.start_record) {
            return text;
        }
        text += record(style, 11 - style.address_bytes, [&] {
            Bytes f = {static_cast<uint8_t>(style.address_bytes + 1)};
            const Bytes a = big_endian(address, style.address_bytes);
            f.insert(f.end(), a.begin(), a.end());
            return f;
        }());
    } else {
        text += record(style, 0, {0x00, 0x00, 0x00, 0x01});
    }
    return text;
}

Bytes as_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// `data` with its last 4 bytes replaced by the CRC-32 of the bytes before them, LSB first.
Bytes stamped(Bytes data) {
    const uint32_t crc = reference_crc32(data, data.size() - 4);
    for (size_t i = 0; i < 4; ++i) {
        data[data.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return data;
}

class ImageFormats : public TempDirTest {};

struct WriteCase {
    const char* name;
    RecordText style;
    size_t size;
    uint64_t address;
};

// -w rewrites the data and checksums of the records that hold the image's last 4 bytes, in
// the file's own letter case and line ending, and leaves every other byte as it was: the
// result is what the writer makes of the stamped image. Check and show agree with it.
TEST_F(ImageFormats, WriteChangesOnlyTheTrailersRecords) {
    const std::vector<WriteCase> cases = {
        {"hex-lf", {false, false, "\n", 16, 2}, 1000, 0x08000000},
        {"hex-crlf-lower", {false, true, "\r\n", 32, 2}, 4097, 0x0800FF00},
        {"hex-trailer-across-records", {false, false, "\n", 16, 2}, 34, 0x1000},
        {"srec-s1", {true, false, "\n", 16, 2}, 300, 0x1000},
        {"srec-s2-crlf-lower", {true, true, "\r\n", 20, 3}, 777, 0x123456},
        {"srec-s3", {true, false, "\n", 32, 4}, 66, 0x08000000},
        {"srec-s3-no-start-record", {true, false, "\n", 16, 4, false}, 5000, 0x08000000},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = random_bytes(c.size, static_cast<uint32_t>(c.size));
        const std::string format = c.style.srec ? "srec" : "ihex";
        const std::string file = make_file(std::string(c.name) + ".txt",
                                           as_bytes(records_of(image, c.address, c.style)));
        const RunResult w = run_bincrc({"-w", "--format", format, file});
        ASSERT_EQ(w.status, 0) << w.out << w.err;
        const Bytes expected = stamped(image);
        EXPECT_EQ(read_file(file), as_bytes(records_of(expected, c.address, c.style)));

        const RunResult check = run_bincrc({"-c", "--format", format, file});
        const uint32_t crc = reference_crc32(expected, expected.size() - 4);
        EXPECT_EQ(check.out, banner(Mode::verify, file) + verification(crc, crc));
        EXPECT_EQ(check.status, 0) << check.err;
        const RunResult show = run_bincrc({"-s", "--format", format, file});
        EXPECT_EQ(show.out, banner(Mode::show, file) +
                                loaded_image_result(reference_crc32(expected, expected.size())));
    }
}

// The image runs from the lowest loaded address to the highest, gaps read as --fill; -v
// describes it in one line.
TEST_F(ImageFormats, GapsReadAsTheFillByte) {
    const RecordText style;
    const Bytes low = random_bytes(40, 1);
    const Bytes high = random_bytes(24, 2);
    // Records out of address order: the higher block first.
    const std::string text = records_of(high, 0x2040, style);
    const std::string low_text = records_of(low, 0x2000, style);
    const std::string file =
        make_file("gap.hex", as_bytes(text.substr(0, text.rfind(':')) + low_text));
    for (const uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
        Bytes image = low;
        image.resize(0x40, fill);
        image.insert(image.end(), high.begin(), high.end());
        std::vector<std::string> args = {"-s", "-v", "--format", "ihex", file};
        if (fill != 0xFF) {
            args.insert(args.end() - 1, {"--fill", "0"});
        }
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.out, banner(Mode::show, file) +
                             text_of("Image: Intel HEX, 0x00002000-0x00002057, 88 bytes, 1 gap of "
                                     "24 bytes filled with 0x%02X\n",
                                     fill) +
                             loaded_image_result(reference_crc32(image, image.size())));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// --append and --pad-to add data records in the file's style before its end (and count)
// records; the grown file reads back as the stamped image and checks with the same options.
TEST_F(ImageFormats, AppendAndPadGrowTextImages) {
    for (const bool srec : {false, true}) {
        RecordText style;
        style.srec = srec;
        style.address_bytes = 4;
        const std::string format = srec ? "srec" : "ihex";
        style.start_record = !srec;  // growing a file that ends on its count record
        const Bytes image = random_bytes(50, 3);
        const uint64_t address = 0x0800FFE0;  // growing crosses a 64 KiB boundary

        const std::string appended =
            make_file("append." + format, as_bytes(records_of(image, address, style)));
        ASSERT_EQ(run_bincrc({"-w", "--append", "--format", format, appended}).status, 0);
        Bytes expected = image;
        expected.resize(expected.size() + 4);
        EXPECT_EQ(run_bincrc({"-c", "--format", format, appended}).status, 0);
        const RunResult shown = run_bincrc({"-s", "--format", format, appended});
        EXPECT_EQ(shown.out, banner(Mode::show, appended) +
                                 loaded_image_result(reference_crc32(stamped(expected), 54)));

        const std::string padded =
            make_file("pad." + format, as_bytes(records_of(image, address, style)));
        const std::vector<std::string> slot = {"--pad-to", "0x80",     "--fill",
                                               "0xA5",     "--format", format};
        std::vector<std::string> args = {"-w"};
        args.insert(args.end(), slot.begin(), slot.end());
        args.push_back(padded);
        ASSERT_EQ(run_bincrc(args).status, 0);
        expected = image;
        expected.resize(0x80, 0xA5);
        expected = stamped(expected);
        args[0] = "-c";
        EXPECT_EQ(run_bincrc(args).status, 0);
        const RunResult r = run_bincrc({"-s", "--format", format, padded});
        EXPECT_EQ(r.out, banner(Mode::show, padded) +
                             loaded_image_result(reference_crc32(expected, expected.size())));
    }
}

Bytes counting(size_t size, uint8_t start) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(start + i);
    }
    return bytes;
}

// A data record of `data` at `address`: S1, S2 or S3 as style.address_bytes says, or Intel
// HEX at a 16-bit offset.
std::string data_record(const RecordText& style, uint64_t address, const Bytes& data) {
    Bytes fields;
    if (style.srec) {
        fields.push_back(static_cast<uint8_t>(style.address_bytes + data.size() + 1));
        const Bytes a = big_endian(address, style.address_bytes);
        fields.insert(fields.end(), a.begin(), a.end());
        fields.insert(fields.end(), data.begin(), data.end());
        return record(style, style.address_bytes - 1, fields);
    }
    fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(address), 0x00};
    fields.insert(fields.end(), data.begin(), data.end());
    return record(style, 0, fields);
}

// The runs of one command: -w with `options`, then -c with the same ones, both with --format.
void write_then_check(const std::string& file, const std::string& format,
                      const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-w", "--format", format};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    const RunResult w = run_bincrc(args);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    args[0] = "-c";
    const RunResult c = run_bincrc(args);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
}

// A data record without data loads nothing: ahead of the data below its address it moves
// neither the image's start nor the one-pass read of records that ascend, in any mode or
// layout. The CRCs are zlib's of the bytes 0 to 27 and 0 to 15.
TEST_F(ImageFormats, EmptyDataRecordsLoadNothing) {
    const Bytes image = counting(32, 0);
    for (const bool srec : {false, true}) {
        RecordText style;
        style.srec = srec;
        style.address_bytes = 4;
        const std::string format = srec ? "srec" : "ihex";
        SCOPED_TRACE(format);
        const auto text_of_image = [&](const Bytes& bytes) {
            const Bytes low(bytes.begin(), bytes.begin() + 16);
            const Bytes high(bytes.begin() + 16, bytes.end());
            if (srec) {
                return data_record(style, 0x08000010, {}) + data_record(style, 0x08000000, low) +
                       data_record(style, 0x08000010, high) +
                       record(style, 7, {0x05, 0x08, 0x00, 0x00, 0x00});
            }
            return record(style, 0, {0x02, 0x00, 0x00, 0x04, 0x08, 0x00}) +
                   data_record(style, 0x0010, {}) + data_record(style, 0x0000, low) +
                   data_record(style, 0x0010, high) + record(style, 0, {0x00, 0x00, 0x00, 0x01});
        };
        const auto with_crc = [&](uint32_t crc, size_t at) {
            Bytes bytes = image;
            for (size_t i = 0; i < 4; ++i) {
                bytes[at + i] = static_cast<uint8_t>(crc >> (8 * i));
            }
            return as_bytes(text_of_image(bytes));
        };
        const std::string original = text_of_image(image);

        const std::string trailer = make_file("trailer." + format, as_bytes(original));
        write_then_check(trailer, format, {});
        EXPECT_EQ(read_file(trailer), with_crc(0xD708085D, 28));
        const RunResult show = run_bincrc({"-s", "--format", format, trailer});
        EXPECT_EQ(show.out, banner(Mode::show, trailer) +
                                loaded_image_result(reference_crc32(stamped(image), 32)));

        const std::string field = make_file("field." + format, as_bytes(original));
        write_then_check(field, format, {"--at", "0x08000010", "--range", "0x08000000:0x08000010"});
        EXPECT_EQ(read_file(field), with_crc(0xCECEE288, 16));

        const std::string padded = make_file("pad." + format, as_bytes(original));
        write_then_check(padded, format, {"--pad-to", "0x40", "--fill", "0"});
        Bytes expected = image;
        expected.resize(0x40, 0x00);
        const RunResult grown = run_bincrc({"-s", "--format", format, padded});
        EXPECT_EQ(grown.out, banner(Mode::show, padded) + loaded_image_result(reference_crc32(
                                                              stamped(expected), expected.size())));
    }
}

// The one-pass read of records that ascend fills a gap with --fill, as every other path does:
// the CRC stored is zlib's of the filled bytes, and -c with the same options agrees.
TEST_F(ImageFormats, AscendingRecordsFillTheirGapsWithTheFillByte) {
    for (const bool srec : {false, true}) {
        RecordText style;
        style.srec = srec;
        style.address_bytes = 2;
        const std::string format = srec ? "srec" : "ihex";
        SCOPED_TRACE(format);
        // 0x1000-0x1013, a gap of 12 bytes, 0x1020-0x102F: the trailer in the second block.
        const auto text_of_image = [&](const Bytes& high) {
            std::string text = data_record(style, 0x1000, counting(16, 0)) +
                               data_record(style, 0x1010, counting(4, 16)) +
                               data_record(style, 0x1020, high);
            return text + (srec ? record(style, 5, {0x03, 0x00, 0x03}) +
                                      record(style, 9, {0x03, 0x10, 0x00})
                                : record(style, 0, {0x00, 0x00, 0x00, 0x01}));
        };
        const Bytes high = counting(16, 0x40);
        const std::string file = make_file("gap." + format, as_bytes(text_of_image(high)));
        write_then_check(file, format, {"--fill", "0x00"});
        Bytes stored = high;
        const Bytes crc = {0x20, 0xFB, 0x8F, 0x46};  // zlib: 0x468FFB20
        std::copy(crc.begin(), crc.end(), stored.end() - 4);
        EXPECT_EQ(read_file(file), as_bytes(text_of_image(stored)));
        // Read with the default fill, the image is another one: its CRC does not match.
        const RunResult other = run_bincrc({"-c", "--format", format, file});
        EXPECT_NE(other.out.find("MISMATCH"), std::string::npos) << other.out;
        EXPECT_EQ(other.status, 1);
    }
}

// Records added to an S2 or S3 file take its address width, even below 64 KiB where an S1
// record could hold them.
TEST_F(ImageFormats, GrowingKeepsTheFilesSRecordType) {
    for (const unsigned width : {3U, 4U}) {
        RecordText style;
        style.srec = true;
        style.address_bytes = width;
        SCOPED_TRACE(width);
        for (const std::vector<std::string>& layout :
             {std::vector<std::string>{"--append"}, {"--pad-to", "0x100", "--fill", "0xA5"}}) {
            const std::string file =
                make_file("grow.srec", as_bytes(records_of(random_bytes(50, width), 0x100, style)));
            write_then_check(file, "srec", layout);
            const Bytes grown = read_file(file);
            std::istringstream lines(std::string(grown.begin(), grown.end()));
            size_t data_lines = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line[1] >= '1' && line[1] <= '3') {
                    EXPECT_EQ(line[1], static_cast<char>('0' + width - 1)) << line;
                    ++data_lines;
                }
            }
            EXPECT_GT(data_lines, 4U);  // records were added
        }
    }
}

// An ELF file, and Intel HEX and S-record files that start with a record, whatever is wrong
// further on (a bad record, a file cut short, no end record): name, content, "an <format
// name>", --format value.
using StructuredFile = std::tuple<std::string, Bytes, std::string, std::string>;
std::vector<StructuredFile> structured_files() {
    Bytes elf = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    elf.resize(64, 0);
    const std::string hex_text = records_of(random_bytes(64, 4), 0, RecordText{});
    std::string bad_checksum = hex_text;
    const size_t third = bad_checksum.find('\n', bad_checksum.find('\n') + 1) + 1;
    bad_checksum[third + 12] = bad_checksum[third + 12] == '0' ? '1' : '0';
    RecordText s2;
    s2.srec = true;
    s2.address_bytes = 3;
    const std::string srec_text = records_of(random_bytes(64, 5), 0x10000, s2);
    return {
        {"fw.elf", elf, "an ELF", "elf"},
        {"fw.hex", as_bytes(records_of(random_bytes(64, 4), 0, RecordText{})), "an Intel HEX",
         "ihex"},
        {"fw.s19", as_bytes(records_of(random_bytes(64, 5), 0, RecordText{true})), "an S-record",
         "srec"},
        {"bad-checksum.hex", as_bytes(bad_checksum), "an Intel HEX", "ihex"},
        {"cut.hex", as_bytes(hex_text.substr(0, hex_text.size() / 2)), "an Intel HEX", "ihex"},
        {"no-end.hex", as_bytes(hex_text.substr(0, hex_text.rfind(':'))), "an Intel HEX", "ihex"},
        {"bom.hex", as_bytes("\xEF\xBB\xBF" + hex_text), "an Intel HEX", "ihex"},
        {"cut.s28", as_bytes(srec_text.substr(0, srec_text.size() / 2)), "an S-record", "srec"},
    };
}

// Without --format, -w refuses a file that is an ELF file or starts with an Intel HEX or
// S-record record before it writes a byte, whatever is wrong further on; the other modes read
// such a file as raw bytes, as ever.
TEST_F(ImageFormats, WriteWithoutFormatRefusesStructuredFiles) {
    for (const auto& [name, content, what, format] : structured_files()) {
        const std::string file = make_file(name, content);
        for (const std::vector<std::string>& layout :
             {std::vector<std::string>{}, {"--append"}, {"--pad-to", "0x1000"}}) {
            std::vector<std::string> args = {"-w"};
            args.insert(args.end(), layout.begin(), layout.end());
            args.push_back(file);
            const RunResult r = run_bincrc(args);
            EXPECT_EQ(r.out, banner(Mode::write, file));
            EXPECT_EQ(r.err, "Error: " + file + " is " + what +
                                 " file: writing a trailer over its last 4 bytes would break "
                                 "it; stamp the image it loads with --format " +
                                 format + "\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(file), content);
        }
        const RunResult show = run_bincrc({file});
        EXPECT_EQ(show.out, banner(Mode::show, file) +
                                full_file_result(reference_crc32(content, content.size())));
        // --format bin is today's raw file: it stamps whatever the file holds.
        ASSERT_EQ(run_bincrc({"-w", "--format", "bin", file}).status, 0);
        EXPECT_EQ(read_file(file), stamped(content));
    }
}

// Check and identify without --format read a structured file as raw bytes, which cannot match:
// their verdict and status stay, and one more line, beside the verdict or the failure, says
// what the file is and which --format reads its image. A match, a binary file and --format bin
// get no such line.
TEST_F(ImageFormats, CheckWithoutFormatNamesTheFileFormat) {
    for (const auto& [name, content, what, format] : structured_files()) {
        SCOPED_TRACE(name);
        const std::string file = make_file(name, content);
        const std::string note = "Note: " + file + " is " + what +
                                 " file, read here as raw bytes; check the image it loads with "
                                 "--format " +
                                 format + "\n";
        const uint32_t stored = static_cast<uint32_t>(content[content.size() - 4]) |
                                static_cast<uint32_t>(content[content.size() - 3]) << 8 |
                                static_cast<uint32_t>(content[content.size() - 2]) << 16 |
                                static_cast<uint32_t>(content[content.size() - 1]) << 24;
        const RunResult check = run_bincrc({"-c", file});
        EXPECT_EQ(check.out,
                  banner(Mode::verify, file) +
                      verification(stored, reference_crc32(content, content.size() - 4)) + note);
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.status, 1);

        // One model: every HEX file ends in "FF\n", which a 16-bit model of the catalogue
        // happens to match.
        const RunResult identify = run_bincrc({"--identify", "--crc", "crc32", file});
        EXPECT_TRUE(identify.out.ends_with(
            "\u2717 No match for CRC-32/ISO-HDLC, either byte order\n" + note))
            << identify.out;
        EXPECT_EQ(identify.err, "");
        EXPECT_EQ(identify.status, 1);

        // A field past the raw file's end: a failure, so the line follows it on standard error.
        for (const char* mode : {"-c", "--identify"}) {
            const RunResult failed = run_bincrc({mode, "--at", "0x08000000", file});
            EXPECT_TRUE(failed.err.starts_with("Error: ")) << failed.err;
            EXPECT_TRUE(failed.err.ends_with("Failed to calculate CRC\n" + note)) << failed.err;
            EXPECT_EQ(failed.out.find("Note: "), std::string::npos) << failed.out;
            EXPECT_EQ(failed.status, 255);
        }

        const RunResult as_bin = run_bincrc({"-c", "--format", "bin", file});
        EXPECT_EQ(as_bin.status, 1);
        EXPECT_EQ(as_bin.out.find("Note: "), std::string::npos) << as_bin.out;
        EXPECT_EQ(read_file(file), content);
    }
    const Bytes raw = random_bytes(64, 8);
    const std::string file = make_file("fw.bin", raw);
    const RunResult check = run_bincrc({"-c", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out.find("Note: "), std::string::npos) << check.out;
    // A HEX file whose raw last 4 bytes do hold the raw CRC: the check passes, nothing more.
    const std::string hex =
        make_file("raw-stamped.hex", as_bytes(records_of(raw, 0, RecordText{})));
    ASSERT_EQ(run_bincrc({"-w", "--format", "bin", hex}).status, 0);
    const RunResult match = run_bincrc({"-c", hex});
    EXPECT_EQ(match.status, 0);
    EXPECT_EQ(match.out.find("Note: "), std::string::npos) << match.out;
}

// An ELF file whose image is .text (0x40 bytes at 0x08000000 from file offset 0x200) and then
// `tail` (section 2, from 0x240), which runs at `run` and loads after .text.
Bytes elf_with_tail(const std::string& name, uint64_t flags, uint64_t size, uint64_t run) {
    return fake_elf(
        {{0x200, 0x08000000, 0x08000000, 0x40, 0x40}, {0x240, 0x08000040, run, size, size}},
        {{kProgbits, kAlloc, 0x08000000, 0x200, 0x40}, {kProgbits, flags, run, 0x240, size}}, 0x400,
        {1, 1, {".text", name}, {{"_sidata", 0x08000040, 0, kGlobal, 2}}});
}

// Without --at, -w writes the image's last bytes only where the linker script reserved them
// (a section of their own): not over .data's initial values loaded there by mistake, even
// with a label there. Show and check read such a file as ever; --at writes where it says.
TEST_F(ImageFormats, ElfTrailerIsWrittenOnlyWhereReserved) {
    const Bytes reserved = elf_with_tail(".crc", kAlloc | kWrite, 4, 0x08000040);
    const Bytes data = elf_with_tail(".data", kAlloc | kWrite, 4, 0x20000000);
    for (const std::vector<std::string>& model :
         {std::vector<std::string>{"--format", "elf"}, {"--format", "elf", "--crc", "xmodem"}}) {
        const size_t size = model.size() > 2 ? 2 : 4;
        SCOPED_TRACE(size);
        const auto run = [&](const std::string& mode, const std::string& file,
                             const std::vector<std::string>& more = {}) {
            std::vector<std::string> args = {mode};
            args.insert(args.end(), model.begin(), model.end());
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(file);
            return run_bincrc(args);
        };
        const std::string good = make_file("good.elf", reserved);
        const RunResult w = run("-w", good);
        ASSERT_EQ(w.status, 0) << w;
        EXPECT_EQ(run("-c", good).status, 0);

        const std::string slip = make_file("slip.elf", data);
        for (const std::vector<std::string>& layout :
             {std::vector<std::string>{}, {"--range", "0x08000000+0x40"}}) {
            const RunResult r = run("-w", slip, layout);
            const std::string label = size == 2 ? "CRC16" : "CRC32";
            EXPECT_EQ(r.out, "\n--- Writing " + label + " to " + slip + " ---\n");
            EXPECT_EQ(r.err,
                      "Error: the image's last " + std::to_string(size) + " bytes (" +
                          (size == 2 ? "0x08000042" : "0x08000040") +
                          "-0x08000043) lie in section .data (2), not in a section reserved for "
                          "the CRC: reserve them with a section of exactly " +
                          std::to_string(size) + " bytes placed last in flash (.crc : { " +
                          (size == 2 ? "SHORT(0xFFFF)" : "LONG(0xFFFFFFFF)") +
                          " } > FLASH) or name the CRC field with --at\nFailed to write " + label +
                          "\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(slip), data);
        }
        EXPECT_EQ(run("-s", slip).status, 0);
        EXPECT_EQ(run("-c", slip).status, 1);
    }
    // The same bytes named with --at: the user's word that they are the field.
    const std::string slip = make_file("slip.elf", data);
    ASSERT_EQ(run_bincrc({"-w", "--format", "elf", "--at", "0x08000040", slip}).status, 0);
    Bytes expected = data;
    const uint32_t crc = reference_crc32(Bytes(data.begin() + 0x200, data.begin() + 0x240), 0x40);
    for (size_t i = 0; i < 4; ++i) {
        expected[0x240 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    EXPECT_EQ(read_file(slip), expected);
}

// A loaded section whose bytes are also those of a section the image does not load (the
// section names): the write is refused, naming that section, and the file left as it was.
TEST_F(ImageFormats, ElfWriteIntoAnotherSectionsBytesIsRefused) {
    // .shstrtab at 0x400: "\0.text\0.crc\0.symtab\0.strtab\0.shstrtab\0", 38 bytes, the last
    // 4 of which .crc loads.
    const Bytes elf =
        fake_elf({},
                 {{kProgbits, kAlloc, 0x08000000, 0x200, 0x40},
                  {kProgbits, kAlloc, 0x08000040, 0x400 + 38 - 4, 4}},
                 0x400, {1, 1, {".text", ".crc"}, {{"x", 0x08000000, 4, kObject, 1}}});
    const std::string file = make_file("shared.elf", elf);
    for (const std::vector<std::string>& at :
         {std::vector<std::string>{}, {"--at", "0x08000040"}}) {
        std::vector<std::string> args = {"-w", "--format", "elf"};
        args.insert(args.end(), at.begin(), at.end());
        args.push_back(file);
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.err.substr(r.err.find("Error: ")),
                  "Error: the file bytes at 0x00000422 that load at 0x08000040 are also the file's "
                  "section .shstrtab (5); writing them would corrupt it\nFailed to write CRC32\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(file), elf);
    }
}

// Gaps of the image that together fill more than 16 MiB and more than 16 times the file's
// size are refused in every mode, whatever each gap's width: the run's work stays bounded by
// the file.
TEST_F(ImageFormats, FillIsBoundedByTheFilesSize) {
    // 32 sections of 4 bytes 15 MiB apart: 465 MiB of fill from a file of some 4 KiB.
    std::vector<FakeSection> sections;
    std::vector<std::string> names;
    for (uint64_t i = 0; i < 32; ++i) {
        sections.push_back({kProgbits, kAlloc, i * 15 * 1024 * 1024, 0x200 + 4 * i, 4});
        names.push_back(".s" + std::to_string(i));
    }
    const Bytes elf = fake_elf({}, sections, 0x400, {2, 1, names, {{"x", 0, 4, kObject, 1}}});
    // A HEX file of 3 records 15 MiB apart.
    std::string hex = ":0400000000010203F6\n";
    for (const char* upper : {":0200000400F00A\n", ":0200000401E019\n"}) {
        hex += std::string(upper) + ":0400000000010203F6\n";
    }
    hex += ":00000001FF\n";
    const std::vector<std::tuple<std::string, Bytes, std::string, std::string>> files = {
        {"many.elf", elf, "elf",
         "the image spans 0x00000000-0x1D100003 but loads 128 bytes of it: its 31 gaps would "
         "fill 487587716 bytes, and gaps that fill more than 16 MiB and more than 16 times the "
         "file's " +
             std::to_string(elf.size()) + " bytes are refused"},
        {"many.hex", as_bytes(hex), "ihex",
         "the image spans 0x00000000-0x01E00003 but loads 12 bytes of it: its 2 gaps would fill "
         "31457272 bytes, and gaps that fill more than 16 MiB and more than 16 times the "
         "file's " +
             std::to_string(hex.size()) + " bytes are refused"},
    };
    for (const auto& [name, content, format, error] : files) {
        SCOPED_TRACE(name);
        const std::string file = make_file(name, content);
        const std::vector<std::pair<std::string, int>> modes = {
            {"-s", 1}, {"-w", 1}, {"-c", 255}, {"--identify", 255}};
        for (const auto& [mode, status] : modes) {
            const RunResult r = run_bincrc({mode, "--format", format, file});
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Error: " + error + "\n") << mode;
            EXPECT_EQ(r.status, status) << mode;
        }
        EXPECT_EQ(read_file(file), content);
    }
}

// Command-line errors of --format: one "Error: " line, status 1, the file untouched.
TEST_F(ImageFormats, CommandLineErrors) {
    const Bytes content = as_bytes(records_of(random_bytes(64, 6), 0, RecordText{}));
    const std::string f = make_file("fw.hex", content);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{f, "--format"}, "Error: --format requires a format name\n"},
        {{"--format", "hex", f}, "Error: Unknown format hex (expected bin, elf, ihex or srec)\n"},
        {{"--split", "16", "--format", "ihex", f},
         "Error: --split works on binary files only, not with --format ihex\n"},
        {{"-w", "--append", "--format", "elf", f},
         "Error: --append cannot grow the image of an ELF file after linking; reserve the "
         "trailer's 4 bytes in the linker script instead\n"},
        {{"-w", "--pad-to", "64", "--format", "ELF", f},
         "Error: --pad-to cannot grow the image of an ELF file after linking; reserve the "
         "trailer's 4 bytes in the linker script instead\n"},
        {{"-s", "--fill", "0", f}, "Error: --fill requires write mode (-w), -c or --identify\n"},
    };
    for (const auto& [args, err] : cases) {
        const RunResult r = run_bincrc(args);
        EXPECT_EQ(r.err, err) << args[1];
        EXPECT_EQ(r.out, "") << args[1];
        EXPECT_EQ(r.status, 1) << args[1];
    }
    EXPECT_EQ(read_file(f), content);
}

// A bad record is named with its line; the run fails as the mode fails and writes nothing.
TEST_F(ImageFormats, BadRecordsNameTheirLine) {
    std::string text = records_of(random_bytes(64, 7), 0, RecordText{});
    const size_t third = text.find('\n', text.find('\n') + 1) + 1;
    text[third + 12] = text[third + 12] == '0' ? '1' : '0';  // a data digit: the checksum fails
    const std::string file = make_file("bad.hex", as_bytes(text));
    const std::vector<std::pair<std::string, int>> modes = {
        {"-s", 1}, {"-w", 1}, {"-c", 255}, {"--identify", 255}};
    for (const auto& [mode, status] : modes) {
        const RunResult r = run_bincrc({mode, "--format", "ihex", file});
        EXPECT_TRUE(r.err.starts_with("Error: ")) << mode << r.err;
        EXPECT_NE(r.err.find("line 3"), std::string::npos) << mode << r.err;
        EXPECT_EQ(r.status, status) << mode;
        EXPECT_EQ(read_file(file), as_bytes(text)) << mode;
    }
}

// A write that the file size limit stops (EFBIG) ends with one "Error: " line and status 1
// and leaves the file byte for byte as it was: text files grown by --append or --pad-to (the
// new records overwrite the end record first, below the limit), records and ELF bytes patched
// in place where the limit cuts through them, and a raw file padded. SIGXFSZ is at its
// default, as a shell leaves it: the tool must keep it from ending the run.
TEST_F(ImageFormats, WritesStoppedByAFileSizeLimitLeaveTheFileAsItWas) {
    if (tool_is_windows_program()) {
        GTEST_SKIP() << "needs a file size limit (Linux)";
    }
    const Bytes image = random_bytes(256, 8);
    const std::string hex = records_of(image, 0, RecordText{});
    RecordText s3;
    s3.srec = true;
    s3.address_bytes = 4;
    const std::string srec = records_of(image, 0x08000000, s3);
    const auto size = [](const std::string& text) { return static_cast<int64_t>(text.size()); };
    // Where the digits of the image's last 4 bytes start: the last 4 of the 16 data bytes of
    // the last data record, after its type, count and address (":LLAAAATT", "S3LLAAAAAAAA").
    const auto hex_trailer_digits = static_cast<int64_t>(hex.rfind(":10") + 9 + 24);
    const auto srec_trailer_digits = static_cast<int64_t>(srec.rfind("S3") + 12 + 24);
    const std::string too_large = std::string("Error: cannot write the file: ") +
                                  std::strerror(EFBIG) + "\nFailed to write CRC32\n";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> args;
        int64_t limit;
        std::string err;
    };
    std::vector<Case> cases = {
        {"hex pad",
         hex,
         {"-w", "--format", "ihex", "--pad-to", "0x10000"},
         size(hex) + 100,
         too_large},
        {"hex append", hex, {"-w", "--format", "ihex", "--append"}, size(hex), too_large},
        {"srec append", srec, {"-w", "--format", "srec", "--append"}, size(srec), too_large},
        {"srec pad",
         srec,
         {"-w", "--format", "srec", "--pad-to", "0x8000"},
         size(srec) + 1000,
         too_large},
        {"hex in place", hex, {"-w", "--format", "ihex"}, hex_trailer_digits + 3, too_large},
        {"srec in place", srec, {"-w", "--format", "srec"}, srec_trailer_digits + 5, too_large},
        {"raw pad",
         std::string(1000, 'x'),
         {"-w", "--pad-to", "0x10000"},
         5000,
         std::string("Error: cannot write the file: ") + std::strerror(EFBIG) +
             "\nFailed to pad file\n"},
    };
    // An ELF file (made from raw bytes by objcopy, where it is installed) patched through --at
    // where the limit falls inside the field.
    const std::string raw = make_file("image.bin", image);
    const std::string elf = path("image.elf");
    if (std::system(
            ("objcopy -I binary -O elf32-little " + raw + " " + elf + " 2>/dev/null").c_str()) ==
        0) {
        const Bytes elf_bytes = read_file(elf);
        const auto at = std::search(elf_bytes.begin(), elf_bytes.end(), image.begin(), image.end());
        ASSERT_NE(at, elf_bytes.end());
        cases.push_back({"elf field",
                         std::string(elf_bytes.begin(), elf_bytes.end()),
                         {"-w", "--format", "elf", "--at", "0x20"},
                         (at - elf_bytes.begin()) + 0x20 + 2,
                         too_large});
    }
    for (const Case& c : cases) {
        const std::string file = make_file("fw.img", as_bytes(c.content));
        std::vector<std::string> args = c.args;
        args.push_back(file);
        RunOptions options;
        options.file_size_limit = c.limit;
        const RunResult r = run_bincrc(args, options);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(read_file(file) == as_bytes(c.content)) << c.name << ": the file changed";
        std::remove(file.c_str());
    }
}

// A write loads the image, then reads the file again or writes into it: on a FIFO, whose bytes
// are gone once read, it is refused before the FIFO is opened, in every format and layout, as
// the raw write refuses it. A field on a FIFO, read twice as well, is refused the same way.
// Show and check of a whole text image read the FIFO once and keep working. A writer thread
// feeds the FIFO; the tool has a watchdog and the test releases a writer the tool never met,
// so that a fault cannot hang the suite.
TEST_F(ImageFormats, FifoIsReadOnceOrRefused) {
    if (tool_is_windows_program()) {
        GTEST_SKIP() << "needs a FIFO (POSIX)";
    }
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes image = stamped(random_bytes(64, 9));
    const std::string hex = records_of(image, 0, RecordText{});
    const std::string srec = records_of(image, 0, RecordText{true});
    const std::string refused =
        std::string("Error: cannot read the file: ") + std::strerror(ESPIPE) + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string fed;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-w", "--format", "ihex"}, hex, 1, banner(Mode::write, fifo), refused},
        {{"-w", "--format", "srec", "--append"}, srec, 1, banner(Mode::write, fifo), refused},
        {{"-w", "--format", "ihex", "--pad-to", "0x100"},
         hex,
         1,
         banner(Mode::write, fifo),
         refused},
        {{"-w", "--format", "elf"}, hex, 1, banner(Mode::write, fifo), refused},
        {{"-w", "--format", "srec", "--at", "0x10"}, srec, 1, banner(Mode::write, fifo), refused},
        {{"-s", "--format", "ihex", "--at", "0x10"},
         hex,
         1,
         banner(Mode::show, fifo),
         refused + "Failed to calculate CRC32\n"},
        {{"-s", "--format", "ihex"},
         hex,
         0,
         banner(Mode::show, fifo) + loaded_image_result(reference_crc32(image, image.size())),
         ""},
        {{"-c", "--format", "srec"}, srec, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::thread writer([&] {
            // A reader that went away makes the write fail with EPIPE instead of a signal.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
            if (fd >= 0) {
                (void)!write(fd, c.fed.data(), c.fed.size());  // within the pipe's buffer
                close(fd);
            }
        });
        std::vector<std::string> args = c.args;
        args.push_back(fifo);
        RunOptions options;
        options.timeout_seconds = 60;
        const RunResult r = run_bincrc(args, options);
        // A reader of the test's own lets a writer go that the tool never opened the FIFO for.
        const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (release >= 0) {
            close(release);
        }
        EXPECT_EQ(r.status, c.status) << args[1] << " " << args[2];
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << args[1] << " " << args[2];
        }
        EXPECT_EQ(r.err, c.err) << args[1] << " " << args[2];
    }
}

// A directory given with --format fails as the system says, in the same words for each format
// and mode where the system lets a directory be opened.
TEST_F(ImageFormats, DirectoryIsReportedAlikeInEveryFormat) {
    const std::string dir = path("firmware");
    std::filesystem::create_directory(dir);
    const std::vector<std::tuple<std::string, int, std::string>> modes = {
        {"-s", 1, "Failed to calculate CRC32\n"},
        {"-w", 1, ""},
        {"-c", 255, "Failed to calculate CRC\n"},
        {"--identify", 255, "Failed to calculate CRC\n"}};
    for (const std::string format : {"elf", "ihex", "srec"}) {
        for (const auto& [mode, status, after] : modes) {
            const RunResult r = run_bincrc({mode, "--format", format, dir});
            if (tool_is_windows_program()) {
                // Windows refuses to open a directory as a file at all: access denied, which
                // the readers meet at opening or at their first read.
                EXPECT_TRUE(r.err.starts_with("Error: cannot ")) << r.err;
                EXPECT_TRUE(
                    r.err.ends_with(std::string(": ") + std::strerror(EACCES) + "\n" + after))
                    << r.err;
            } else {
                EXPECT_EQ(r.err, std::string("Error: cannot read the file: ") +
                                     std::strerror(EISDIR) + "\n" + after)
                    << format << " " << mode;
            }
            EXPECT_EQ(r.status, status) << format << " " << mode;
        }
    }
}

}  // namespace
