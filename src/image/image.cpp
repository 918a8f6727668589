// SPDX-License-Identifier: MIT
#include "image/image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/bin_reader.hpp"
#include "image/elf_reader.hpp"
#include "image/ihex_reader.hpp"
#include "image/record_text.hpp"
#include "image/srec_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace {

// The image is streamed through one buffer of this size (a multiple of 4, for word-fed CRC
// models), the same size as a binary file's, for the same reasons.
constexpr size_t kStreamChunk = size_t{512} * 1024;
constexpr size_t kBufferAlignment = 4096;
// A run of file bytes at least this long goes to the sink without a copy.
constexpr size_t kDirectRun = 4096;
// What a holding ChunkSink keeps back at each flush: a multiple of 4, so that the chunks it
// hands on stay whole words, and at least kMostHeldBack.
constexpr size_t kHoldReserve = 4096;
static_assert(kHoldReserve >= kMostHeldBack && kHoldReserve % 4 == 0);
// How much of a file's start sniffing reads: a record line and room for blanks before it.
constexpr size_t kSniffedBytes = 4096;
static_assert(kSniffedBytes > 2 * kLongestRecordLine);
constexpr std::string_view kBlanks = " \t\r\n";

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

const RecordSyntax* text_syntax(ImageFormat format) {
    switch (format) {
        case ImageFormat::ihex:
            return &ihex_syntax();
        case ImageFormat::srec:
            return &srec_syntax();
        default:
            return nullptr;
    }
}

// Opens `path` for update without a stream buffer: each write reaches the file at once, and
// a short count says exactly how many bytes did (what a failed write leaves to put back).
FilePtr open_unbuffered(const char* path) {
    FilePtr file = open_file(path, "r+b");
    if (file) {
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }
    return file;
}

// Writes `bytes` at `offset` of an unbuffered stream; returns how many reached the file.
size_t write_at(FILE* file, int64_t offset, std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    return seek_stream(file, offset, SEEK_SET) == 0
               ? std::fwrite(bytes.data(), 1, bytes.size(), file)
               : 0;
}

// Writes text to an unbuffered stream in chunks of one fixed buffer and counts the bytes that
// reached the file. After the first failure it writes nothing more; errno tells why.
class CountedWriter {
  public:
    explicit CountedWriter(FILE* file) : file_(file) { buffer_.reserve(kWriteChunk); }

    void put(std::string_view text) {
        while (ok_ && !text.empty()) {
            const size_t take = std::min(text.size(), kWriteChunk - buffer_.size());
            buffer_.append(text.substr(0, take));
            text.remove_prefix(take);
            if (buffer_.size() == kWriteChunk) {
                (void)flush();
            }
        }
    }

    // Writes what is gathered; false once any write failed.
    bool flush() {
        if (ok_ && !buffer_.empty()) {
            const size_t count = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
            written_ += count;
            ok_ = count == buffer_.size();
            error_ = ok_ ? 0 : errno;
            buffer_.clear();
        }
        return ok_;
    }

    [[nodiscard]] uint64_t written() const { return written_; }
    [[nodiscard]] int error() const { return error_; }

  private:
    static constexpr size_t kWriteChunk = size_t{64} * 1024;
    FILE* file_;
    std::string buffer_;
    uint64_t written_ = 0;
    bool ok_ = true;
    int error_ = 0;
};

// A page-aligned buffer of kStreamChunk bytes.
struct AlignedBuffer {
    std::unique_ptr<uint8_t[]> allocation;
    uint8_t* data = nullptr;
};

AlignedBuffer aligned_buffer() {
    AlignedBuffer buffer{allocate_buffer(kStreamChunk + kBufferAlignment)};
    if (buffer.allocation) {
        const uintptr_t misalignment =
            reinterpret_cast<uintptr_t>(buffer.allocation.get()) % kBufferAlignment;
        buffer.data =
            buffer.allocation.get() + (kBufferAlignment - misalignment) % kBufferAlignment;
    }
    return buffer;
}

// Collects the image's bytes, by image offset, and hands those from `begin` to `end` to the
// sink in chunks of kStreamChunk bytes, or as long runs of a multiple of 4 bytes straight from
// the reader's buffer. Holding, it keeps the last kHoldReserve bytes back at every flush, so
// that the last few bytes of an image of unknown length can be kept from the sink at the end.
class ChunkSink {
  public:
    ChunkSink(const ByteSink& sink, uint64_t begin, uint64_t end, uint8_t* buffer,
              bool holding = false)
        : sink_(sink),
          begin_(begin),
          end_(end),
          buffer_(buffer),
          hold_(holding ? kHoldReserve : 0) {}

    [[nodiscard]] uint64_t position() const { return position_; }
    [[nodiscard]] bool done() const { return position_ >= end_; }

    void put(std::span<const uint8_t> bytes) {
        bytes = clip(bytes.size(), bytes);
        while (!bytes.empty()) {
            if (used_ == 0 && hold_ == 0 && bytes.size() >= kDirectRun) {
                const size_t run = bytes.size() & ~size_t{3};
                sink_(bytes.first(run));
                bytes = bytes.subspan(run);
                continue;
            }
            const size_t step = std::min(kStreamChunk - used_, bytes.size());
            std::memcpy(buffer_ + used_, bytes.data(), step);
            used_ += step;
            bytes = bytes.subspan(step);
            flush_if_full();
        }
    }

    void put_fill(uint64_t count, uint8_t fill) {
        clip(count, {});
        uint64_t left = kept_;
        while (left > 0) {
            const auto step = static_cast<size_t>(std::min<uint64_t>(kStreamChunk - used_, left));
            std::memset(buffer_ + used_, fill, step);
            used_ += step;
            left -= step;
            flush_if_full();
        }
    }

    // Hands on what is left but its last `held_back` bytes, which go to `held`.
    void finish(size_t held_back = 0, std::vector<uint8_t>* held = nullptr) {
        const size_t keep = std::min(held_back, used_);
        if (used_ > keep) {
            sink_({buffer_, used_ - keep});
        }
        if (held != nullptr) {
            held->assign(buffer_ + used_ - keep, buffer_ + used_);
        }
        used_ = 0;
    }

  private:
    // Moves the position past `count` bytes; keeps in kept_ how many of them lie between begin
    // and end, and returns those of `bytes`.
    std::span<const uint8_t> clip(uint64_t count, std::span<const uint8_t> bytes) {
        const uint64_t from = std::max(position_, begin_);
        const uint64_t to = std::min(position_ + count, end_);
        kept_ = to > from ? to - from : 0;
        const uint64_t skipped = from - position_;
        position_ += count;
        if (bytes.empty() || kept_ == 0) {
            return {};
        }
        return bytes.subspan(static_cast<size_t>(skipped), static_cast<size_t>(kept_));
    }

    void flush_if_full() {
        if (used_ == kStreamChunk) {
            sink_({buffer_, used_ - hold_});
            std::memmove(buffer_, buffer_ + used_ - hold_, hold_);
            used_ = hold_;
        }
    }

    const ByteSink& sink_;
    uint64_t begin_;
    uint64_t end_;
    uint8_t* buffer_;
    size_t hold_;
    size_t used_ = 0;
    uint64_t position_ = 0;
    uint64_t kept_ = 0;
};

// Hands the bytes of a binary or ELF image to `visit` in address order, from address `from`.
std::string visit_file_pieces(const Image& image, uint64_t from, uint8_t* buffer,
                              const DataVisitor& visit) {
    const FilePtr file = open_file(image.path.c_str(), "rb");
    if (!file) {
        return system_error("cannot open the file");
    }
    advise_sequential(file.get());
    for (const ImagePiece& piece : image.pieces) {
        if (piece.address + piece.size <= from) {
            continue;
        }
        uint64_t done = from > piece.address ? from - piece.address : 0;
        if (seek_stream(file.get(), piece.file_offset + static_cast<int64_t>(done), SEEK_SET) !=
            0) {
            return system_error("cannot read the file");
        }
        while (done < piece.size) {
            const auto step =
                static_cast<size_t>(std::min<uint64_t>(piece.size - done, kStreamChunk));
            if (std::fread(buffer, 1, step, file.get()) != step) {
                return "the file is shorter than when it was read; has it changed?";
            }
            if (!visit(piece.address + done, {buffer, step})) {
                return {};
            }
            done += step;
        }
    }
    return {};
}

// Whether writing `patch` (the image's bytes from `address` on) changes the image only there:
// no other piece may hold the same file bytes at another address, and no reserved structure
// (an ELF file's headers) may lie under it.
std::string check_file_patch(const Image& image, const BytePatch& patch, uint64_t address) {
    const auto start = static_cast<uint64_t>(patch.offset);
    const uint64_t stop = start + patch.bytes.size();
    for (const ImagePiece& piece : image.pieces) {
        const auto piece_start = static_cast<uint64_t>(piece.file_offset);
        const uint64_t first = std::max(start, piece_start);
        if (first < std::min(stop, piece_start + piece.size) &&
            piece.address + (first - piece_start) != address + (first - start)) {
            return "the file bytes at " + hex_address(first) +
                   " are loaded at two addresses; writing them would change both";
        }
    }
    for (const ReservedBytes& reserved : image.reserved) {
        const uint64_t first = std::max(start, reserved.offset);
        if (first < std::min(stop, reserved.offset + reserved.size)) {
            return "the file bytes at " + hex_address(first) + " that load at " +
                   hex_address(address + (first - start)) + " are also the file's " +
                   reserved.what + "; writing them would corrupt it";
        }
    }
    return {};
}

}  // namespace

ImageLoad load_image(const char* path, ImageFormat format, uint8_t fill) {
    // What uses a loaded image reads the file again (its bytes streamed, patched or grown): a
    // FIFO's bytes are gone once read, and opening it again would wait for another writer.
    if (identify_path(path).pipe) {
        ImageLoad refused;
        refused.error = std::string("cannot read the file: ") + std::strerror(ESPIPE);
        return refused;
    }
    switch (format) {
        case ImageFormat::elf:
            return load_elf(path, fill);
        case ImageFormat::ihex:
            return load_ihex(path, fill);
        case ImageFormat::srec:
            return load_srec(path, fill);
        default:
            return load_bin(path, fill);
    }
}

std::string check_field_reserved(const Image& image, uint64_t offset, uint64_t size) {
    if (image.format != ImageFormat::elf) {
        return {};
    }
    return check_elf_field_reserved(image.path.c_str(), image.summary.lowest + offset, size);
}

ImageSymbol find_image_symbol(const Image& image, std::string_view name) {
    if (image.format == ImageFormat::elf) {
        return find_elf_symbol(image.path.c_str(), name);
    }
    ImageSymbol result;
    result.error = image.path + " is read as " + image_format_name(image.format) +
                   ", which has no symbols: give the address of " + std::string(name) + " instead";
    return result;
}

std::string describe_image(const Image& image) {
    const ImageSummary& s = image.summary;
    std::string text = std::string("Image: ") + image_format_name(image.format);
    if (image_size(image) == 0) {
        return text + ", empty";
    }
    text += ", " + hex_address(s.lowest) + "-" + hex_address(s.end - 1) + ", " +
            std::to_string(image_size(image)) + " bytes, ";
    if (s.gaps == 0) {
        return text + "no gaps";
    }
    return text + std::to_string(s.gaps) + (s.gaps == 1 ? " gap of " : " gaps of ") +
           std::to_string(s.gap_bytes) + (s.gap_bytes == 1 ? " byte" : " bytes") + " filled with " +
           hex_byte(image.fill);
}

std::string stream_image(const Image& image, uint64_t begin, uint64_t end, const ByteSink& sink) {
    if (begin > end) {
        return "the range to read ends before it begins";
    }
    const AlignedBuffer out_buffer = aligned_buffer();
    const AlignedBuffer read_buffer = aligned_buffer();
    if (out_buffer.data == nullptr || read_buffer.data == nullptr) {
        return system_error("cannot allocate the read buffers");
    }
    ChunkSink out(sink, begin, end, out_buffer.data);
    const uint64_t lowest = image.summary.lowest;
    uint64_t cursor = lowest;  // the address of the next byte to hand on
    const DataVisitor visit = [&](uint64_t address, std::span<const uint8_t> data) {
        if (address + data.size() <= cursor) {
            return !out.done();
        }
        if (address < cursor) {
            data = data.subspan(static_cast<size_t>(cursor - address));
            address = cursor;
        }
        if (address > cursor) {
            out.put_fill(address - cursor, image.fill);
        }
        out.put(data);
        cursor = address + data.size();
        return !out.done();
    };
    const RecordSyntax* syntax = text_syntax(image.format);
    std::string error = syntax != nullptr
                            ? visit_text_data(image, *syntax, lowest + begin, visit)
                            : visit_file_pieces(image, lowest + begin, read_buffer.data, visit);
    if (!error.empty()) {
        return error;
    }
    if (!out.done()) {
        out.put_fill(end - out.position(), image.fill);
    }
    out.finish();
    return {};
}

StreamedLoad load_and_stream(const char* path, ImageFormat format, uint8_t fill, size_t held_back,
                             const ByteSink& sink, const std::function<void()>& restart) {
    StreamedLoad result;
    if (held_back > kMostHeldBack) {
        result.load.error = "too many bytes to hold back";
        return result;
    }
    if (const RecordSyntax* syntax = text_syntax(format)) {
        const AlignedBuffer buffer = aligned_buffer();
        if (buffer.data == nullptr) {
            result.load.error = system_error("cannot allocate the read buffer");
            return result;
        }
        ChunkSink out(sink, 0, UINT64_MAX, buffer.data, true);
        bool started = false;
        uint64_t cursor = 0;
        const DataVisitor take = [&](uint64_t address, std::span<const uint8_t> data) {
            if (!started) {
                started = true;
                cursor = address;
            }
            out.put_fill(address - cursor, fill);
            out.put(data);
            cursor = address + data.size();
            return true;
        };
        bool whole = false;
        result.load = load_text_image(path, *syntax, fill, &take, &whole);
        if (!result.load.error.empty()) {
            return result;
        }
        if (whole && image_size(result.load.image) >= held_back) {
            out.finish(held_back, &result.held);
            return result;
        }
        if (started) {
            restart();
        }
    } else {
        result.load = load_image(path, format, fill);
        if (!result.load.error.empty()) {
            return result;
        }
    }
    const uint64_t size = image_size(result.load.image);
    if (size < held_back) {
        result.load.error = "the image holds " + std::to_string(size) + " bytes, fewer than " +
                            std::to_string(held_back);
        return result;
    }
    result.load.error = stream_image(result.load.image, 0, size - held_back, sink);
    if (result.load.error.empty()) {
        result.load.error = stream_image(
            result.load.image, size - held_back, size, [&](std::span<const uint8_t> chunk) {
                result.held.insert(result.held.end(), chunk.begin(), chunk.end());
            });
    }
    return result;
}

WritePlan plan_overwrite(const Image& image, uint64_t offset, std::span<const uint8_t> bytes) {
    const ImageWrite write{offset, {bytes.begin(), bytes.end()}};
    return plan_overwrites(image, {&write, 1});
}

WritePlan plan_overwrites(const Image& image, std::span<const ImageWrite> writes) {
    WritePlan plan;
    const uint64_t size = image_size(image);
    if (std::any_of(writes.begin(), writes.end(), [&](const ImageWrite& write) {
            return write.offset > size || write.bytes.size() > size - write.offset;
        })) {
        plan.error = "the bytes to write run past the end of the image";
        return plan;
    }
    if (const RecordSyntax* syntax = text_syntax(image.format)) {
        return plan_text_overwrite(image, *syntax, writes);
    }
    for (const ImageWrite& write : writes) {
        const uint64_t address = image.summary.lowest + write.offset;
        const std::span<const uint8_t> bytes = write.bytes;
        const uint64_t end = address + bytes.size();
        std::vector<bool> covered(bytes.size(), false);
        for (const ImagePiece& piece : image.pieces) {
            const uint64_t first = std::max(address, piece.address);
            const uint64_t last = std::min(end, piece.address + piece.size);
            if (first >= last) {
                continue;
            }
            std::fill(covered.begin() + static_cast<ptrdiff_t>(first - address),
                      covered.begin() + static_cast<ptrdiff_t>(last - address), true);
            BytePatch patch;
            patch.offset = piece.file_offset + static_cast<int64_t>(first - piece.address);
            patch.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(first - address),
                               bytes.begin() + static_cast<ptrdiff_t>(last - address));
            patch.replaced = patch.bytes.size();
            plan.error = check_file_patch(image, patch, first);
            if (!plan.error.empty()) {
                plan.patches.clear();
                return plan;
            }
            plan.patches.push_back(std::move(patch));
        }
        const auto gap = std::find(covered.begin(), covered.end(), false);
        if (gap != covered.end()) {
            plan.patches.clear();
            plan.error = "no section loads the byte at " +
                         hex_address(address + static_cast<uint64_t>(gap - covered.begin())) +
                         ": it lies in a gap of the image";
            return plan;
        }
    }
    // Sections that load the same bytes may share them in the file too.
    std::sort(plan.patches.begin(), plan.patches.end(),
              [](const BytePatch& a, const BytePatch& b) { return a.offset < b.offset; });
    plan.patches.erase(std::unique(plan.patches.begin(), plan.patches.end(),
                                   [](const BytePatch& a, const BytePatch& b) {
                                       return a.offset == b.offset && a.bytes == b.bytes;
                                   }),
                       plan.patches.end());
    return plan;
}

ExtensionPlan plan_extension(const Image& image, uint64_t fill_count, uint8_t fill,
                             std::span<const uint8_t> tail) {
    if (const RecordSyntax* syntax = text_syntax(image.format)) {
        return plan_text_extension(image, *syntax, fill_count, fill, tail);
    }
    ExtensionPlan plan;
    plan.format = image.format;
    plan.error = std::string("the image of ") + (image.format == ImageFormat::elf
                                                     ? "an ELF file cannot grow after linking"
                                                     : "a binary file grows by its own means");
    return plan;
}

void extension_records(const ExtensionPlan& plan,
                       const std::function<void(std::string_view)>& out) {
    if (const RecordSyntax* syntax = text_syntax(plan.format)) {
        text_extension_records(plan, *syntax, out);
    }
}

std::string apply_patches(const char* path, std::span<const BytePatch> patches) {
    if (std::any_of(patches.begin(), patches.end(),
                    [](const BytePatch& patch) { return patch.replaced != patch.bytes.size(); })) {
        return "a patch that changes the file's length cannot be applied in place";
    }
    FilePtr file = open_unbuffered(path);
    if (!file) {
        return system_error("cannot open the file for writing");
    }
    // What each patch replaces, to put back after a failed write.
    std::vector<std::string> originals;
    originals.reserve(patches.size());
    for (const BytePatch& patch : patches) {
        std::string& original = originals.emplace_back(patch.bytes.size(), '\0');
        if (seek_stream(file.get(), patch.offset, SEEK_SET) != 0 ||
            std::fread(original.data(), 1, original.size(), file.get()) != original.size()) {
            return system_error("cannot read the file");
        }
    }
    size_t done = 0;     // patches written whole
    size_t partial = 0;  // bytes of the next one that reached the file
    while (done < patches.size()) {
        partial = write_at(file.get(), patches[done].offset, patches[done].bytes);
        if (partial != patches[done].bytes.size()) {
            break;
        }
        partial = 0;
        ++done;
    }
    const int write_error = errno;
    const bool closed = close_file_checked(file);
    if (done == patches.size() && closed) {
        return {};
    }
    errno = done == patches.size() ? errno : write_error;
    std::string error = system_error("cannot write the file");
    FilePtr restore = open_unbuffered(path);
    bool restored = restore != nullptr;
    for (size_t i = 0; restored && i <= done && i < patches.size(); ++i) {
        const std::string_view original =
            std::string_view(originals[i]).substr(0, i < done ? originals[i].size() : partial);
        restored = write_at(restore.get(), patches[i].offset, original) == original.size();
    }
    if (!(restore && close_file_checked(restore) && restored)) {
        error += "; the file could not be restored";
    }
    return error;
}

std::string apply_extension(const char* path, const ExtensionPlan& plan) {
    if (!plan.error.empty()) {
        return plan.error;
    }
    FilePtr file = open_unbuffered(path);
    if (!file) {
        return system_error("cannot open the file for writing");
    }
    if (seek_stream(file.get(), plan.insert_offset, SEEK_SET) != 0) {
        return system_error("cannot write the file");
    }
    CountedWriter out(file.get());
    extension_records(plan, [&](std::string_view text) { out.put(text); });
    out.put(plan.rest);
    const bool written = out.flush();
    const bool closed = close_file_checked(file);
    if (written && closed) {
        return {};
    }
    errno = written ? errno : out.error();
    std::string error = system_error("cannot write the file");
    // Put back the bytes after the insertion point that were overwritten, then the file's
    // length. Only what reached the file is written again: past a size limit nothing did,
    // and nothing could be.
    const std::string_view overwritten =
        std::string_view(plan.original_rest)
            .substr(0, static_cast<size_t>(
                           std::min<uint64_t>(out.written(), plan.original_rest.size())));
    FilePtr restore = open_unbuffered(path);
    bool restored =
        restore && write_at(restore.get(), plan.insert_offset, overwritten) == overwritten.size();
    restored = restore && close_file_checked(restore) && restored;
    if (restored && plan.insert_offset + static_cast<int64_t>(out.written()) > plan.original_size) {
        restored = truncate_file(path, plan.original_size) == 0;
    }
    if (!restored) {
        error += "; the file could not be restored";
    }
    return error;
}

ImageFormat sniff_image_format(const char* path) {
    if (has_elf_magic(path)) {
        return ImageFormat::elf;
    }
    // A text file is known by its first record alone, so that one cut short, with a bad
    // record later on or without its end record is still known (and refused) for what it is.
    const FilePtr file = open_file(path, "rb");
    std::array<char, kSniffedBytes> start{};
    const size_t got = file ? std::fread(start.data(), 1, start.size(), file.get()) : 0;
    std::string_view text(start.data(), got);
    // An editor's byte order mark and blank lines before it do not make the file binary.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return ImageFormat::bin;
    }
    text.remove_prefix(first);
    const size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos && got == start.size()) {
        return ImageFormat::bin;  // a first line longer than any record
    }
    std::string_view line = text.substr(0, line_end);
    line = line.substr(0, line.find_last_not_of(kBlanks) + 1);
    for (const ImageFormat format : {ImageFormat::ihex, ImageFormat::srec}) {
        const RecordSyntax& syntax = *text_syntax(format);
        RecordState state;
        TextRecord record;
        if (syntax.parse(line, state, record).empty()) {
            return format;
        }
    }
    return ImageFormat::bin;
}
