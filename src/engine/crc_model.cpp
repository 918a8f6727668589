// SPDX-License-Identifier: MIT
#include "engine/crc_model.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    const std::optional<uint64_t> value = parse_unsigned(text);
    if (!value || *value > 0xFFFFFFFFU) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*value);
}

std::optional<bool> parse_bool(std::string_view text) {
    if (equal_ignoring_case(text, "true")) {
        return true;
    }
    if (equal_ignoring_case(text, "false")) {
        return false;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    unsigned base = 10;
    if (starts_with_ignoring_case(text, "0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        unsigned digit = 0;
        if (std::isdigit(u) != 0) {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(u) != 0) {
            digit = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

std::string describe_crc_parameters(const CrcModel& model) {
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(),
                  "poly=0x%08X,init=0x%08X,refin=%s,refout=%s,xorout=0x%08X", model.poly,
                  model.init, model.refin ? "true" : "false", model.refout ? "true" : "false",
                  model.xorout);
    return text.data();
}

std::string crc_model_name(const CrcModel& model) {
    const NamedCrcModel* entry = catalogue_entry_of(model);
    return entry != nullptr ? entry->name : describe_crc_parameters(model);
}

const NamedCrcModel* find_crc_model(std::string_view name) {
    if (equal_ignoring_case(name, "crc32")) {
        name = "ISO-HDLC";
    } else if (equal_ignoring_case(name, "crc32c")) {
        name = "ISCSI";
    }
    for (const NamedCrcModel& entry : kCrcCatalogue) {
        const std::string_view full = entry.name;
        constexpr std::string_view kPrefix = "CRC-32/";
        const bool prefixed = full.starts_with(kPrefix);
        if (equal_ignoring_case(name, full) ||
            (prefixed && equal_ignoring_case(name, full.substr(kPrefix.size())))) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<CrcModel> parse_crc_parameters(std::string_view text) {
    CrcModel model;
    model.word_input = false;
    unsigned seen = 0;  // one bit per key
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        unsigned bit = 0;
        bool parsed = false;
        if (equal_ignoring_case(key, "poly") || equal_ignoring_case(key, "init") ||
            equal_ignoring_case(key, "xorout")) {
            const std::optional<uint32_t> number = parse_u32(value);
            if (number) {
                parsed = true;
                if (equal_ignoring_case(key, "poly")) {
                    bit = 1U;
                    model.poly = *number;
                } else if (equal_ignoring_case(key, "init")) {
                    bit = 2U;
                    model.init = *number;
                } else {
                    bit = 4U;
                    model.xorout = *number;
                }
            }
        } else if (equal_ignoring_case(key, "refin") || equal_ignoring_case(key, "refout")) {
            const std::optional<bool> flag = parse_bool(value);
            if (flag) {
                parsed = true;
                if (equal_ignoring_case(key, "refin")) {
                    bit = 8U;
                    model.refin = *flag;
                } else {
                    bit = 16U;
                    model.refout = *flag;
                }
            }
        }
        if (!parsed || (seen & bit) != 0) {
            return std::nullopt;
        }
        seen |= bit;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    if (seen != 31U) {  // every key once
        return std::nullopt;
    }
    return model;
}

const NamedCrcModel* catalogue_entry_of(const CrcModel& model) {
    const auto* found =
        std::find_if(kCrcCatalogue.begin(), kCrcCatalogue.end(),
                     [&](const NamedCrcModel& entry) { return entry.model == model; });
    return found == kCrcCatalogue.end() ? nullptr : found;
}
