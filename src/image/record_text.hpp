// SPDX-License-Identifier: MIT
// What the two text formats share: lines of hex-digit records, one per line, each a start mark,
// byte pairs and a checksum. A format supplies its syntax (RecordSyntax, in ihex_reader and
// srec_reader); reading, streaming, stamping and growing such a file are written once, here.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image/image_types.hpp"

// The longest line a reader accepts: 255 data bytes as digits and the fields around them fit.
inline constexpr size_t kLongestRecordLine = 1024;

// One record, decoded.
struct TextRecord {
    enum class Kind { data, end, count, other };
    Kind kind = Kind::other;
    uint64_t address = 0;     // data: where its first byte loads
    uint32_t data_index = 0;  // data: its first data byte among `bytes`
    uint32_t data_size = 0;
    uint32_t address_bytes = 0;  // data: the width of its address field
    uint64_t count = 0;          // count: the number of data records it states
    // Every byte after the start mark, the checksum last.
    std::array<uint8_t, 260> bytes{};
    uint32_t byte_count = 0;
    unsigned sum = 0;     // of all the bytes, the checksum's included
    uint32_t prefix = 0;  // characters before the first byte pair
};

// What a format carries from one line to the next.
struct RecordState {
    uint64_t upper = 0;  // Intel HEX: the extended address in force
    bool segment_addressing = false;
    uint64_t data_records = 0;  // S-record: data records so far
};

struct RecordSyntax {
    ImageFormat format;
    uint32_t longest_data;  // the most data bytes a new record of any address width can hold
    // Decodes one non-empty line (no line end) into `record` and updates `state`. Returns what
    // is wrong, without the line number, or an empty text.
    std::string (*parse)(std::string_view line, RecordState& state, TextRecord& record);
    // The checksum of a record whose other bytes add up to `sum`.
    uint8_t (*checksum)(unsigned sum);
    // One past the last address a new record starting at `address` may hold.
    uint64_t (*record_limit)(const RecordStyle& style, uint64_t address);
    // Appends the line(s) that load `data` at `address`, an extended address record first if
    // `state` needs one, each with the style's line end.
    void (*format_data)(const RecordStyle& style, RecordState& state, uint64_t address,
                        std::span<const uint8_t> data, std::string& out);
    // The count record for `count` data records, without its line end; empty if the format
    // has none or cannot state that many.
    std::string (*format_count)(const RecordStyle& style, uint64_t count);
};

// --- Shared by the syntaxes ---------------------------------------------------------------

// The sum of the bytes, which both formats' checksums start from.
unsigned byte_sum(std::span<const uint8_t> bytes);
// The value of a hex digit, or -1.
int hex_digit_value(char c);
// Decodes the byte pairs of `line` after `prefix` characters into `record.bytes`.
std::string decode_record_bytes(std::string_view line, uint32_t prefix, TextRecord& record);
// Appends `bytes` as hex digits in the style's letter case.
void append_hex(std::string& out, std::span<const uint8_t> bytes, bool lower_case);
// Appends a whole record line: `mark`, then `bytes` and their checksum as digits, the line end.
void append_record_line(std::string& out, std::string_view mark, std::span<const uint8_t> bytes,
                        uint8_t checksum, const RecordStyle& style);

// A file read line by line through one fixed buffer.
class LineReader {
  public:
    explicit LineReader(FILE* file);
    struct Line {
        std::string_view text;  // without its line end
        std::string_view end;   // "\n", "\r\n" or empty (the last line)
        int64_t offset = 0;     // where the line starts in the file
        uint64_t number = 0;
    };
    // The next line, false at the end of the file or on an error (then `error` says which).
    bool next(Line& line, std::string& error);

  private:
    FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    int64_t offset_ = 0;  // file offset of buffer_[begin_]
    uint64_t number_ = 0;
    bool eof_ = false;
};

// --- The formats' common work ---------------------------------------------------------------

// Hands data to `visit` in address order; `visit` returns false to stop.
using DataVisitor = std::function<bool(uint64_t address, std::span<const uint8_t> data)>;

// Reads a text file as `syntax`. With `early`, the data of records that ascend goes to it as
// they are read, until one does not, or leaves a gap over kLargestQuietGap; `early_whole` then
// tells whether `early` had every byte. A data record without data loads nothing: it changes
// neither the image's extent nor whether the records ascend.
ImageLoad load_text_image(const char* path, const RecordSyntax& syntax, uint8_t fill,
                          const DataVisitor* early = nullptr, bool* early_whole = nullptr);

// Hands the data of an image read by load_text_image to `visit` in address order, from the
// first record that reaches `from` on.
std::string visit_text_data(const Image& image, const RecordSyntax& syntax, uint64_t from,
                            const DataVisitor& visit);

WritePlan plan_text_overwrite(const Image& image, const RecordSyntax& syntax,
                              std::span<const ImageWrite> writes);

ExtensionPlan plan_text_extension(const Image& image, const RecordSyntax& syntax,
                                  uint64_t fill_count, uint8_t fill, std::span<const uint8_t> tail);

void text_extension_records(const ExtensionPlan& plan, const RecordSyntax& syntax,
                            const std::function<void(std::string_view)>& out);
