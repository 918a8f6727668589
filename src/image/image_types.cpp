// SPDX-License-Identifier: MIT
#include "image/image_types.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

// Turns image values into message text and adds an image's pieces up into its summary. One pass
// over the sorted pieces finds overlaps, gaps and loaded bytes together; the limit on total fill
// is judged from a finished summary, so that check comes last.
const char* image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::elf:
            return "ELF";
        case ImageFormat::ihex:
            return "Intel HEX";
        case ImageFormat::srec:
            return "S-record";
        default:
            return "binary";
    }
}

std::string hex_address(uint64_t address) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "0x%08" PRIX64, address);
    return text.data();
}

std::string hex_byte(uint8_t byte) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", static_cast<unsigned>(byte));
    return text.data();
}

std::string summarize_pieces(Image& image, const OverlapCheck& check, WidestGap& widest) {
    std::vector<ImagePiece>& pieces = image.pieces;
    // The sweep below compares each piece only with what came before it, so it relies on this
    // order.
    std::stable_sort(pieces.begin(), pieces.end(), [](const ImagePiece& a, const ImagePiece& b) {
        return a.address < b.address;
    });
    ImageSummary& summary = image.summary;
    summary = {};
    if (pieces.empty()) {
        return {};
    }
    // With the end at the first address, the first piece counts as loaded in full and opens no
    // gap.
    summary.lowest = summary.end = pieces.front().address;
    size_t cover = 0;  // the piece that reaches furthest so far: it holds any overlap whole
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ImagePiece& piece = pieces[i];
        const uint64_t piece_end = piece.address + piece.size;
        if (i > 0 && piece.address < summary.end) {
            // An error returns at once, leaving the summary covering only the pieces before this
            // one.
            std::string error = check(piece, pieces[cover], std::min(summary.end, piece_end));
            if (!error.empty()) {
                return error;
            }
        } else if (i > 0 && piece.address > summary.end) {
            summary.gaps += 1;
            summary.gap_bytes += piece.address - summary.end;
            // Of equally wide gaps the lowest is kept.
            if (piece.address - summary.end > widest.size) {
                widest = {piece.address - summary.end, summary.end, i};
            }
        }
        // Bytes loaded twice count once: with the end at 0x110, 16 bytes at 0x108 add 8 and move
        // it to 0x118; a piece wholly inside adds none.
        if (piece_end > summary.end) {
            summary.loaded_bytes += piece_end - std::max(piece.address, summary.end);
            summary.end = piece_end;
            cover = i;
        }
    }
    return {};
}

std::string refuse_gap_total(const ImageSummary& summary, uint64_t file_size) {
    // A 2 MiB file may ask for 32 MiB of fill, one of 1 MiB or less for 16 MiB.
    if (summary.gap_bytes <= most_gap_bytes(file_size)) {
        return {};
    }
    return "the image spans " + hex_address(summary.lowest) + "-" + hex_address(summary.end - 1) +
           " but loads " + std::to_string(summary.loaded_bytes) + " bytes of it: its " +
           std::to_string(summary.gaps) + " gaps would fill " + std::to_string(summary.gap_bytes) +
           " bytes, and gaps that fill more than 16 MiB and more than " +
           std::to_string(kGapBytesPerFileByte) + " times the file's " + std::to_string(file_size) +
           " bytes are refused";
}
