/* SPDX-License-Identifier: MIT */
/* The firmware's report on the fields of its layout, through semihosting. */
#ifndef FIELD_REPORT_H
#define FIELD_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "image_crc.h"

/*
 * Checks the `count` fields at `fields` in the image of `size` bytes at `image`, in their
 * order, and prints for each:
 *
 *   "app_crc: OK" or "app_crc: FAIL": the verdict of image_field_check();
 *   "app_sha: 32 bytes at 0x00000044 over 0x00000400:0x00002C00": where a digest lies, for
 *     a SHA-256 that this firmware does not have;
 *   for a table, "block 3: FAIL" for each block whose entry does not hold, then "BLOCKS OK"
 *     or "BLOCKS FAIL" for the table as a whole.
 *
 * 1 when any field fails, 0 when all hold.
 */
int report_fields(const struct image_field* fields, size_t count, const uint8_t* image,
                  size_t size);

#endif
