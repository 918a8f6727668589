// SPDX-License-Identifier: MIT
// Fuzzes the layout file's reader on arbitrary text: it reads a layout or gives one error line
// naming the file; what it reads holds at least one field, each named uniquely as a C
// identifier with a size its kind allows, and makes a whole C header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "layout_file.hpp"
#include "platform/digest.hpp"

namespace {

void require(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

bool is_identifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LayoutLoad load = parse_layout(text, "fuzz.toml", {});
    if (!load.error.empty()) {
        require(load.error.starts_with("fuzz.toml"), "an error names the layout file");
        require(load.error.find('\n') == std::string::npos, "an error is one line");
        return 0;
    }
    const Layout& layout = load.layout;
    require(!layout.fields.empty(), "a layout has a field");
    std::set<std::string> names;
    for (const LayoutField& field : layout.fields) {
        require(is_identifier(field.name), "a field's name is a C identifier");
        require(names.insert(field.name).second, "no name is used twice");
        // A table's entry, or a digest's 32 bytes.
        const size_t bytes = field_size(field);
        require(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8 ||
                    (field.kind == FieldKind::digest && bytes == kSha256Size),
                "a field has a size");
        if (field.kind == FieldKind::blocks) {
            require(field.range.has_value(), "a table has a range");
            require(field.block_size >= 1 && field.block_size <= kLargestBlock,
                    "a table's blocks have a size");
        }
        if (field.kind == FieldKind::value && field.value.source == ValueSource::number &&
            bytes < 8) {
            require(field.value.number >> (8 * bytes) == 0, "a value fits its field");
        }
    }
    const std::string header = layout_c_header(layout);
    require(header.ends_with("#endif /* IMAGE_LAYOUT_H */\n"), "the header is whole");
    return 0;
}
