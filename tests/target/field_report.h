/* SPDX-License-Identifier: MIT */
/* The firmware's report of layout fields, through semihosting. */
#ifndef FIELD_REPORT_H
#define FIELD_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "image_crc.h"

/*
 * Checks `field` in the image of `size` bytes at `image` with image_field_check() and prints
 * "name: OK" or "name: FAIL"; 1 when it fails, 0 when it holds.
 */
int report_field(const struct image_field* field, const uint8_t* image, size_t size);

#endif
