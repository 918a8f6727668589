// SPDX-License-Identifier: MIT
// The target-side trailer check in examples/target, compiled as C99, against images that the
// tool itself stamped and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "image_crc.h"
#include "reference_crc.hpp"
#include "run_binary.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

// A --crc argument and the record the target code checks its trailers with.
struct TargetModel {
    const char* crc;
    image_crc_params params;
    uint32_t check = 0;  // the catalogue's CRC of "123456789", where the table gives it
};

// Every catalogue model by its ready-made record, and custom models for what none of them
// has: reflected input under an unreflected result, and the other way round.
const TargetModel kModels[] = {
    {"CRC-32/AIXM", IMAGE_CRC_MODEL_AIXM(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/AUTOSAR", IMAGE_CRC_MODEL_AUTOSAR(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/BASE91-D", IMAGE_CRC_MODEL_BASE91_D(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/BZIP2", IMAGE_CRC_MODEL_BZIP2(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/CD-ROM-EDC", IMAGE_CRC_MODEL_CD_ROM_EDC(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/CKSUM", IMAGE_CRC_MODEL_CKSUM(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/ISCSI", IMAGE_CRC_MODEL_ISCSI(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/ISO-HDLC", IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/JAMCRC", IMAGE_CRC_MODEL_JAMCRC(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/MEF", IMAGE_CRC_MODEL_MEF(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/MPEG-2", IMAGE_CRC_MODEL_MPEG_2(IMAGE_CRC_LITTLE_ENDIAN)},
    {"CRC-32/XFER", IMAGE_CRC_MODEL_XFER(IMAGE_CRC_LITTLE_ENDIAN)},
    {"STM32", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN)},
    {"poly=0x1EDC6F41,init=0x12345678,refin=true,refout=false,xorout=0xA5A5A5A5",
     {0x1EDC6F41u, 0x12345678u, 1, 0, 0xA5A5A5A5u, 0, 0, 0}},
    {"poly=0x04C11DB7,init=0,refin=false,refout=true,xorout=0x0F0F0F0F",
     {0x04C11DB7u, 0x00000000u, 0, 1, 0x0F0F0F0Fu, 0, 0, 0}},
};

const TargetModel& kFirstCustom = std::end(kModels)[-2];  // the custom ones come last

#define CRC16_RECORD(model) IMAGE_CRC_MODEL_CRC16_##model(IMAGE_CRC_LITTLE_ENDIAN)

// The CRC-16 catalogue, each model by its record and with its published check value, and
// custom models for what none of them has: reflected input under an unreflected result, the
// other way round, and 16-bit CRCs fed 32-bit words.
const TargetModel kCrc16Models[] = {
    {"CRC-16/ARC", CRC16_RECORD(ARC), 0xBB3D},
    {"CRC-16/CDMA2000", CRC16_RECORD(CDMA2000), 0x4C06},
    {"CRC-16/CMS", CRC16_RECORD(CMS), 0xAEE7},
    {"CRC-16/DDS-110", CRC16_RECORD(DDS_110), 0x9ECF},
    {"CRC-16/DECT-R", CRC16_RECORD(DECT_R), 0x007E},
    {"CRC-16/DECT-X", CRC16_RECORD(DECT_X), 0x007F},
    {"CRC-16/DNP", CRC16_RECORD(DNP), 0xEA82},
    {"CRC-16/EN-13757", CRC16_RECORD(EN_13757), 0xC2B7},
    {"CRC-16/GENIBUS", CRC16_RECORD(GENIBUS), 0xD64E},
    {"CRC-16/GSM", CRC16_RECORD(GSM), 0xCE3C},
    {"CRC-16/IBM-3740", CRC16_RECORD(IBM_3740), 0x29B1},
    {"CRC-16/IBM-SDLC", CRC16_RECORD(IBM_SDLC), 0x906E},
    {"CRC-16/ISO-IEC-14443-3-A", CRC16_RECORD(ISO_IEC_14443_3_A), 0xBF05},
    {"CRC-16/KERMIT", CRC16_RECORD(KERMIT), 0x2189},
    {"CRC-16/LJ1200", CRC16_RECORD(LJ1200), 0xBDF4},
    {"CRC-16/M17", CRC16_RECORD(M17), 0x772B},
    {"CRC-16/MAXIM-DOW", CRC16_RECORD(MAXIM_DOW), 0x44C2},
    {"CRC-16/MCRF4XX", CRC16_RECORD(MCRF4XX), 0x6F91},
    {"CRC-16/MODBUS", CRC16_RECORD(MODBUS), 0x4B37},
    {"CRC-16/NRSC-5", CRC16_RECORD(NRSC_5), 0xA066},
    {"CRC-16/OPENSAFETY-A", CRC16_RECORD(OPENSAFETY_A), 0x5D38},
    {"CRC-16/OPENSAFETY-B", CRC16_RECORD(OPENSAFETY_B), 0x20FE},
    {"CRC-16/PROFIBUS", CRC16_RECORD(PROFIBUS), 0xA819},
    {"CRC-16/RIELLO", CRC16_RECORD(RIELLO), 0x63D0},
    {"CRC-16/SPI-FUJITSU", CRC16_RECORD(SPI_FUJITSU), 0xE5CC},
    {"CRC-16/T10-DIF", CRC16_RECORD(T10_DIF), 0xD0DB},
    {"CRC-16/TELEDISK", CRC16_RECORD(TELEDISK), 0x0FB3},
    {"CRC-16/TMS37157", CRC16_RECORD(TMS37157), 0x26B1},
    {"CRC-16/UMTS", CRC16_RECORD(UMTS), 0xFEE8},
    {"CRC-16/USB", CRC16_RECORD(USB), 0xB4C8},
    {"CRC-16/XMODEM", CRC16_RECORD(XMODEM), 0x31C3},
    // The tool's short names, and the records named after them.
    {"ccitt-false", CRC16_RECORD(CCITT_FALSE), 0x29B1},
    {"x-25", CRC16_RECORD(X_25), 0x906E},
    {"width=16,poly=0x1021,init=0x1234,refin=true,refout=false,xorout=0xA5A5",
     {0x1021u, 0x1234u, 1, 0, 0xA5A5u, 0, 0, 16}},
    {"width=16,poly=0x8005,init=0xFFFF,refin=false,refout=true,xorout=0x0F0F,words=true",
     {0x8005u, 0xFFFFu, 0, 1, 0x0F0Fu, 1, 0, 16}},
    {"width=16,poly=0x8BB7,init=0,refin=true,refout=true,xorout=0,words=true",
     {0x8BB7u, 0x0000u, 1, 1, 0x0000u, 1, 0, 16}},
};

// Every model of both tables.
std::vector<TargetModel> all_models() {
    std::vector<TargetModel> models(std::begin(kModels), std::end(kModels));
    models.insert(models.end(), std::begin(kCrc16Models), std::end(kCrc16Models));
    return models;
}

uint32_t reflected(uint32_t value, unsigned width) {
    uint32_t out = 0;
    for (unsigned bit = 0; bit < width; ++bit) {
        out = (out << 1) | ((value >> bit) & 1u);
    }
    return out;
}

// The CRC of `data` under `params`, from the tests' reference register, which works on 32
// bits: a CRC-16 runs in its high half unreflected (polynomial and start moved up), and in its
// low half reflected.
uint32_t reference_crc_of(const image_crc_params& params, const Bytes& data) {
    const unsigned width = params.width == 16 ? 16 : 32;
    const unsigned shift = 32 - width;
    const uint32_t start = params.refin != 0 ? reflected(params.init, width) : params.init << shift;
    uint32_t reg = reference_register(params.poly << shift, params.refin != 0, params.words != 0,
                                      start, data.data(), data.size());
    if (params.refin == 0) {
        reg >>= shift;
    }
    if ((params.refin != 0) != (params.refout != 0)) {
        reg = reflected(reg, width);
    }
    return reg ^ params.xorout;
}

// `crc` as the field of `params` holds it: its size and byte order.
Bytes field_bytes(const image_crc_params& params, uint32_t crc) {
    Bytes field(IMAGE_CRC_FIELD_SIZE(&params));
    for (size_t i = 0; i < field.size(); ++i) {
        const size_t shift = 8 * (params.big_endian != 0 ? field.size() - 1 - i : i);
        field[i] = static_cast<uint8_t>(crc >> shift);
    }
    return field;
}

// `data` followed by its trailer under `params`.
Bytes with_trailer(const image_crc_params& params, Bytes data, uint32_t crc) {
    const Bytes field = field_bytes(params, crc);
    data.insert(data.end(), field.begin(), field.end());
    return data;
}

// Plain `bincrc -c` rules (image_crc_ok, image_crc_begin) when `params` is null.
bool ok(const Bytes& image, const image_crc_params* params = nullptr) {
    return (params != nullptr ? image_crc_check(params, image.data(), image.size())
                              : image_crc_ok(image.data(), image.size())) != 0;
}

// The streaming check fed `image` in pieces cut at `cuts` (ascending offsets).
bool ok_in_pieces(const Bytes& image, const std::vector<size_t>& cuts,
                  const image_crc_params* params = nullptr) {
    image_crc_stream stream;
    if (params != nullptr) {
        image_crc_begin_with(&stream, params);
    } else {
        image_crc_begin(&stream);
    }
    size_t from = 0;
    for (size_t cut : cuts) {
        image_crc_feed(&stream, image.data() + from, cut - from);
        from = cut;
    }
    image_crc_feed(&stream, image.data() + from, image.size() - from);
    return image_crc_end(&stream) != 0;
}

class ImageCrcTest : public TempDirTest {
  protected:
    // `data` with 4 bytes reserved at its end, stamped by bincrc -w with `options`.
    Bytes stamped(Bytes data, std::vector<std::string> options = {}) {
        data.insert(data.end(), 4, 0xA5);
        options.insert(options.begin(), "-w");
        options.push_back(make_file("image.bin", data));
        const RunResult write = run_bincrc(options);
        EXPECT_EQ(write.status, 0) << write.err;
        return read_file(options.back());
    }

    int bincrc_check_status(const Bytes& image) {
        return run_bincrc({"-c", make_file("checked.bin", image)}).status;
    }
};

// Built as for a microcontroller: with only the compiler's own freestanding headers in
// reach, warnings as errors, and at every usual optimisation level no symbol left for a
// library to supply (no memcpy or memset emitted behind the code's back either).
class ImageCrcSourceTest : public TempDirTest {};

TEST_F(ImageCrcSourceTest, CompilesFreestandingAndNeedsNoLibrary) {
    if (!have_program("nm")) {
        GTEST_SKIP() << "nm is not installed";
    }
    const std::string compiler = quoted(C_COMPILER_PATH);
    const std::string printed = run_shell(compiler + " -print-file-name=include").out;
    const std::string own_headers = printed.substr(0, printed.find('\n'));
    for (const char* level : {"-O0", "-O2", "-Os"}) {
        const std::string object = path("image_crc.o");
        const ShellResult compile =
            run_shell(compiler + " -nostdinc -isystem " + quoted(own_headers) +
                      " -std=c99 -Wall -Wextra -pedantic -ffreestanding -Werror " + level + " -c " +
                      quoted(SOURCE_DIR "/examples/target/image_crc.c") + " -o " + quoted(object));
        ASSERT_EQ(compile.status, 0) << level << "\n" << compile.err;
        EXPECT_EQ(compile.err, "") << level;
        const ShellResult undefined = run_shell("nm -u " + quoted(object));
        ASSERT_EQ(undefined.status, 0) << undefined.err;
        EXPECT_EQ(undefined.out, "") << level << ": symbols left undefined";
    }
}

TEST(ImageCrc32, GivesTheCatalogueCheckValueAndChainsLikeZlib) {
    const Bytes digits = bytes_of("123456789");
    EXPECT_EQ(image_crc32(0, digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(image_crc32(image_crc32(0, digits.data(), 4), digits.data() + 4, 5), 0xCBF43926u);
    EXPECT_EQ(image_crc32(0, nullptr, 0), 0u);
    const uint8_t zero = 0;
    EXPECT_EQ(image_crc32(0, &zero, 1), 0xD202EF8Du);
}

TEST_F(ImageCrcTest, Crc32EqualsTheWholeFileCrcTheToolShows) {
    for (size_t size : {1u, 2u, 3u, 15u, 256u, 4099u}) {
        const Bytes data = random_bytes(size, static_cast<uint32_t>(size));
        const RunResult show = run_bincrc({"-s", make_file("data.bin", data)});
        ASSERT_EQ(show.status, 0) << show.err;
        char expected[64];
        const uint32_t crc = image_crc32(0, data.data(), data.size());
        std::snprintf(expected, sizeof expected, "CRC32 (full file): 0x%08X (%u)\n", crc, crc);
        EXPECT_TRUE(show.out.ends_with(expected)) << "size " << size << ": " << show.out;
    }
}

TEST_F(ImageCrcTest, AcceptsImagesTheToolStamped) {
    for (size_t data_size : {1u, 2u, 4u, 9u, 60u, 1000u, 65537u}) {
        const Bytes image = stamped(random_bytes(data_size, static_cast<uint32_t>(data_size)));
        EXPECT_TRUE(ok(image)) << "data size " << data_size;
        EXPECT_EQ(image_crc32(0, image.data(), image.size()), IMAGE_CRC_RESIDUE);
    }
    EXPECT_TRUE(ok(stamped(bytes_of("123456789"))));
    EXPECT_TRUE(ok(bytes_of("123456789\x26\x39\xF4\xCB")));
}

TEST_F(ImageCrcTest, RejectsEverySingleBitFlip) {
    const Bytes image = stamped(random_bytes(20, 7));
    ASSERT_TRUE(ok(image));
    for (size_t bit = 0; bit < image.size() * 8; ++bit) {
        Bytes flipped = image;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(ok(flipped)) << "bit " << bit % 8 << " of byte " << bit / 8;
        EXPECT_FALSE(ok_in_pieces(flipped, {bit / 8}));
    }
}

// Images of up to 4 bytes, and a data region whose CRC is 0 under a trailer of 0, cannot
// be told from a failed CRC by the tool; the target agrees with `bincrc -c` on all of them.
TEST_F(ImageCrcTest, RejectsWhatTheToolCannotVerify) {
    std::vector<Bytes> images = {
        {},
        {0x00},
        {0x31, 0x32},
        {0xFF, 0xFF, 0xFF},
        {0x00, 0x00, 0x00, 0x00},  // empty data, CRC 0, trailer 0: matches in form only
        {0x26, 0x39, 0xF4, 0xCB},
    };
    // Data whose CRC-32 is 0: any prefix, then the 4 bytes that take the CRC register to
    // all ones. Stepping the register back 32 zero bits from there gives the value that the
    // 4 bytes must make of it.
    Bytes data = bytes_of("firmware");
    uint32_t want = 0xFFFFFFFFu;
    for (int bit = 0; bit < 32; ++bit) {
        want = (want & 0x80000000u) != 0 ? ((want ^ 0xEDB88320u) << 1) | 1u : want << 1;
    }
    const uint32_t patch = ~image_crc32(0, data.data(), data.size()) ^ want;
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<uint8_t>(patch >> shift));
    }
    ASSERT_EQ(image_crc32(0, data.data(), data.size()), 0u);
    data.insert(data.end(), 4, 0x00);
    images.push_back(data);

    for (const Bytes& image : images) {
        EXPECT_FALSE(ok(image)) << image.size() << " bytes";
        EXPECT_FALSE(ok_in_pieces(image, {image.size() / 2}));
        EXPECT_EQ(bincrc_check_status(image), 255) << image.size() << " bytes";
    }
}

// Plain, and models that keep more than the register between pieces: STM32's unfinished word
// under a big-endian trailer, a reflected input under an unreflected result, and a CRC-16 fed
// words, which holds back 2 bytes, not 4 (stamped by the reference: no options).
TEST_F(ImageCrcTest, StreamingGivesTheSameAnswerHoweverTheImageIsCut) {
    const image_crc_params stm32_big_endian = IMAGE_CRC_MODEL_STM32(IMAGE_CRC_BIG_ENDIAN);
    image_crc_params crc16_words_big_endian = std::end(kCrc16Models)[-2].params;
    crc16_words_big_endian.big_endian = 1;
    const struct {
        const image_crc_params* params;
        std::vector<std::string> options;
    } streams[] = {
        {nullptr, {}},
        {&stm32_big_endian, {"--crc", "stm32", "--big-endian"}},
        {&kFirstCustom.params, {"--crc", kFirstCustom.crc}},
        {&crc16_words_big_endian, {}},
    };
    std::mt19937 rng(11);
    for (const auto& [params, options] : streams) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const Bytes data = random_bytes(37, 3);
        const Bytes intact = params != nullptr && options.empty()
                                 ? with_trailer(*params, data, reference_crc_of(*params, data))
                                 : stamped(data, options);
        Bytes bad_trailer = intact;
        bad_trailer.back() ^= 0x80;
        Bytes bad_data = intact;
        bad_data[5] ^= 0x01;
        for (const Bytes& image : {intact, bad_trailer, bad_data}) {
            const bool whole = ok(image, params);
            EXPECT_EQ(ok_in_pieces(image, {}, params), whole);
            for (size_t cut = 0; cut <= image.size(); ++cut) {
                EXPECT_EQ(ok_in_pieces(image, {cut}, params), whole) << "cut at " << cut;
            }
            std::vector<size_t> every_byte;
            for (size_t cut = 1; cut < image.size(); ++cut) {
                every_byte.push_back(cut);
            }
            EXPECT_EQ(ok_in_pieces(image, every_byte, params), whole);
            for (int round = 0; round < 50; ++round) {
                // Random cuts, repeats included: pieces of 0 bytes are allowed.
                std::vector<size_t> cuts(rng() % 8);
                for (size_t& cut : cuts) {
                    cut = rng() % (image.size() + 1);
                }
                std::sort(cuts.begin(), cuts.end());
                EXPECT_EQ(ok_in_pieces(image, cuts, params), whole);
            }
        }
        EXPECT_TRUE(ok(intact, params));
        EXPECT_FALSE(ok(bad_trailer, params));
        EXPECT_FALSE(ok(bad_data, params));
    }
}

// How the tool lays out a trailer, on data sizes that leave a last partial word of each
// length (which a word-fed model takes apart), and no data at all.
struct Layout {
    const char* name;
    size_t data_size;
    bool reserve;  // the file has 4 bytes for -w to overwrite
    std::vector<std::string> options;
};

const Layout kLayouts[] = {
    {"overwrite", 1001, true, {}},
    {"append", 6, false, {"--append"}},
    {"append to an empty file", 0, false, {"--append"}},
    {"pad", 3, false, {"--pad-to", "0x2B"}},
};

class ToolStampsTest : public ImageCrcTest {
  protected:
    // Stamps random data with each of `models` in both byte orders and every layout; the target
    // code accepts each image, whole and in two pieces, and rejects it with a bit flipped.
    void check_every_layout(const TargetModel* first, const TargetModel* last) {
        std::mt19937 rng(17);
        for (const TargetModel& model : std::span(first, last)) {
            for (const bool big_endian : {false, true}) {
                for (const Layout& layout : kLayouts) {
                    SCOPED_TRACE(std::string(model.crc) + (big_endian ? ", big-endian, " : ", ") +
                                 layout.name);
                    image_crc_params params = model.params;
                    params.big_endian = big_endian ? 1 : 0;
                    Bytes data = random_bytes(layout.data_size, rng());
                    if (layout.reserve) {
                        data.insert(data.end(), IMAGE_CRC_FIELD_SIZE(&params), 0xA5);
                    }
                    std::vector<std::string> args = {"-w", "--crc", model.crc};
                    if (big_endian) {
                        args.push_back("--big-endian");
                    }
                    args.insert(args.end(), layout.options.begin(), layout.options.end());
                    args.push_back(make_file("image.bin", data));
                    const RunResult write = run_bincrc(args);
                    ASSERT_EQ(write.status, 0) << write.out << write.err;
                    const Bytes image = read_file(args.back());

                    EXPECT_TRUE(ok(image, &params));
                    EXPECT_TRUE(ok_in_pieces(image, {rng() % (image.size() + 1)}, &params));
                    Bytes corrupted = image;
                    corrupted[rng() % image.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    EXPECT_FALSE(ok(corrupted, &params));
                    EXPECT_FALSE(ok_in_pieces(corrupted, {rng() % (image.size() + 1)}, &params));
                }
            }
        }
    }
};

TEST_F(ToolStampsTest, ChecksWhatTheToolStampsWithEveryModelByteOrderAndLayout) {
    check_every_layout(std::begin(kModels), std::end(kModels));
}

// The trailer is 2 bytes: -w overwrites the last 2, --append adds 2, --pad-to ends the slot in 2.
TEST_F(ToolStampsTest, ChecksWhatTheToolStampsWithEveryCrc16ModelByteOrderAndLayout) {
    check_every_layout(std::begin(kCrc16Models), std::end(kCrc16Models));
}

// Each record holds the columns `bincrc --crc list` shows for its model, and the records and
// the list name the same models: the way the header tells a user to fill one in holds. `rows`
// picks the list's lines by their start; `width` is what the records of those lines hold.
void expect_records_match_the_list(const TargetModel* first, const TargetModel* last,
                                   const std::vector<std::string>& rows, unsigned width) {
    const RunResult list = run_bincrc({"--crc", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line;
    std::set<std::string> listed;
    const std::span<const TargetModel> models(first, last);
    while (std::getline(lines, line)) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const std::string& row) { return line.starts_with(row); })) {
            continue;
        }
        std::istringstream columns(line);
        std::string name, listed_width, poly, init, refin, refout, xorout;
        columns >> name >> listed_width >> poly >> init >> refin >> refout >> xorout;
        EXPECT_EQ(listed_width, std::to_string(width)) << name;
        listed.insert(name);
        const auto model = std::find_if(models.begin(), models.end(),
                                        [&](const TargetModel& m) { return m.crc == name; });
        ASSERT_NE(model, models.end()) << "no record for " << name;
        const image_crc_params& params = model->params;
        EXPECT_EQ(params.poly, std::stoul(poly, nullptr, 16)) << name;
        EXPECT_EQ(params.init, std::stoul(init, nullptr, 16)) << name;
        EXPECT_EQ(params.refin, refin == "true" ? 1 : 0) << name;
        EXPECT_EQ(params.refout, refout == "true" ? 1 : 0) << name;
        EXPECT_EQ(params.xorout, std::stoul(xorout, nullptr, 16)) << name;
        EXPECT_EQ(params.words, line.find("fed 32-bit little-endian words") != std::string::npos)
            << name;
        EXPECT_EQ(params.big_endian, 0) << name;
        EXPECT_EQ(params.width == 0 ? 32u : params.width, width) << name;
    }
    for (const TargetModel& model : models) {
        const std::string name = model.crc;
        const bool catalogue_name =
            std::any_of(rows.begin(), rows.end(),
                        [&](const std::string& row) { return name.starts_with(row); });
        if (catalogue_name) {
            EXPECT_TRUE(listed.contains(name)) << name << " is not listed";
        }
    }
}

TEST(ImageCrcModels, RecordsHoldTheParametersTheToolLists) {
    expect_records_match_the_list(std::begin(kModels), std::end(kModels), {"CRC-32/", "STM32"}, 32);
}

TEST(ImageCrcModels, Crc16RecordsHoldTheParametersTheToolLists) {
    expect_records_match_the_list(std::begin(kCrc16Models), std::end(kCrc16Models), {"CRC-16/"},
                                  16);
}

// The records against the catalogue's check values, the CRC of "123456789", independently of
// the tool: the trailer holding it is accepted in its byte order, and not in the other one nor
// with a bit changed. Records of the same parameters (the short names) give the same value.
TEST(ImageCrcModels, Crc16RecordsGiveTheCatalogueCheckValues) {
    const Bytes digits = bytes_of("123456789");
    for (const TargetModel& model : kCrc16Models) {
        if (model.check == 0) {
            continue;
        }
        SCOPED_TRACE(model.crc);
        image_crc_params params = model.params;
        EXPECT_EQ(IMAGE_CRC_FIELD_SIZE(&params), IMAGE_CRC16_TRAILER_SIZE);
        EXPECT_EQ(reference_crc_of(params, digits), model.check);
        for (const uint8_t big_endian : {0, 1}) {
            params.big_endian = big_endian;
            const Bytes image = with_trailer(params, digits, model.check);
            EXPECT_TRUE(ok(image, &params)) << "big-endian " << int{big_endian};
            EXPECT_TRUE(ok_in_pieces(image, {3, 10}, &params));
            params.big_endian = big_endian ^ 1;
            EXPECT_FALSE(ok(image, &params)) << "read in the other byte order";
            params.big_endian = big_endian;
            EXPECT_FALSE(ok(with_trailer(params, digits, model.check ^ 0x0100u), &params));
        }
        // Shorter than the trailer: nothing to check; the trailer alone covers no data.
        EXPECT_FALSE(ok({0x00}, &params));
        EXPECT_TRUE(ok(with_trailer(params, {}, reference_crc_of(params, {})), &params));
    }
}

// python3-crccheck's CRC-16 of the same data, for every 16-bit model from its parameters (each
// 4-byte group reversed for a word-fed one, the last 1-3 bytes as they are), in both byte
// orders, whole and fed in pieces; the 32-bit reference agrees.
constexpr const char* kCrccheck16Script = R"(
import sys
import crccheck.crc as c
for line in open(sys.argv[1]):
    poly, init, refin, refout, xorout, words = (int(f, 16) for f in line.split())
    crcs = []
    for name in sys.argv[2:]:
        data = open(name, 'rb').read()
        if words:
            data = b''.join(data[i:i + 4][::-1] if i + 4 <= len(data) else data[i:]
                            for i in range(0, len(data), 4))
        crcs.append(str(c.Crc(16, poly, init, bool(refin), bool(refout), xorout).calc(data)))
    print(' '.join(crcs))
)";

TEST_F(ImageCrcTest, Crc16ChecksAgreeWithCrccheck) {
    if (run_shell("/usr/bin/python3 -c 'import crccheck'").status != 0) {
        GTEST_SKIP() << "python3-crccheck not installed";
    }
    std::string model_lines;
    for (const TargetModel& model : kCrc16Models) {
        const image_crc_params& p = model.params;
        char line[64];
        std::snprintf(line, sizeof line, "%X %X %X %X %X %X\n", p.poly, p.init, p.refin, p.refout,
                      p.xorout, p.words);
        model_lines += line;
    }
    std::vector<Bytes> data;
    std::string data_files;
    for (const size_t size : {0u, 1u, 3u, 4u, 7u, 64u, 1001u}) {
        data.push_back(random_bytes(size, static_cast<uint32_t>(size) + 40));
        data_files += " " + quoted(make_file("data" + std::to_string(size), data.back()));
    }
    const ShellResult crccheck =
        run_shell("/usr/bin/python3 " + quoted(make_file("crc16.py", bytes_of(kCrccheck16Script))) +
                  " " + quoted(make_file("models.txt", bytes_of(model_lines))) + data_files);
    ASSERT_EQ(crccheck.status, 0) << crccheck.err;
    std::istringstream rows(crccheck.out);
    for (const TargetModel& model : kCrc16Models) {
        SCOPED_TRACE(model.crc);
        for (const Bytes& bytes : data) {
            uint32_t crc = 0;
            ASSERT_TRUE(rows >> crc) << crccheck.out;
            EXPECT_EQ(reference_crc_of(model.params, bytes), crc) << bytes.size() << " bytes";
            for (const uint8_t big_endian : {0, 1}) {
                image_crc_params params = model.params;
                params.big_endian = big_endian;
                const Bytes image = with_trailer(params, bytes, crc);
                EXPECT_TRUE(ok(image, &params)) << bytes.size() << " bytes, " << int{big_endian};
                EXPECT_TRUE(ok_in_pieces(image, {image.size() / 3, image.size() / 2}, &params));
                Bytes corrupted = image;
                corrupted[corrupted.size() / 2] ^= 0x10;
                EXPECT_FALSE(ok(corrupted, &params)) << bytes.size() << " bytes";
            }
        }
    }
}

// ---- A CRC field anywhere, over a range ----

// Where the range and the field lie in a 48-byte image (offsets).
struct RangeCase {
    const char* name;
    size_t start;
    size_t end;
    size_t field;
};

const RangeCase kRanges[] = {
    {"field after the range", 4, 40, 44},
    {"field before the range", 8, 48, 2},
    {"field inside the range, left out", 0, 48, 21},
    {"field at the range's start", 10, 40, 10},
    {"field across the range's end", 10, 40, 38},
    {"field across the range's start", 10, 40, 8},
    {"field right after the range", 3, 30, 30},
    {"odd start, a words model's groups count from it", 5, 34, 40},
    {"range of 3 bytes", 5, 8, 40},
    {"empty range", 20, 20, 30},
};

// The bytes of `image` in the case's range, less the field's.
Bytes covered(const Bytes& image, const RangeCase& c, size_t field_size) {
    Bytes bytes;
    for (size_t i = c.start; i < c.end; ++i) {
        if (i < c.field || i >= c.field + field_size) {
            bytes.push_back(image[i]);
        }
    }
    return bytes;
}

bool range_ok(const image_crc_params& params, const Bytes& image, const RangeCase& c) {
    return image_crc_check_range(&params, image.data() + c.start, image.data() + c.end,
                                 image.data() + c.field) != 0;
}

// A bit flipped in each byte in turn is caught in a covered byte and in the field, and
// changes nothing elsewhere.
void expect_flips_caught_where_covered(const image_crc_params& params, const Bytes& image,
                                       const RangeCase& c, std::mt19937& rng) {
    const size_t field_size = IMAGE_CRC_FIELD_SIZE(&params);
    for (size_t at = 0; at < image.size(); ++at) {
        const bool in_field = at >= c.field && at < c.field + field_size;
        const bool in_range = at >= c.start && at < c.end;
        Bytes flipped = image;
        flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        EXPECT_EQ(range_ok(params, flipped, c), !in_field && !in_range)
            << "byte " << at << " flipped";
    }
}

// For every model and byte order: the field holding the reference CRC of the covered bytes is
// accepted; a bit flipped in a covered byte or in the field is caught, one flipped elsewhere
// (outside the range and the field) changes nothing.
TEST(ImageCrcRange, ChecksTheFieldAgainstTheCoveredBytesOnly) {
    std::mt19937 rng(23);
    for (const TargetModel& model : all_models()) {
        for (const uint8_t big_endian : {0, 1}) {
            image_crc_params params = model.params;
            params.big_endian = big_endian;
            const size_t field_size = IMAGE_CRC_FIELD_SIZE(&params);
            for (const RangeCase& c : kRanges) {
                SCOPED_TRACE(std::string(model.crc) + (big_endian != 0 ? ", big-endian, " : ", ") +
                             c.name);
                Bytes image = random_bytes(48, rng());
                const Bytes field =
                    field_bytes(params, reference_crc_of(params, covered(image, c, field_size)));
                std::copy(field.begin(), field.end(), image.begin() + static_cast<long>(c.field));
                EXPECT_TRUE(range_ok(params, image, c));
                expect_flips_caught_where_covered(params, image, c, rng);
            }
        }
    }
}

// The range as the whole image: the same answer as the trailer check, whose field is the
// image's end. An end before the start is refused.
TEST(ImageCrcRange, WholeImageRangeIsTheTrailerCheckAndAReversedRangeFails) {
    for (const TargetModel& model : all_models()) {
        SCOPED_TRACE(model.crc);
        const image_crc_params& params = model.params;
        const Bytes data = random_bytes(37, 5);
        const Bytes image = with_trailer(params, data, reference_crc_of(params, data));
        const uint8_t* field = image.data() + data.size();
        EXPECT_TRUE(ok(image, &params));
        EXPECT_NE(image_crc_check_range(&params, image.data(), field, field), 0);
        EXPECT_NE(image_crc_check_range(&params, image.data(), image.data() + image.size(), field),
                  0)
            << "the field inside the range is left out";
        EXPECT_EQ(image_crc_check_range(&params, field, image.data(), field), 0);
    }
}

// ---- Ranges the tool stamps ----

// How `bincrc -w --at ... [--range ...]` places the field in a 64-byte .bin, and the offsets
// of the range it covers: with no --range every byte but the field's, and an end left out of
// START:END the image's edge.
struct StampedRange {
    std::vector<std::string> options;
    RangeCase range;
};

const StampedRange kStampedRanges[] = {
    {{"--at", "60", "--range", "8:60"}, {"field after the range", 8, 60, 60}},
    {{"--at", "0", "--range", "4+40"}, {"field first, range after it", 4, 44, 0}},
    {{"--at", "0x1B"}, {"no --range: all but the field", 0, 64, 27}},
    {{"--at", "40", "--range", ":33"}, {"start left out", 0, 33, 40}},
    {{"--at", "2", "--range", "0x11:"}, {"end left out", 17, 64, 2}},
};

TEST_F(ImageCrcTest, ChecksTheRangesTheToolStampsWithEveryModel) {
    std::mt19937 rng(29);
    for (const TargetModel& model : all_models()) {
        for (const bool big_endian : {false, true}) {
            image_crc_params params = model.params;
            params.big_endian = big_endian ? 1 : 0;
            for (const StampedRange& stamp : kStampedRanges) {
                const RangeCase& c = stamp.range;
                SCOPED_TRACE(std::string(model.crc) + (big_endian ? ", big-endian, " : ", ") +
                             c.name);
                std::vector<std::string> options = {"--crc", model.crc};
                if (big_endian) {
                    options.push_back("--big-endian");
                }
                options.insert(options.end(), stamp.options.begin(), stamp.options.end());
                std::vector<std::string> write = {"-w"};
                write.insert(write.end(), options.begin(), options.end());
                write.push_back(make_file("image.bin", random_bytes(64, rng())));
                const RunResult written = run_bincrc(write);
                ASSERT_EQ(written.status, 0) << written.out << written.err;
                const Bytes image = read_file(write.back());
                ASSERT_EQ(image.size(), 64u);
                EXPECT_TRUE(range_ok(params, image, c));
                expect_flips_caught_where_covered(params, image, c, rng);
            }
        }
    }
}

// ---- Sums, values and the vector checksum ----

// Every sum a layout can give: each width, word and complement, in both byte orders.
std::vector<image_sum_params> all_sums() {
    std::vector<image_sum_params> sums;
    for (const uint8_t width : {1, 2, 4}) {
        for (const uint8_t word : {1, 2, 4}) {
            for (const uint8_t complement : {IMAGE_SUM_NONE, IMAGE_SUM_ONES, IMAGE_SUM_TWOS}) {
                for (const uint8_t big_endian : {0, 1}) {
                    sums.push_back({width, word, complement, big_endian});
                }
            }
        }
    }
    return sums;
}

std::string describe(const image_sum_params& p) {
    return "width " + std::to_string(p.width) + ", word " + std::to_string(p.word) +
           ", complement " + std::to_string(p.complement) + (p.big_endian != 0 ? ", big" : "");
}

// `value`'s low `size` bytes in the given byte order.
Bytes stored_bytes(uint64_t value, size_t size, bool big_endian) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[big_endian ? size - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

// The value stored in the `size` bytes at `field`.
uint64_t stored_value_of(const uint8_t* field, size_t size, bool big_endian) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = value << 8 | field[big_endian ? i : size - 1 - i];
    }
    return value;
}

// The sum as the field holds it, computed plainly in 64 bits.
uint32_t reference_sum(const image_sum_params& p, const Bytes& data) {
    uint64_t sum = 0;
    for (size_t at = 0; at + p.word <= data.size(); at += p.word) {
        uint64_t word = 0;
        for (size_t i = 0; i < p.word; ++i) {
            word |= uint64_t{data[at + i]} << (8 * (p.big_endian != 0 ? p.word - 1 - i : i));
        }
        sum += word;
    }
    if (p.complement == IMAGE_SUM_ONES) {
        sum = ~sum;
    } else if (p.complement == IMAGE_SUM_TWOS) {
        sum = 0 - sum;
    }
    return static_cast<uint32_t>(sum & ((uint64_t{1} << (8 * p.width)) - 1));
}

// Where the range and the field lie in a 48-byte image, with the covered bytes a whole
// number of 4-byte words.
const RangeCase kSumRanges[] = {
    {"field after the range", 4, 40, 44},
    {"field before the range", 8, 48, 0},
    {"field inside the range, left out", 0, 44, 20},
    {"odd start", 5, 41, 44},
    {"empty range", 20, 20, 30},
};

TEST(ImageSum, ChecksTheFieldAgainstTheCoveredWordsOnly) {
    std::mt19937 rng(31);
    for (const image_sum_params& params : all_sums()) {
        for (const RangeCase& c : kSumRanges) {
            RangeCase placed = c;
            if (c.field >= c.start && c.field < c.end) {
                placed.end = c.end + params.width;  // the range still covers whole words
            }
            SCOPED_TRACE(describe(params) + ", " + c.name);
            Bytes image = random_bytes(48 + params.width, rng());
            const Bytes field =
                stored_bytes(reference_sum(params, covered(image, placed, params.width)),
                             params.width, params.big_endian != 0);
            std::copy(field.begin(), field.end(), image.begin() + static_cast<long>(c.field));
            const auto sum_ok = [&](const Bytes& bytes) {
                return image_sum_check_range(&params, bytes.data() + placed.start,
                                             bytes.data() + placed.end,
                                             bytes.data() + placed.field) != 0;
            };
            EXPECT_TRUE(sum_ok(image));
            // A flip caught where covered, ignored elsewhere. Adding modulo 2^(8 * width)
            // misses a flip above the sum's width in a wider word, so flip the low byte's bit.
            for (size_t at = 0; at < image.size(); ++at) {
                const bool in_field = at >= placed.field && at < placed.field + params.width;
                const bool in_range = at >= placed.start && at < placed.end && !in_field;
                // Its byte in its word: the covered bytes run on across the field.
                const bool after_field = placed.field >= placed.start && at > placed.field;
                const size_t run_index = at - placed.start - (after_field ? params.width : 0);
                const size_t word_byte = run_index % params.word;
                const bool low_byte = params.big_endian != 0
                                          ? word_byte == static_cast<size_t>(params.word - 1)
                                          : word_byte == 0;
                if (in_range && !low_byte) {
                    continue;
                }
                Bytes flipped = image;
                flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                EXPECT_EQ(sum_ok(flipped), !in_field && !in_range) << "byte " << at;
            }
            if (params.word > 1) {
                EXPECT_EQ(image_sum_check_range(&params, image.data() + placed.start,
                                                image.data() + placed.end + 1,
                                                image.data() + placed.field),
                          0)
                    << "a part word";
            }
        }
    }
}

// srec_cat's checksum filters (positive, bit-not, negative) write the field after the data;
// they take words no wider than the field.
TEST_F(ImageCrcTest, SumsAgreeWithSrecCat) {
    if (!have_program("srec_cat")) {
        GTEST_SKIP() << "srec_cat is not installed";
    }
    const Bytes data = random_bytes(1000, 37);
    const std::string input = make_file("data.bin", data);
    const char* const kFilters[] = {"positive", "bitnot", "negative"};
    for (const image_sum_params& params : all_sums()) {
        if (params.word > params.width) {
            continue;  // srec_cat sums words no wider than the field
        }
        SCOPED_TRACE(describe(params));
        const std::string output = path("summed.bin");
        const ShellResult run = run_shell(
            "srec_cat " + quoted(input) + " -binary -checksum-" + kFilters[params.complement] +
            (params.big_endian != 0 ? "-big-endian " : "-little-endian ") +
            std::to_string(data.size()) + " " + std::to_string(params.width) + " " +
            std::to_string(params.word) + " -o " + quoted(output) + " -binary");
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes summed = read_file(output);
        ASSERT_EQ(summed.size(), data.size() + params.width);
        const uint8_t* field = summed.data() + data.size();
        EXPECT_NE(image_sum_check_range(&params, summed.data(), field, field), 0);
        EXPECT_EQ(image_sum(&params, data.data(), data.size()),
                  stored_value_of(field, params.width, params.big_endian != 0));
    }
}

TEST(ImageSum, VectorChecksumIsTheNegatedSumOfSevenWords) {
    // The first seven words of a vector table and, worked out by hand, the eighth:
    // 0x20008000 + 0xC1 + 0xC3 + 0xC5 + 0xC7 + 0xC9 + 0xCB = 0x200084A4, negated 0xDFFF7B5C.
    const uint32_t words[8] = {0x20008000u, 0xC1u, 0xC3u, 0xC5u, 0xC7u, 0xC9u, 0xCBu, 0xDFFF7B5Cu};
    Bytes table;
    for (const uint32_t word : words) {
        const Bytes bytes = stored_bytes(word, 4, false);
        table.insert(table.end(), bytes.begin(), bytes.end());
    }
    table.push_back(0x55);  // what follows the table is not covered
    EXPECT_NE(image_vectors_ok(table.data()), 0);
    const image_sum_params vectors = IMAGE_SUM_VECTORS;
    EXPECT_EQ(image_sum(&vectors, table.data(), 28), 0xDFFF7B5Cu);
    for (size_t at = 0; at < table.size(); ++at) {
        Bytes flipped = table;
        flipped[at] ^= 0x01;
        EXPECT_EQ(image_vectors_ok(flipped.data()) != 0, at == 32) << "byte " << at;
    }
}

// A value field over the range [16, 48) of a 64-byte image: each source, width and byte
// order, the field outside the range or inside it (the length then leaves it out).
TEST(ImageValue, HoldsTheNumberOrWhatTheRangeGives) {
    Bytes image(64, 0xA5);
    const uint8_t* const base = image.data();
    struct Source {
        uint8_t source;
        uint64_t offsets_value;  // with offsets: counted from the image's start
        bool address;            // without offsets: the same plus the image's address
    };
    for (const size_t field_at : {size_t{52}, size_t{20}}) {
        for (const uint8_t width : {1, 2, 4, 8}) {
            const uint64_t covered_length = field_at == 20 ? 32 - width : 32;
            const Source kSources[] = {
                {IMAGE_VALUE_NUMBER, 0x0102030405060708u >> (64 - 8 * width), false},
                {IMAGE_VALUE_LENGTH, covered_length, false},
                {IMAGE_VALUE_START, 16, true},
                {IMAGE_VALUE_END, 48, true},
            };
            for (const Source& s : kSources) {
                for (const uint8_t offsets : {0, 1}) {
                    for (const uint8_t big_endian : {0, 1}) {
                        uint64_t value = s.offsets_value;
                        if (s.address && offsets == 0) {
                            value += reinterpret_cast<uintptr_t>(base);
                        }
                        const image_value_params params = {s.offsets_value, s.source, width,
                                                           big_endian, offsets};
                        SCOPED_TRACE("field at " + std::to_string(field_at) + ", width " +
                                     std::to_string(width) + ", source " +
                                     std::to_string(s.source) + ", offsets " +
                                     std::to_string(offsets) + ", big " +
                                     std::to_string(big_endian));
                        const auto value_ok = [&] {
                            return image_value_check_range(&params, base + 16, base + 48,
                                                           base + field_at, base) != 0;
                        };
                        const bool fits = width == 8 || value >> (8 * width) == 0;
                        const Bytes field = stored_bytes(value, width, big_endian != 0);
                        std::copy(field.begin(), field.end(),
                                  image.begin() + static_cast<long>(field_at));
                        EXPECT_EQ(value_ok(), fits);
                        image[field_at + (big_endian != 0 ? width - 1 : 0)] ^= 0x01;
                        EXPECT_FALSE(value_ok());
                    }
                }
            }
        }
    }
}

// The places of a struct image_field resolved against the image it is given: from its start,
// from its end, or at an address; one that reaches outside the image fails.
TEST(ImageField, ResolvesPlacesAgainstTheImage) {
    Bytes image = random_bytes(64, 41);
    const uint8_t* const base = image.data();
    // A CRC-32 of all but the last 4 bytes at the end, a sum of [8, 24) at offset 4, a length
    // at a given address, the vector checksum at 28.
    image_field crc = {};
    crc.kind = IMAGE_FIELD_CRC;
    crc.at = {IMAGE_PLACE_END, nullptr, 4};
    crc.start = {IMAGE_PLACE_START, nullptr, 0};
    crc.end = {IMAGE_PLACE_END, nullptr, 0};
    crc.crc = IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN);
    image_field sum = {};
    sum.kind = IMAGE_FIELD_SUM;
    sum.at = {IMAGE_PLACE_START, nullptr, 36};
    sum.start = {IMAGE_PLACE_ADDRESS, base, 40};
    sum.end = {IMAGE_PLACE_ADDRESS, base + 40, 8};
    sum.sum = {2, 2, IMAGE_SUM_ONES, 1};
    image_field length = {};
    length.kind = IMAGE_FIELD_VALUE;
    length.at = {IMAGE_PLACE_ADDRESS, base + 32, 0};
    length.start = {IMAGE_PLACE_START, nullptr, 40};
    length.end = {IMAGE_PLACE_END, nullptr, 8};
    length.value = {0, IMAGE_VALUE_LENGTH, 4, 0, 1};
    image_field vectors = {};
    vectors.kind = IMAGE_FIELD_VECTORS;
    vectors.at = {IMAGE_PLACE_START, nullptr, 28};
    vectors.start = {IMAGE_PLACE_START, nullptr, 0};
    vectors.end = {IMAGE_PLACE_START, nullptr, 28};
    vectors.sum = IMAGE_SUM_VECTORS;

    // Each field written in turn, none covering a later one's bytes.
    const Bytes length_field = stored_bytes(16, 4, false);
    std::copy(length_field.begin(), length_field.end(), image.begin() + 32);
    const Bytes sum_field = stored_bytes(
        reference_sum(sum.sum, Bytes(image.begin() + 40, image.begin() + 48)), 2, true);
    std::copy(sum_field.begin(), sum_field.end(), image.begin() + 36);
    const Bytes vector_field = stored_bytes(
        reference_sum(vectors.sum, Bytes(image.begin(), image.begin() + 28)), 4, false);
    std::copy(vector_field.begin(), vector_field.end(), image.begin() + 28);
    const Bytes crc_field =
        field_bytes(crc.crc, reference_crc_of(crc.crc, Bytes(image.begin(), image.end() - 4)));
    std::copy(crc_field.begin(), crc_field.end(), image.end() - 4);

    for (const image_field* field : {&crc, &sum, &length, &vectors}) {
        SCOPED_TRACE(field->kind);
        EXPECT_NE(image_field_check(field, base, image.size()), 0);
        image_field outside = *field;
        outside.start = {IMAGE_PLACE_START, nullptr, image.size() + 1};
        EXPECT_EQ(image_field_check(&outside, base, image.size()), 0);
        outside = *field;
        outside.at.base = 3;
        EXPECT_EQ(image_field_check(&outside, base, image.size()), 0);
    }
    // The same image one byte longer: the end-relative CRC field moves, and fails.
    image.push_back(0);
    EXPECT_EQ(image_field_check(&crc, image.data(), image.size()), 0);
}

// ---- A table of one CRC per block ----

// A model and byte order for a table, and the block size it is tried with: a word-fed model's
// groups start again at each block, which a size that is not a whole number of words shows.
struct BlockTable {
    const char* name;
    image_crc_params params;
    size_t block_size;
};

const BlockTable kBlockTables[] = {
    {"CRC-32/ISO-HDLC", IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN), 64},
    {"CRC-32/ISO-HDLC, big-endian", IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_BIG_ENDIAN), 64},
    {"STM32", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN), 64},
    {"STM32, big-endian", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_BIG_ENDIAN), 64},
    {"STM32, blocks of 6 bytes", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN), 6},
    {"CRC-16/XMODEM", CRC16_RECORD(XMODEM), 64},
    {"CRC-16/XMODEM, big-endian", IMAGE_CRC_MODEL_CRC16_XMODEM(IMAGE_CRC_BIG_ENDIAN), 64},
};

// The table of `data` cut into blocks of `block_size`, each entry the reference CRC of its
// block stored as a CRC field of `params`.
Bytes block_table(const image_crc_params& params, const Bytes& data, size_t block_size) {
    Bytes table;
    for (size_t at = 0; at < data.size(); at += block_size) {
        const Bytes block(data.begin() + static_cast<long>(at),
                          data.begin() + static_cast<long>(at + block_size));
        const Bytes entry = field_bytes(params, reference_crc_of(params, block));
        table.insert(table.end(), entry.begin(), entry.end());
    }
    return table;
}

// The indices of the blocks that image_crc_check_block() finds failing.
std::vector<size_t> failing_blocks(const image_crc_params& params, const Bytes& data,
                                   size_t block_size, const Bytes& table) {
    std::vector<size_t> failing;
    for (size_t i = 0; i < data.size() / block_size; ++i) {
        if (image_crc_check_block(&params, data.data(), block_size, table.data(), i) == 0) {
            failing.push_back(i);
        }
    }
    return failing;
}

// A table made by hand holds for every block; a bit flipped in any byte of a block, or of its
// entry, fails exactly that block, through either check.
TEST(ImageCrcBlocks, AFlippedByteFailsExactlyItsBlock) {
    constexpr size_t kCount = 5;
    for (const BlockTable& c : kBlockTables) {
        SCOPED_TRACE(c.name);
        const Bytes data = random_bytes(kCount * c.block_size, 43);
        const Bytes table = block_table(c.params, data, c.block_size);
        ASSERT_EQ(table.size(), kCount * IMAGE_CRC_FIELD_SIZE(&c.params));
        size_t first = 0;
        EXPECT_EQ(image_crc_check_blocks(&c.params, data.data(), c.block_size, kCount, table.data(),
                                         &first),
                  0u);
        EXPECT_EQ(first, kCount);
        EXPECT_EQ(failing_blocks(c.params, data, c.block_size, table), std::vector<size_t>{});

        for (size_t at = 0; at < data.size(); ++at) {
            Bytes flipped = data;
            flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
            const size_t block = at / c.block_size;
            EXPECT_EQ(failing_blocks(c.params, flipped, c.block_size, table),
                      std::vector<size_t>{block})
                << "byte " << at;
            EXPECT_EQ(image_crc_check_blocks(&c.params, flipped.data(), c.block_size, kCount,
                                             table.data(), &first),
                      1u);
            EXPECT_EQ(first, block);
        }
        for (size_t at = 0; at < table.size(); ++at) {
            Bytes flipped = table;
            flipped[at] ^= 0x01;
            EXPECT_EQ(failing_blocks(c.params, data, c.block_size, flipped),
                      std::vector<size_t>{at / IMAGE_CRC_FIELD_SIZE(&c.params)})
                << "table byte " << at;
        }
    }
}

// Several damaged blocks: all are counted, the first is named, whichever order they were
// damaged in; a table of no blocks holds.
TEST(ImageCrcBlocks, CountsEveryFailingBlockAndNamesTheFirst) {
    const image_crc_params params = IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN);
    constexpr size_t kBlock = 32;
    constexpr size_t kCount = 8;
    const Bytes data = random_bytes(kBlock * kCount, 47);
    const Bytes table = block_table(params, data, kBlock);
    const struct {
        std::vector<size_t> damaged;
        size_t first;
    } cases[] = {
        {{7}, 7}, {{0, 7}, 0}, {{5, 2, 3}, 2}, {{1, 2, 3, 4, 5, 6, 7, 0}, 0}, {{6, 6}, 6},
    };
    for (const auto& c : cases) {
        Bytes damaged = data;
        std::set<size_t> blocks;
        for (const size_t block : c.damaged) {
            damaged[block * kBlock + blocks.size()] ^= 0x80;
            blocks.insert(block);
        }
        SCOPED_TRACE(::testing::PrintToString(c.damaged));
        size_t first = kCount + 1;
        EXPECT_EQ(
            image_crc_check_blocks(&params, damaged.data(), kBlock, kCount, table.data(), &first),
            blocks.size());
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(
            image_crc_check_blocks(&params, damaged.data(), kBlock, kCount, table.data(), nullptr),
            blocks.size());
    }
    size_t first = 1;
    EXPECT_EQ(image_crc_check_blocks(&params, data.data(), kBlock, 0, table.data(), &first), 0u);
    EXPECT_EQ(first, 0u);
}

// A 256-byte image: a table at 8 over the 192 bytes from 64, in blocks of 48, and a digest at
// 24 over the same range. The table's record as the layout's header gives it, its size left to
// the range.
class ImageFieldTables : public ::testing::Test {
  protected:
    static constexpr size_t kTableAt = 8;
    static constexpr size_t kStart = 64;
    static constexpr size_t kBlock = 48;
    static constexpr size_t kCount = 4;

    void SetUp() override {
        blocks_.crc = IMAGE_CRC_MODEL_CRC16_XMODEM(IMAGE_CRC_BIG_ENDIAN);
        const Bytes covered(image_.begin() + kStart, image_.end());
        const Bytes table = block_table(blocks_.crc, covered, kBlock);
        std::copy(table.begin(), table.end(), image_.begin() + kTableAt);
        blocks_.kind = IMAGE_FIELD_BLOCKS;
        blocks_.at = {IMAGE_PLACE_START, nullptr, kTableAt};
        blocks_.start = {IMAGE_PLACE_START, nullptr, kStart};
        blocks_.end = {IMAGE_PLACE_END, nullptr, 0};
        blocks_.blocks = {kBlock, 0};
        digest_.kind = IMAGE_FIELD_DIGEST;
        digest_.size = 32;
        digest_.at = {IMAGE_PLACE_START, nullptr, 24};
        digest_.start = blocks_.start;
        digest_.end = blocks_.end;
    }

    bool holds(const image_field& field) const {
        return image_field_check(&field, image_.data(), image_.size()) != 0;
    }

    Bytes image_ = random_bytes(256, 53);
    image_field blocks_ = {};
    image_field digest_ = {};
};

TEST_F(ImageFieldTables, ATableHoldsWhenEveryBlockDoes) {
    EXPECT_TRUE(holds(blocks_));
    image_field counted = blocks_;
    counted.blocks.count = kCount;
    counted.size = kCount * 2;
    EXPECT_TRUE(holds(counted));
    for (const size_t at : {kStart, kStart + 2 * kBlock + 5, image_.size() - 1, kTableAt + 7}) {
        Bytes damaged = image_;
        damaged[at] ^= 0x10;
        EXPECT_EQ(image_field_check(&blocks_, damaged.data(), damaged.size()), 0) << "byte " << at;
    }
    Bytes damaged = image_;
    damaged[kTableAt + 2 * kCount] ^= 0x10;  // the byte after the table
    EXPECT_NE(image_field_check(&blocks_, damaged.data(), damaged.size()), 0);
}

// A table that cannot hold whatever the bytes: a range that is not whole blocks, another
// count than the range has blocks, no block size, a range that ends before it starts, a range
// of no blocks (which the tool refuses to stamp).
TEST_F(ImageFieldTables, ATableThatDoesNotFitItsRangeFails) {
    const struct {
        const char* what;
        void (*change)(image_field&);
    } cases[] = {
        {"range of 4 blocks and 1 byte", [](image_field& f) { f.start.offset = kStart - 1; }},
        {"count 3", [](image_field& f) { f.blocks.count = 3; }},
        {"count 5", [](image_field& f) { f.blocks.count = 5; }},
        {"block size 0", [](image_field& f) { f.blocks.block_size = 0; }},
        {"end before start",
         [](image_field& f) {
             f.end = {IMAGE_PLACE_START, nullptr, kBlock};
         }},
        {"no blocks", [](image_field& f) { f.end = f.start; }},
    };
    for (const auto& c : cases) {
        image_field changed = blocks_;
        c.change(changed);
        EXPECT_FALSE(holds(changed)) << c.what;
    }
}

// image_field_locate() gives each field's bytes and range, a table's size from its range; a
// digest, which the code cannot compute, is never taken as holding.
TEST_F(ImageFieldTables, LocateGivesEveryFieldsBytesAndRange) {
    const uint8_t* const base = image_.data();
    image_field_location where = {};
    ASSERT_NE(image_field_locate(&digest_, base, image_.size(), &where), 0);
    EXPECT_EQ(where.at, base + 24);
    EXPECT_EQ(where.size, 32u);
    EXPECT_EQ(where.start, base + kStart);
    EXPECT_EQ(where.end, base + image_.size());
    EXPECT_EQ(where.count, 0u);
    EXPECT_FALSE(holds(digest_));

    ASSERT_NE(image_field_locate(&blocks_, base, image_.size(), &where), 0);
    EXPECT_EQ(where.at, base + kTableAt);
    EXPECT_EQ(where.size, kCount * 2);
    EXPECT_EQ(where.count, kCount);
    image_field crc32_table = blocks_;
    crc32_table.crc = IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN);
    ASSERT_NE(image_field_locate(&crc32_table, base, image_.size(), &where), 0);
    EXPECT_EQ(where.size, kCount * 4);

    image_field outside = digest_;
    outside.at = {IMAGE_PLACE_END, nullptr, image_.size() + 1};
    EXPECT_EQ(image_field_locate(&outside, base, image_.size(), &where), 0);
    image_field ragged = blocks_;
    ragged.start.offset += 1;
    EXPECT_EQ(image_field_locate(&ragged, base, image_.size(), &where), 0);
}

// The tables `bincrc -w --layout` stamps into a 256-byte .bin: at offset 0, over the bytes from
// `start` to the end in blocks of `block_size`. image_field_check() takes them as the generated
// header describes them; a byte flipped in any block fails exactly that block, the one `bincrc -c`
// names too.
TEST_F(ImageCrcTest, ChecksTheTablesTheToolStamps) {
    const struct {
        const char* crc;
        const char* order;
        image_crc_params params;
        size_t block_size;
        size_t start;
    } cases[] = {
        {"CRC-32/ISO-HDLC", "little", IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN), 48, 64},
        {"CRC-32/ISO-HDLC", "big", IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_BIG_ENDIAN), 64, 64},
        {"stm32", "little", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN), 48, 64},
        {"stm32", "big", IMAGE_CRC_MODEL_STM32(IMAGE_CRC_BIG_ENDIAN), 6, 160},
        {"xmodem", "little", CRC16_RECORD(XMODEM), 48, 64},
        {"xmodem", "big", IMAGE_CRC_MODEL_CRC16_XMODEM(IMAGE_CRC_BIG_ENDIAN), 96, 64},
    };
    constexpr size_t kSize = 256;
    std::mt19937 rng(59);
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.crc) + " " + c.order + ", blocks of " + std::to_string(c.block_size);
        SCOPED_TRACE(name);
        const std::string layout = make_file(
            "table.toml", bytes_of("format = \"bin\"\n[[field]]\nname = \"table\"\nat = 0\n"
                                   "range = \"" +
                                   std::to_string(c.start) + ":256\"\ncrc = \"" +
                                   std::string(c.crc) + "\"\norder = \"" + c.order +
                                   "\"\nblocks = " + std::to_string(c.block_size) + "\n"));
        const std::string file = make_file("image.bin", random_bytes(kSize, rng()));
        const RunResult write = run_bincrc({"-w", "--layout", layout, file});
        ASSERT_EQ(write.status, 0) << write.out << write.err;
        const Bytes image = read_file(file);
        const size_t count = (kSize - c.start) / c.block_size;

        image_field table = {};
        table.kind = IMAGE_FIELD_BLOCKS;
        table.at = {IMAGE_PLACE_START, nullptr, 0};
        table.start = {IMAGE_PLACE_START, nullptr, c.start};
        table.end = {IMAGE_PLACE_START, nullptr, kSize};
        table.crc = c.params;
        table.blocks = {static_cast<uint32_t>(c.block_size), static_cast<uint32_t>(count)};
        EXPECT_NE(image_field_check(&table, image.data(), image.size()), 0);

        for (size_t at = c.start; at < kSize; ++at) {
            Bytes flipped = image;
            flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            size_t first = 0;
            EXPECT_EQ(image_crc_check_blocks(&c.params, flipped.data() + c.start, c.block_size,
                                             count, flipped.data(), &first),
                      1u)
                << "byte " << at;
            EXPECT_EQ(first, (at - c.start) / c.block_size) << "byte " << at;
        }
        Bytes flipped = image;
        const size_t block = count / 2;
        flipped[c.start + block * c.block_size] ^= 0x01;
        const RunResult check =
            run_bincrc({"-c", "--layout", layout, make_file("flipped.bin", flipped)});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("\n    block " + std::to_string(block) + " at "),
                  std::string::npos)
            << check.out;
        EXPECT_EQ(image_field_check(&table, flipped.data(), flipped.size()), 0);
    }
}

}  // namespace
