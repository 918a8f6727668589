// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/crc32_engine.hpp"
#include "engine/crc32_fold.hpp"
#include "engine/crc32_kernels.hpp"
#include "engine/crc_model.hpp"
#include "guarded_memory.hpp"
#include "reference_crc.hpp"
#include "temp_dir.hpp"

namespace {

// Bit at a time, straight from the polynomial: shares nothing with the table code.
uint32_t bitwise_crc32(const uint8_t* data, size_t len) {
    return reference_crc32(data, len);
}

TEST(Crc32Table, MatchesPublishedEntries) {
    EXPECT_EQ(crc32_table[0], 0x00000000U);
    EXPECT_EQ(crc32_table[1], 0x77073096U);
    EXPECT_EQ(crc32_table[2], 0xEE0E612CU);
    EXPECT_EQ(crc32_table[3], 0x990951BAU);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8DU);
}

TEST(CalculateCrc32, CheckValues) {
    const Bytes digits = bytes_of("123456789");
    EXPECT_EQ(calculate_crc32(digits.data(), 9), 0xCBF43926U);
    const uint8_t zero = 0;
    EXPECT_EQ(calculate_crc32(&zero, 1), 0xD202EF8DU);
    EXPECT_EQ(calculate_crc32(nullptr, 0), 0U);
}

TEST(CalculateCrc32, AgreesWithBitwiseReferenceWholeAndChunked) {
    const Bytes data = random_bytes(70000, 1);
    for (size_t len :
         {1U, 2U, 3U, 7U, 8U, 15U, 16U, 63U, 64U, 65U, 255U, 256U, 1000U, 4096U, 65535U, 70000U}) {
        const uint32_t expected = bitwise_crc32(data.data(), len);
        EXPECT_EQ(calculate_crc32(data.data(), static_cast<uint32_t>(len)), expected) << len;
        // Fed in uneven pieces, the streaming form gives the same result.
        uint32_t crc = 0;
        size_t pos = 0;
        for (size_t piece = 1; pos < len; piece = piece * 3 + 1) {
            const size_t n = std::min(piece, len - pos);
            crc = crc32_update(crc, {data.data() + pos, n});
            pos += n;
        }
        EXPECT_EQ(crc, expected) << len;
    }
}

// The reference kernel itself, on the raw register, against the bit-at-a-time definition.
TEST(BytewiseKernel, AgreesWithBitwiseReference) {
    const Bytes data = random_bytes(3000, 2);
    for (size_t len = 0; len <= data.size(); len += len < 64 ? 1 : 97) {
        EXPECT_EQ(~crc_kernel_bytewise(kDefaultCrcConstants, 0xFFFFFFFFU, data.data(), len),
                  bitwise_crc32(data.data(), len))
            << len;
    }
}

// --- Fold multipliers --------------------------------------------------------------------

// 64 x 64 -> 128-bit carry-less product, bit by bit; result[0] holds the low 64 bits.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the product commutes
std::array<uint64_t, 2> carryless_multiply(uint64_t a, uint64_t b) {
    std::array<uint64_t, 2> product{};
    for (unsigned i = 0; i < 64; ++i) {
        if (((b >> i) & 1U) != 0) {
            product[0] ^= a << i;
            product[1] ^= i == 0 ? 0 : a >> (64 - i);
        }
    }
    return product;
}

Bytes little_endian(std::initializer_list<uint64_t> words) {
    Bytes bytes;
    for (uint64_t word : words) {
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

Bytes big_endian(std::initializer_list<uint64_t> words) {
    Bytes bytes;
    for (uint64_t word : words) {
        for (int i = 7; i >= 0; --i) {
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

// One model of each kind of constants: every register polynomial and bit order of the
// catalogue (a CRC-16's polynomial times x^16, with no x^0 term), the word-fed unit, and a
// polynomial of no catalogue for each bit order, word order and width.
struct ModelCase {
    std::string name;
    CrcModel model;
};

CrcModel custom_model(bool refin, bool words, unsigned width) {
    return width == 16 ? CrcModel{0xC5DBU, 0x1234U, refin, refin, 0, words, 16}
                       : CrcModel{0x973AFB51U, 0x12345678U, refin, refin, 0, words, 32};
}

std::vector<ModelCase> model_cases() {
    std::vector<ModelCase> cases;
    const auto add = [&](const std::string& name, const CrcModel& model) {
        const bool seen = std::any_of(cases.begin(), cases.end(), [&](const ModelCase& c) {
            return crc_register_poly(c.model) == crc_register_poly(model) &&
                   c.model.refin == model.refin && c.model.word_input == model.word_input;
        });
        if (!seen) {
            cases.push_back({name, model});
        }
    };
    // Of the catalogue's CRC-16s one per bit order: the kernels run each in the 32-bit register of
    // its polynomial times x^16, whatever the polynomial, and Crc16Models below takes every one
    // of them through every kernel. The custom families add the word order and the odd ones.
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        const std::string_view name = entry.name;
        if (entry.model.width == 32 || name == "CRC-16/XMODEM" || name == "CRC-16/KERMIT") {
            add(entry.name, entry.model);
        }
    }
    for (const unsigned width : {32U, 16U}) {
        for (const bool refin : {true, false}) {
            for (const bool words : {false, true}) {
                add("custom " + std::to_string(width) + (refin ? " reflected" : " normal") +
                        (words ? " words" : ""),
                    custom_model(refin, words, width));
            }
        }
    }
    // The polynomial of the ARMv8 CRC32 instructions, which take bytes as stored, fed words.
    add("ISO-HDLC words", {0x04C11DB7U, 0xFFFFFFFFU, true, true, 0xFFFFFFFFU, true});
    return cases;
}

// x^n mod P by plain polynomial arithmetic, the x^32 term of P included.
uint32_t x_to_the(unsigned n, uint32_t poly) {
    const uint64_t full = (uint64_t{1} << 32) | poly;
    uint64_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if ((remainder >> 32) != 0) {
            remainder ^= full;
        }
    }
    return static_cast<uint32_t>(remainder);
}

uint64_t reverse_bits(uint64_t value, unsigned bits) {
    uint64_t out = 0;
    for (unsigned i = 0; i < bits; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
}

// The multipliers of each family as the engine hands them to its kernels: for the catalogue
// the constants derived at compile time, for the others those derived at run time.
CrcConstants engine_constants(const CrcModel& model) {
    return *make_crc_engine(model).constants;
}

// Two messages of equal length leave the same register iff they are congruent modulo P. So a
// lane v followed by d zero bits must leave the register that the product of v and the
// multiplier for distance d leaves, placed at the end of a message of the same length. In
// reflected order the lanes are little-endian and the multiply supplies one factor x; in normal
// order the lanes are big-endian and the multiplier is x^d mod P itself.
TEST(FoldConstants, EveryFamilyMovesALaneByItsDistance) {
    std::mt19937_64 rng(7);
    for (const ModelCase& family : model_cases()) {
        const CrcModel& m = family.model;
        const CrcConstants k = engine_constants(m);
        // (distance, multiplier): each fold pair moves its earlier lane 64 bits further; in
        // reflected order that lane is the low one, in normal order the high one.
        std::vector<std::pair<unsigned, uint64_t>> cases = {{96U, k.reduce_high},
                                                            {64U, k.reduce_low}};
        for (size_t n = 1; n < k.fold.size(); ++n) {
            const auto distance = static_cast<unsigned>(128 * n);
            cases.emplace_back(distance + 64, k.fold[n][m.refin ? 0 : 1]);
            cases.emplace_back(distance, k.fold[n][m.refin ? 1 : 0]);
        }
        const auto serialise = [&](std::initializer_list<uint64_t> words) {
            return m.refin ? little_endian(words) : big_endian(words);
        };
        const auto register_of = [&](const Bytes& message) {
            return reference_register(crc_register_poly(m), m.refin, false, 0, message.data(),
                                      message.size());
        };
        for (const auto& [distance, multiplier] : cases) {
            for (int round = 0; round < 2; ++round) {
                const uint64_t lane = rng();
                Bytes moved = serialise({lane});
                moved.resize(8 + distance / 8, 0);
                const std::array<uint64_t, 2> product = carryless_multiply(lane, multiplier);
                Bytes folded(moved.size() - 16, 0);
                const Bytes tail = m.refin ? serialise({product[0], product[1]})
                                           : serialise({product[1], product[0]});
                folded.insert(folded.end(), tail.begin(), tail.end());
                EXPECT_EQ(register_of(moved), register_of(folded))
                    << family.name << " distance " << distance << " lane " << lane;
            }
        }
    }
}

// A normal-order family's mirror multipliers fold its message with the bits of each byte
// reversed, which is the message of the reflected family of the same polynomial: they must be
// that family's multipliers, checked above. A reflected family has none.
TEST(FoldConstants, EveryNormalFamilysMirrorIsTheReflectedFamilysFold) {
    for (const ModelCase& family : model_cases()) {
        const CrcModel& m = family.model;
        CrcModel mirror = m;
        mirror.refin = !m.refin;
        mirror.refout = !m.refout;
        if (m.refin) {
            for (const auto& pair : engine_constants(m).mirror_fold) {
                EXPECT_EQ(pair, (std::array<uint64_t, 2>{})) << family.name;
            }
        } else {
            EXPECT_EQ(engine_constants(m).mirror_fold, engine_constants(mirror).fold)
                << family.name;
        }
    }
}

// The Barrett quotient q = floor(x^64 / P) satisfies q * P + (x^64 mod P) = x^64; the engine
// stores q and P bit-reversed for reflected families.
TEST(FoldConstants, EveryFamilysBarrettQuotientDividesXToThe64) {
    for (const ModelCase& family : model_cases()) {
        const CrcModel& m = family.model;
        const CrcConstants k = engine_constants(m);
        const uint64_t full_poly = (uint64_t{1} << 32) | crc_register_poly(m);
        const uint64_t quotient =
            m.refin ? reverse_bits(k.barrett_quotient, 33) : k.barrett_quotient;
        EXPECT_EQ(quotient >> 33, 0U) << family.name;
        const std::array<uint64_t, 2> product = carryless_multiply(quotient, full_poly);
        EXPECT_EQ(product[0] ^ x_to_the(64, crc_register_poly(m)), 0U) << family.name;
        EXPECT_EQ(product[1], 1U) << family.name;
        EXPECT_EQ(k.barrett_poly, m.refin ? reverse_bits(full_poly, 33) : full_poly) << family.name;
    }
}

// The order in which each family loads 16 message bytes into a register: as stored for
// reflected families, the first byte on top for normal ones; fed words, normal order keeps
// each little-endian word whole while the words go first on top, and reflected order keeps
// the words in place and reverses each, as its top byte goes first.
TEST(FoldConstants, EveryFamilyLoadsBytesInItsRegisterOrder) {
    constexpr std::array<uint8_t, 16> kAsStored = {0, 1, 2,  3,  4,  5,  6,  7,
                                                   8, 9, 10, 11, 12, 13, 14, 15};
    constexpr std::array<uint8_t, 16> kReversed = {15, 14, 13, 12, 11, 10, 9, 8,
                                                   7,  6,  5,  4,  3,  2,  1, 0};
    constexpr std::array<uint8_t, 16> kWordsReversed = {12, 13, 14, 15, 8, 9, 10, 11,
                                                        4,  5,  6,  7,  0, 1, 2,  3};
    constexpr std::array<uint8_t, 16> kEachWordReversed = {3,  2,  1, 0, 7,  6,  5,  4,
                                                           11, 10, 9, 8, 15, 14, 13, 12};
    for (const ModelCase& family : model_cases()) {
        const CrcModel& m = family.model;
        const std::array<uint8_t, 16>& expected =
            m.refin ? (m.word_input ? kEachWordReversed : kAsStored)
                    : (m.word_input ? kWordsReversed : kReversed);
        EXPECT_EQ(engine_constants(m).load_order, expected) << family.name;
    }
}

// x^k mod P against the table kernel: from a register holding 1 (x^0, the top bit in
// reflected order), n zero bytes leave x^(8n) mod P.
TEST(FoldConstants, PowersOfXMatchZeroBytesThroughTheTable) {
    const Bytes zeros(600, 0);
    for (size_t n = 0; n <= zeros.size(); n += 25) {
        const auto expected = static_cast<uint32_t>(crc32_fold::reflect<32>(
            crc32_fold::x_pow_mod(kDefaultCrcModel.poly, static_cast<unsigned>(8 * n))));
        EXPECT_EQ(crc_kernel_bytewise(kDefaultCrcConstants, 0x80000000U, zeros.data(), n), expected)
            << n;
    }
}

// The Barrett quotient q = floor(x^64 / P) satisfies q * P + (x^64 mod P) = x^64, and the
// reflected operands are the published ones of this polynomial.
TEST(FoldConstants, BarrettQuotientDividesXToThe64) {
    const uint64_t full_poly = 0x104C11DB7U;
    const std::array<uint64_t, 2> product =
        carryless_multiply(crc32_fold::barrett_quotient(0x04C11DB7U), full_poly);
    EXPECT_EQ(product[0] ^ crc32_fold::x_pow_mod(0x04C11DB7U, 64), 0U);
    EXPECT_EQ(product[1], 1U);
    EXPECT_EQ(kDefaultCrcConstants.barrett_quotient, 0x1F7011641U);
    EXPECT_EQ(kDefaultCrcConstants.barrett_poly, 0x1DB710641U);
}

// --- Every kernel, every model, against the bit-at-a-time reference ---------------------

// The raw register after `data`, bit by bit from the polynomial: shares nothing with the
// engine's tables or constants.
uint32_t bitwise_register(const CrcModel& model, uint32_t state, const uint8_t* data, size_t len) {
    return reference_register(crc_register_poly(model), model.refin, model.word_input, state, data,
                              len);
}

CrcConstants constants_of(const CrcModel& m) {
    return crc32_fold::derive_constants(crc_register_poly(m), m.refin, m.word_input);
}

struct KernelCase {
    Crc32Kernel kernel;
    ModelCase model;
    CrcConstants constants;
};

// Parameter names in test output: the kernel's and the model's rather than their bytes.
void PrintTo(const KernelCase& kernel, std::ostream* out) {
    *out << kernel.kernel.name << " " << kernel.model.name;
}

// The model families each kernel must compute, by the kernel's name. Which kernels a binary
// holds depends on the CPU family and the build switches, so a kernel of this list may be
// absent; one that is built must handle its families, or its models silently fall back to a
// slower kernel and its tests here would go with them.
bool is_crc32_or_crc32c_reflected(const CrcModel& m) {
    return m.refin && !m.word_input && m.width == 32 &&
           (m.poly == 0x04C11DB7U || m.poly == 0x1EDC6F41U);
}

bool any_family(const CrcModel& /*m*/) {
    return true;
}

struct KernelDuty {
    const char* kernel;
    bool (*must_handle)(const CrcModel&);
};

constexpr std::array<KernelDuty, 6> kKernelDuties = {{
    {"bytewise", any_family},
    {"slicing-by-16", any_family},
    {"pclmulqdq", any_family},
    {"vpclmulqdq-avx512", any_family},
    {"armv8-crc32", is_crc32_or_crc32c_reflected},
    {"pmull", any_family},
}};

const KernelDuty* duty_of(const Crc32Kernel& kernel) {
    const auto* found = std::find_if(
        kKernelDuties.begin(), kKernelDuties.end(),
        [&](const KernelDuty& duty) { return std::string(duty.kernel) == kernel.name; });
    return found == kKernelDuties.end() ? nullptr : found;
}

TEST(KernelDuties, EveryBuiltKernelHandlesExactlyItsFamilies) {
    for (const Crc32Kernel& kernel : crc32_kernels()) {
        const KernelDuty* duty = duty_of(kernel);
        ASSERT_NE(duty, nullptr) << kernel.name << " has no entry in kKernelDuties";
        for (const ModelCase& family : model_cases()) {
            const CrcModel& m = family.model;
            EXPECT_EQ(kernel.handles(constants_of(m)), duty->must_handle(m))
                << kernel.name << " " << family.name;
        }
    }
}

// Every built kernel against every family it must handle, whatever its handles() says.
std::vector<KernelCase> kernel_cases() {
    std::vector<KernelCase> cases;
    for (const Crc32Kernel& kernel : crc32_kernels()) {
        const KernelDuty* duty = duty_of(kernel);
        for (const ModelCase& model : model_cases()) {
            if (duty != nullptr && duty->must_handle(model.model)) {
                cases.push_back({kernel, model, constants_of(model.model)});
            }
        }
    }
    return cases;
}

// Zero, all ones and an arbitrary value: the raw register a kernel may be handed.
constexpr std::array<uint32_t, 3> kInitialStates = {0x00000000U, 0xFFFFFFFFU, 0x5A17C3E9U};

class KernelTest : public ::testing::TestWithParam<KernelCase> {
  protected:
    void SetUp() override {
        if (!GetParam().kernel.supported()) {
            GTEST_SKIP() << GetParam().kernel.name << " needs instructions this CPU lacks";
        }
    }

    static uint32_t run(uint32_t state, const uint8_t* data, size_t len) {
        return GetParam().kernel.update(GetParam().constants, state, data, len);
    }

    static uint32_t reference(uint32_t state, const uint8_t* data, size_t len) {
        return bitwise_register(GetParam().model.model, state, data, len);
    }

    static bool is_default() { return GetParam().model.model == kDefaultCrcModel; }
};

// Every length up to a few blocks of the widest kernel, from every alignment in a cache line
// (a sample of them for the models other than the default). The initial register takes turns
// among the three, so each one meets every block remainder.
TEST_P(KernelTest, EveryLengthFromEveryOffset) {
    const size_t max_len = is_default() ? 4096 : 1100;
    const Bytes data = random_bytes(max_len + 64, 11);
    const bool words = GetParam().model.model.word_input;
    for (size_t offset = 0; offset < 64; offset += is_default() ? 1 : 13) {
        const uint8_t* start = data.data() + offset;
        // The references after the last whole group (a byte for byte-fed models).
        std::array<uint32_t, kInitialStates.size()> checkpoint = kInitialStates;
        size_t checked = 0;
        for (size_t len = 0; len <= max_len; ++len) {
            const size_t turn = len % kInitialStates.size();
            const uint32_t expected = reference(checkpoint[turn], start + checked, len - checked);
            if (run(kInitialStates[turn], start, len) != expected) {
                FAIL() << "offset " << offset << " length " << len << " initial "
                       << kInitialStates[turn];
            }
            const size_t group = words ? 4 : 1;
            if (len - checked == group) {
                for (uint32_t& state : checkpoint) {
                    state = reference(state, start + checked, group);
                }
                checked = len;
            }
        }
    }
}

// Multiples of each block size the kernels step by (16, 64, 256 bytes) and of larger powers
// of two, and the lengths just around them.
TEST_P(KernelTest, LengthsAroundFoldWidths) {
    const Bytes data = random_bytes(70000, 12);
    for (size_t width : {16U, 64U, 256U, 512U, 1024U, 4096U, 16384U, 65536U}) {
        for (size_t count : {1U, 2U, 3U}) {
            for (int delta : {-65, -64, -63, -17, -16, -15, -1, 0, 1, 15, 16, 17, 63, 64, 65}) {
                const auto len = static_cast<size_t>(
                    std::clamp<int64_t>(static_cast<int64_t>(width * count) + delta, 0, 69999));
                for (uint32_t initial : kInitialStates) {
                    EXPECT_EQ(run(initial, data.data() + 1, len),
                              reference(initial, data.data() + 1, len))
                        << len;
                }
            }
        }
    }
}

// Every short length from odd addresses against the bytewise kernel itself, with the same
// constants: where a kernel's block and word handling start and end.
TEST_P(KernelTest, AgreesWithTheBytewiseKernelFromOddAddresses) {
    const Bytes data = random_bytes(300 + 16, 17);
    for (const size_t offset : {1U, 3U, 7U, 13U}) {
        const uint8_t* start = data.data() + offset;
        for (size_t len = 0; len <= 300; ++len) {
            const uint32_t initial = kInitialStates[len % kInitialStates.size()];
            ASSERT_EQ(run(initial, start, len),
                      crc_kernel_bytewise(GetParam().constants, initial, start, len))
                << "offset " << offset << " length " << len;
        }
    }
}

TEST_P(KernelTest, NeverReadsOutsideTheBuffer) {
    constexpr size_t kMaxLen = 2048;
    GuardedMemory memory(kMaxLen);
    ASSERT_TRUE(memory.ok());
    const Bytes data = random_bytes(kMaxLen, 13);
    std::copy(data.begin(), data.end(), memory.end() - kMaxLen);
    for (size_t len = 0; len <= kMaxLen; ++len) {
        // Flush against the page after the buffer...
        const uint8_t* tail = memory.end() - len;
        ASSERT_EQ(run(0xFFFFFFFFU, tail, len), reference(0xFFFFFFFFU, tail, len)) << len;
    }
    std::copy(data.begin(), data.end(), memory.begin());
    for (size_t len = 0; len <= kMaxLen; ++len) {
        // ...and against the page before it.
        ASSERT_EQ(run(0xFFFFFFFFU, memory.begin(), len),
                  reference(0xFFFFFFFFU, memory.begin(), len))
            << len;
    }
}

TEST_P(KernelTest, MultiMebibyteBuffer) {
    const Bytes data = random_bytes((size_t{5} << 20) + 13, 14);
    const uint32_t expected = reference(0xFFFFFFFFU, data.data(), data.size());
    EXPECT_EQ(run(0xFFFFFFFFU, data.data(), data.size()), expected);
}

// Feeding the register from one call into the next, in pieces of every kind of size, gives
// the result of one call over the whole; for word-fed models the pieces are whole words.
TEST_P(KernelTest, UnevenChunksEqualOneCall) {
    const Bytes data = random_bytes(300000, 15);
    const uint32_t whole = run(0xFFFFFFFFU, data.data(), data.size());
    EXPECT_EQ(whole, reference(0xFFFFFFFFU, data.data(), data.size()));
    constexpr std::array<size_t, 11> kPieces = {1, 7, 300, 64, 4097, 0, 17, 255, 65536, 3, 1023};
    const size_t unit = GetParam().model.model.word_input ? 4 : 1;
    uint32_t state = 0xFFFFFFFFU;
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        const size_t n = std::min(kPieces[i % kPieces.size()] * unit, data.size() - pos);
        state = run(state, data.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(state, whole);
}

std::string kernel_test_name(const ::testing::TestParamInfo<KernelCase>& info) {
    std::string name = std::string(info.param.kernel.name) + "_" + info.param.model.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelTest, ::testing::ValuesIn(kernel_cases()),
                         kernel_test_name);

// The reference's table of the bitwise step gives the register of the bitwise definition, for
// every polynomial of the catalogue and the tests, both reflections, from any register.
TEST(ReferenceCrc, TableGivesTheBitwiseRegister) {
    const Bytes data = random_bytes(4099, 16);
    std::vector<uint32_t> polys = {0x04C11DB7U, 0x000000AFU, 0x80000001U, 0xFFFFFFFFU};
    for (const ReferenceModel& m : reference_models()) {
        polys.push_back(m.poly);
    }
    for (const uint32_t poly : polys) {
        for (const bool refin : {false, true}) {
            for (const uint32_t state : {0U, 0xFFFFFFFFU, 0x12345678U}) {
                for (const size_t len : {size_t{0}, size_t{1}, size_t{7}, data.size()}) {
                    EXPECT_EQ(reference_register(poly, refin, false, state, data.data(), len),
                              bitwise_reference_register(poly, refin, state, data.data(), len))
                        << std::hex << poly << " " << refin << " " << state << " " << len;
                }
            }
        }
    }
}

// --- Models end to end --------------------------------------------------------------------

// The check values of the public CRC catalogue (the CRC of "123456789"), by name. STM32 is no
// entry of it: its value is CRC-32/MPEG-2's of the words "4321" "8765" and then "9".
const std::vector<std::pair<std::string, uint32_t>> kPublishedChecks = {
    {"CRC-32/AIXM", 0x3010BF7FU},
    {"CRC-32/AUTOSAR", 0x1697D06AU},
    {"CRC-32/BASE91-D", 0x87315576U},
    {"CRC-32/BZIP2", 0xFC891918U},
    {"CRC-32/CD-ROM-EDC", 0x6EC2EDC4U},
    {"CRC-32/CKSUM", 0x765E7680U},
    {"CRC-32/ISCSI", 0xE3069283U},
    {"CRC-32/ISO-HDLC", 0xCBF43926U},
    {"CRC-32/JAMCRC", 0x340BC6D9U},
    {"CRC-32/MEF", 0xD2C22F51U},
    {"CRC-32/MPEG-2", 0x0376E6E7U},
    {"CRC-32/XFER", 0xBD0BE338U},
    {"STM32", 0xBF99399CU},
    {"CRC-16/ARC", 0xBB3DU},
    {"CRC-16/CDMA2000", 0x4C06U},
    {"CRC-16/CMS", 0xAEE7U},
    {"CRC-16/DDS-110", 0x9ECFU},
    {"CRC-16/DECT-R", 0x007EU},
    {"CRC-16/DECT-X", 0x007FU},
    {"CRC-16/DNP", 0xEA82U},
    {"CRC-16/EN-13757", 0xC2B7U},
    {"CRC-16/GENIBUS", 0xD64EU},
    {"CRC-16/GSM", 0xCE3CU},
    {"CRC-16/IBM-3740", 0x29B1U},
    {"CRC-16/IBM-SDLC", 0x906EU},
    {"CRC-16/ISO-IEC-14443-3-A", 0xBF05U},
    {"CRC-16/KERMIT", 0x2189U},
    {"CRC-16/LJ1200", 0xBDF4U},
    {"CRC-16/M17", 0x772BU},
    {"CRC-16/MAXIM-DOW", 0x44C2U},
    {"CRC-16/MCRF4XX", 0x6F91U},
    {"CRC-16/MODBUS", 0x4B37U},
    {"CRC-16/NRSC-5", 0xA066U},
    {"CRC-16/OPENSAFETY-A", 0x5D38U},
    {"CRC-16/OPENSAFETY-B", 0x20FEU},
    {"CRC-16/PROFIBUS", 0xA819U},
    {"CRC-16/RIELLO", 0x63D0U},
    {"CRC-16/SPI-FUJITSU", 0xE5CCU},
    {"CRC-16/T10-DIF", 0xD0DBU},
    {"CRC-16/TELEDISK", 0x0FB3U},
    {"CRC-16/TMS37157", 0x26B1U},
    {"CRC-16/UMTS", 0xFEE8U},
    {"CRC-16/USB", 0xB4C8U},
    {"CRC-16/XMODEM", 0x31C3U},
};

// Each catalogue row gives its published check value four ways: as listed, through the
// engine, from the reference's table of the row's own parameters, and bit by bit in a register
// of the row's width; and no published model is missing.
TEST(CrcModels, CatalogueGivesThePublishedCheckValues) {
    const Bytes digits = bytes_of("123456789");
    std::vector<std::string> names;
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        names.emplace_back(entry.name);
        const auto published =
            std::find_if(kPublishedChecks.begin(), kPublishedChecks.end(),
                         [&](const auto& check) { return check.first == entry.name; });
        ASSERT_NE(published, kPublishedChecks.end()) << entry.name << " is no published model";
        const CrcModel& m = entry.model;
        const ReferenceModel own{entry.name, m.poly,       m.init,      m.refin, m.refout,
                                 m.xorout,   m.word_input, entry.check, m.width};
        EXPECT_EQ(entry.check, published->second) << entry.name;
        EXPECT_EQ(compute_crc(m, digits), published->second) << entry.name;
        EXPECT_EQ(reference_crc(own, digits.data(), digits.size()), published->second)
            << entry.name;
        EXPECT_EQ(bitwise_reference_crc(own, digits.data(), digits.size()), published->second)
            << entry.name;
    }
    for (const auto& [name, check] : kPublishedChecks) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " missing";
    }
}

ReferenceModel reference_of(const CrcModel& m) {
    return {"", m.poly, m.init, m.refin, m.refout, m.xorout, m.word_input, 0, m.width};
}

// Besides the catalogue: models with refin and refout apart, and fed words in either bit
// order, of both widths.
std::vector<CrcModel> models_beyond_the_catalogue() {
    return {
        {0x973AFB51U, 0x0BADF00DU, true, false, 0x5555AAAAU, false},
        {0x973AFB51U, 0x0BADF00DU, false, true, 0x5555AAAAU, false},
        {0x973AFB51U, 0x0BADF00DU, true, true, 0x5555AAAAU, true},
        {0x973AFB51U, 0x0BADF00DU, true, false, 0x5555AAAAU, true},
        {0xC5DBU, 0xF00DU, true, false, 0x55AAU, false, 16},
        {0xC5DBU, 0xF00DU, false, true, 0x55AAU, false, 16},
        {0x1021U, 0xF00DU, true, true, 0x55AAU, true, 16},
        {0x1021U, 0xF00DU, false, false, 0x55AAU, true, 16},
        {0x8005U, 0xF00DU, false, true, 0x55AAU, true, 16},
    };
}

// Whole models (initial value, output reflection, final XOR, width) on random lengths, whole
// and in pieces, against the reference.
TEST(CrcModels, AgreeWithBitwiseReferenceWholeAndChunked) {
    std::vector<CrcModel> models = models_beyond_the_catalogue();
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        models.push_back(entry.model);
    }
    const Bytes data = random_bytes(20000, 3);
    std::mt19937 rng(4);
    for (const CrcModel& model : models) {
        const CrcEngine engine = make_crc_engine(model);
        for (int round = 0; round < 20; ++round) {
            const size_t offset = rng() % 64;
            const size_t len = rng() % (data.size() - offset);
            const uint32_t expected = reference_crc(reference_of(model), data.data() + offset, len);
            EXPECT_EQ(compute_crc(model, {data.data() + offset, len}), expected)
                << describe_crc_parameters(model) << " " << len;
            uint32_t state = crc_begin(engine);
            const size_t half = len / 2 & ~size_t{3};  // whole words for the word-fed model
            state = crc_update(engine, state, {data.data() + offset, half});
            state = crc_update(engine, state, {data.data() + offset + half, len - half});
            EXPECT_EQ(crc_end(engine, state), expected)
                << describe_crc_parameters(model) << " " << len;
        }
    }
}

// The engine's CRC of `data`, in one call and in pieces growing from one word, against the
// bit-at-a-time definition in a register of the model's width.
void expect_bitwise_crc(const CrcEngine& engine, std::span<const uint8_t> data) {
    const uint32_t expected =
        bitwise_reference_crc(reference_of(engine.model), data.data(), data.size());
    const std::string what = std::string(crc_kernel_name(engine)) + " " +
                             describe_crc_parameters(engine.model) + " " +
                             std::to_string(data.size());
    EXPECT_EQ(crc_end(engine, crc_update(engine, crc_begin(engine), data)), expected) << what;
    uint32_t state = crc_begin(engine);
    for (size_t pos = 0, piece = 4; pos < data.size(); pos += piece, piece *= 3) {
        state = crc_update(engine, state, data.subspan(pos, std::min(piece, data.size() - pos)));
    }
    EXPECT_EQ(crc_end(engine, state), expected) << what << " in pieces";
}

// A CRC-16 runs in the 32-bit register of its polynomial times x^16 on whichever kernel the
// CPU has: each built kernel, made the engine's own, gives the CRC-16 that the bit-at-a-time
// definition gives in a 16-bit register, for every 16-bit model of the catalogue and beyond
// it, whole and in pieces. Every register polynomial here lacks an x^0 term, which the
// carry-less kernels' Barrett step must divide by like any other.
TEST(Crc16Models, EveryKernelGivesTheBitwiseCrc16) {
    std::vector<CrcModel> models = models_beyond_the_catalogue();
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        models.push_back(entry.model);
    }
    std::erase_if(models, [](const CrcModel& m) { return m.width != 16; });
    ASSERT_GE(models.size(), 31U);
    const Bytes data = random_bytes(5000, 18);
    constexpr std::array<size_t, 18> kLengths = {0,  1,  2,  3,   4,   5,   15,   16,   17,
                                                 63, 64, 65, 255, 256, 257, 1000, 4096, 4999};
    for (const Crc32Kernel& kernel : crc32_kernels()) {
        for (const CrcModel& model : models) {
            CrcEngine engine = make_crc_engine(model);
            if (!kernel.supported() || !kernel.handles(*engine.constants)) {
                continue;
            }
            engine.kernel = &kernel;
            for (const size_t len : kLengths) {
                expect_bitwise_crc(engine, {data.data(), len});
                expect_bitwise_crc(engine, {data.data() + 1, len});  // from an odd address
            }
        }
    }
}

// A model given by its parameters gets the constants the catalogue derives at compile time.
TEST(CrcModels, RunTimeConstantsEqualCompileTimeOnes) {
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        const CrcEngine engine = make_crc_engine(entry.model);
        const CrcConstants k = constants_of(entry.model);
        EXPECT_EQ(engine.constants->slice, k.slice) << entry.name;
        EXPECT_EQ(engine.constants->fold, k.fold) << entry.name;
        EXPECT_EQ(engine.constants->mirror_fold, k.mirror_fold) << entry.name;
        EXPECT_EQ(engine.constants->barrett_quotient, k.barrett_quotient) << entry.name;
    }
}

// The kernel each CPU must get, fastest first, from what the CPU reports: not the dispatcher's
// own walk of its list, so that a list in the wrong order fails here.
std::string expected_kernel() {
    const auto built = [](const std::string& name) {
        return std::any_of(crc32_kernels().begin(), crc32_kernels().end(),
                           [&](const Crc32Kernel& kernel) { return kernel.name == name; });
    };
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool pclmul =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    if (pclmul && __builtin_cpu_supports("avx512f") != 0 &&
        __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0 &&
        __builtin_cpu_supports("gfni") != 0 && built("vpclmulqdq-avx512")) {
        return "vpclmulqdq-avx512";
    }
    if (pclmul && built("pclmulqdq")) {
        return "pclmulqdq";
    }
#elif defined(__aarch64__) && defined(__linux__)
    const unsigned long capabilities = getauxval(AT_HWCAP);
    if ((capabilities & HWCAP_PMULL) != 0 && built("pmull")) {
        return "pmull";
    }
    if ((capabilities & HWCAP_CRC32) != 0 && built("armv8-crc32")) {
        return "armv8-crc32";
    }
#endif
    return "slicing-by-16";
}

// Every model runs on that same kernel: each fast kernel folds any polynomial in either bit
// order.
TEST(Crc32Dispatch, PicksTheFastestSupportedKernel) {
    EXPECT_EQ(crc32_engine_name(), expected_kernel());
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        EXPECT_EQ(crc_kernel_name(make_crc_engine(entry.model)), expected_kernel()) << entry.name;
    }
    RecordProperty("engine", crc32_engine_name());
    std::printf("CRC-32 kernel chosen on this CPU: %s\n", crc32_engine_name());
}

}  // namespace
