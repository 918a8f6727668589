// SPDX-License-Identifier: MIT
// The numbers and model parameters of the command line as the engine reads them: where each
// accepted range ends, and the malformed texts that must be refused rather than half read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/crc_model.hpp"

namespace {

struct NumberCase {
    std::string text;
    std::optional<uint64_t> value;  // nothing: refused
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class UnsignedNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(UnsignedNumbers, ParseToTheirValueOrNothing) {
    EXPECT_EQ(parse_unsigned(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsignedNumbers,
    ::testing::Values(NumberCase{"0", 0U}, NumberCase{"255", 255U}, NumberCase{"0xFF", 255U},
                      NumberCase{"0Xff", 255U}, NumberCase{"010", 10U},  // decimal, not octal
                      NumberCase{"0x0", 0U}, NumberCase{"4294967295", 0xFFFFFFFFU},
                      NumberCase{"4294967296", 0x100000000U},
                      // The largest value, in both bases, and one past it.
                      NumberCase{"18446744073709551615", UINT64_MAX},
                      NumberCase{"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
                      NumberCase{"0x000000000000000000FFFFFFFFFFFFFFFF", UINT64_MAX},
                      NumberCase{"18446744073709551616", std::nullopt},
                      NumberCase{"18446744073709551620", std::nullopt},
                      NumberCase{"0x10000000000000000", std::nullopt},
                      // A digit more than the largest value: wraps to a small number if unchecked.
                      NumberCase{"184467440737095516150", std::nullopt},
                      NumberCase{"0x1FFFFFFFFFFFFFFFF", std::nullopt},
                      // Not a whole number.
                      NumberCase{"", std::nullopt}, NumberCase{"0x", std::nullopt},
                      NumberCase{"0X", std::nullopt}, NumberCase{"x10", std::nullopt},
                      NumberCase{"-1", std::nullopt}, NumberCase{"+1", std::nullopt},
                      NumberCase{" 1", std::nullopt}, NumberCase{"1 ", std::nullopt},
                      NumberCase{"12k", std::nullopt}, NumberCase{"0x1G", std::nullopt},
                      NumberCase{"FF", std::nullopt}, NumberCase{"0x0x1", std::nullopt},
                      NumberCase{"1.5", std::nullopt}));

struct ParametersCase {
    std::string text;
    std::optional<CrcModel> model;  // nothing: refused
};

void PrintTo(const ParametersCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class CrcParameters : public ::testing::TestWithParam<ParametersCase> {};

TEST_P(CrcParameters, ParseToTheirModelOrNothing) {
    const std::optional<CrcModel> model = parse_crc_parameters(GetParam().text);
    ASSERT_EQ(model.has_value(), GetParam().model.has_value());
    if (model) {
        EXPECT_EQ(*model, *GetParam().model);
    }
}

// poly, init, refin, refout, xorout; never fed words.
CrcModel model(uint32_t poly, uint32_t init, bool refin, bool refout, uint32_t xorout) {
    return {poly, init, refin, refout, xorout, false};
}

CrcModel with(CrcModel m, bool words, unsigned width) {
    m.word_input = words;
    m.width = width;
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrcParameters,
    ::testing::Values(
        ParametersCase{"poly=0x04C11DB7,init=0x12345678,refin=true,refout=false,xorout=0",
                       model(0x04C11DB7U, 0x12345678U, true, false, 0)},
        // Any order, any letter case, decimal values.
        ParametersCase{"XOROUT=1,Refout=TRUE,refin=False,INIT=305419896,poly=79764919",
                       model(0x04C11DB7U, 0x12345678U, false, true, 1)},
        // Every 32-bit value at its largest.
        ParametersCase{"poly=0xFFFFFFFF,init=0xFFFFFFFF,refin=false,refout=true,xorout=4294967295",
                       model(0xFFFFFFFFU, 0xFFFFFFFFU, false, true, 0xFFFFFFFFU)},
        // One past 32 bits, in each number.
        ParametersCase{"poly=0x100000000,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=4294967296,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0x100000000", std::nullopt},
        // Past 64 bits: refused, not wrapped into range.
        ParametersCase{"poly=18446744073709551617,init=0,refin=true,refout=true,xorout=0",
                       std::nullopt},
        // A key missing, repeated, unknown or empty.
        ParametersCase{"poly=1,init=0,refin=true,refout=true", std::nullopt},
        ParametersCase{"init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,poly=1,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,init=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refout=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,", std::nullopt},
        ParametersCase{",poly=1,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"", std::nullopt},
        // A value missing or malformed.
        ParametersCase{"poly=0x,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=-1,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=1,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=yes,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout,xorout=0", std::nullopt},
        ParametersCase{"poly=1 ,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        // The optional width and word order, anywhere, in any letter case.
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,width=32",
                       model(1, 0, true, true, 0)},
        ParametersCase{"width=16,poly=0x1021,init=0xFFFF,refin=false,refout=false,xorout=0",
                       with(model(0x1021U, 0xFFFFU, false, false, 0), false, 16)},
        ParametersCase{"poly=0x1021,WIDTH=0x10,init=0,refin=true,refout=true,xorout=65535",
                       with(model(0x1021U, 0, true, true, 0xFFFFU), false, 16)},
        ParametersCase{"poly=0x04C11DB7,init=0,refin=true,refout=true,xorout=0,Words=TRUE",
                       with(model(0x04C11DB7U, 0, true, true, 0), true, 32)},
        ParametersCase{"words=false,poly=1,init=0,refin=true,refout=true,xorout=0",
                       model(1, 0, true, true, 0)},
        ParametersCase{"poly=0x8005,init=0,refin=false,refout=true,xorout=0,words=true,width=16",
                       with(model(0x8005U, 0, false, true, 0), true, 16)},
        // Each 16-bit value at its largest and one past it.
        ParametersCase{"width=16,poly=0xFFFF,init=0xFFFF,refin=true,refout=true,xorout=0xFFFF",
                       with(model(0xFFFFU, 0xFFFFU, true, true, 0xFFFFU), false, 16)},
        ParametersCase{"width=16,poly=0x10000,init=0,refin=true,refout=true,xorout=0",
                       std::nullopt},
        ParametersCase{"width=16,poly=1,init=65536,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0x10000,width=16",
                       std::nullopt},
        // No other width, no word order but true or false, and neither key twice.
        ParametersCase{"width=8,poly=1,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"width=64,poly=1,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"width=,poly=1,init=0,refin=true,refout=true,xorout=0", std::nullopt},
        ParametersCase{"width=16,width=16,poly=1,init=0,refin=true,refout=true,xorout=0",
                       std::nullopt},
        ParametersCase{"width=32,poly=1,init=0,refin=true,refout=true,xorout=0,width=16",
                       std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,words=1", std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,words=false,words=false",
                       std::nullopt},
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,bytes=true", std::nullopt},
        // The optional keys do not stand in for a required one.
        ParametersCase{"width=16,words=true,poly=1,init=0,refin=true,refout=true", std::nullopt}));

// The text of a model's parameters, which reads back as the same model.
struct DescriptionCase {
    CrcModel model;
    std::string text;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class CrcParameterText : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(CrcParameterText, DescribesTheModelAndReadsBack) {
    EXPECT_EQ(describe_crc_parameters(GetParam().model), GetParam().text);
    EXPECT_EQ(parse_crc_parameters(GetParam().text), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrcParameterText,
    ::testing::Values(
        DescriptionCase{kDefaultCrcModel,
                        "poly=0x04C11DB7,init=0xFFFFFFFF,refin=true,refout=true,xorout=0xFFFFFFFF"},
        DescriptionCase{
            model(0xAFU, 0x12U, false, true, 0x1U),
            "poly=0x000000AF,init=0x00000012,refin=false,refout=true,xorout=0x00000001"},
        DescriptionCase{with(model(0x1021U, 0xFU, true, false, 0xFFFFU), false, 16),
                        "width=16,poly=0x1021,init=0x000F,refin=true,refout=false,xorout=0xFFFF"},
        DescriptionCase{with(model(0x04C11DB7U, 0xFFFFFFFFU, false, false, 0), true, 32),
                        "poly=0x04C11DB7,init=0xFFFFFFFF,refin=false,refout=false,"
                        "xorout=0x00000000,words=true"},
        DescriptionCase{with(model(0x8005U, 0, true, true, 0), true, 16),
                        "width=16,poly=0x8005,init=0x0000,refin=true,refout=true,xorout=0x0000,"
                        "words=true"}));

// A model's name: its catalogue entry's, whatever the width, or else its parameters.
TEST(CrcModelName, IsTheCatalogueNameOrTheParameters) {
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        EXPECT_EQ(crc_model_name(entry.model), entry.name);
    }
    const CrcModel custom = with(model(0x1021U, 0x1234U, true, true, 0), false, 16);
    EXPECT_EQ(crc_model_name(custom), describe_crc_parameters(custom));
    // XMODEM's parameters as a CRC-32 are no catalogue model.
    const CrcModel widened = model(0x1021U, 0, false, false, 0);
    EXPECT_EQ(crc_model_name(widened), describe_crc_parameters(widened));
}

struct NameCase {
    std::string name;
    const char* model;  // the catalogue entry it names, or null
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '[' << c.name << ']';
}

class CrcModelNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CrcModelNames, FindTheirModel) {
    const NamedCrcModel* found = find_crc_model(GetParam().name);
    if (GetParam().model == nullptr) {
        EXPECT_EQ(found, nullptr) << found->name;
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, GetParam().model);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrcModelNames,
    ::testing::Values(
        NameCase{"CRC-16/XMODEM", "CRC-16/XMODEM"}, NameCase{"crc-16/xmodem", "CRC-16/XMODEM"},
        NameCase{"xmodem", "CRC-16/XMODEM"}, NameCase{"MODBUS", "CRC-16/MODBUS"},
        NameCase{"Kermit", "CRC-16/KERMIT"}, NameCase{"arc", "CRC-16/ARC"},
        NameCase{"usb", "CRC-16/USB"}, NameCase{"iso-iec-14443-3-a", "CRC-16/ISO-IEC-14443-3-A"},
        NameCase{"ccitt-false", "CRC-16/IBM-3740"},
        NameCase{"CRC-16/CCITT-FALSE", "CRC-16/IBM-3740"}, NameCase{"x-25", "CRC-16/IBM-SDLC"},
        NameCase{"X-25", "CRC-16/IBM-SDLC"}, NameCase{"aug-ccitt", "CRC-16/SPI-FUJITSU"},
        NameCase{"buypass", "CRC-16/UMTS"}, NameCase{"maxim", "CRC-16/MAXIM-DOW"},
        // The short names both widths have go to the 32-bit model.
        NameCase{"crc32", "CRC-32/ISO-HDLC"}, NameCase{"CRC32C", "CRC-32/ISCSI"},
        NameCase{"iso-hdlc", "CRC-32/ISO-HDLC"}, NameCase{"autosar", "CRC-32/AUTOSAR"},
        NameCase{"stm32", "STM32"},
        // A prefix names only its own width, and no alias is an alias twice.
        NameCase{"CRC-32/XMODEM", nullptr}, NameCase{"CRC-16/ISCSI", nullptr},
        NameCase{"CRC-16/crc32", nullptr}, NameCase{"CRC-16/STM32", nullptr},
        NameCase{"CRC-32/x-25", nullptr}, NameCase{"CRC-16/", nullptr}, NameCase{"crc-16", nullptr},
        NameCase{"", nullptr}));

// Every name --crc takes (the full names, the names without their prefix, the aliases with and
// without theirs) names one model only: a CRC-16 may not share a short name with a CRC-32.
TEST(CrcModelNames, NoNameIsAmbiguousAcrossWidths) {
    std::vector<std::pair<std::string, std::string>> claims;  // (lower-case name, model)
    const auto claim = [&](std::string name, const std::string& model) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        claims.emplace_back(name, model);
        const size_t slash = name.find('/');
        if (slash != std::string::npos) {
            claims.emplace_back(name.substr(slash + 1), model);
        }
    };
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        claim(entry.name, entry.name);
    }
    for (const CrcAlias& alias : kCrcAliases) {
        ASSERT_NE(find_crc_model(alias.model), nullptr) << alias.model;
        claim(alias.name, alias.model);
    }
    std::sort(claims.begin(), claims.end());
    claims.erase(std::unique(claims.begin(), claims.end()), claims.end());
    for (size_t i = 1; i < claims.size(); ++i) {
        EXPECT_NE(claims[i - 1].first, claims[i].first)
            << claims[i].first << " names " << claims[i - 1].second << " and " << claims[i].second;
    }
    for (const auto& [name, model] : claims) {
        const NamedCrcModel* found = find_crc_model(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->name, model) << name;
    }
}

}  // namespace
