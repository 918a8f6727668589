// SPDX-License-Identifier: MIT
#include "layout_run.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "field_pass.hpp"
#include "platform/file_io.hpp"

namespace {

void report_error(const std::string& error) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
}

// An error about one field, after the file, line and field it names: "The range ..." reads
// "the range ..." there.
void report_field_error(const Layout& layout, const LayoutField& field, std::string error) {
    if (error.size() > 1 && error[0] >= 'A' && error[0] <= 'Z' && error[1] >= 'a' &&
        error[1] <= 'z') {
        error[0] = static_cast<char>(error[0] - 'A' + 'a');
    }
    report_error(field_location(layout, field) + ": " + error);
}

// What a field holds, as its line names it.
std::string kind_text(const LayoutField& field) {
    switch (field.kind) {
        case FieldKind::crc:
            return crc_model_name(field.crc);
        case FieldKind::sum:
            return field.sum.complement == Complement::ones   ? "ones' complement sum"
                   : field.sum.complement == Complement::twos ? "two's complement sum"
                                                              : "sum";
        case FieldKind::vector_checksum:
            return "vector checksum";
        case FieldKind::blocks:
            return crc_model_name(field.crc) + " per " + std::to_string(field.block_size) +
                   "-byte block";
        case FieldKind::digest:
            return "SHA-256";
        case FieldKind::value:
            break;
    }
    switch (field.value.source) {
        case ValueSource::length:
            return "length";
        case ValueSource::start:
            return "start";
        case ValueSource::end:
            return "end";
        default:
            return "value";
    }
}

// "0x1A2B": a number in as many hex digits as its field's bytes hold.
std::string number_text(uint64_t value, size_t bytes) {
    std::array<char, 32> number{};
    std::snprintf(number.data(), number.size(), "0x%0*" PRIX64, static_cast<int>(2 * bytes), value);
    return number.data();
}

// A digest's bytes in lower-case hex, as sha256sum prints them.
std::string digest_text(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        std::array<char, 3> digits{};
        std::snprintf(digits.data(), digits.size(), "%02x", byte);
        text += digits.data();
    }
    return text;
}

// The entry of a table's block `index`, as a number.
uint64_t table_entry(const LayoutField& field, std::span<const uint8_t> table, size_t index) {
    const size_t entry = field_size(field);
    return decode_field(field, table.subspan(index * entry, entry));
}

// What a field's bytes hold, as its line shows it: a number; a digest's bytes; a table's count
// with its first and last entries.
std::string value_text(const LayoutField& field, std::span<const uint8_t> bytes) {
    if (field.kind == FieldKind::digest) {
        return digest_text(bytes);
    }
    if (field.kind != FieldKind::blocks) {
        return number_text(decode_field(field, bytes), bytes.size());
    }
    const size_t entry = field_size(field);
    const size_t count = bytes.size() / entry;
    std::string text = std::to_string(count) + (count == 1 ? " block: " : " blocks: ") +
                       number_text(table_entry(field, bytes, 0), entry);
    if (count > 1) {
        text += " ... " + number_text(table_entry(field, bytes, count - 1), entry);
    }
    return text;
}

// "app_crc   0x1A2B3C4D  CRC-32/ISO-HDLC at 0x08000204 over 0x08000000-0x080001FF": a field,
// its value, and where it lies and what it covers.
std::string field_line(const Image& image, const LayoutField& field, const FieldPlace& place,
                       size_t name_width, std::span<const uint8_t> bytes) {
    std::string line = field.name;
    line.resize(std::max(name_width, line.size()), ' ');
    line += "  " + value_text(field, bytes);
    line += "  " + kind_text(field) + " at " + hex_address(image.summary.lowest + place.at);
    if (field.kind != FieldKind::value || field.value.source != ValueSource::number) {
        line += " over " + image_span_text(image, place.begin, place.end);
        if (place.around_field) {
            line += " but the field";
        }
    }
    return line;
}

size_t widest_name(const Layout& layout) {
    size_t width = 0;
    for (const LayoutField& field : layout.fields) {
        width = std::max(width, field.name.size());
    }
    return width;
}

// The image and every field's place, after reporting what went wrong.
struct Resolved {
    std::vector<FieldPlace> places;
    FieldSteps order;
    bool ok = false;
};

Resolved resolve_fields(const Image& image, const Layout& layout) {
    Resolved resolved;
    for (const LayoutField& field : layout.fields) {
        PlaceResult place = resolve_place(image, field, "field");
        if (!place.error.empty()) {
            report_field_error(layout, field, place.error);
            return resolved;
        }
        // A sum adds whole words: a range that ends inside one has no defined sum.
        const size_t word = field.kind == FieldKind::sum ? field.sum.word : 1;
        if (covered_size(place.place) % word != 0) {
            report_error(field_location(layout, field) + ": its range of " +
                         std::to_string(covered_size(place.place)) +
                         " bytes is not a whole number of " + std::to_string(word) + "-byte words");
            return resolved;
        }
        resolved.places.push_back(std::move(place.place));
    }
    resolved.order = order_fields(layout, resolved.places);
    if (!resolved.order.error.empty()) {
        report_error(resolved.order.error);
        return resolved;
    }
    resolved.ok = true;
    return resolved;
}

// Every field's bytes as a write stores them.
using Computed = std::vector<std::vector<uint8_t>>;

// Every field computed as a write stores it: step by step, each pass seeing the fields of the
// steps before as they will be written. Nothing after reporting a failure.
std::optional<Computed> compute_values(const Image& image, const Layout& layout,
                                       const Resolved& resolved) {
    Computed computed(layout.fields.size());
    std::vector<FieldOverlay> overlays;
    for (const std::vector<size_t>& step : resolved.order.steps) {
        std::vector<FieldJob> jobs(step.size());
        std::transform(step.begin(), step.end(), jobs.begin(), [&](size_t i) {
            return FieldJob{&layout.fields[i], &resolved.places[i]};
        });
        const PassResult pass = run_field_pass(image, jobs, overlays);
        if (!pass.error.empty()) {
            report_error(pass.error);
            return std::nullopt;
        }
        for (size_t j = 0; j < step.size(); ++j) {
            const size_t i = step[j];
            const std::string error = check_value_fits(layout.fields[i], pass.values[j]);
            if (!error.empty()) {
                report_error(layout.path + ":" + std::to_string(layout.fields[i].line) + ": " +
                             error);
                return std::nullopt;
            }
            computed[i] = pass.computed[j];
            overlays.push_back({resolved.places[i].at, pass.computed[j]});
        }
    }
    return computed;
}

// A blank line, then one line per field with the value it holds or will hold.
void print_fields(const Image& image, const Layout& layout, const Resolved& resolved,
                  const Computed& computed) {
    const size_t width = widest_name(layout);
    std::printf("\n");
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        std::printf(
            "%s\n",
            field_line(image, layout.fields[i], resolved.places[i], width, computed[i]).c_str());
    }
}

int show_fields(const Image& image, const Layout& layout, const Resolved& resolved) {
    const std::optional<Computed> values = compute_values(image, layout, resolved);
    if (!values) {
        std::fputs("Failed to calculate the fields\n", stderr);
        return 1;
    }
    print_fields(image, layout, resolved, *values);
    return 0;
}

int write_fields(const Image& image, const Layout& layout, const Resolved& resolved) {
    // A field at the image's end that no position names is written only where the file keeps
    // those bytes for it.
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const FieldPlace& place = resolved.places[i];
        if (place.default_field) {
            const std::string error = check_field_reserved(image, place.at, place.size);
            if (!error.empty()) {
                report_field_error(layout, layout.fields[i], error);
                std::fputs("Failed to write the fields\n", stderr);
                return 1;
            }
        }
    }
    const std::optional<Computed> values = compute_values(image, layout, resolved);
    if (!values) {
        std::fputs("Failed to calculate the fields\n", stderr);
        return 1;
    }
    std::vector<ImageWrite> writes;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        writes.push_back({resolved.places[i].at, (*values)[i]});
    }
    // One plan, applied in one step: every field reaches the file, or none does.
    const WritePlan plan = plan_overwrites(image, writes);
    std::string error = plan.error;
    // The plan refuses a byte, not a field: name the first field that cannot be written alone.
    for (size_t i = 0; !error.empty() && i < writes.size(); ++i) {
        const WritePlan alone = plan_overwrites(image, std::span(&writes[i], 1));
        if (!alone.error.empty()) {
            error = field_location(layout, layout.fields[i]) + ": " + alone.error;
            break;
        }
    }
    if (error.empty()) {
        error = apply_patches(image.path.c_str(), plan.patches);
    }
    if (!error.empty()) {
        report_error(error);
        std::fputs("Failed to write the fields\n", stderr);
        return 1;
    }
    print_fields(image, layout, resolved, *values);
    std::printf("\n\u2713 %zu field%s successfully written to file\n", layout.fields.size(),
                layout.fields.size() == 1 ? "" : "s");
    return 0;
}

// At most this many failing blocks of a table are named.
constexpr size_t kFailingBlocksNamed = 10;

// A table's check: "✓ app_blocks  12 of 12 blocks hold", then each failing block (the first
// ten) by its address range, with what it stores and what its bytes give.
void print_table_check(const Image& image, const LayoutField& field, const FieldPlace& place,
                       std::span<const uint8_t> stored, std::span<const uint8_t> computed,
                       const std::string& head) {
    const size_t entry = field_size(field);
    const size_t count = computed.size() / entry;
    std::vector<size_t> failing;
    for (size_t k = 0; k < count; ++k) {
        if (!std::ranges::equal(stored.subspan(k * entry, entry),
                                computed.subspan(k * entry, entry))) {
            failing.push_back(k);
        }
    }
    const size_t held = count - failing.size();
    std::printf("%s  %zu of %zu block%s hold%s\n", head.c_str(), held, count, count == 1 ? "" : "s",
                held == 1 ? "s" : "");
    for (size_t n = 0; n < failing.size() && n < kFailingBlocksNamed; ++n) {
        const size_t k = failing[n];
        const uint64_t begin = place.begin + k * field.block_size;
        std::printf("    block %zu at %s: stored %s, calculated %s\n", k,
                    image_span_text(image, begin, begin + field.block_size).c_str(),
                    number_text(table_entry(field, stored, k), entry).c_str(),
                    number_text(table_entry(field, computed, k), entry).c_str());
    }
    if (failing.size() > kFailingBlocksNamed) {
        std::printf("    and %zu more failing blocks\n", failing.size() - kFailingBlocksNamed);
    }
}

// Every field against the file as it is, in one pass: a file whose fields all hold is
// consistent, whatever order they were written in.
int check_fields(const Image& image, const Layout& layout, const Resolved& resolved) {
    std::vector<FieldJob> jobs;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        jobs.push_back({&layout.fields[i], &resolved.places[i]});
    }
    const PassResult pass = run_field_pass(image, jobs, {});
    if (!pass.error.empty()) {
        report_error(pass.error);
        std::fputs("Failed to calculate the fields\n", stderr);
        return -1;
    }
    // A value its field cannot hold is refused here as in show and write: no stored bytes
    // could ever match it.
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const std::string error = check_value_fits(layout.fields[i], pass.values[i]);
        if (!error.empty()) {
            report_error(layout.path + ":" + std::to_string(layout.fields[i].line) + ": " + error);
            std::fputs("Failed to calculate the fields\n", stderr);
            return -1;
        }
    }
    const size_t width = widest_name(layout);
    std::vector<std::string> failed;
    std::printf("\n");
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const LayoutField& field = layout.fields[i];
        const bool holds = pass.stored[i] == pass.computed[i];
        std::string name = field.name;
        name.resize(std::max(width, name.size()), ' ');
        const char* const mark = holds ? "\u2713" : "\u2717";
        if (field.kind == FieldKind::blocks) {
            print_table_check(image, field, resolved.places[i], pass.stored[i], pass.computed[i],
                              mark + (" " + name));
        } else {
            std::printf("%s %s  stored %s, calculated %s\n", mark, name.c_str(),
                        value_text(field, pass.stored[i]).c_str(),
                        value_text(field, pass.computed[i]).c_str());
        }
        if (!holds) {
            failed.push_back(field.name);
        }
    }
    if (failed.empty()) {
        std::printf("\n\u2713 VERIFIED: every field matches! File integrity check passed.\n");
        return 0;
    }
    std::string names;
    for (const std::string& name : failed) {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::printf("\n\u2717 MISMATCH: %zu of %zu fields do not match (%s)\n", failed.size(),
                layout.fields.size(), names.c_str());
    return 1;
}

}  // namespace

int run_layout(LayoutMode mode, const ImageSource& source, const Layout& layout, bool verbose) {
    const int failure = mode == LayoutMode::check ? -1 : 1;
    const std::optional<Image> image = load_for_run(source, verbose);
    if (!image) {
        std::fputs("Failed to calculate the fields\n", stderr);
        return failure;
    }
    const Resolved resolved = resolve_fields(*image, layout);
    if (!resolved.ok) {
        std::fputs("Failed to calculate the fields\n", stderr);
        return failure;
    }
    switch (mode) {
        case LayoutMode::show:
            return show_fields(*image, layout, resolved);
        case LayoutMode::write:
            return write_fields(*image, layout, resolved);
        default:
            return check_fields(*image, layout, resolved);
    }
}

int write_layout_header(const Layout& layout, const char* path) {
    const std::string header = layout_c_header(layout);
    FilePtr file = open_file(path, "wb");
    if (!file) {
        report_system_error((std::string("Error: cannot write ") + path).c_str());
        return 1;
    }
    const bool written = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    if (!close_file_checked(file) || !written) {
        report_system_error((std::string("Error: cannot write ") + path).c_str());
        return 1;
    }
    std::printf("C header for %zu field%s of %s written to %s\n", layout.fields.size(),
                layout.fields.size() == 1 ? "" : "s", layout.path.c_str(), path);
    return 0;
}
