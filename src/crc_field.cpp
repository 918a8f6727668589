// SPDX-License-Identifier: MIT
#include "crc_field.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

#include "image/file_checksum.hpp"
#include "trailer_stamp.hpp"

namespace {

// The field and the covered bytes, as image offsets (from the lowest loaded address).
struct FieldLayout {
    uint64_t field = 0;
    size_t size = 0;
    uint64_t begin = 0;  // the covered range, half-open
    uint64_t end = 0;
    bool around_field = false;   // no range given: every byte but the field's
    bool default_field = false;  // no --at: the image's last bytes
    std::string symbol;          // the field's symbol, if --at named one
};

struct Resolved {
    FieldLayout layout;
    std::string error;  // empty on success
};

std::string address_text(uint64_t address) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "0x%08" PRIX64, address);
    return text.data();
}

// "0x00000100-0x0000011F" for the bytes [begin, end) of the image, by address.
std::string span_text(const Image& image, uint64_t begin, uint64_t end) {
    if (begin == end) {
        return "empty at " + address_text(image.summary.lowest + begin);
    }
    return address_text(image.summary.lowest + begin) + "-" +
           address_text(image.summary.lowest + end - 1);
}

// A position as an image offset, or nothing after setting `error`. A symbol with a size must be
// `field_size` bytes, when that is given.
std::optional<uint64_t> resolve_position(const Image& image, const Position& position,
                                         std::optional<size_t> field_size, std::string& error) {
    uint64_t address = 0;
    if (position.number) {
        address = *position.number;
    } else {
        const ImageSymbol symbol = find_image_symbol(image, position.symbol);
        if (!symbol.error.empty()) {
            error = symbol.error;
            return std::nullopt;
        }
        if (field_size && symbol.size != 0 && symbol.size != *field_size) {
            error = "Symbol " + position.symbol + " is " + std::to_string(symbol.size) +
                    " bytes, but the CRC field takes " + std::to_string(*field_size);
            return std::nullopt;
        }
        address = symbol.address;
    }
    if (address < image.summary.lowest) {
        error = address_text(address) + " lies before the image, which starts at " +
                address_text(image.summary.lowest);
        return std::nullopt;
    }
    return address - image.summary.lowest;
}

// The layout of a field of `size` bytes.
Resolved resolve_layout(const Image& image, const FieldRequest& request, size_t size) {
    Resolved result;
    FieldLayout& layout = result.layout;
    layout.size = size;
    const uint64_t image_end = image_size(image);
    if (request.at) {
        const std::optional<uint64_t> field =
            resolve_position(image, *request.at, size, result.error);
        if (!field) {
            return result;
        }
        layout.field = *field;
        layout.symbol = request.at->symbol;
    } else {
        if (image_end < size) {
            result.error = "The image (" + std::to_string(image_end) +
                           " bytes) is smaller than the CRC field (" + std::to_string(size) +
                           " bytes)";
            return result;
        }
        layout.field = image_end - size;
        layout.default_field = true;
    }
    if (layout.field > image_end || image_end - layout.field < size) {
        result.error = "The CRC field " + span_text(image, layout.field, layout.field + size) +
                       " leaves the image " + span_text(image, 0, image_end);
        return result;
    }
    if (!request.range) {
        layout.end = image_end;
        layout.around_field = true;
        return result;
    }
    const RangeRequest& range = *request.range;
    if (range.start) {
        const std::optional<uint64_t> begin =
            resolve_position(image, *range.start, std::nullopt, result.error);
        if (!begin) {
            return result;
        }
        layout.begin = *begin;
    }
    layout.end = image_end;
    if (range.length) {
        if (*range.length > UINT64_MAX - layout.begin) {
            result.error = "The range's length runs past the largest address";
            return result;
        }
        layout.end = layout.begin + *range.length;
    } else if (range.end) {
        const std::optional<uint64_t> end =
            resolve_position(image, *range.end, std::nullopt, result.error);
        if (!end) {
            return result;
        }
        layout.end = *end;
    }
    if (layout.begin > layout.end) {
        result.error = "The range starts at " + address_text(image.summary.lowest + layout.begin) +
                       ", after its end " + address_text(image.summary.lowest + layout.end);
    } else if (layout.end > image_end) {
        result.error = "The range " + span_text(image, layout.begin, layout.end) +
                       " leaves the image " + span_text(image, 0, image_end);
    } else if (layout.begin < layout.end && layout.begin < layout.field + size &&
               layout.field < layout.end) {
        result.error = "The range " + span_text(image, layout.begin, layout.end) +
                       " overlaps the CRC field " +
                       span_text(image, layout.field, layout.field + size);
    }
    return result;
}

void report_error(const std::string& error) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
}

// With -v: where the field lies and what the CRC covers, one line each.
void print_layout(const Image& image, const FieldLayout& layout) {
    std::string field = "CRC field: " + std::to_string(layout.size) + " bytes at " +
                        address_text(image.summary.lowest + layout.field);
    if (!layout.symbol.empty()) {
        field += " (" + layout.symbol + ")";
    } else if (layout.default_field) {
        field += " (the image's last " + std::to_string(layout.size) + " bytes)";
    }
    std::printf("%s\n", field.c_str());
    const uint64_t covered = layout.end - layout.begin - (layout.around_field ? layout.size : 0);
    std::printf("CRC range: %s%s, %" PRIu64 " bytes\n",
                span_text(image, layout.begin, layout.end).c_str(),
                layout.around_field ? " but the field" : "", covered);
}

// Feeds a CRC set in groups of 4 counted from the range's start, across the field it skips, as
// models fed 32-bit words need: a piece that ends inside a group leaves the rest of the group
// for the next piece.
struct WordFeeder {
    CrcSet* crcs = nullptr;
    std::array<uint8_t, 4> group{};
    size_t pending = 0;
};

void feed_words(WordFeeder& feeder, std::span<const uint8_t> bytes) {
    if (feeder.pending > 0) {
        const size_t take = std::min(feeder.group.size() - feeder.pending, bytes.size());
        std::copy_n(bytes.begin(), take,
                    feeder.group.begin() + static_cast<std::ptrdiff_t>(feeder.pending));
        feeder.pending += take;
        bytes = bytes.subspan(take);
        if (feeder.pending < feeder.group.size()) {
            return;
        }
        update_crcs(*feeder.crcs, feeder.group);
        feeder.pending = 0;
    }
    const size_t whole = bytes.size() & ~size_t{3};
    update_crcs(*feeder.crcs, bytes.first(whole));
    feeder.pending = bytes.size() - whole;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(),
              feeder.group.begin());
}

void finish_words(WordFeeder& feeder) {
    update_crcs(*feeder.crcs, std::span<const uint8_t>(feeder.group.data(), feeder.pending));
    feeder.pending = 0;
}

// The CRCs of the covered bytes under each model, and the field's stored bytes.
struct FieldCrcs {
    std::vector<uint32_t> crcs;
    TrailerBytes stored{};
    std::string error;
};

FieldCrcs read_field(const Image& image, const FieldLayout& layout,
                     std::span<const CrcModel> models) {
    FieldCrcs result;
    CrcSet crcs = start_crcs(models);
    WordFeeder feeder{&crcs};
    const ByteSink sink = [&](std::span<const uint8_t> bytes) { feed_words(feeder, bytes); };
    if (layout.around_field) {
        result.error = stream_image(image, layout.begin, layout.field, sink);
        if (result.error.empty()) {
            result.error = stream_image(image, layout.field + layout.size, layout.end, sink);
        }
    } else {
        result.error = stream_image(image, layout.begin, layout.end, sink);
    }
    finish_words(feeder);
    if (result.error.empty()) {
        size_t stored = 0;
        result.error = stream_image(
            image, layout.field, layout.field + layout.size, [&](std::span<const uint8_t> bytes) {
                const size_t take = std::min(bytes.size(), layout.size - stored);
                std::copy_n(bytes.begin(), take,
                            result.stored.begin() + static_cast<std::ptrdiff_t>(stored));
                stored += take;
            });
    }
    result.crcs = crc_values(crcs);
    return result;
}

// The image and the field's layout for one model, after reporting what went wrong.
struct Prepared {
    std::optional<Image> image;
    FieldLayout layout;
};

Prepared prepare(const ImageSource& source, bool verbose, const FieldRequest& request,
                 size_t size) {
    Prepared prepared;
    prepared.image = load_for_run(source, verbose);
    if (!prepared.image) {
        return prepared;
    }
    const Resolved resolved = resolve_layout(*prepared.image, request, size);
    if (!resolved.error.empty()) {
        report_error(resolved.error);
        prepared.image.reset();
        return prepared;
    }
    prepared.layout = resolved.layout;
    if (verbose) {
        print_layout(*prepared.image, prepared.layout);
    }
    return prepared;
}

// The CRC of the covered bytes and the stored one, under one model; nothing after reporting.
std::optional<FieldCrcs> crc_of_field(const Prepared& prepared, const CrcModel& model) {
    FieldCrcs crcs = read_field(*prepared.image, prepared.layout, {&model, 1});
    if (!crcs.error.empty()) {
        report_error(crcs.error);
        return std::nullopt;
    }
    return crcs;
}

}  // namespace

int show_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                   const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, crc_field_size(format.model));
    const std::optional<FieldCrcs> crcs =
        prepared.image ? crc_of_field(prepared, format.model) : std::nullopt;
    if (!crcs) {
        std::fprintf(stderr, "Failed to calculate %s\n", crc_label(format.model));
        return 1;
    }
    std::printf("\n%s (covered range): 0x%0*X (%u)\n", crc_label(format.model),
                crc_hex_digits(format.model), crcs->crcs[0], crcs->crcs[0]);
    return 0;
}

int write_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, crc_field_size(format.model));
    if (!prepared.image) {
        return 1;
    }
    const char* const label = crc_label(format.model);
    // Without --at the field is the image's last bytes: written only where the file keeps
    // them for it.
    if (prepared.layout.default_field) {
        const std::string error =
            check_field_reserved(*prepared.image, prepared.layout.field, prepared.layout.size);
        if (!error.empty()) {
            report_error(error);
            std::fprintf(stderr, "Failed to write %s\n", label);
            return 1;
        }
    }
    if (verbose) {
        std::printf("\nStep 1: Calculating %s of the covered range...\n", label);
    }
    const std::optional<FieldCrcs> crcs = crc_of_field(prepared, format.model);
    if (!crcs) {
        std::fprintf(stderr, "Failed to calculate %s\n", label);
        return 1;
    }
    const uint32_t crc = crcs->crcs[0];
    print_calculated_crc(crc, format.model);
    if (verbose) {
        std::printf("\nStep 2: Writing CRC to the field...\n");
    }
    const FieldLayout& layout = prepared.layout;
    const TrailerBytes bytes = encode_trailer(crc, format.order, layout.size);
    const WritePlan plan =
        plan_overwrite(*prepared.image, layout.field, {bytes.data(), layout.size});
    const std::string error =
        plan.error.empty() ? apply_patches(source.filename, plan.patches) : plan.error;
    if (!error.empty()) {
        report_error(error);
        std::fprintf(stderr, "Failed to write %s\n", label);
        return 1;
    }
    if (verbose) {
        const std::string where =
            "the field, address " + address_text(prepared.image->summary.lowest + layout.field);
        print_written(crc, static_cast<int64_t>(layout.field), where.c_str(), format);
    }
    return 0;
}

int check_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, crc_field_size(format.model));
    const std::optional<FieldCrcs> crcs =
        prepared.image ? crc_of_field(prepared, format.model) : std::nullopt;
    if (!crcs) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    return report_verification(
        decode_trailer(crcs->stored, format.order, crc_field_size(format.model)), crcs->crcs[0],
        format.model);
}

int identify_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                       const IdentifyScope& scope) {
    std::vector<Candidate> candidates = identify_candidates(scope);
    const std::optional<Image> image = load_for_run(source, verbose);
    if (!image) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    // A symbol with a size holds a field of that size only: a search of the whole catalogue
    // leaves out the models of the other width. A named model is held to the symbol's size.
    if (request.at && !request.at->number && !scope.model) {
        const ImageSymbol symbol = find_image_symbol(*image, request.at->symbol);
        const bool sized = symbol.error.empty() && (symbol.size == 2 || symbol.size == kCrc32Bytes);
        std::erase_if(candidates, [&](const Candidate& candidate) {
            return sized && crc_field_size(candidate.model) != symbol.size;
        });
    }
    // The candidates of each field size share a layout and one pass over the covered bytes.
    std::vector<uint32_t> calculated(candidates.size());
    std::vector<TrailerBytes> stored(candidates.size());
    TrailerBytes shown{};
    size_t shown_size = 0;
    for (const size_t size : {kCrc32Bytes, size_t{2}}) {
        std::vector<size_t> members;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (crc_field_size(candidates[i].model) == size) {
                members.push_back(i);
            }
        }
        if (members.empty()) {
            continue;
        }
        const Resolved resolved = resolve_layout(*image, request, size);
        if (!resolved.error.empty()) {
            report_error(resolved.error);
            std::fputs("Failed to calculate CRC\n", stderr);
            return -1;
        }
        if (verbose) {
            print_layout(*image, resolved.layout);
        }
        std::vector<CrcModel> models(members.size());
        std::transform(members.begin(), members.end(), models.begin(),
                       [&](size_t i) { return candidates[i].model; });
        const FieldCrcs crcs = read_field(*image, resolved.layout, models);
        if (!crcs.error.empty()) {
            report_error(crcs.error);
            std::fputs("Failed to calculate CRC\n", stderr);
            return -1;
        }
        for (size_t m = 0; m < members.size(); ++m) {
            calculated[members[m]] = crcs.crcs[m];
            stored[members[m]] = crcs.stored;
        }
        if (shown_size == 0) {
            shown = crcs.stored;
            shown_size = size;
        }
    }
    // Without --at the field is the trailer, the image's last bytes.
    return report_identification(request.at ? "CRC field" : "trailer", {shown.data(), shown_size},
                                 candidates, calculated, stored, scope);
}
