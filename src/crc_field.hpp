// SPDX-License-Identifier: MIT
// A CRC field anywhere in an image (--at) over any range of it (--range), as boot loaders that
// keep the CRC in a header or in a linker-placed variable want it. Positions are offsets in a
// binary file and load addresses in any other image; in an ELF image they may be symbols.
// Every format goes through the image it loads, so that one set of rules serves them all.
#pragma once

#include <cstdint>

#include "field_position.hpp"
#include "image/crc_trailer.hpp"
#include "image_run.hpp"
#include "trailer_verify.hpp"

// The modes with a field. Each loads the image, resolves the field and the range (reporting
// one "Error: " line when they do not fit the image) and prints as the mode does for a trailer.
// Show: 0 or 1. Write: 0 or 1; exactly the field's bytes change. Check and identify: 0 on a
// match, 1 on none, -1 on a failure.
int show_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                   const TrailerFormat& format);
int write_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format);
int check_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                    const TrailerFormat& format);
int identify_field_crc(const ImageSource& source, bool verbose, const FieldRequest& request,
                       const IdentifyScope& scope);
