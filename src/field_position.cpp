// SPDX-License-Identifier: MIT
#include "field_position.hpp"

#include "engine/crc_model.hpp"

std::optional<Position> parse_position(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (const std::optional<uint64_t> number = parse_unsigned(text)) {
        return Position{number, {}};
    }
    return Position{std::nullopt, std::string(text)};
}

std::optional<RangeRequest> parse_range(std::string_view text) {
    RangeRequest range;
    const size_t colon = text.find(':');
    const size_t plus = text.rfind('+');
    if (colon != std::string_view::npos) {
        const std::string_view start = text.substr(0, colon);
        const std::string_view end = text.substr(colon + 1);
        if (!start.empty()) {
            range.start = parse_position(start);
        }
        if (!end.empty()) {
            range.end = parse_position(end);
        }
        return range;
    }
    if (plus == std::string_view::npos || plus == 0) {
        return std::nullopt;
    }
    range.start = parse_position(text.substr(0, plus));
    range.length = parse_unsigned(text.substr(plus + 1));
    if (!range.length) {
        return std::nullopt;
    }
    return range;
}

bool names_symbol(const FieldRequest& request) {
    const auto is_symbol = [](const std::optional<Position>& position) {
        return position && !position->number;
    };
    return is_symbol(request.at) ||
           (request.range && (is_symbol(request.range->start) || is_symbol(request.range->end)));
}
