// SPDX-License-Identifier: MIT
#include "image/record_text.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// Lines are read through one buffer of this size, whatever the file's size.
constexpr size_t kLineBufferSize = size_t{256} * 1024;
// New records are handed on in chunks of about this much text.
constexpr size_t kRecordTextChunk = size_t{64} * 1024;
// What follows the insertion point is held in memory: a count record, an end record and line
// ends, far less than this.
constexpr int64_t kLongestRest = int64_t{64} * 1024;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

std::string at_line(uint64_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The letter case of the hex digits of `text`, if it has any letter digits.
enum class LetterCase { none, lower, upper };

LetterCase letter_case(std::string_view text) {
    for (const char c : text) {
        if (c >= 'a' && c <= 'f') {
            return LetterCase::lower;
        }
        if (c >= 'A' && c <= 'F') {
            return LetterCase::upper;
        }
    }
    return LetterCase::none;
}

// The data bytes of the record a piece names, read again from the file.
std::string read_piece_data(FILE* file, const ImagePiece& piece, std::span<uint8_t> out) {
    std::array<char, size_t{2} * 256> digits{};
    const size_t wanted = 2 * static_cast<size_t>(piece.size);
    if (seek_stream(file, piece.file_offset + piece.data_column, SEEK_SET) != 0 ||
        std::fread(digits.data(), 1, wanted, file) != wanted) {
        return at_line(piece.line, "the record can no longer be read; has the file changed?");
    }
    for (size_t i = 0; i < piece.size; ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return at_line(piece.line, "the record has changed since it was read");
        }
        out[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return {};
}

// The widest gap between the records of a file, where it lies.
struct RecordGap {
    uint64_t size = 0;
    uint64_t address = 0;  // of the data after it
    uint64_t before = 0;   // end of the data before it
    uint64_t line = 0;
};

std::string refuse_wide_gap(const RecordGap& gap, uint64_t loaded_bytes) {
    if (!gap_too_wide(gap.size, loaded_bytes)) {
        return {};
    }
    return at_line(gap.line,
                   "data at " + hex_address(gap.address) + " lies " + std::to_string(gap.size) +
                       " bytes past the data before it (which ends at " + hex_address(gap.before) +
                       "); a gap over 16 MiB that outweighs the loaded bytes is refused");
}

// Parses the records of `file` from its start and hands each to `take` until the end record
// or until `take` returns false. Returns what is wrong with a line, or an empty text.
std::string walk_records(FILE* file, const RecordSyntax& syntax,
                         const std::function<bool(const LineReader::Line&, TextRecord&)>& take) {
    if (seek_stream(file, 0, SEEK_SET) != 0) {
        return system_error("cannot read the file");
    }
    LineReader reader(file);
    LineReader::Line line;
    RecordState state;
    TextRecord record;
    std::string error;
    while (reader.next(line, error)) {
        if (line.text.empty()) {
            continue;
        }
        error = syntax.parse(line.text, state, record);
        if (!error.empty()) {
            return at_line(line.number, error + "; has the file changed?");
        }
        if (record.kind == TextRecord::Kind::end || !take(line, record)) {
            break;
        }
    }
    return error;
}

// Reads the data records of a file whose records do not ascend into pieces, in address order,
// and checks that records loading the same address agree.
std::string index_records(FILE* file, const RecordSyntax& syntax, Image& image) {
    std::string error =
        walk_records(file, syntax, [&](const LineReader::Line& line, const TextRecord& record) {
            if (record.kind == TextRecord::Kind::data && record.data_size > 0) {
                image.pieces.push_back({record.address, record.data_size, line.offset, line.number,
                                        record.prefix + 2 * record.data_index, 0});
            }
            return true;
        });
    if (!error.empty()) {
        return error;
    }
    std::array<uint8_t, 256> mine{};
    std::array<uint8_t, 256> theirs{};
    const OverlapCheck same_bytes = [&](const ImagePiece& piece, const ImagePiece& cover,
                                        uint64_t overlap_end) {
        std::string problem = read_piece_data(file, piece, mine);
        if (problem.empty()) {
            problem = read_piece_data(file, cover, theirs);
        }
        for (uint64_t a = piece.address; problem.empty() && a < overlap_end; ++a) {
            if (mine[a - piece.address] != theirs[a - cover.address]) {
                problem = at_line(piece.line, "the byte at " + hex_address(a) +
                                                  " differs from the one line " +
                                                  std::to_string(cover.line) + " loads there");
            }
        }
        return problem;
    };
    WidestGap widest;
    error = summarize_pieces(image, same_bytes, widest);
    if (!error.empty() || widest.size == 0) {
        return error;
    }
    const ImagePiece& after = image.pieces[widest.piece];
    return refuse_wide_gap({widest.size, after.address, widest.before, after.line},
                           image.summary.loaded_bytes);
}

// How many records of at most the style's length, none crossing a limit of the syntax, hold
// `size` bytes from `address`.
uint64_t records_needed(const RecordSyntax& syntax, const RecordStyle& style, uint64_t address,
                        uint64_t size) {
    uint64_t records = 0;
    for (uint64_t a = address; a < address + size; ++records) {
        a = std::min({address + size, a + style.record_bytes, syntax.record_limit(style, a)});
    }
    return records;
}

// How many of the last loaded bytes loading keeps, to check a record that loads some of them
// again (a record repeated, or records that overlap) in the same pass: as many as a record
// holds.
constexpr size_t kRecentBytes = 256;

// What loading learns of a text file in its one pass.
struct TextScan {
    const DataVisitor* early = nullptr;  // while set, gets each record's data
    RecordGap widest;
    bool ascending = true;
    bool any_data = false;
    bool case_known = false;
    int64_t last_data_offset = -1;
    uint64_t end_line = 0;
    // The loaded bytes right before the image's end so far, without a gap among them, the
    // last at recent[recent_size - 1].
    std::array<uint8_t, 2 * kRecentBytes> recent{};
    size_t recent_size = 0;
};

// Keeps `data`, which the image now ends with, as the recent bytes.
void keep_recent(TextScan& scan, std::span<const uint8_t> data, bool after_gap) {
    if (after_gap) {
        scan.recent_size = 0;
    }
    if (scan.recent_size + data.size() > scan.recent.size()) {
        const size_t kept = std::min(scan.recent_size, kRecentBytes);
        std::memmove(scan.recent.data(), scan.recent.data() + scan.recent_size - kept, kept);
        scan.recent_size = kept;
    }
    std::copy(data.begin(), data.end(), scan.recent.begin() + scan.recent_size);
    scan.recent_size += data.size();
}

// How many of `data`'s first bytes, which load at `address` before the image's `end`, repeat
// the bytes loaded there, or 0 if they do not all do (or are no longer known).
size_t repeated_bytes(const TextScan& scan, uint64_t end, uint64_t address,
                      std::span<const uint8_t> data) {
    if (end - address > scan.recent_size) {
        return 0;
    }
    const auto back = static_cast<size_t>(end - address);
    const size_t repeated = std::min(back, data.size());
    const uint8_t* loaded = scan.recent.data() + scan.recent_size - back;
    return std::equal(data.begin(), data.begin() + static_cast<ptrdiff_t>(repeated), loaded)
               ? repeated
               : 0;
}

// A data record: the file's style, and while the records ascend, the summary. Records that
// load bytes already loaded, the same again, still ascend: only their new bytes count.
std::string take_data(TextScan& scan, Image& image, const LineReader::Line& line,
                      const TextRecord& record) {
    scan.last_data_offset = line.offset;
    // Line ends differ in length only ("\n", "\r\n"): no comparison of text on every line.
    if (!line.end.empty() && line.end.size() != image.style.line_end.size()) {
        image.style.line_end = line.end;
    }
    image.style.record_bytes = std::max(image.style.record_bytes, record.data_size);
    image.style.address_bytes = std::max(image.style.address_bytes, record.address_bytes);
    if (record.address + record.data_size > kAddressSpace) {
        return at_line(line.number, "data at " + hex_address(record.address) + " runs past 4 GiB");
    }
    if (record.data_size == 0 || !scan.ascending) {
        return {};
    }
    ImageSummary& summary = image.summary;
    std::span<const uint8_t> data(record.bytes.data() + record.data_index, record.data_size);
    uint64_t address = record.address;
    if (!scan.any_data) {
        summary = {address, address, 0, 0, 0};
        scan.any_data = true;
    }
    if (address < summary.end) {
        const size_t repeated = repeated_bytes(scan, summary.end, address, data);
        if (repeated == 0) {
            // Out of order, or different bytes: the index sorts them out, or names the conflict.
            scan.ascending = false;
            scan.early = nullptr;
            return {};
        }
        data = data.subspan(repeated);
        address += repeated;
        if (data.empty()) {
            return {};
        }
    }
    if (address - summary.end > kLargestQuietGap) {
        scan.early = nullptr;  // a gap that may yet be refused is not filled before it is known
    }
    const bool gap = address > summary.end;
    if (gap) {
        summary.gaps += 1;
        summary.gap_bytes += address - summary.end;
        if (address - summary.end > scan.widest.size) {
            scan.widest = {address - summary.end, address, summary.end, line.number};
        }
    }
    // Nor is fill beyond what the file read so far may ask for (most_gap_bytes).
    if (summary.gap_bytes > most_gap_bytes(static_cast<uint64_t>(line.offset) + line.text.size())) {
        scan.early = nullptr;
    }
    summary.end = address + data.size();
    summary.loaded_bytes += data.size();
    keep_recent(scan, data, gap);
    if (scan.early != nullptr) {
        (*scan.early)(address, data);
    }
    return {};
}

// Where records added to the file go, once its records are read: after the data, before a
// count record that follows it, else at `end_offset` (the end record's line, or the end of a
// file without one). -1 where the file's last line has no line end to add records after.
void close_records(const TextScan& scan, Image& image, const RecordState& state, int64_t end_offset,
                   std::string_view line_end) {
    image.layout.insert_offset =
        image.layout.count_offset > scan.last_data_offset ? image.layout.count_offset : end_offset;
    image.style.upper_address = state.upper;
    image.style.segment_addressing = state.segment_addressing;
    if (image.style.line_end.empty()) {
        image.style.line_end = line_end.empty() ? "\n" : std::string(line_end);
    }
}

std::string take_record(TextScan& scan, Image& image, const LineReader::Line& line,
                        const TextRecord& record, const RecordState& state) {
    if (!scan.case_known) {
        const LetterCase found = letter_case(line.text.substr(record.prefix));
        scan.case_known = found != LetterCase::none;
        image.style.lower_case = found == LetterCase::lower;
    }
    switch (record.kind) {
        case TextRecord::Kind::data:
            return take_data(scan, image, line, record);
        case TextRecord::Kind::count:
            image.layout.count_offset = line.offset;
            image.layout.count_line = line.number;
            image.layout.data_records = record.count;
            return {};
        case TextRecord::Kind::end:
            scan.end_line = line.number;
            close_records(scan, image, state, line.offset, line.end);
            return {};
        default:
            return {};
    }
}

}  // namespace

unsigned byte_sum(std::span<const uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), 0U);
}

namespace {

// Each character's value as a hex digit, or 0xFF: one lookup per digit, as a 64 MiB image is
// some 190 MB of digits.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
    std::array<uint8_t, 256> values{};
    values.fill(0xFF);
    for (int i = 0; i < 10; ++i) {
        values['0' + i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<uint8_t>(10 + i);
        values['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

uint8_t digit_value(char c) {
    return kDigitValues[static_cast<unsigned char>(c)];
}

}  // namespace

int hex_digit_value(char c) {
    const uint8_t value = digit_value(c);
    return value == 0xFF ? -1 : value;
}

namespace {

// Eight hex digits at a time in one 64-bit word, the first digit in the lowest byte on any host.
constexpr uint64_t kLanes = 0x0101010101010101U;
constexpr uint64_t kLaneHighBits = kLanes * 0x80;

uint64_t load_digits(const char* text) {
    uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFFU);
        }
        word = swapped;
    }
    return word;
}

// The high bit of each byte of `word` (all below 0x80) that lies in [low, high].
uint64_t lanes_in_range(uint64_t word, unsigned low, unsigned high) {
    const uint64_t at_least_low = word + kLanes * (0x80 - low);
    const uint64_t above_high = word + kLanes * (0x7F - high);
    return at_least_low & ~above_high & kLaneHighBits;
}

// Decodes 8 digits into 4 bytes and adds them to `sum`; false if one is not a hex digit.
bool decode_eight(const char* text, uint8_t* out, unsigned& sum) {
    const uint64_t word = load_digits(text);
    if ((word & kLaneHighBits) != 0) {
        return false;
    }
    const uint64_t digits = lanes_in_range(word, '0', '9');
    const uint64_t letters = lanes_in_range(word | (kLanes * 0x20), 'a', 'f');
    if ((digits | letters) != kLaneHighBits) {
        return false;
    }
    // A letter has bit 6 set: its value is its low four bits plus 9.
    const uint64_t nibbles = (word & (kLanes * 0x0F)) + ((word >> 6) & kLanes) * 9;
    constexpr uint64_t kEvenLanes = 0x00FF00FF00FF00FFU;
    const uint64_t pairs = ((nibbles & kEvenLanes) << 4) | ((nibbles >> 8) & kEvenLanes);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(pairs >> (16 * i));
    }
    sum += static_cast<unsigned>((pairs * 0x0001000100010001U) >> 48);
    return true;
}

}  // namespace

std::string decode_record_bytes(std::string_view line, uint32_t prefix, TextRecord& record) {
    record.prefix = prefix;
    const std::string_view digits = line.substr(prefix);
    const size_t pairs = digits.size() / 2;
    if (pairs <= record.bytes.size() && digits.size() % 2 == 0) {
        unsigned sum = 0;
        bool good = true;
        size_t i = 0;
        for (; good && i + 4 <= pairs; i += 4) {
            good = decode_eight(digits.data() + 2 * i, record.bytes.data() + i, sum);
        }
        // The last few pairs one at a time; a bad digit sets the high bits of its pair.
        unsigned bad = good ? 0 : 0xF0;
        for (; good && i < pairs; ++i) {
            const unsigned high = digit_value(digits[2 * i]);
            const unsigned low = digit_value(digits[2 * i + 1]);
            bad |= high | low;
            record.bytes[i] = static_cast<uint8_t>((high << 4) | low);
            sum += record.bytes[i];
        }
        if ((bad & 0xF0U) == 0) {
            record.byte_count = static_cast<uint32_t>(pairs);
            record.sum = sum;
            return {};
        }
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        if (hex_digit_value(digits[i]) < 0) {
            const auto c = static_cast<unsigned char>(digits[i]);
            std::string shown =
                c >= 0x20 && c < 0x7F ? std::string(1, digits[i]) : "byte " + hex_byte(c);
            return "'" + shown + "' in column " + std::to_string(prefix + i + 1) +
                   " is not a hex digit";
        }
    }
    return digits.size() % 2 != 0 ? "an odd number of hex digits" : "the record is too long";
}

void append_hex(std::string& out, std::span<const uint8_t> bytes, bool lower_case) {
    const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
    for (const uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

void append_record_line(std::string& out, std::string_view mark, std::span<const uint8_t> bytes,
                        uint8_t checksum, const RecordStyle& style) {
    out += mark;
    append_hex(out, bytes, style.lower_case);
    append_hex(out, {&checksum, 1}, style.lower_case);
    out += style.line_end;
}

LineReader::LineReader(FILE* file)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(kLineBufferSize)) {}

bool LineReader::next(Line& line, std::string& error) {
    for (;;) {
        char* const start = buffer_.get() + begin_;
        const size_t available = end_ - begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        if (newline != nullptr || (eof_ && available > 0)) {
            size_t length = newline != nullptr ? static_cast<size_t>(newline - start) : available;
            size_t end_length = newline != nullptr ? 1 : 0;
            if (newline != nullptr && length > 0 && start[length - 1] == '\r') {
                --length;
                ++end_length;
            }
            line.text = {start, length};
            line.end = {start + length, end_length};
            line.offset = offset_;
            line.number = ++number_;
            begin_ += length + end_length;
            offset_ += static_cast<int64_t>(length + end_length);
            if (length > kLongestRecordLine) {
                error = at_line(
                    number_, "longer than any record (" + std::to_string(length) + " characters)");
                return false;
            }
            return true;
        }
        if (available > kLongestRecordLine + 2) {
            error = at_line(number_ + 1, "longer than any record (over " +
                                             std::to_string(kLongestRecordLine) + " characters)");
            return false;
        }
        if (eof_) {
            return false;
        }
        std::memmove(buffer_.get(), start, available);
        begin_ = 0;
        end_ = available;
        const size_t got = std::fread(buffer_.get() + end_, 1, kLineBufferSize - end_, file_);
        if (got == 0) {
            if (std::ferror(file_) != 0) {
                error = system_error("cannot read the file");
                return false;
            }
            eof_ = true;
        }
        end_ += got;
    }
}

ImageLoad load_text_image(const char* path, const RecordSyntax& syntax, uint8_t fill,
                          const DataVisitor* early, bool* early_whole) {
    ImageLoad result;
    Image& image = result.image;
    image.path = path;
    image.format = syntax.format;
    image.fill = fill;
    const FilePtr file = open_file(path, "rb");
    if (!file) {
        result.error = system_error("cannot open the file");
        return result;
    }
    // Both grow to the largest of the file's data records.
    image.style.address_bytes = 0;
    image.style.record_bytes = 0;
    TextScan scan;
    scan.early = early;
    LineReader reader(file.get());
    LineReader::Line line;
    RecordState state;
    TextRecord record;
    std::string error;
    int64_t end_of_last_line = 0;  // -1 when the last line has no line end
    bool any_record = false;
    uint64_t text_bytes = 0;  // the file's bytes up to the end of the last line read
    while (error.empty() && reader.next(line, error)) {
        text_bytes = static_cast<uint64_t>(line.offset) + line.text.size() + line.end.size();
        end_of_last_line = line.end.empty() ? -1 : static_cast<int64_t>(text_bytes);
        if (line.text.empty()) {
            continue;
        }
        if (scan.end_line != 0) {
            error = at_line(line.number, "a record after the end record (line " +
                                             std::to_string(scan.end_line) + ")");
            break;
        }
        any_record = true;
        error = syntax.parse(line.text, state, record);
        error = error.empty() ? take_record(scan, image, line, record, state)
                              : at_line(line.number, error);
    }
    if (error.empty() && !any_record) {
        // Named before the end record that is missing too: the file holds nothing at all.
        error = line.number == 0 ? "no records: the file is empty"
                                 : "no records: the file has only blank lines";
    } else if (error.empty() && scan.end_line == 0) {
        if (syntax.format == ImageFormat::srec && end_of_last_line != 0) {
            // The S7, S8 or S9 record only gives a start address; srec_cat leaves it out of a
            // file that has none.
            close_records(scan, image, state, end_of_last_line, "\n");
        } else {
            error = "no end record: the file ends on line " + std::to_string(line.number) +
                    " without one";
        }
    }
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    if (!scan.any_data) {
        result.error = "no data record loads any bytes";
        return result;
    }
    if (early_whole != nullptr) {
        *early_whole = scan.early != nullptr;
    }
    // Records widened to a longer address must still fit their length byte.
    image.style.record_bytes =
        std::clamp<uint32_t>(image.style.record_bytes, 1, syntax.longest_data);
    image.style.address_bytes = std::max<uint32_t>(image.style.address_bytes, 2);
    if (scan.ascending) {
        image.sequential_text = true;
        result.error = refuse_wide_gap(scan.widest, image.summary.loaded_bytes);
    } else {
        result.error = index_records(file.get(), syntax, image);
    }
    if (result.error.empty()) {
        result.error = refuse_gap_total(image.summary, text_bytes);
    }
    return result;
}

std::string visit_text_data(const Image& image, const RecordSyntax& syntax, uint64_t from,
                            const DataVisitor& visit) {
    const FilePtr file = open_file(image.path.c_str(), "rb");
    if (!file) {
        return system_error("cannot open the file");
    }
    if (!image.sequential_text) {
        // Each record is read on its own after a seek: a small buffer reads little else.
        std::setvbuf(file.get(), nullptr, _IOFBF, kLongestRecordLine);
        std::array<uint8_t, 256> data{};
        for (const ImagePiece& piece : image.pieces) {
            if (piece.address + piece.size <= from) {
                continue;
            }
            std::string error = read_piece_data(file.get(), piece, data);
            if (!error.empty()) {
                return error;
            }
            if (!visit(piece.address, {data.data(), static_cast<size_t>(piece.size)})) {
                break;
            }
        }
        return {};
    }
    return walk_records(
        file.get(), syntax, [&](const LineReader::Line& /*line*/, const TextRecord& record) {
            return record.kind != TextRecord::Kind::data || record.data_size == 0 ||
                   record.address + record.data_size <= from ||
                   visit(record.address,
                         {record.bytes.data() + record.data_index, record.data_size});
        });
}

WritePlan plan_text_overwrite(const Image& image, const RecordSyntax& syntax,
                              std::span<const ImageWrite> writes) {
    WritePlan plan;
    const FilePtr file = open_file(image.path.c_str(), "rb");
    if (!file) {
        plan.error = system_error("cannot open the file");
        return plan;
    }
    // Each write by address, and which of its bytes some record holds.
    struct Run {
        uint64_t address = 0;
        std::span<const uint8_t> bytes;
        std::vector<bool> covered;
    };
    std::vector<Run> runs(writes.size());
    std::transform(writes.begin(), writes.end(), runs.begin(), [&](const ImageWrite& write) {
        return Run{image.summary.lowest + write.offset, write.bytes,
                   std::vector<bool>(write.bytes.size(), false)};
    });
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.address < b.address; });
    plan.error =
        walk_records(file.get(), syntax, [&](const LineReader::Line& line, TextRecord& record) {
            const uint64_t record_end = record.address + record.data_size;
            if (record.kind != TextRecord::Kind::data || record.data_size == 0) {
                return true;
            }
            // The record's bytes that a run writes, from the first to the last of them.
            uint64_t first = record_end;
            uint64_t last = record.address;
            std::vector<bool> written(record.data_size, false);
            for (Run& run : runs) {
                const uint64_t from = std::max(run.address, record.address);
                const uint64_t to = std::min(run.address + run.bytes.size(), record_end);
                for (uint64_t a = from; a < to; ++a) {
                    record.bytes[record.data_index + (a - record.address)] =
                        run.bytes[a - run.address];
                    run.covered[a - run.address] = true;
                    written[a - record.address] = true;
                }
                if (from < to) {
                    first = std::min(first, from);
                    last = std::max(last, to);
                }
            }
            if (first >= last) {
                return true;
            }
            const uint8_t checksum =
                syntax.checksum(byte_sum({record.bytes.data(), record.byte_count - size_t{1}}));
            const LetterCase found = letter_case(line.text.substr(record.prefix));
            const bool lower =
                found == LetterCase::none ? image.style.lower_case : found == LetterCase::lower;
            // One patch from the first digit written to the checksum: the digits of bytes not
            // written stay as they are.
            const size_t first_column =
                record.prefix +
                2 * (record.data_index + static_cast<size_t>(first - record.address));
            const size_t last_column = first_column + 2 * static_cast<size_t>(last - first);
            const size_t checksum_column =
                record.prefix + 2 * (size_t{record.byte_count} - size_t{1});
            BytePatch patch;
            patch.offset = line.offset + static_cast<int64_t>(first_column);
            for (uint64_t a = first; a < last; ++a) {
                const auto index = static_cast<size_t>(a - record.address);
                if (written[index]) {
                    append_hex(patch.bytes, {&record.bytes[record.data_index + index], 1}, lower);
                } else {
                    patch.bytes += line.text.substr(first_column + 2 * (a - first), 2);
                }
            }
            patch.bytes += line.text.substr(last_column, checksum_column - last_column);
            append_hex(patch.bytes, {&checksum, 1}, lower);
            patch.replaced = patch.bytes.size();
            plan.patches.push_back(std::move(patch));
            return true;
        });
    if (!plan.error.empty()) {
        plan.patches.clear();
        return plan;
    }
    for (const Run& run : runs) {
        const auto gap = std::find(run.covered.begin(), run.covered.end(), false);
        if (gap != run.covered.end()) {
            plan.patches.clear();
            plan.error =
                "no record loads the byte at " +
                hex_address(run.address + static_cast<uint64_t>(gap - run.covered.begin())) +
                ": it lies in a gap of the image";
            return plan;
        }
    }
    return plan;
}

ExtensionPlan plan_text_extension(const Image& image, const RecordSyntax& syntax,
                                  uint64_t fill_count, uint8_t fill,
                                  std::span<const uint8_t> tail) {
    ExtensionPlan plan;
    plan.format = image.format;
    plan.style = image.style;
    plan.insert_offset = image.layout.insert_offset;
    plan.address = image.summary.end;
    plan.fill_count = fill_count;
    plan.fill = fill;
    plan.tail.assign(tail.begin(), tail.end());
    const uint64_t added = fill_count + tail.size();
    if (added > kAddressSpace || plan.address + added > kAddressSpace) {
        plan.error = "the image cannot grow past 4 GiB";
        return plan;
    }
    const FilePtr file = open_file(image.path.c_str(), "rb");
    plan.original_size = file ? seek_to_end(file.get()) : -1;
    if (plan.original_size < 0) {
        plan.error = system_error("cannot read the file");
        return plan;
    }
    if (plan.insert_offset < 0) {
        plan.error = "the file's last line has no line end to add records after";
        return plan;
    }
    const int64_t rest_size = plan.original_size - plan.insert_offset;
    if (rest_size < 0 || rest_size > kLongestRest) {
        plan.error = "the file holds too much after its last data record";
        return plan;
    }
    plan.original_rest.resize(static_cast<size_t>(rest_size));
    if (seek_stream(file.get(), plan.insert_offset, SEEK_SET) != 0 ||
        std::fread(plan.original_rest.data(), 1, plan.original_rest.size(), file.get()) !=
            plan.original_rest.size()) {
        plan.error = system_error("cannot read the file");
        return plan;
    }
    plan.rest = plan.original_rest;
    if (image.layout.count_offset >= plan.insert_offset) {
        const uint64_t count =
            image.layout.data_records + records_needed(syntax, plan.style, plan.address, added);
        const std::string record = syntax.format_count(plan.style, count);
        if (record.empty()) {
            plan.error = "the count record on line " + std::to_string(image.layout.count_line) +
                         " cannot state " + std::to_string(count) + " data records";
            return plan;
        }
        const auto start = static_cast<size_t>(image.layout.count_offset - plan.insert_offset);
        size_t stop = plan.rest.find_first_of("\r\n", start);
        stop = stop == std::string::npos ? plan.rest.size() : stop;
        plan.rest.replace(start, stop - start, record);
    }
    return plan;
}

void text_extension_records(const ExtensionPlan& plan, const RecordSyntax& syntax,
                            const std::function<void(std::string_view)>& out) {
    RecordState state;
    state.upper = plan.style.upper_address;
    state.segment_addressing = plan.style.segment_addressing;
    const uint64_t tail_start = plan.address + plan.fill_count;
    const uint64_t end = tail_start + plan.tail.size();
    std::array<uint8_t, 255> chunk{};
    std::string text;
    for (uint64_t a = plan.address; a < end;) {
        const uint64_t next =
            std::min({end, a + plan.style.record_bytes, syntax.record_limit(plan.style, a)});
        for (uint64_t b = a; b < next; ++b) {
            chunk[b - a] = b < tail_start ? plan.fill : plan.tail[b - tail_start];
        }
        syntax.format_data(plan.style, state, a, {chunk.data(), static_cast<size_t>(next - a)},
                           text);
        if (text.size() >= kRecordTextChunk) {
            out(text);
            text.clear();
        }
        a = next;
    }
    out(text);
}
