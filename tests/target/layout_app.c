/* SPDX-License-Identifier: MIT */
/*
 * Checks every field of layout_app.toml with image_field_check(), through the header that
 * bincrc makes of that layout (layout_app.h), and prints one verdict per field through
 * semihosting ("app_crc: OK", "app_crc: FAIL": see field_report.h), then "LAYOUT OK" or
 * "LAYOUT FAIL".  A failed
 * field ends the run with a run-time error, so qemu's exit status says it too.
 */
#include <stdint.h>

#include "field_report.h"
#include "layout_app.h"
#include "semihosting.h"

/* From layout_app.ld: the flash image, vector table to the tail. */
extern const uint8_t image_start[], image_end[];

/*
 * Bytes that the code never reads: one in .rodata and one in .data's stored copy, both in the
 * application; one after the sum's field, in no range.  The tests find them in the ELF file
 * and flip one.
 */
__attribute__((used)) static const char rodata_marker[] = "read-only marker: damage me";
__attribute__((used)) static char data_marker[] = "initialised marker: damage me";
__attribute__((section(".unchecked_tail"), used)) static const char tail_marker[] =
    "tail marker: not checked";

int main(void) {
    static const struct image_field fields[IMAGE_LAYOUT_COUNT] = IMAGE_LAYOUT_FIELDS;
    const int failed =
        report_fields(fields, IMAGE_LAYOUT_COUNT, image_start, (size_t)(image_end - image_start));

    semihosting_write0(failed ? "LAYOUT FAIL\n" : "LAYOUT OK\n");
    return failed;
}
