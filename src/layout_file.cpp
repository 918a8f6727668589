// SPDX-License-Identifier: MIT
#include "layout_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "platform/digest.hpp"
#include "platform/file_io.hpp"

// toml++ is built without exceptions (TOML_EXCEPTIONS=0, set with the other definitions of
// this file in CMakeLists.txt): toml::parse returns its error in a parse_result.
#include <toml++/toml.h>

namespace {

// Turns the text of a TOML layout into a checked Layout, and a Layout into the text of a C header.
// Reading goes from the top-level keys to each [[field]] table, where keys are taken in file order
// and their combinations checked once all are known; the command line's numbers are put in last,
// when the field widths are settled. The first failed check records its message and returns false
// up through its callers, so a load carries one error. Writing builds the field macros before the
// text that precedes them, because converting their places is what collects the symbols to declare
// and the #error lines to emit.
std::string hex(uint64_t value) {
    // The longest result, 0x with 16 digits and the terminator, takes 19 of the 24 bytes.
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "0x%" PRIX64, value);
    return text.data();
}

// `text` on one line, its line breaks and other control characters escaped: an error is one
// line, whatever it quotes of the file.
std::string one_line(std::string_view text) {
    std::string line;
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
        // character below 0x20. The cast keeps such bytes, and so UTF-8 text, as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

// The length of the well-formed UTF-8 sequence of a non-ASCII character at the start of
// `text`, or 0.
size_t utf8_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, since the lead byte is read without a check; the caller asks
    // only at positions inside its text.
    const unsigned char lead = byte(0);
    // The second byte's range narrows for the leads that could spell a character too long, a
    // surrogate or one past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    size_t length = 0;
    // Length stays 0, which refuses the sequence, for stray continuation bytes, for 0xC0 and 0xC1
    // (they could only spell ASCII in two bytes) and from 0xF5 up. For "é", 0xC3 0xA9, the length
    // is 2 and the second byte lies in the default range.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would spell a character that fits in two bytes.
        // After 0xED one above 0x9F would spell a surrogate: 0xED 0xA0 0x80 is U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The size is tested before byte(1) is read, so a sequence cut off at the end of the text
    // gives 0 instead of a read past it.
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// toml++ 3.3 reaches an unreachable point (undefined behaviour: a crash, or worse) when it asks
// whether some characters where TOML expects no such thing are whitespace: U+00A1 to U+0499
// among them, "é = 1" for one. A layout needs none of them; every non-ASCII character goes to
// it as U+FFFD, which it classifies safely, so that such a file is refused as others are (its
// message shows U+FFFD for the character). Bytes that are no UTF-8 stay for it to refuse.
std::string with_replacement_characters(std::string_view text) {
    std::string safe;
    // Only a starting size: a two-byte character becomes the three bytes of U+FFFD, so the result
    // can grow longer than the input.
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // ASCII and malformed bytes both give 0 and are copied singly, so decoding starts afresh
        // at the next byte. Line breaks are ASCII and pass unchanged, which keeps the line numbers
        // of later errors those of the file.
        const size_t length =
            static_cast<unsigned char>(text[i]) < 0x80 ? 0 : utf8_length(text.substr(i));
        if (length == 0) {
            safe += text[i];
            ++i;
        } else {
            safe += "\xEF\xBF\xBD";
            i += length;
        }
    }
    return safe;
}

std::string bytes_text(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

uint64_t line_of(const toml::source_region& region) {
    return region.begin.line;
}

// Field names that pass this test go unescaped into the header's macro names, string literals and
// comments, so loosening it would mean escaping them there. The letters are compared as ASCII
// ranges, independent of the locale. "_2nd" passes and "2nd" does not.
bool is_identifier(std::string_view text) {
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    return !text.empty() && letter(text.front()) &&
           std::all_of(text.begin(), text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The entries of a table in the order the file gives them (toml++ keeps them sorted by key),
// so that the first error reported is the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(
    const toml::table& table) {
    // The entries point into the table, which must outlive them.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) {
        entries.emplace_back(&key, &node);
    }
    // Line first, then column: the keys of an inline table such as { poly = ..., init = ... }
    // share a line and are told apart by column.
    std::ranges::sort(entries, [](const auto& a, const auto& b) {
        const toml::source_position& x = a.first->source().begin;
        const toml::source_position& y = b.first->source().begin;
        return std::pair(x.line, x.column) < std::pair(y.line, y.column);
    });
    return entries;
}

// A TOML integer that is not negative.
std::optional<uint64_t> unsigned_of(const toml::node& node) {
    // A node of another type, a float included, gives null here and is refused like a negative
    // number. TOML integers are signed 64-bit values, so the result is at most 2^63 - 1;
    // read_value also takes numbers written as strings.
    const toml::value<int64_t>* integer = node.as_integer();
    if (integer == nullptr || integer->get() < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(integer->get());
}

std::optional<std::string_view> string_of(const toml::node& node) {
    const toml::value<std::string>* text = node.as_string();
    if (text == nullptr) {
        return std::nullopt;
    }
    // The view points into the parsed tree, so whatever must outlive the parse has to be copied
    // from it.
    return std::string_view(text->get());
}

bool fits(uint64_t value, unsigned bytes) {
    // The test for 8 bytes comes first because shifting a 64-bit value by 64 is undefined. For 2
    // bytes the limit is 65536: 0xFFFF fits and 0x10000 does not.
    return bytes >= 8 || value < (uint64_t{1} << (8 * bytes));
}

const char* kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::crc:
            return "crc";
        case FieldKind::sum:
            return "sum";
        case FieldKind::value:
            return "value";
        case FieldKind::blocks:
            return "table of blocks";
        case FieldKind::digest:
            return "digest";
        // vector_checksum ends up here; the layout file calls that kind a preset.
        default:
            return "preset";
    }
}

// Reads one layout; the first error found, in file order, ends it.
class LayoutReader {
  public:
    explicit LayoutReader(std::string_view path) : path_(path) {}

    LayoutLoad read(std::string_view text, std::span<const LayoutSet> sets);

  private:
    // Returns false in every case, so a check can record its message and leave in one statement,
    // either as return fail(...) or as return ok || fail(...), which builds the message only when
    // the check fails.
    bool fail(uint64_t line, const std::string& what) {
        error_ = path_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    // Needs field.name to be set, which is why read_name runs before any other key of a field is
    // looked at.
    bool fail(uint64_t line, const LayoutField& field, const std::string& what) {
        return fail(line, "field \"" + field.name + "\": " + what);
    }

    bool read_top(const toml::table& top, Layout& layout);
    bool read_fields(const toml::key& key, const toml::node& node, Layout& layout);
    // What a field's keys said that its checks at the end need.
    struct FieldKeys {
        // Null until a kind is met. This and the two node pointers below refer to the parsed
        // table, so the struct is of use only while that field is being read.
        const toml::key* kind_key = nullptr;
        const toml::node* width = nullptr;
        uint64_t width_line = 0;
        // 0 means that the field has no order key, as toml++ counts lines from 1. finish_field
        // relies on this to tell an order that was given from the default one.
        uint64_t order_line = 0;
        const toml::node* blocks = nullptr;
        uint64_t blocks_line = 0;
    };

    bool read_field(const toml::table& table, LayoutField& field);
    bool read_field_key(const toml::key& key, const toml::node& node, LayoutField& field,
                        FieldKeys& keys);
    bool read_place_key(std::string_view name, uint64_t line, const toml::node& node,
                        LayoutField& field, FieldKeys& keys);
    bool finish_field(LayoutField& field, const FieldKeys& keys);
    bool finish_table(LayoutField& field, const FieldKeys& keys);
    bool read_crc_parameter(std::string_view name, uint64_t line, const toml::node& node,
                            LayoutField& field);
    bool read_name(const toml::table& table, LayoutField& field);
    bool read_crc(const toml::node& node, LayoutField& field);
    bool read_crc_parameters(const toml::table& table, LayoutField& field);
    bool read_sum(const toml::node& node, LayoutField& field);
    bool read_value(const toml::node& node, LayoutField& field);
    bool apply_sets(std::span<const LayoutSet> sets, Layout& layout);

    std::string path_;
    // Empty until a check fails; read takes a load's result from it.
    std::string error_;
    std::vector<std::pair<std::string, uint64_t>> names_;  // each field's name and its line
};

// After an error the layout still holds whatever was read before it, so load.error must be looked
// at first.
LayoutLoad LayoutReader::read(std::string_view text, std::span<const LayoutSet> sets) {
    LayoutLoad load;
    load.layout.path = path_;
    const std::string safe = with_replacement_characters(text);
    toml::parse_result parsed = toml::parse(safe, std::string_view(path_));
    if (!parsed) {
        std::string description(parsed.error().description());
        // The parser's description follows a colon in the message, so its first letter is made
        // lower case. Only an ASCII capital is changed.
        if (!description.empty() && description.front() >= 'A' && description.front() <= 'Z') {
            description.front() = static_cast<char>(description.front() - 'A' + 'a');
        }
        fail(line_of(parsed.error().source()), "not valid TOML: " + description);
    } else if (read_top(parsed.table(), load.layout)) {
        // Nothing in the file can be pointed at for a missing field, so this message is set
        // directly, without fail's line number.
        if (load.layout.fields.empty()) {
            error_ = path_ + ": no fields (a layout needs at least one [[field]] table)";
        } else {
            // The result can be ignored because a failure has already put its message in error_.
            apply_sets(sets, load.layout);
        }
    }
    // Names and values quoted from the file may hold escaped line breaks ("a\nb").
    load.error = one_line(error_);
    return load;
}

// Leaving out format or fill keeps what the Layout held before. In TOML a format or fill line
// below the first [[field]] belongs to that field's table, so it arrives in read_field_key and is
// refused there as an unknown key.
bool LayoutReader::read_top(const toml::table& top, Layout& layout) {
    for (const auto& [key, node] : in_file_order(top)) {
        const uint64_t line = line_of(key->source());
        if (key->str() == "format") {
            static constexpr std::pair<std::string_view, ImageFormat> kFormats[] = {
                {"bin", ImageFormat::bin},
                {"elf", ImageFormat::elf},
                {"ihex", ImageFormat::ihex},
                {"srec", ImageFormat::srec}};
            const std::optional<std::string_view> name = string_of(*node);
            // A value that is no string leaves name empty, matches no entry and so gets the same
            // error as an unknown format.
            const auto* found = std::ranges::find_if(
                kFormats, [&](const auto& entry) { return name && entry.first == *name; });
            if (found == std::end(kFormats)) {
                return fail(line, R"(format must be "bin", "elf", "ihex" or "srec")");
            }
            layout.format = found->second;
        } else if (key->str() == "fill") {
            const std::optional<uint64_t> fill = unsigned_of(*node);
            // The range is checked on the 64-bit value, before the cast to one byte could turn 256
            // into 0.
            if (!fill || *fill > 0xFF) {
                return fail(line, "fill must be an integer from 0 to 255");
            }
            layout.fill = static_cast<uint8_t>(*fill);
        } else if (key->str() == "field") {
            if (!read_fields(*key, *node, layout)) {
                return false;
            }
        } else {
            return fail(line, "unknown key \"" + std::string(key->str()) +
                                  "\" (expected format, fill or [[field]] tables)");
        }
    }
    return true;
}

bool LayoutReader::read_fields(const toml::key& key, const toml::node& node, Layout& layout) {
    const toml::array* fields = node.as_array();
    // Single brackets, [field], make a table and not an array, so they are refused here. Past this
    // check each element is a table, which is why as_table is dereferenced in the loop without a
    // test.
    if (fields == nullptr || !fields->is_array_of_tables()) {
        return fail(line_of(key.source()),
                    "field must be an array of tables: begin each field with [[field]]");
    }
    for (const toml::node& element : *fields) {
        LayoutField field;
        // Set before the field is read, since a missing name or kind is reported at this line.
        field.line = line_of(element.source());
        if (!read_field(*element.as_table(), field)) {
            return false;
        }
        // Only a field that passed all its checks gets here, so the layout never holds a half-read
        // one.
        layout.fields.push_back(std::move(field));
    }
    return true;
}

// The name is looked up directly, wherever it stands in the table, so that errors in the other
// keys can quote it. A bad name is therefore reported ahead of an error in a key written above it.
bool LayoutReader::read_name(const toml::table& table, LayoutField& field) {
    const toml::node* node = table.get("name");
    if (node == nullptr) {
        return fail(field.line, "field without a name (each [[field]] needs name = \"...\")");
    }
    const uint64_t line = line_of(node->source());
    const std::optional<std::string_view> name = string_of(*node);
    if (!name) {
        return fail(line, "a field's name must be a string");
    }
    if (!is_identifier(*name)) {
        return fail(line, "field name \"" + std::string(*name) +
                              "\" is not a C identifier (letters, digits and _, not starting "
                              "with a digit)");
    }
    // Stored before the search for duplicates because the message for a repeated name quotes it.
    // Names have to be unique: apply_sets finds a field by its name, and the header makes a macro
    // from it.
    field.name = *name;
    const auto earlier =
        std::ranges::find_if(names_, [&](const auto& entry) { return entry.first == field.name; });
    if (earlier != names_.end()) {
        return fail(line, field,
                    "name used again (first at line " + std::to_string(earlier->second) + ")");
    }
    names_.emplace_back(field.name, line);
    return true;
}

bool LayoutReader::read_field(const toml::table& table, LayoutField& field) {
    if (!read_name(table, field)) {
        return false;
    }
    FieldKeys keys;
    // Each key is checked on its own here. What depends on several keys waits for finish_field,
    // since TOML lets them come in any order.
    for (const auto& [key, node] : in_file_order(table)) {
        if (!read_field_key(*key, *node, field, keys)) {
            return false;
        }
    }
    return finish_field(field, keys);
}

bool LayoutReader::read_field_key(const toml::key& key, const toml::node& node, LayoutField& field,
                                  FieldKeys& keys) {
    const std::string_view name = key.str();
    const uint64_t line = line_of(key.source());
    // blocks is not counted as a kind: it changes what a crc field means, so the two may stand
    // together.
    const bool kind =
        name == "crc" || name == "sum" || name == "value" || name == "preset" || name == "digest";
    // TOML refuses the same key twice in one table, so a second kind is a different one, such as
    // sum after crc. The error is put at the later of the two.
    if (kind && keys.kind_key != nullptr) {
        return fail(line, field,
                    "two kinds, " + std::string(keys.kind_key->str()) + " and " +
                        std::string(name) + " (give exactly one)");
    }
    if (kind) {
        keys.kind_key = &key;
    }
    // Already handled by read_name; accepted here only so that it does not end up as an unknown
    // key.
    if (name == "name") {
        return true;
    }
    if (name == "at" || name == "range" || name == "order") {
        return read_place_key(name, line, node, field, keys);
    }
    if (name == "width") {
        // Kept as it is for finish_field, because the key that decides whether a width is allowed
        // may come further down.
        keys.width = &node;
        keys.width_line = line;
        return true;
    }
    if (name == "blocks") {
        keys.blocks = &node;
        keys.blocks_line = line;
        return true;
    }
    if (name == "crc") {
        return read_crc(node, field);
    }
    if (name == "sum") {
        return read_sum(node, field);
    }
    if (name == "value") {
        return read_value(node, field);
    }
    if (name == "preset") {
        // An empty optional is unequal to any string, so a preset that is no string at all fails
        // this comparison too. The same holds for digest below.
        if (string_of(node) != "cortex-m-vectors") {
            return fail(line, field, R"(preset must be "cortex-m-vectors")");
        }
        field.kind = FieldKind::vector_checksum;
        return true;
    }
    if (name == "digest") {
        if (string_of(node) != "sha256") {
            return fail(line, field, R"(digest must be "sha256")");
        }
        field.kind = FieldKind::digest;
        return true;
    }
    return fail(line, field,
                "unknown key \"" + std::string(name) +
                    "\" (expected name, at, range, order, crc with optional blocks, sum, value "
                    "with width, preset or digest)");
}

bool LayoutReader::read_place_key(std::string_view name, uint64_t line, const toml::node& node,
                                  LayoutField& field, FieldKeys& keys) {
    const std::optional<std::string_view> text = string_of(node);
    if (name == "at") {
        const std::optional<uint64_t> number = unsigned_of(node);
        // An integer is taken as a number and a string goes through parse_position. A negative
        // integer or a boolean is neither, so the place stays empty and the error below is
        // reported.
        field.at = number ? std::optional(Position{number, {}})
                   : text ? parse_position(*text)
                          : std::nullopt;
        return field.at || fail(line, field, "at must be an offset, an address or a symbol's name");
    }
    if (name == "range") {
        field.range = text ? parse_range(*text) : std::nullopt;
        return field.range ||
               fail(
                   line, field,
                   R"(range must be "START:END" or "START+LENGTH" (either end of START:END may be left out))");
    }
    // Both comparisons are also true for a value that is no string. Past this point the text is
    // one of the two words, so testing for "big" alone decides the order.
    if (text != "little" && text != "big") {
        return fail(line, field, R"(order must be "little" or "big")");
    }
    field.order = text == "big" ? ByteOrder::big_endian : ByteOrder::little_endian;
    keys.order_line = line;
    return true;
}

// Runs when all keys have been read. The table check comes before the width check because it turns
// the kind from crc into blocks, and the later checks go by the final kind.
bool LayoutReader::finish_field(LayoutField& field, const FieldKeys& keys) {
    if (keys.kind_key == nullptr) {
        return fail(field.line, field, "no kind (give one of crc, sum, value, preset or digest)");
    }
    if (keys.blocks != nullptr && !finish_table(field, keys)) {
        return false;
    }
    // Any order key is refused for a digest, even "little". For the vector checksum below only
    // "big" is, so spelling out its actual order is allowed.
    if (field.kind == FieldKind::digest && keys.order_line != 0) {
        return fail(keys.order_line, field,
                    "a digest has no byte order: it is stored as the digest's bytes");
    }
    if (field.kind == FieldKind::vector_checksum && field.order == ByteOrder::big_endian) {
        return fail(keys.order_line, field, "the cortex-m-vectors checksum is little-endian");
    }
    // Other kinds take their size from elsewhere, so a width given beside them is an error instead
    // of being ignored.
    if (field.kind != FieldKind::value) {
        if (keys.width != nullptr) {
            return fail(keys.width_line, field,
                        std::string("width belongs to a value field, not to ") +
                            (field.kind == FieldKind::sum ? "a sum (give it inside sum = { ... })"
                             : field.kind == FieldKind::crc || field.kind == FieldKind::blocks
                                 ? "a crc (its model sets it)"
                             : field.kind == FieldKind::digest ? "a digest (32 bytes)"
                                                               : "the preset (4 bytes)"));
        }
        return true;
    }
    // A missing width, one that is no integer and one such as 3 all end in the same error. It
    // points at the width key if there is one, otherwise at the field.
    const std::optional<uint64_t> bytes =
        keys.width != nullptr ? unsigned_of(*keys.width) : std::nullopt;
    if (!bytes || (*bytes != 1 && *bytes != 2 && *bytes != 4 && *bytes != 8)) {
        return fail(keys.width != nullptr ? keys.width_line : field.line, field,
                    "a value needs width = 1, 2, 4 or 8");
    }
    field.value.width = static_cast<unsigned>(*bytes);
    // Only a plain number can be checked now; a length, start or end is not known from the layout
    // alone. With value = 300 and width = 1 the limit is 256, so this reports that 0x12C does not
    // fit in 1 byte.
    if (field.value.source == ValueSource::number && !fits(field.value.number, field.value.width)) {
        return fail(line_of(keys.kind_key->source()), field,
                    "value " + hex(field.value.number) + " does not fit in " +
                        bytes_text(field.value.width));
    }
    return true;
}

// `blocks = SIZE` makes a crc field a table of one CRC per block of its range.
bool LayoutReader::finish_table(LayoutField& field, const FieldKeys& keys) {
    if (field.kind != FieldKind::crc) {
        return fail(keys.blocks_line, field,
                    std::string("blocks belongs to a crc field (a table of one CRC per block), "
                                "not to a ") +
                        kind_name(field.kind));
    }
    const std::optional<uint64_t> size = unsigned_of(*keys.blocks);
    // A size of 0 must not get through: table_size and table_count divide by it.
    if (!size || *size == 0 || *size > kLargestBlock) {
        return fail(
            keys.blocks_line, field,
            "blocks must be a block size from 1 to " + std::to_string(kLargestBlock) + " bytes");
    }
    // table_count later dereferences the range without testing it, so a table without one has to
    // stop here.
    if (!field.range) {
        return fail(keys.blocks_line, field,
                    "a table of blocks needs a range (the bytes its blocks cover)");
    }
    // Only the kind changes. The model that read_crc stored stays in field.crc and gives the size
    // of one entry.
    field.kind = FieldKind::blocks;
    field.block_size = *size;
    return true;
}

bool LayoutReader::read_crc(const toml::node& node, LayoutField& field) {
    field.kind = FieldKind::crc;
    const uint64_t line = line_of(node.source());
    // A string names a known model and a table spells one out. Anything else falls through to the
    // error at the end.
    if (const std::optional<std::string_view> name = string_of(node)) {
        const NamedCrcModel* entry = find_crc_model(*name);
        if (entry == nullptr) {
            return fail(line, field,
                        "unknown CRC model \"" + std::string(*name) + "\" (see --crc list)");
        }
        field.crc = entry->model;
        return true;
    }
    if (const toml::table* table = node.as_table()) {
        return read_crc_parameters(*table, field);
    }
    return fail(line, field, "crc must be a model's name or a table of its parameters");
}

bool LayoutReader::read_crc_parameters(const toml::table& table, LayoutField& field) {
    static constexpr std::array<std::string_view, 5> kRequired = {"poly", "init", "refin", "refout",
                                                                  "xorout"};
    // width and words are optional, so their defaults, 32 bits and no word input, are set before
    // the loop and the keys can overwrite them. The five parameters in kRequired have no default.
    CrcModel& model = field.crc;
    model.word_input = false;
    model.width = 32;
    // Holds views of the key texts, which stay valid because the parsed table outlives this call.
    std::set<std::string_view> given;
    std::vector<std::pair<std::string_view, uint64_t>> numbers;  // checked once width is known
    for (const auto& [key, node] : in_file_order(table)) {
        const std::string_view name = key->str();
        const uint64_t line = line_of(key->source());
        given.insert(name);
        if (name == "poly" || name == "init" || name == "xorout") {
            numbers.emplace_back(name, line);
        }
        if (!read_crc_parameter(name, line, *node, field)) {
            return false;
        }
    }
    for (const std::string_view required : kRequired) {
        if (!given.contains(required)) {
            return fail(line_of(table.source()), field,
                        "CRC parameter " + std::string(required) +
                            " missing (poly, init, refin, refout and xorout are required)");
        }
    }
    // width may come after the numbers it limits, so each was checked against 32 bits only when it
    // was read. With width = 16, poly = 0x11021 passes that first check and fails here, since 16 /
    // 8 = 2 bytes end at 0xFFFF. The error still points at the poly line.
    for (const auto& [name, line] : numbers) {
        const uint32_t value = name == "poly"   ? model.poly
                               : name == "init" ? model.init
                                                : model.xorout;
        if (!fits(value, model.width / 8)) {
            return fail(line, field,
                        "CRC parameter " + std::string(name) + " " + hex(value) +
                            " does not fit in " + std::to_string(model.width) + " bits");
        }
    }
    return true;
}

bool LayoutReader::read_crc_parameter(std::string_view name, uint64_t line, const toml::node& node,
                                      LayoutField& field) {
    CrcModel& model = field.crc;
    const std::string parameter = "CRC parameter " + std::string(name);
    if (name == "poly" || name == "init" || name == "xorout") {
        const std::optional<uint64_t> value = unsigned_of(node);
        if (!value) {
            return fail(line, field, parameter + " must be a non-negative integer");
        }
        // The number is cut to 32 bits and stored before its range is tested. When the test fails
        // the field never reaches the layout, so a shortened value is not used.
        const auto low = static_cast<uint32_t>(*value);
        (name == "poly" ? model.poly : name == "init" ? model.init : model.xorout) = low;
        return *value <= 0xFFFFFFFFU ||
               fail(line, field, parameter + " " + hex(*value) + " does not fit in 32 bits");
    }
    if (name == "refin" || name == "refout" || name == "words") {
        const toml::value<bool>* flag = node.as_boolean();
        if (flag == nullptr) {
            return fail(line, field, parameter + " must be true or false");
        }
        (name == "refin"    ? model.refin
         : name == "refout" ? model.refout
                            : model.word_input) = flag->get();
        return true;
    }
    if (name == "width") {
        const std::optional<uint64_t> width = unsigned_of(node);
        if (!width || (*width != 16 && *width != 32)) {
            return fail(line, field, "CRC width must be 16 or 32");
        }
        model.width = static_cast<unsigned>(*width);
        return true;
    }
    return fail(line, field,
                "unknown CRC parameter \"" + std::string(name) +
                    "\" (expected poly, init, refin, refout, xorout, width or words)");
}

bool LayoutReader::read_sum(const toml::node& node, LayoutField& field) {
    field.kind = FieldKind::sum;
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        return fail(line_of(node.source()), field,
                    "sum must be a table: sum = { width = 1|2|4, word = 1|2|4, complement = "
                    "\"none\"|\"ones\"|\"twos\" }");
    }
    // These record which keys were present, as the numbers in field.sum alone do not show whether
    // the file gave them. complement has no such flag because it may be left out.
    bool width = false;
    bool word = false;
    for (const auto& [key, value] : in_file_order(*table)) {
        const std::string_view name = key->str();
        const uint64_t line = line_of(key->source());
        if (name == "width" || name == "word") {
            const std::optional<uint64_t> bytes = unsigned_of(*value);
            if (!bytes || (*bytes != 1 && *bytes != 2 && *bytes != 4)) {
                return fail(line, field, "sum " + std::string(name) + " must be 1, 2 or 4");
            }
            (name == "width" ? field.sum.width : field.sum.word) = static_cast<unsigned>(*bytes);
            (name == "width" ? width : word) = true;
        } else if (name == "complement") {
            static constexpr std::pair<std::string_view, Complement> kComplements[] = {
                {"none", Complement::none}, {"ones", Complement::ones}, {"twos", Complement::twos}};
            const std::optional<std::string_view> text = string_of(*value);
            const auto* found = std::ranges::find_if(
                kComplements, [&](const auto& entry) { return text && entry.first == *text; });
            if (found == std::end(kComplements)) {
                return fail(line, field, R"(sum complement must be "none", "ones" or "twos")");
            }
            field.sum.complement = found->second;
        } else {
            return fail(line, field,
                        "unknown sum key \"" + std::string(name) +
                            "\" (expected width, word or complement)");
        }
    }
    // With both keys missing the message asks for width; word is named only when width was given.
    if (!width || !word) {
        return fail(
            line_of(table->source()), field,
            std::string("sum needs ") + (width ? "word" : "width") + " = 1, 2 or 4 (bytes)");
    }
    return true;
}

bool LayoutReader::read_value(const toml::node& node, LayoutField& field) {
    static constexpr std::pair<std::string_view, ValueSource> kSources[] = {
        {"length", ValueSource::length}, {"start", ValueSource::start}, {"end", ValueSource::end}};
    field.kind = FieldKind::value;
    const std::optional<std::string_view> text = string_of(node);
    // A number may also be written as a string, which is handed to parse_unsigned. "length",
    // "start" and "end" are matched separately and win, so number only matters when none of them
    // fits. Whether it fits the width is left to finish_field, since width may not have been read
    // yet.
    std::optional<uint64_t> number = text ? parse_unsigned(*text) : unsigned_of(node);
    const auto* source = std::ranges::find_if(
        kSources, [&](const auto& entry) { return text && entry.first == *text; });
    if (source != std::end(kSources)) {
        field.value.source = source->second;
        return true;
    }
    if (!number) {
        return fail(line_of(node.source()), field,
                    R"(value must be "length", "start", "end" or a non-negative integer)");
    }
    field.value.source = ValueSource::number;
    field.value.number = *number;
    return true;
}

// Runs after all fields have been read, so the widths it checks against are final. It stops at the
// first bad setting; those before it are already in the layout by then, but the load carries an
// error.
bool LayoutReader::apply_sets(std::span<const LayoutSet> sets, Layout& layout) {
    for (size_t i = 0; i < sets.size(); ++i) {
        const LayoutSet& set = sets[i];
        // Compares with the earlier settings only, so a repeated name is found at its second use
        // and a setting never matches itself.
        if (std::any_of(sets.begin(), sets.begin() + static_cast<ptrdiff_t>(i),
                        [&](const LayoutSet& other) { return other.name == set.name; })) {
            error_ = "--set " + set.name + " given twice";
            return false;
        }
        const auto field = std::ranges::find_if(
            layout.fields, [&](const LayoutField& f) { return f.name == set.name; });
        // This mistake, like a repeated name, lies on the command line, so its message has no line
        // of the layout. The two checks below point at the field instead.
        if (field == layout.fields.end()) {
            error_ = "--set " + set.name + ": " + path_ + " has no field \"" + set.name + "\"";
            return false;
        }
        // A length, start or end comes from the image, so a number from outside may replace only a
        // number. The message says what the field is instead.
        if (field->kind != FieldKind::value || field->value.source != ValueSource::number) {
            const std::string what =
                field->kind == FieldKind::value
                    ? std::string("a value of \"") +
                          (field->value.source == ValueSource::length  ? "length"
                           : field->value.source == ValueSource::start ? "start"
                                                                       : "end") +
                          "\""
                    : std::string("a ") + kind_name(field->kind) + " field";
            return fail(field->line, *field,
                        "--set gives a value field its number; this is " + what);
        }
        // The same rule as for a number in the file: with width = 2, 0xFFFF is accepted and
        // 0x10000 refused.
        if (!fits(set.value, field->value.width)) {
            return fail(field->line, *field,
                        "--set value " + hex(set.value) + " does not fit in " +
                            bytes_text(field->value.width));
        }
        field->value.number = set.value;
    }
    return true;
}

}  // namespace

size_t field_size(const LayoutField& field) {
    switch (field.kind) {
        case FieldKind::crc:
            return crc_field_size(field.crc);
        case FieldKind::sum:
            return field.sum.width;
        case FieldKind::value:
            return field.value.width;
        case FieldKind::blocks:
            // For a table this is the size of one entry, not of the whole: callers multiply by the
            // number of blocks or use table_size.
            return crc_field_size(field.crc);
        case FieldKind::digest:
            return kSha256Size;
        default:
            // The vector checksum, the kind left over, is one 4-byte word.
            return 4;
    }
}

uint64_t table_size(const LayoutField& field, uint64_t covered) {
    // Divides before it multiplies, so only whole blocks count: 1000 covered bytes in blocks of
    // 256 give 3 entries. The block size must not be 0, which finish_table ensures for a field
    // read from a file.
    return covered / field.block_size * crc_field_size(field.crc);
}

LayoutLoad parse_layout(std::string_view text, std::string_view path,
                        std::span<const LayoutSet> sets) {
    return LayoutReader(path).read(text, sets);
}

LayoutLoad read_layout(const char* path, std::span<const LayoutSet> sets) {
    LayoutLoad load;
    load.layout.path = path;
    // The error number is passed in, so errno is read at the failing call, before building the
    // message could change it.
    const auto failed = [&](const char* what, int error) {
        load.error = std::string("cannot ") + what + " the layout file " + path + ": " +
                     std::strerror(error);
        return load;
    };
    FilePtr file = open_file(path, "rb");
    if (!file) {
        return failed("open", errno);
    }
    // One byte more than the limit is asked for, so a file that is too large shows up as a count
    // above the limit without its size being looked up first.
    std::string text(kLargestLayoutFile + 1, '\0');
    const size_t count = std::fread(text.data(), 1, text.size(), file.get());
    // A short count is normal at the end of the file, so only ferror tells a failed read from a
    // small file.
    if (std::ferror(file.get()) != 0) {
        return failed("read", errno);
    }
    if (count > kLargestLayoutFile) {
        load.error = "the layout file " + std::string(path) + " is larger than " +
                     std::to_string(kLargestLayoutFile >> 20) + " MiB";
        return load;
    }
    // Drops the zero bytes that the buffer was filled with, which would otherwise reach the parser
    // as part of the text.
    text.resize(count);
    return parse_layout(text, path, sets);
}

std::optional<LayoutSet> parse_layout_set(std::string_view text) {
    // Splits at the first equals sign, so a further one becomes part of the number's text. An
    // empty name is refused here; whether a field of that name exists is found out in apply_sets.
    const size_t equals = text.find('=');
    if (equals == 0 || equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint64_t> value = parse_unsigned(text.substr(equals + 1));
    if (!value) {
        return std::nullopt;
    }
    return LayoutSet{std::string(text.substr(0, equals)), *value};
}

// ---- The C header ----

namespace {

// `text` inside a C comment: no control characters, and nothing that ends the comment.
std::string comment_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '?' : c;
        if (out.ends_with("*/")) {
            out.insert(out.size() - 1, " ");
        }
    }
    return out;
}

// `text` as a C string literal's content.
std::string string_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char octal[8];
            // Three octal digits are always written, because an octal escape ends after three,
            // while a hexadecimal one would swallow any hex digits that follow. The byte 0xE9
            // becomes \351, and a digit after it remains a character of its own.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

// An unsigned C constant: `u` up to 32 bits, `ull` past them.
std::string c_number(uint64_t value) {
    return hex(value) + (value > 0xFFFFFFFFU ? "ull" : "u");
}

// One end of a range, or a field's place, as `struct image_place` holds it.
struct Place {
    // These defaults together mean the image's first byte, which is what a range without a start
    // begins at.
    const char* base = "IMAGE_PLACE_START";
    // A C expression, written to the header as it stands: 0, a symbol's name or a number cast to a
    // pointer.
    std::string address = "0";
    // Counted forward from the start or the address. A field placed at the image's end has its
    // size here, which is its distance back from that end.
    uint64_t offset = 0;
};

// Meant for one call of write: converting places and fields adds to symbols_ and refusals_ along
// the way. It holds a reference to the layout, which must outlive it.
class HeaderWriter {
  public:
    explicit HeaderWriter(const Layout& layout)
        : layout_(layout),
          addresses_(layout.format.value_or(ImageFormat::bin) != ImageFormat::bin) {}

    std::string write();

  private:
    Place place_of(const Position& position);
    Place end_of(const RangeRequest& range);
    std::string field_initialiser(const LayoutField& field);
    static std::string place_text(const Place& place);
    [[nodiscard]] uint64_t table_count(const LayoutField& field) const;
    struct KindRecord {
        std::string what;    // for the field's comment
        std::string params;  // ".crc = {...}" and the like; empty for a kind without one
    };
    [[nodiscard]] KindRecord kind_record(const LayoutField& field, uint64_t count) const;
    static std::string describe(const std::optional<Position>& position);

    const Layout& layout_;
    bool addresses_;  // numbers are addresses, not offsets in the file
    std::vector<std::string> symbols_;
    // Lines of #error for what the header cannot express, so that compiling it stops with the
    // reason instead of using a wrong place.
    std::vector<std::string> refusals_;
};

// The number 0x100 in a binary layout gives an offset of 0x100 from the image's start. In the
// other formats 0x8000 gives the address (const uint8_t*)0x8000u with offset 0. A symbol stands
// for its own address and is noted for the declarations.
Place HeaderWriter::place_of(const Position& position) {
    if (position.number) {
        if (!addresses_) {
            return Place{"IMAGE_PLACE_START", "0", *position.number};
        }
        return Place{"IMAGE_PLACE_ADDRESS", "(const uint8_t*)" + c_number(*position.number), 0};
    }
    if (!is_identifier(position.symbol)) {
        // The symbol is free text from the layout, so it is escaped to keep a quote or line break
        // in it from ending the directive early.
        const std::string refusal = R"(#error "The symbol \")" + string_text(position.symbol) +
                                    R"(\" is no C identifier: a C file cannot name it")";
        if (std::ranges::find(refusals_, refusal) == refusals_.end()) {
            refusals_.push_back(refusal);
        }
        // A filler that lets writing go on, so that one header lists all its refusals. The #error
        // line keeps it from being compiled into use.
        return Place{"IMAGE_PLACE_ADDRESS", "0", 0};
    }
    // A symbol may serve several places and fields, yet is declared once, in the order of first
    // use.
    if (std::ranges::find(symbols_, position.symbol) == symbols_.end()) {
        symbols_.push_back(position.symbol);
    }
    return Place{"IMAGE_PLACE_ADDRESS", position.symbol, 0};
}

Place HeaderWriter::end_of(const RangeRequest& range) {
    if (range.end) {
        return place_of(*range.end);
    }
    // Neither an end nor a length leaves the range open, so it runs to the image's end.
    if (!range.length) {
        return Place{"IMAGE_PLACE_END", "0", 0};
    }
    // A length counts from the start, so the end reuses the start's base. In a binary layout
    // 0x100+0x40 ends at offset 0x140; a range of 0x40 bytes from the symbol app ends at address
    // app with offset 0x40.
    Place end = range.start ? place_of(*range.start) : Place{};
    // Compared by subtraction because the sum itself could wrap to a small number and look valid.
    if (end.offset > UINT64_MAX - *range.length) {
        refusals_.emplace_back(R"(#error "A range of the layout ends past 2^64")");
    }
    end.offset += *range.length;
    return end;
}

std::string HeaderWriter::place_text(const Place& place) {
    // The items are positional, so their order has to be that of struct image_place: base,
    // address, offset.
    return std::string("{") + place.base + ", " + place.address + ", " + c_number(place.offset) +
           "}";
}

std::string HeaderWriter::describe(const std::optional<Position>& position) {
    if (!position) {
        return "";
    }
    // The result lands inside a C comment, so a symbol is passed through comment_text first; a hex
    // number needs no such care.
    return position->number ? hex(*position->number) : comment_text(position->symbol);
}

// The entries of a table whose range the layout gives in numbers; 0 where the range's ends
// are symbols or the image's, which the target works out.
uint64_t HeaderWriter::table_count(const LayoutField& field) const {
    const RangeRequest& range = *field.range;
    // A start left out is offset 0 when numbers are offsets in the file. When they are addresses,
    // the image's start is not known here and the count stays 0.
    const bool numbered_start = range.start ? range.start->number.has_value() : !addresses_;
    if (!numbered_start) {
        return 0;
    }
    const uint64_t start = range.start ? *range.start->number : 0;
    if (range.length) {
        return *range.length / field.block_size;
    }
    // The comparison keeps the unsigned subtraction from wrapping when the end lies before the
    // start. A range of 0x100:0x500 in blocks of 0x100 gives 4 entries; an open end or a symbol
    // gives 0.
    if (range.end && range.end->number && *range.end->number >= start) {
        return (*range.end->number - start) / field.block_size;
    }
    return 0;
}

// What a field's comment calls its kind, and the initialiser of its kind's record.
HeaderWriter::KindRecord HeaderWriter::kind_record(const LayoutField& field, uint64_t count) const {
    const char* const order =
        field.order == ByteOrder::big_endian ? "IMAGE_CRC_BIG_ENDIAN" : "IMAGE_CRC_LITTLE_ENDIAN";

    KindRecord record;
    std::string& what = record.what;
    std::string& params = record.params;
    switch (field.kind) {
        case FieldKind::crc:
        case FieldKind::blocks: {
            const CrcModel& m = field.crc;
            // Pads the constants to the model's width, so a 16-bit polynomial prints as 0x1021u
            // and not as 0x00001021u.
            const int digits = m.width == 16 ? 4 : 8;
            std::array<char, 160> text{};
            // The values have no member names, so their order must stay that of the struct in
            // image_crc.h which this initialises.
            std::snprintf(text.data(), text.size(),
                          ".crc = {0x%0*Xu, 0x%0*Xu, %d, %d, 0x%0*Xu, %d, %s, %u}", digits, m.poly,
                          digits, m.init, m.refin ? 1 : 0, m.refout ? 1 : 0, digits, m.xorout,
                          m.word_input ? 1 : 0, order, m.width);
            params = text.data();
            what = "crc " + crc_model_name(m);
            if (field.kind == FieldKind::blocks) {
                // The text ends up inside a #define, so the line break needs a backslash before
                // it. A table needs both records: the model for its entries, then the block size
                // and the count, which is 0 if the layout does not settle it.
                params += ", \\\n     .blocks = {" + c_number(field.block_size) + ", " +
                          c_number(count) + "}";
                what = "table of " + crc_model_name(m) + " per " +
                       std::to_string(field.block_size) + "-byte block" +
                       (count != 0 ? ", " + std::to_string(count) + " blocks" : "");
            }
            break;
        }
        case FieldKind::digest:
            // params stays empty, as a digest has no settings; field_initialiser then closes the
            // initialiser after .end.
            what = "SHA-256 digest";
            break;
        case FieldKind::sum: {
            static constexpr const char* kComplements[] = {"IMAGE_SUM_NONE", "IMAGE_SUM_ONES",
                                                           "IMAGE_SUM_TWOS"};
            // Indexed by the enum's value, so the names must be in the order in which Complement
            // declares its members.
            const char* const complement = kComplements[static_cast<int>(field.sum.complement)];
            params = ".sum = {" + std::to_string(field.sum.width) + ", " +
                     std::to_string(field.sum.word) + ", " + complement + ", " + order + "}";
            what = "sum of " + std::to_string(field.sum.word) + "-byte words, " + complement;
            break;
        }
        case FieldKind::value: {
            static constexpr const char* kSources[] = {"IMAGE_VALUE_LENGTH", "IMAGE_VALUE_START",
                                                       "IMAGE_VALUE_END", "IMAGE_VALUE_NUMBER"};
            // Relies on the order of ValueSource in the same way; a new source needs its name at
            // the matching position.
            const char* const source = kSources[static_cast<int>(field.value.source)];
            // The last item is 1 when the layout's numbers are offsets in the file and 0 when they
            // are addresses.
            params = ".value = {" + c_number(field.value.number) + ", " + source + ", " +
                     std::to_string(field.value.width) + ", " + order + ", " +
                     (addresses_ ? "0" : "1") + "}";
            what = field.value.source == ValueSource::number ? "value " + hex(field.value.number)
                                                             : std::string("value ") + source;
            break;
        }
        case FieldKind::vector_checksum:
            params = ".sum = IMAGE_SUM_VECTORS";
            what = "cortex-m-vectors checksum";
            break;
    }
    return record;
}

std::string HeaderWriter::field_initialiser(const LayoutField& field) {
    const bool table = field.kind == FieldKind::blocks;
    const uint64_t count = table ? table_count(field) : 0;
    // field_size gives one entry of a table, hence the multiplication: 16 blocks with a 4-byte CRC
    // make 64 bytes. For a table, 0 means that the size is not known from the layout.
    const uint64_t size = table ? count * field_size(field) : field_size(field);
    // A field without a place is put at its own size back from the image's end, which cannot be
    // worked out for a table of unknown size. With a place given, the size is not needed to find
    // it.
    if (table && size == 0 && !field.at) {
        refusals_.push_back(R"(#error "The table \")" + field.name +
                            R"(\" lies at the image's end, but its size is known only from the )"
                            R"(image: give it a place (at) or a range in numbers")");
    }
    // For this kind 28 is both the offset of the checksum and the end of the bytes it covers, so
    // it lies directly behind them. The comment in the header shows the same offset as 0x1C.
    const bool vectors = field.kind == FieldKind::vector_checksum;
    // The kind's default places: the vector checksum's in the vector table at the image's
    // start, any other field at the image's end, covering all but itself.
    const Place at = field.at  ? place_of(*field.at)
                     : vectors ? Place{"IMAGE_PLACE_START", "0", 28}
                               : Place{"IMAGE_PLACE_END", "0", size};
    const Place start = field.range && field.range->start ? place_of(*field.range->start) : Place{};
    const Place end = field.range ? end_of(*field.range)
                      : vectors   ? Place{"IMAGE_PLACE_START", "0", 28}
                                  : Place{"IMAGE_PLACE_END", "0", 0};
    const KindRecord kind = kind_record(field, count);
    const std::string& what = kind.what;
    const std::string& params = kind.params;

    // The wording for the header's comment follows the layout's own notation, with words for an
    // end left out: ":0x500" reads as "image start:0x500" and "0x100+0x40" stays as it is.
    std::string range = "the image but the field";
    if (vectors && !field.range) {
        range = "the image's first 28 bytes";
    } else if (field.range) {
        const RangeRequest& r = *field.range;
        range = (r.start ? describe(r.start) : "image start") +
                (r.length ? "+" + hex(*r.length) : ":" + (r.end ? describe(r.end) : "image end"));
    }
    const std::string place = field.at  ? describe(field.at)
                              : vectors ? "image start+0x1C"
                                        : "the image's end";

    // Only a table can have size 0 here, so the comment then speaks of entries without giving a
    // number.
    const std::string bytes = size != 0 ? bytes_text(size) : "entries";
    const std::string order_text = field.kind == FieldKind::digest        ? ""
                                   : field.order == ByteOrder::big_endian ? " big-endian"
                                                                          : " little-endian";
    std::string text = "/* " + field.name + ": " + what + ", " + bytes + order_text + " at " +
                       place + ", over " + range + " */\n";
    static constexpr const char* kKinds[] = {"IMAGE_FIELD_CRC",    "IMAGE_FIELD_SUM",
                                             "IMAGE_FIELD_VALUE",  "IMAGE_FIELD_VECTORS",
                                             "IMAGE_FIELD_BLOCKS", "IMAGE_FIELD_DIGEST"};
    text += "#define IMAGE_LAYOUT_FIELD_" + field.name + " \\\n";
    // kKinds is indexed by the enum's value and has to follow the order of FieldKind. The name
    // needs no escaping, since read_name accepts identifiers only.
    text += "    {.name = \"" + field.name + "\", .kind = " + kKinds[static_cast<int>(field.kind)] +
            ", .size = " + std::to_string(size) + ", \\\n";
    text += "     .at = " + place_text(at) + ", \\\n";
    text += "     .start = " + place_text(start) + ", \\\n";
    text += "     .end = " + place_text(end) + ", \\\n";
    if (params.empty()) {
        // Takes off the comma, space, backslash and line break behind .end, so the closing brace
        // follows it directly. The blank line written after either form ends the macro.
        text.resize(text.size() - std::string(", \\\n").size());
        text += "}\n\n";
    } else {
        text += "     " + params + "}\n\n";
    }
    return text;
}

std::string HeaderWriter::write() {
    std::string fields;
    std::string list;
    for (const LayoutField& field : layout_.fields) {
        // Has to come before the text below is put together, because this call fills refusals_ and
        // symbols_, which are written ahead of the fields.
        fields += field_initialiser(field);
        // Keeps the layout's order, so an index into the generated array is also the field's
        // position in the layout.
        list += (list.empty() ? "" : ", ") + ("IMAGE_LAYOUT_FIELD_" + field.name);
    }
    const std::string source = comment_text(layout_.path);
    std::string text = "/* Generated by bincrc from " + source +
                       ": edit the layout, not this file. */\n"
                       "/*\n"
                       " * Every field of the layout, as initialisers of struct image_field\n"
                       " * (image_crc.h), which image_field_check() checks:\n"
                       " *\n"
                       " *     IMAGE_LAYOUT_FIELD_<name>  one field: its name, kind, size, place,\n"
                       " *                                covered range and parameters\n"
                       " *     IMAGE_LAYOUT_FIELDS        all of them, in the layout's order\n"
                       " *     IMAGE_LAYOUT_COUNT         how many there are\n"
                       " *\n"
                       " *     static const struct image_field fields[IMAGE_LAYOUT_COUNT] =\n"
                       " *         IMAGE_LAYOUT_FIELDS;\n"
                       " *     ok = image_field_check(&fields[i], image, image_size);\n"
                       " *\n"
                       " * Places are relative to the image that the check is given (its first\n"
                       " * byte and size: IMAGE_PLACE_START and IMAGE_PLACE_END) or absolute\n"
                       " * (IMAGE_PLACE_ADDRESS): a symbol's address, which the linker supplies,\n"
                       " * or an address the layout gives as a number. Numbers in the layout of a\n"
                       " * binary file are offsets from the image's start. Where the layout gives\n"
                       " * no place, a field is the image's last bytes (the vector checksum: the\n"
                       " * 4 bytes after the first 28); where it gives no range, the field covers\n"
                       " * the whole image but itself (the vector checksum: the first 28 bytes).\n"
                       " */\n"
                       "#ifndef IMAGE_LAYOUT_H\n"
                       "#define IMAGE_LAYOUT_H\n\n"
                       "#include <stdint.h>\n\n"
                       "#include \"image_crc.h\"\n\n";
    // Written ahead of the declarations and fields, so that the compiler gives the reason before
    // it meets the places that were filled in for it.
    for (const std::string& refusal : refusals_) {
        text += refusal + "\n";
    }
    if (!refusals_.empty()) {
        text += "\n";
    }
    if (!symbols_.empty()) {
        text += "/* Symbols of the layout: the linker supplies their addresses. */\n";
        for (const std::string& symbol : symbols_) {
            // Declared as an array because its bare name is then the address, which is how
            // place_of writes a symbol into an initialiser.
            text += "extern const uint8_t " + symbol + "[];\n";
        }
        text += "\n";
    }
    text += fields;
    text += "#define IMAGE_LAYOUT_COUNT " + std::to_string(layout_.fields.size()) + "u\n";
    text += "#define IMAGE_LAYOUT_FIELDS {" + list + "}\n\n";
    text += "#endif /* IMAGE_LAYOUT_H */\n";
    return text;
}

}  // namespace

std::string layout_c_header(const Layout& layout) {
    // The text comes back even if it holds #error lines: the caller gets no sign of a refusal,
    // which shows when the header is compiled.
    return HeaderWriter(layout).write();
}
