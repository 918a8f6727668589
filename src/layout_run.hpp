// SPDX-License-Identifier: MIT
// The modes on every field of a layout file: show each field's value, write them all in one
// step, or check each against the file as it is. The same path as a single field: the image,
// its fields resolved, one pass per step of the fields' order, the mode's action.
#pragma once

#include "image_run.hpp"
#include "layout_file.hpp"

enum class LayoutMode { show, write, check };

// Runs `mode` with the layout on the image of `source`, printing as the mode does. Show and
// write: 0 or 1; write changes every field or, after a failure, nothing. Check: 0 when every
// field holds, 1 when one does not, -1 on a failure.
int run_layout(LayoutMode mode, const ImageSource& source, const Layout& layout, bool verbose);

// Writes the layout's C header to `path`; 0, or 1 after reporting the failure.
int write_layout_header(const Layout& layout, const char* path);
