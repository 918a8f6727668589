// SPDX-License-Identifier: MIT
#include "field_pass.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "image/file_checksum.hpp"
#include "platform/digest.hpp"

namespace {

// The Cortex-M vector checksum: the eighth vector word holds the two's complement of the sum
// of the seven before it.
constexpr uint64_t kVectorWords = 7;
constexpr uint64_t kVectorBytes = kVectorWords * 4;

// A position as an image offset, or nothing after setting `error`. A symbol with a size must be
// `field_size` bytes, when that is given.
std::optional<uint64_t> resolve_position(const Image& image, const Position& position,
                                         std::optional<size_t> field_size, const char* noun,
                                         std::string& error) {
    uint64_t address = 0;
    if (position.number) {
        address = *position.number;
    } else {
        const ImageSymbol symbol = find_image_symbol(image, position.symbol);
        if (!symbol.error.empty()) {
            error = symbol.error;
            return std::nullopt;
        }
        // A symbol of size 0 passes whatever the field's size, and resolve_range gives no size to
        // compare.
        if (field_size && symbol.size != 0 && symbol.size != *field_size) {
            error = "Symbol " + position.symbol + " is " + std::to_string(symbol.size) +
                    " bytes, but the " + noun + " takes " + std::to_string(*field_size);
            return std::nullopt;
        }
        address = symbol.address;
    }
    // The check keeps the unsigned subtraction below from wrapping to a huge offset. With the
    // image at 0x08000000, address 0x08000200 gives 0x200. Only the lower bound is tested here;
    // resolve_place tests the upper one.
    if (address < image.summary.lowest) {
        error = hex_address(address) + " lies before the image, which starts at " +
                hex_address(image.summary.lowest);
        return std::nullopt;
    }
    return address - image.summary.lowest;
}

// The range a RangeRequest names, as image offsets; `error` set when it cannot be resolved.
bool resolve_range(const Image& image, const RangeRequest& range, const char* noun,
                   FieldPlace& place, std::string& error) {
    // Whatever the request leaves out keeps the image's own bound. The range is half-open: end is
    // the offset just past the last byte. It may still run backwards or leave the image, which
    // resolve_place refuses later.
    place.begin = 0;
    if (range.start) {
        const std::optional<uint64_t> begin =
            resolve_position(image, *range.start, std::nullopt, noun, error);
        if (!begin) {
            return false;
        }
        place.begin = *begin;
    }
    place.end = image_size(image);
    if (range.length) {
        // Compared by subtraction because begin + length could wrap and look like a small, valid
        // end. A length takes precedence over an end.
        if (*range.length > UINT64_MAX - place.begin) {
            error = "The range's length runs past the largest address";
            return false;
        }
        place.end = place.begin + *range.length;
    } else if (range.end) {
        const std::optional<uint64_t> end =
            resolve_position(image, *range.end, std::nullopt, noun, error);
        if (!end) {
            return false;
        }
        place.end = *end;
    }
    return true;
}

// The size of a table over the resolved range of `place`: one entry per whole block. A range
// that ends inside a block, or holds none, is refused.
bool size_table(const Image& image, const LayoutField& field, const FieldPlace& place, size_t& size,
                std::string& error) {
    if (place.begin > place.end) {
        return true;  // refused with the other ranges that run backwards
    }
    const uint64_t covered = place.end - place.begin;
    // block_size must not be zero, since it divides here. With 1024-byte blocks, 4096 bytes leave
    // no rest and make four entries, while 4100 leave 4 and are refused.
    const uint64_t rest = covered % field.block_size;
    const std::string block = std::to_string(field.block_size) + "-byte block";
    if (covered == 0) {
        error = "The range is " + image_span_text(image, place.begin, place.end) +
                ": a table needs at least one " + block;
        return false;
    }
    if (rest != 0) {
        error = "The range " + image_span_text(image, place.begin, place.end) + " (" +
                std::to_string(covered) + " bytes) is not a whole number of " + block +
                "s: " + std::to_string(rest) + (rest == 1 ? " byte remains" : " bytes remain");
        return false;
    }
    size = static_cast<size_t>(table_size(field, covered));
    return true;
}

}  // namespace

// Only a place around its field has the field's bytes between begin and end, so only there are
// they taken off: a 4-byte field in a 1000-byte image covers 996.
uint64_t covered_size(const FieldPlace& place) {
    return place.end - place.begin - (place.around_field ? place.size : 0);
}

// The end is exclusive, but the text names the last byte: offsets 0 to 0x100 in an image at
// 0x08000000 read as 0x08000000 to 0x080000FF. An empty span has no last byte, hence its own
// wording.
std::string image_span_text(const Image& image, uint64_t begin, uint64_t end) {
    if (begin == end) {
        return "empty at " + hex_address(image.summary.lowest + begin);
    }
    return hex_address(image.summary.lowest + begin) + "-" +
           hex_address(image.summary.lowest + end - 1);
}

// Settles a field's size, then its position, then its range, unless the size or position itself
// follows from the range. The place is valid only when the error is empty; a failure may leave it
// half filled. `noun` names the field in the messages.
PlaceResult resolve_place(const Image& image, const LayoutField& field, const char* noun) {
    PlaceResult result;
    FieldPlace& place = result.place;
    const uint64_t image_end = image_size(image);
    const bool vectors = field.kind == FieldKind::vector_checksum;
    bool range_resolved = false;
    size_t size = field_size(field);
    if (field.kind == FieldKind::blocks) {
        // A table's size follows from the range it covers, so that comes first.
        if (!resolve_range(image, *field.range, noun, place, result.error) ||
            !size_table(image, field, place, size, result.error)) {
            return result;
        }
        range_resolved = true;
    }
    place.size = size;
    if (field.at) {
        const std::optional<uint64_t> at =
            resolve_position(image, *field.at, size, noun, result.error);
        if (!at) {
            return result;
        }
        place.at = *at;
        place.symbol = field.at->symbol;
    } else if (vectors) {
        // The word after the vectors' seven, wherever a range puts them.
        if (field.range) {
            if (!resolve_range(image, *field.range, noun, place, result.error)) {
                return result;
            }
            range_resolved = true;
        }
        place.at = field.range ? place.end : kVectorBytes;
    } else {
        if (image_end < size) {
            result.error = "The image (" + std::to_string(image_end) +
                           " bytes) is smaller than the " + noun + " (" + std::to_string(size) +
                           " bytes)";
            return result;
        }
        place.at = image_end - size;
        place.default_field = true;
    }
    // Two comparisons instead of at + size > image_end, as a large position could make that sum
    // wrap. The first one also keeps the subtraction in the second from wrapping.
    if (place.at > image_end || image_end - place.at < size) {
        result.error = "The " + std::string(noun) + " " +
                       image_span_text(image, place.at, place.at + size) + " leaves the image " +
                       image_span_text(image, 0, image_end);
        return result;
    }
    if (!field.range) {
        if (vectors) {
            // The seven words must fit between the image's start and the field, or begin would
            // wrap. A field at 0x21C covers 0x200 to 0x21C.
            if (place.at < kVectorBytes) {
                result.error = "The vector table's " + std::to_string(kVectorBytes) +
                               " bytes before the " + noun + " at " +
                               hex_address(image.summary.lowest + place.at) +
                               " would start before the image";
                return result;
            }
            place.begin = place.at - kVectorBytes;
            place.end = place.at;
            return result;
        }
        // Without a range the field covers the rest of the image, and around_field makes covers,
        // covered_size and run_field_pass leave out its own bytes.
        place.end = image_end;
        place.around_field = true;
        return result;
    }
    if (!range_resolved && !resolve_range(image, *field.range, noun, place, result.error)) {
        return result;
    }
    // Unlike the default cover, an explicit range is never split around the field: touching its
    // bytes is an error, since a value computed from them would depend on itself. A range that
    // only adjoins the field passes, as both intervals are half-open, and an empty range overlaps
    // nothing.
    if (place.begin > place.end) {
        result.error = "The range starts at " + hex_address(image.summary.lowest + place.begin) +
                       ", after its end " + hex_address(image.summary.lowest + place.end);
    } else if (place.end > image_end) {
        result.error = "The range " + image_span_text(image, place.begin, place.end) +
                       " leaves the image " + image_span_text(image, 0, image_end);
    } else if (place.begin < place.end && place.begin < place.at + size && place.at < place.end) {
        result.error = "The range " + image_span_text(image, place.begin, place.end) +
                       " overlaps the " + noun + " " +
                       image_span_text(image, place.at, place.at + size);
    }
    return result;
}

namespace {

// Whether the place covers the bytes [first, last).
bool covers(const FieldPlace& place, uint64_t first, uint64_t last) {
    const auto meets = [&](uint64_t begin, uint64_t end) {
        return std::max(begin, first) < std::min(end, last);
    };
    if (!place.around_field) {
        return meets(place.begin, place.end);
    }
    // The parts before and after the field are tested apart. With a 4-byte field at 996 of a
    // 1000-byte image they are 0 to 996 and 1000 to 1000, the second empty.
    return meets(place.begin, std::min(place.at, place.end)) ||
           meets(std::max(place.at + place.size, place.begin), place.end);
}

// Whether a field's value comes from the bytes it covers.
bool reads_bytes(const LayoutField& field) {
    // A value field holds an address, a length or a fixed number, so it never has to wait for
    // another field. Others that cover it still wait for it.
    return field.kind != FieldKind::value;
}

}  // namespace

std::string field_location(const Layout& layout, const LayoutField& field) {
    return layout.path + ":" + std::to_string(field.line) + ": field \"" + field.name + "\"";
}

// Turns the fields into steps, each a group of indices into layout.fields. Fields in one step do
// not cover each other, and whatever they cover was done in an earlier step. places[i] must belong
// to layout.fields[i], with one place for each field.
FieldSteps order_fields(const Layout& layout, std::span<const FieldPlace> places) {
    FieldSteps result;
    const size_t count = layout.fields.size();
    const auto named = [&](size_t i) { return "field \"" + layout.fields[i].name + "\""; };
    const auto located = [&](size_t i) { return field_location(layout, layout.fields[i]); };
    const auto line = [&](size_t i) {
        return " (line " + std::to_string(layout.fields[i].line) + ")";
    };
    // Fields may not share bytes: one write would undo the other.
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            const FieldPlace& a = places[i];
            const FieldPlace& b = places[j];
            if (std::max(a.at, b.at) < std::min(a.at + a.size, b.at + b.size)) {
                result.error = located(j) + " overlaps " + named(i) + line(i);
                return result;
            }
        }
    }
    // after[i]: the fields i must wait for, those whose bytes it covers.
    std::vector<std::vector<size_t>> after(count);
    for (size_t i = 0; i < count; ++i) {
        if (!reads_bytes(layout.fields[i])) {
            continue;
        }
        for (size_t j = 0; j < count; ++j) {
            if (j != i && covers(places[i], places[j].at, places[j].at + places[j].size)) {
                after[i].push_back(j);
            }
        }
    }
    std::vector<int> step(count, -1);
    // Each round takes every field whose waits are all over. If B covers A and C covers B, the
    // rounds give A, then B, then C. An empty layout gives no steps.
    for (size_t done = 0; done < count;) {
        std::vector<size_t> ready;
        for (size_t i = 0; i < count; ++i) {
            if (step[i] < 0 && std::all_of(after[i].begin(), after[i].end(),
                                           [&](size_t j) { return step[j] >= 0; })) {
                ready.push_back(i);
            }
        }
        if (ready.empty()) {
            // Every field left waits for another that is left: follow the waits to a circle.
            size_t i = 0;
            while (step[i] >= 0) {
                ++i;
            }
            std::vector<size_t> seen;
            // Each field left has at least one wait that is also left, or it would have been
            // ready, so find_if always hits. As the fields are finite in number, the walk must
            // come back to one already seen. If it goes A, B, C and then B, the circle is B, C and
            // A was only the way in.
            while (std::find(seen.begin(), seen.end(), i) == seen.end()) {
                seen.push_back(i);
                i = *std::find_if(after[i].begin(), after[i].end(),
                                  [&](size_t j) { return step[j] < 0; });
            }
            // The circle: each field covers the next, the last the first.
            const std::vector<size_t> circle(std::find(seen.begin(), seen.end(), i), seen.end());
            // A circle has at least two members, as no field waits for itself, so circle[1]
            // exists.
            if (circle.size() == 2) {
                result.error = located(circle[0]) + " and " + named(circle[1]) + line(circle[1]) +
                               " cover each other's bytes: neither can be computed first";
                return result;
            }
            result.error = located(circle[0]) + " covers " + named(circle[1]) + line(circle[1]);
            for (size_t k = 2; k < circle.size(); ++k) {
                result.error += ", which covers " + named(circle[k]) + line(circle[k]);
            }
            result.error +=
                ", which covers " + named(circle[0]) + ": none of them can be computed first";
            return result;
        }
        // Steps are assigned only after the whole round is gathered. Setting them during the
        // search would let a field join the same step as one it covers.
        for (const size_t i : ready) {
            step[i] = static_cast<int>(result.steps.size());
        }
        result.steps.push_back(std::move(ready));
        done += result.steps.back().size();
    }
    return result;
}

namespace {

// Feeds the covered bytes of one job, in groups of `group` bytes counted from the range's
// start across the field it skips: a piece that ends inside a group leaves the rest of the
// group for the next piece.
class Grouper {
  public:
    // The group size must be 1 to 8: held_ has room for 8 bytes, and feed takes a remainder by it.
    explicit Grouper(size_t group) : group_(group) {}

    template <typename Consume>
    void feed(std::span<const uint8_t> bytes, const Consume& consume) {
        // With groups of 4, a piece of 6 bytes hands on 4 and holds 2. A following piece of 5
        // gives 2 to complete the held group, and its other 3 are held in turn.
        if (pending_ > 0) {
            const size_t take = std::min(group_ - pending_, bytes.size());
            std::copy_n(bytes.begin(), take, held_.begin() + static_cast<std::ptrdiff_t>(pending_));
            pending_ += take;
            bytes = bytes.subspan(take);
            // The piece was used up without filling the group. Going on would hand over a group
            // with stale bytes in it.
            if (pending_ < group_) {
                return;
            }
            consume(std::span<const uint8_t>(held_.data(), group_));
            pending_ = 0;
        }
        // Whole groups go straight from the caller's buffer without a copy. The span is empty when
        // the piece holds no whole group, so `consume` must accept that.
        const size_t whole = bytes.size() - bytes.size() % group_;
        consume(bytes.first(whole));
        pending_ = bytes.size() - whole;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), held_.begin());
    }

    [[nodiscard]] std::span<const uint8_t> rest() const { return {held_.data(), pending_}; }

  private:
    size_t group_;
    std::array<uint8_t, 8> held_{};
    size_t pending_ = 0;
};

template <typename Word>
Word swapped(Word value) {
    // Word is 2 or 4 bytes. A 16-bit value is widened to int before the shift, so 0x1234 gives
    // 0x123412 and the cast cuts it to 0x3412.
    if constexpr (sizeof(Word) == 2) {
        return static_cast<Word>((value >> 8) | (value << 8));
    } else {
        return static_cast<Word>((value >> 24) | ((value >> 8) & 0xFF00U) |
                                 ((value << 8) & 0xFF0000U) | (value << 24));
    }
}

// The sum of the whole words of `bytes`, read in the host's order or swapped from it, modulo
// 2^32: a sum field is at most 4 bytes wide, so the bits above never matter, and 32-bit lanes
// let the compiler add several words at once.
template <typename Word, bool Swap>
uint32_t sum_of(std::span<const uint8_t> bytes) {
    const size_t count = bytes.size() / sizeof(Word);
    const uint8_t* data = bytes.data();
    uint32_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        Word value = 0;
        // memcpy because the bytes may start at an address not aligned for Word.
        std::memcpy(&value, data + i * sizeof(Word), sizeof(Word));
        if constexpr (Swap) {
            value = swapped(value);
        }
        total += value;
    }
    return total;
}

// The running state of one job.
struct Accumulator {
    // Both pointers are borrowed from the FieldJob, so what they point to must outlive the pass.
    const LayoutField* field = nullptr;
    const FieldPlace* place = nullptr;
    std::optional<CrcEngine> engine;
    uint32_t crc = 0;
    uint32_t sum = 0;  // modulo 2^32, the widest sum field
    size_t word = 1;   // bytes per word of a sum
    bool big_endian = false;
    Grouper grouper{1};
    std::vector<uint8_t> stored;
    uint64_t block_fed = 0;      // a table: bytes of the current block so far
    std::vector<uint8_t> table;  // a table: the entries of the blocks done
    std::optional<Sha256> digest;
};

void add_words(Accumulator& acc, std::span<const uint8_t> words) {
    // Words in the host's order are summed as they load; the others swapped first.
    const bool swap = acc.big_endian != (std::endian::native == std::endian::big);
    // Single bytes have no order, so they ignore `swap`. The sum may be built up piece by piece
    // because addition modulo 2^32 gives the same total however the words are split.
    if (acc.word == 1) {
        acc.sum += sum_of<uint8_t, false>(words);
    } else if (acc.word == 2) {
        acc.sum += swap ? sum_of<uint16_t, true>(words) : sum_of<uint16_t, false>(words);
    } else {
        acc.sum += swap ? sum_of<uint32_t, true>(words) : sum_of<uint32_t, false>(words);
    }
}

void feed_crc(Accumulator& acc, std::span<const uint8_t> bytes) {
    // A model fed words treats a short group as the end of the message and takes it byte by byte,
    // so each update before the last must get whole groups of 4. A model fed bytes needs no
    // grouping.
    if (acc.field->crc.word_input) {
        acc.grouper.feed(bytes, [&](std::span<const uint8_t> words) {
            acc.crc = crc_update(*acc.engine, acc.crc, words);
        });
    } else {
        acc.crc = crc_update(*acc.engine, acc.crc, bytes);
    }
}

// The CRC of every byte fed since crc_begin, a last part word included.
uint32_t finish_crc(Accumulator& acc) {
    // For a model fed bytes the grouper was never used and adds nothing. The grouper is not
    // emptied, so a second call would count the rest again.
    acc.crc = crc_update(*acc.engine, acc.crc, acc.grouper.rest());
    return crc_end(*acc.engine, acc.crc);
}

// A table's bytes: each block's CRC is taken as a CRC field over that block alone takes it,
// and stored as the next entry once the block is complete.
void feed_blocks(Accumulator& acc, std::span<const uint8_t> bytes) {
    const LayoutField& field = *acc.field;
    const size_t entry = crc_field_size(field.crc);
    while (!bytes.empty()) {
        // Bytes the current block still lacks. With 1024-byte blocks a chunk of 3000 is taken as
        // 1024, 1024 and 952, and block_fed carries the 952 to the next chunk.
        const uint64_t room = field.block_size - acc.block_fed;
        const size_t take = room < bytes.size() ? static_cast<size_t>(room) : bytes.size();
        feed_crc(acc, bytes.first(take));
        acc.block_fed += take;
        bytes = bytes.subspan(take);
        if (acc.block_fed == field.block_size) {
            // The table grows by one entry and the CRC is written into its last bytes, so entries
            // follow the blocks' order. size_table accepts only ranges that end with a complete
            // block.
            acc.table.resize(acc.table.size() + entry);
            encode_number(finish_crc(acc), field.order, std::span(acc.table).last(entry));
            // The next block starts afresh, as a field of its own would.
            acc.block_fed = 0;
            // finish_crc leaves the last part word in the grouper; without a new one it would leak
            // into the next block.
            acc.grouper = Grouper(4);
            acc.crc = crc_begin(*acc.engine);
        }
    }
}

void feed(Accumulator& acc, std::span<const uint8_t> bytes) {
    switch (acc.field->kind) {
        case FieldKind::crc:
            feed_crc(acc, bytes);
            break;
        case FieldKind::blocks:
            feed_blocks(acc, bytes);
            break;
        case FieldKind::digest:
            acc.digest->update(bytes);
            break;
        // Sums and the vector checksum share this path. run_field_pass skips value fields before
        // calling feed.
        default:
            acc.grouper.feed(bytes, [&](std::span<const uint8_t> words) { add_words(acc, words); });
            break;
    }
}

Accumulator start_job(const FieldJob& job) {
    Accumulator acc;
    acc.field = job.field;
    acc.place = job.place;
    acc.big_endian = job.field->order == ByteOrder::big_endian;
    acc.stored.reserve(job.place->size);
    switch (job.field->kind) {
        case FieldKind::crc:
        case FieldKind::blocks:
            acc.engine = make_crc_engine(job.field->crc);
            acc.crc = crc_begin(*acc.engine);
            acc.grouper = Grouper(4);
            acc.table.reserve(job.field->kind == FieldKind::blocks ? job.place->size : 0);
            break;
        case FieldKind::digest:
            acc.digest.emplace();
            break;
        case FieldKind::sum:
            acc.word = job.field->sum.word;
            acc.grouper = Grouper(acc.word);
            break;
        case FieldKind::vector_checksum:
            acc.word = 4;
            // The vector words are read as little-endian whatever the field's order says.
            acc.big_endian = false;
            acc.grouper = Grouper(4);
            break;
        case FieldKind::value:
            break;
    }
    return acc;
}

// The mask for a field's low bytes: 2 gives 0xFFFF. From 8 bytes on it is all ones, as shifting a
// 64-bit number by 64 is undefined.
uint64_t width_mask(size_t bytes) {
    return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

// To be called once per job and only after all bytes are fed, as finishing a CRC changes the
// accumulator. Tables and digests return 0, and finish_bytes ignores that number for them.
uint64_t finish_job(Accumulator& acc, const Image& image) {
    const LayoutField& field = *acc.field;
    switch (field.kind) {
        case FieldKind::crc:
            return finish_crc(acc);
        case FieldKind::sum: {
            // With a 2-byte field, a sum of 0x12345 is cut to 0x2345; its ones' complement is
            // 0xDCBA and its two's complement 0xDCBB. Masking again clears the upper bits that ~
            // sets.
            const uint64_t mask = width_mask(field.sum.width);
            const uint64_t sum = acc.sum & mask;
            switch (field.sum.complement) {
                case Complement::ones:
                    return ~sum & mask;
                case Complement::twos:
                    return (~sum + 1) & mask;
                default:
                    return sum;
            }
        }
        case FieldKind::vector_checksum:
            // Makes the eight words add up to 0 modulo 2^32: a sum of 0x20001000 gives 0xDFFFF000.
            return (~acc.sum + 1) & 0xFFFFFFFFU;
        case FieldKind::value:
            return field_value(image, field, *acc.place);
        case FieldKind::blocks:
        case FieldKind::digest:
            break;  // their bytes are no one number
    }
    return 0;
}

// The job's field bytes as a write stores them; nothing when the crypto library failed.
std::optional<std::vector<uint8_t>> finish_bytes(Accumulator& acc, uint64_t value) {
    switch (acc.field->kind) {
        case FieldKind::blocks:
            // The table is moved out, so a second call would find it empty.
            return std::move(acc.table);
        case FieldKind::digest: {
            const std::optional<Sha256Digest> digest = acc.digest->finish();
            if (!digest) {
                return std::nullopt;
            }
            return std::vector<uint8_t>(digest->begin(), digest->end());
        }
        default:
            return encode_field(*acc.field, value);
    }
}

// The byte intervals a pass streams: every covered byte and every field's own, merged.
std::vector<std::pair<uint64_t, uint64_t>> pass_intervals(std::span<const FieldJob> jobs) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const FieldJob& job : jobs) {
        const FieldPlace& place = *job.place;
        spans.emplace_back(place.at, place.at + place.size);
        if (job.field->kind != FieldKind::value && place.begin < place.end) {
            spans.emplace_back(place.begin, place.end);
        }
    }
    // Sorting by start means a span can only join the last merged one. 0 to 100, 100 to 104 and
    // 200 to 204 become 0 to 104 and 200 to 204. The results depend on the merging: a byte in two
    // intervals would be streamed twice and enter the values covering it twice.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else if (span.first < span.second) {
            merged.push_back(span);
        }
    }
    return merged;
}

// Hands the part of the chunk at image offset `offset` that lies in [first, last) to `take`.
void clip(uint64_t offset, std::span<const uint8_t> chunk, uint64_t first, uint64_t last,
          const std::function<void(std::span<const uint8_t>)>& take) {
    const uint64_t from = std::max(offset, first);
    const uint64_t to = std::min(offset + chunk.size(), last);
    if (from < to) {
        take(chunk.subspan(static_cast<size_t>(from - offset), static_cast<size_t>(to - from)));
    }
}

}  // namespace

// Computes all jobs in one walk over the image, feeding each chunk to the accumulators it
// concerns. Results appear only at the end, so a job that covers another's field sees that field's
// new bytes only if the caller passes them as an overlay. An overlay changes what is computed
// from, not the reported stored bytes. When error is set, the result lists may be incomplete.
PassResult run_field_pass(const Image& image, std::span<const FieldJob> jobs,
                          std::span<const FieldOverlay> overlays) {
    PassResult result;
    std::vector<Accumulator> accumulators(jobs.size());
    std::transform(jobs.begin(), jobs.end(), accumulators.begin(), start_job);
    std::vector<uint8_t> patched;
    for (const auto& [first, last] : pass_intervals(jobs)) {
        // Position of the next chunk. The sink counts it forward itself, so stream_image must
        // deliver the interval from first to last in order, without gaps.
        uint64_t offset = first;
        const ByteSink sink = [&](std::span<const uint8_t> chunk) {
            const uint64_t chunk_end = offset + chunk.size();
            // The file's own bytes at each field, before any overlay.
            for (Accumulator& acc : accumulators) {
                clip(offset, chunk, acc.place->at, acc.place->at + acc.place->size,
                     [&](std::span<const uint8_t> bytes) {
                         acc.stored.insert(acc.stored.end(), bytes.begin(), bytes.end());
                     });
            }
            std::span<const uint8_t> bytes = chunk;
            for (const FieldOverlay& overlay : overlays) {
                // For a chunk at 0x1000 and a 4-byte overlay at 0xFFE, `from` is 0x1000 and `to`
                // 0x1002: the overlay's bytes 2 and 3 replace the chunk's first two.
                const uint64_t from = std::max(offset, overlay.at);
                const uint64_t to = std::min(chunk_end, overlay.at + overlay.bytes.size());
                if (from >= to) {
                    continue;
                }
                // An empty `patched` means this chunk has no copy yet. A second overlay must write
                // into the same copy, or the first one's bytes would be lost; clearing it after
                // each chunk makes the next one start from its own bytes.
                if (patched.empty()) {
                    patched.assign(chunk.begin(), chunk.end());
                    bytes = patched;
                }
                std::copy_n(overlay.bytes.begin() + static_cast<std::ptrdiff_t>(from - overlay.at),
                            to - from,
                            patched.begin() + static_cast<std::ptrdiff_t>(from - offset));
            }
            for (Accumulator& acc : accumulators) {
                if (acc.field->kind == FieldKind::value) {
                    continue;
                }
                const FieldPlace& place = *acc.place;
                const auto feed_part = [&](std::span<const uint8_t> part) { feed(acc, part); };
                if (place.around_field) {
                    // The part before the field must be fed before the part after it, as a CRC or
                    // digest depends on the order. The grouper joins words across the gap.
                    clip(offset, bytes, place.begin, std::min(place.at, place.end), feed_part);
                    clip(offset, bytes, std::max(place.at + place.size, place.begin), place.end,
                         feed_part);
                } else {
                    clip(offset, bytes, place.begin, place.end, feed_part);
                }
            }
            patched.clear();
            offset = chunk_end;
        };
        result.error = stream_image(image, first, last, sink);
        if (!result.error.empty()) {
            return result;
        }
    }
    for (Accumulator& acc : accumulators) {
        const uint64_t value = finish_job(acc, image);
        std::optional<std::vector<uint8_t>> bytes = finish_bytes(acc, value);
        if (!bytes) {
            result.error = "field \"" + acc.field->name +
                           "\": the system's crypto library failed to compute its SHA-256";
            return result;
        }
        // The three lists grow together, so index i in each belongs to jobs[i].
        result.values.push_back(value);
        result.computed.push_back(std::move(*bytes));
        result.stored.push_back(std::move(acc.stored));
    }
    return result;
}

uint64_t field_value(const Image& image, const LayoutField& field, const FieldPlace& place) {
    switch (field.value.source) {
        case ValueSource::length:
            return covered_size(place);
        case ValueSource::start:
            return image.summary.lowest + place.begin;
        case ValueSource::end:
            // The address just past the last covered byte: end offset 0x10000 in an image at
            // 0x08000000 gives 0x08010000.
            return image.summary.lowest + place.end;
        default:
            return field.value.number;
    }
}

std::vector<uint8_t> encode_field(const LayoutField& field, uint64_t value) {
    std::vector<uint8_t> bytes(field_size(field));
    encode_number(value, field.order, bytes);
    return bytes;
}

uint64_t decode_field(const LayoutField& field, std::span<const uint8_t> bytes) {
    return decode_number(bytes, field.order);
}

std::string check_value_fits(const LayoutField& field, uint64_t value) {
    const size_t size = field_size(field);
    // A bit above the field's width means the value would be cut: 0x10000 fails for 2 bytes,
    // 0xFFFF passes. At 8 bytes or more no bit is left to fail.
    if ((value & ~width_mask(size)) == 0) {
        return {};
    }
    std::array<char, 24> number{};
    std::snprintf(number.data(), number.size(), "0x%" PRIX64, value);
    return "field \"" + field.name + "\": value " + number.data() + " does not fit in " +
           std::to_string(size) + (size == 1 ? " byte" : " bytes");
}
