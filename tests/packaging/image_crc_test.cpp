// SPDX-License-Identifier: MIT
// The target-side trailer check in examples/target, compiled as C99, against images that the
// tool itself stamped and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_crc.h"
#include "run_binary.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

// A --crc argument and the record the target code checks its trailers with.
struct TargetModel {
    const char* crc;
    image_crc_params params;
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
     {0x1EDC6F41u, 0x12345678u, 1, 0, 0xA5A5A5A5u, 0, 0}},
    {"poly=0x04C11DB7,init=0,refin=false,refout=true,xorout=0x0F0F0F0F",
     {0x04C11DB7u, 0x00000000u, 0, 1, 0x0F0F0F0Fu, 0, 0}},
};

const TargetModel& kFirstCustom = std::end(kModels)[-2];  // the custom ones come last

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

// Plain, and two models that keep more than the register between pieces: STM32's unfinished
// word under a big-endian trailer, and a reflected input under an unreflected result.
TEST_F(ImageCrcTest, StreamingGivesTheSameAnswerHoweverTheImageIsCut) {
    const image_crc_params stm32_big_endian = IMAGE_CRC_MODEL_STM32(IMAGE_CRC_BIG_ENDIAN);
    const struct {
        const image_crc_params* params;
        std::vector<std::string> options;
    } streams[] = {
        {nullptr, {}},
        {&stm32_big_endian, {"--crc", "stm32", "--big-endian"}},
        {&kFirstCustom.params, {"--crc", kFirstCustom.crc}},
    };
    std::mt19937 rng(11);
    for (const auto& [params, options] : streams) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const Bytes intact = stamped(random_bytes(37, 3), options);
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

TEST_F(ImageCrcTest, ChecksWhatTheToolStampsWithEveryModelByteOrderAndLayout) {
    std::mt19937 rng(17);
    for (const TargetModel& model : kModels) {
        for (const bool big_endian : {false, true}) {
            for (const Layout& layout : kLayouts) {
                SCOPED_TRACE(std::string(model.crc) + (big_endian ? ", big-endian, " : ", ") +
                             layout.name);
                image_crc_params params = model.params;
                params.big_endian = big_endian ? 1 : 0;
                Bytes data = random_bytes(layout.data_size, rng());
                if (layout.reserve) {
                    data.insert(data.end(), 4, 0xA5);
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

// Each record holds the columns `bincrc --crc list` shows for its model, and the records and
// the list name the same models: the way the header tells a user to fill one in holds.
TEST(ImageCrcModels, RecordsHoldTheParametersTheToolLists) {
    const RunResult list = run_bincrc({"--crc", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line;
    std::set<std::string> listed;
    while (std::getline(lines, line)) {
        if (!line.starts_with("CRC-32/") && !line.starts_with("STM32")) {
            continue;
        }
        std::istringstream columns(line);
        std::string name, width, poly, init, refin, refout, xorout;
        columns >> name >> width >> poly >> init >> refin >> refout >> xorout;
        EXPECT_EQ(width, "32") << name;
        listed.insert(name);
        const auto model = std::find_if(std::begin(kModels), std::end(kModels),
                                        [&](const TargetModel& m) { return m.crc == name; });
        ASSERT_NE(model, std::end(kModels)) << "no record for " << name;
        const image_crc_params& params = model->params;
        EXPECT_EQ(params.poly, std::stoul(poly, nullptr, 16)) << name;
        EXPECT_EQ(params.init, std::stoul(init, nullptr, 16)) << name;
        EXPECT_EQ(params.refin, refin == "true" ? 1 : 0) << name;
        EXPECT_EQ(params.refout, refout == "true" ? 1 : 0) << name;
        EXPECT_EQ(params.xorout, std::stoul(xorout, nullptr, 16)) << name;
        EXPECT_EQ(params.words, line.find("fed 32-bit little-endian words") != std::string::npos)
            << name;
        EXPECT_EQ(params.big_endian, 0) << name;
    }
    for (const TargetModel& model : kModels) {
        if (std::string(model.crc).find('=') == std::string::npos) {
            EXPECT_TRUE(listed.contains(model.crc)) << model.crc << " is not listed";
        }
    }
}

}  // namespace
