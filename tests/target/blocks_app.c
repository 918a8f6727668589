/* SPDX-License-Identifier: MIT */
/*
 * Reports on every field of blocks_app.toml through the header that bincrc makes of that
 * layout (blocks_app.h): the vector checksum's and the application's CRC's verdicts, where
 * the application's SHA-256 lies, and the table of one CRC per KiB block by block (see
 * field_report.h).  A failure ends the run with a run-time error, so qemu's exit status says
 * it too.
 */
#include <stddef.h>
#include <stdint.h>

#include "blocks_app.h"
#include "field_report.h"

/* From blocks_app.ld: the flash image, vector table to the tail. */
extern const uint8_t image_start[], image_end[];

/*
 * Bytes that the code never reads: one at the start of the application, one in .rodata and
 * one in .data's stored copy, and one in its last block.  The tests find them in the ELF file
 * and flip one.
 */
__attribute__((section(".app_head"), used)) static const char head_marker[] =
    "head marker: first block";
__attribute__((used)) static const char rodata_marker[] = "read-only marker: damage me";
__attribute__((used)) static char data_marker[] = "initialised marker: damage me";
__attribute__((section(".app_tail"), used)) static const char tail_marker[] =
    "tail marker: last block";

int main(void) {
    static const struct image_field fields[IMAGE_LAYOUT_COUNT] = IMAGE_LAYOUT_FIELDS;

    return report_fields(fields, IMAGE_LAYOUT_COUNT, image_start,
                         (size_t)(image_end - image_start));
}
