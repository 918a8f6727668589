// SPDX-License-Identifier: MIT
#include "engine/crc_model.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The cast
// keeps tolower defined for characters with a negative value.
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

// `name` given for `full`: the same but for case, or without full's width prefix.
bool names_match(std::string_view name, std::string_view full) {
    // Only the full name's own prefix may be dropped, so "bzip2" finds "CRC-32/BZIP2". An entry
    // without a prefix, such as "STM32", is matched by its whole name alone.
    constexpr std::array<std::string_view, 2> kPrefixes = {"CRC-32/", "CRC-16/"};
    return equal_ignoring_case(name, full) ||
           std::ranges::any_of(kPrefixes, [&](std::string_view prefix) {
               return full.starts_with(prefix) &&
                      equal_ignoring_case(name, full.substr(prefix.size()));
           });
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    // Parsing in 64 bits first lets 0x100000000 be seen as too large and refused instead of
    // wrapping to 0.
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
    // Only this prefix changes the base: "010" is ten, not an octal number. A bare "0x" leaves no
    // digits and is refused below.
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
        // Tested before the multiplication, which would wrap unnoticed. In decimal, after
        // 1844674407370955161 a digit 5 still gives UINT64_MAX, while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

std::string describe_crc_parameters(const CrcModel& model) {
    const bool narrow = model.width == 16;
    const int digits = narrow ? 4 : 8;
    // The longest text of a 32-bit model has 85 characters, so it fits with its terminator.
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(),
                  "%spoly=0x%0*X,init=0x%0*X,refin=%s,refout=%s,xorout=0x%0*X%s",
                  narrow ? "width=16," : "", digits, model.poly, digits, model.init,
                  model.refin ? "true" : "false", model.refout ? "true" : "false", digits,
                  model.xorout, model.word_input ? ",words=true" : "");
    return text.data();
}

std::string crc_model_name(const CrcModel& model) {
    const NamedCrcModel* entry = catalogue_entry_of(model);
    return entry != nullptr ? entry->name : describe_crc_parameters(model);
}

const NamedCrcModel* find_crc_model(std::string_view name) {
    // An alias only replaces the name looked for; the catalogue search below then runs as for a
    // name given directly. "crc32c" becomes "CRC-32/ISCSI". The result points into the constant
    // table, so nobody frees it.
    const auto* alias = std::find_if(kCrcAliases.begin(), kCrcAliases.end(),
                                     [&](const CrcAlias& a) { return names_match(name, a.name); });
    if (alias != kCrcAliases.end()) {
        name = alias->model;
    }
    const auto* found =
        std::find_if(kCrcCatalogue.begin(), kCrcCatalogue.end(),
                     [&](const NamedCrcModel& entry) { return names_match(name, entry.name); });
    return found == kCrcCatalogue.end() ? nullptr : found;
}

std::optional<CrcModel> parse_crc_parameters(std::string_view text) {
    CrcModel model;
    model.word_input = false;
    model.width = 32;
    // The keys in their order of the bits of `seen`; the first five must each be given.
    constexpr std::array<std::string_view, 7> kKeys = {"poly",   "init",  "xorout", "refin",
                                                       "refout", "width", "words"};
    constexpr size_t kWidthKey = 5;
    constexpr size_t kWordsKey = 6;
    constexpr unsigned kRequired = 31;
    // The pointers stand in the order of kKeys, so a key's index picks its target: 0 to 2 a
    // number, 3 and 4 a flag. Reordering one array means reordering the others.
    const std::array<uint32_t*, 3> numbers = {&model.poly, &model.init, &model.xorout};
    const std::array<bool*, 2> flags = {&model.refin, &model.refout};
    unsigned seen = 0;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        const size_t equals = field.find('=');
        // A field without '=' ends the parse, which also catches empty text and a trailing comma.
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        const std::optional<uint32_t> number = parse_u32(value);
        const std::optional<bool> flag = parse_bool(value);
        const auto* found = std::find_if(kKeys.begin(), kKeys.end(), [&](std::string_view k) {
            return equal_ignoring_case(key, k);
        });
        // An unknown key gives index 7, which no branch below takes, so `parsed` stays false and
        // the text is refused.
        const auto index = static_cast<size_t>(found - kKeys.begin());
        const unsigned bit = 1U << index;
        bool parsed = false;
        if (index < numbers.size()) {
            parsed = number.has_value();
            *numbers[index] = number.value_or(0);
        } else if (index < numbers.size() + flags.size()) {
            parsed = flag.has_value();
            *flags[index - numbers.size()] = flag.value_or(false);
        } else if (index == kWidthKey) {
            parsed = number.has_value() && (*number == 16U || *number == 32U);
            model.width = number.value_or(0);
        } else if (index == kWordsKey) {
            parsed = flag.has_value();
            model.word_input = flag.value_or(false);
        }
        // A key given twice is refused even when both values agree.
        if (!parsed || (seen & bit) != 0) {
            return std::nullopt;
        }
        seen |= bit;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    // The limits wait until all fields are read because width may follow the values it bounds:
    // poly=0x11021 is accepted in the loop and refused here once width=16 is known.
    const uint32_t largest = model.width == 16 ? 0xFFFFU : 0xFFFFFFFFU;
    if ((seen & kRequired) != kRequired || model.poly > largest || model.init > largest ||
        model.xorout > largest) {
        return std::nullopt;
    }
    return model;
}

const NamedCrcModel* catalogue_entry_of(const CrcModel& model) {
    // Equality covers every model member, width and word order included: "STM32" and
    // "CRC-32/MPEG-2" differ in word_input alone. The check value takes no part.
    const auto* found =
        std::find_if(kCrcCatalogue.begin(), kCrcCatalogue.end(),
                     [&](const NamedCrcModel& entry) { return entry.model == model; });
    return found == kCrcCatalogue.end() ? nullptr : found;
}
