// SPDX-License-Identifier: MIT
#include "crc_field.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

#include "field_pass.hpp"
#include "image/file_checksum.hpp"
#include "trailer_stamp.hpp"

namespace {

void report_error(const std::string& error) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
}

// The one CRC field a run with --at or --range names, under `model`.
LayoutField crc_field(const FieldRequest& request, const CrcModel& model, ByteOrder order) {
    LayoutField field;
    field.kind = FieldKind::crc;
    field.crc = model;
    field.order = order;
    field.at = request.at;
    field.range = request.range;
    return field;
}

// With -v: where the field lies and what the CRC covers, one line each.
void print_place(const Image& image, const FieldPlace& place) {
    std::string field = "CRC field: " + std::to_string(place.size) + " bytes at " +
                        hex_address(image.summary.lowest + place.at);
    if (!place.symbol.empty()) {
        field += " (" + place.symbol + ")";
    } else if (place.default_field) {
        field += " (the image's last " + std::to_string(place.size) + " bytes)";
    }
    std::printf("%s\n", field.c_str());
    std::printf("CRC range: %s%s, %" PRIu64 " bytes\n",
                image_span_text(image, place.begin, place.end).c_str(),
                place.around_field ? " but the field" : "", covered_size(place));
}

// The image and the field's place, after reporting what went wrong.
struct Prepared {
    std::optional<Image> image;
    LayoutField field;
    FieldPlace place;
};

Prepared prepare(const ImageSource& source, bool verbose, const FieldRequest& request,
                 const TrailerFormat& format) {
    Prepared prepared;
    prepared.field = crc_field(request, format.model, format.order);
    prepared.image = load_for_run(source, verbose);
    if (!prepared.image) {
        return prepared;
    }
    PlaceResult resolved = resolve_place(*prepared.image, prepared.field, "CRC field");
    if (!resolved.error.empty()) {
        report_error(resolved.error);
        prepared.image.reset();
        return prepared;
    }
    prepared.place = std::move(resolved.place);
    if (verbose) {
        print_place(*prepared.image, prepared.place);
    }
    return prepared;
}

// The CRC of the covered bytes and the stored one; nothing after reporting.
struct FieldCrc {
    uint32_t crc = 0;
    uint32_t stored = 0;
};

std::optional<FieldCrc> crc_of_field(const Prepared& prepared) {
    const FieldJob job{&prepared.field, &prepared.place};
    const PassResult pass = run_field_pass(*prepared.image, {&job, 1}, {});
    if (!pass.error.empty()) {
        report_error(pass.error);
        return std::nullopt;
    }
    return FieldCrc{static_cast<uint32_t>(pass.values[0]),
                    static_cast<uint32_t>(decode_field(prepared.field, pass.stored[0]))};
}

}  // namespace

int show_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                   const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, format);
    const std::optional<FieldCrc> crc = prepared.image ? crc_of_field(prepared) : std::nullopt;
    if (!crc) {
        std::fprintf(stderr, "Failed to calculate %s\n", crc_label(format.model));
        return 1;
    }
    std::printf("\n%s (covered range): 0x%0*X (%u)\n", crc_label(format.model),
                crc_hex_digits(format.model), crc->crc, crc->crc);
    return 0;
}

int write_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, format);
    if (!prepared.image) {
        return 1;
    }
    const char* const label = crc_label(format.model);
    // Without --at the field is the image's last bytes: written only where the file keeps
    // them for it.
    if (prepared.place.default_field) {
        const std::string error =
            check_field_reserved(*prepared.image, prepared.place.at, prepared.place.size);
        if (!error.empty()) {
            report_error(error);
            std::fprintf(stderr, "Failed to write %s\n", label);
            return 1;
        }
    }
    if (verbose) {
        std::printf("\nStep 1: Calculating %s of the covered range...\n", label);
    }
    const std::optional<FieldCrc> crcs = crc_of_field(prepared);
    if (!crcs) {
        std::fprintf(stderr, "Failed to calculate %s\n", label);
        return 1;
    }
    const uint32_t crc = crcs->crc;
    print_calculated_crc(crc, format.model);
    if (verbose) {
        std::printf("\nStep 2: Writing CRC to the field...\n");
    }
    const FieldPlace& place = prepared.place;
    const std::vector<uint8_t> bytes = encode_field(prepared.field, crc);
    const WritePlan plan = plan_overwrite(*prepared.image, place.at, bytes);
    const std::string error =
        plan.error.empty() ? apply_patches(source.filename, plan.patches) : plan.error;
    if (!error.empty()) {
        report_error(error);
        std::fprintf(stderr, "Failed to write %s\n", label);
        return 1;
    }
    if (verbose) {
        const std::string where =
            "the field, address " + hex_address(prepared.image->summary.lowest + place.at);
        print_written(crc, static_cast<int64_t>(place.at), where.c_str(), format);
    }
    return 0;
}

int check_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format) {
    const Prepared prepared = prepare(source, verbose, request, format);
    const std::optional<FieldCrc> crc = prepared.image ? crc_of_field(prepared) : std::nullopt;
    if (!crc) {
        std::fputs("Failed to calculate CRC\n", stderr);
        return -1;
    }
    return report_verification(crc->stored, crc->crc, format.model);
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
        // Every member is computed at the same place: the place of the first of them.
        const LayoutField first =
            crc_field(request, candidates[members[0]].model, ByteOrder::little_endian);
        const PlaceResult resolved = resolve_place(*image, first, "CRC field");
        if (!resolved.error.empty()) {
            report_error(resolved.error);
            std::fputs("Failed to calculate CRC\n", stderr);
            return -1;
        }
        if (verbose) {
            print_place(*image, resolved.place);
        }
        std::vector<LayoutField> fields(members.size());
        std::transform(members.begin(), members.end(), fields.begin(), [&](size_t i) {
            return crc_field(request, candidates[i].model, ByteOrder::little_endian);
        });
        std::vector<FieldJob> jobs(fields.size());
        std::transform(fields.begin(), fields.end(), jobs.begin(), [&](const LayoutField& field) {
            return FieldJob{&field, &resolved.place};
        });
        const PassResult pass = run_field_pass(*image, jobs, {});
        if (!pass.error.empty()) {
            report_error(pass.error);
            std::fputs("Failed to calculate CRC\n", stderr);
            return -1;
        }
        TrailerBytes held{};
        std::copy(pass.stored[0].begin(), pass.stored[0].end(), held.begin());
        for (size_t m = 0; m < members.size(); ++m) {
            calculated[members[m]] = static_cast<uint32_t>(pass.values[m]);
            stored[members[m]] = held;
        }
        if (shown_size == 0) {
            shown = held;
            shown_size = size;
        }
    }
    // Without --at the field is the trailer, the image's last bytes.
    return report_identification(request.at ? "CRC field" : "trailer", {shown.data(), shown_size},
                                 candidates, calculated, stored, scope);
}
