// SPDX-License-Identifier: MIT
// The numbers and model parameters of the command line as the engine reads them: where each
// accepted range ends, and the malformed texts that must be refused rather than half read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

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
        ParametersCase{"poly=1,init=0,refin=true,refout=true,xorout=0,width=32", std::nullopt},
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
        ParametersCase{"poly=1 ,init=0,refin=true,refout=true,xorout=0", std::nullopt}));

}  // namespace
