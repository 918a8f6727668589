/* SPDX-License-Identifier: MIT */
/*
 * Checks the fields of blocks_app.toml through the header that bincrc makes of that layout
 * (blocks_app.h), and prints through semihosting:
 *
 *   "vectors: OK", "app_crc: FAIL": the verdict of each field image_field_check() can check;
 *   "app_sha: 32 bytes at 0x00000048 over 0x00000400:0x00002400": where a digest lies, for a
 *     SHA-256 that this firmware does not have;
 *   "block 3: FAIL": each block of the application whose entry in the table does not hold;
 *   "BLOCKS OK" or "BLOCKS FAIL": the table as a whole.
 *
 * A failure ends the run with a run-time error, so qemu's exit status says it too.
 */
#include <stddef.h>
#include <stdint.h>

#include "blocks_app.h"
#include "field_report.h"
#include "image_crc.h"
#include "semihosting.h"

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

/* Writes `text` and then `value` as a decimal number. */
static void write_number(const char* text, size_t value) {
    char digits[24];
    size_t at = sizeof digits - 1;

    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    semihosting_write0(text);
    semihosting_write0(&digits[at]);
}

/* Writes `text` and then `address` as 0x and 8 hex digits. */
static void write_address(const char* text, const uint8_t* address) {
    static const char hex[] = "0123456789ABCDEF";
    const uint32_t value = (uint32_t)(uintptr_t)address;
    char digits[11];
    unsigned i;

    digits[0] = '0';
    digits[1] = 'x';
    for (i = 0; i < 8; ++i) {
        digits[2 + i] = hex[(value >> (28 - 4 * i)) & 0x0Fu];
    }
    digits[10] = '\0';
    semihosting_write0(text);
    semihosting_write0(digits);
}

/* Prints the failing blocks of the table `field`, then its verdict; 1 if it fails. */
static int check_table(const struct image_field* field, const uint8_t* image, size_t size) {
    struct image_field_location where;
    size_t i;
    int ok;

    if (!image_field_locate(field, image, size, &where)) {
        semihosting_write0(field->name);
        semihosting_write0(": range not in whole blocks\n");
        return 1;
    }
    for (i = 0; i < where.count; ++i) {
        if (!image_crc_check_block(&field->crc, where.start, field->blocks.block_size, where.at,
                                   i)) {
            write_number("block ", i);
            semihosting_write0(": FAIL\n");
        }
    }
    ok = image_field_check(field, image, size);
    semihosting_write0(ok ? "BLOCKS OK\n" : "BLOCKS FAIL\n");
    return !ok;
}

/* Prints where the digest `field` lies and what it covers. */
static void show_digest(const struct image_field* field, const uint8_t* image, size_t size) {
    struct image_field_location where;

    semihosting_write0(field->name);
    if (!image_field_locate(field, image, size, &where)) {
        semihosting_write0(": not in the image\n");
        return;
    }
    write_number(": ", where.size);
    write_address(" bytes at ", where.at);
    write_address(" over ", where.start);
    write_address(":", where.end);
    semihosting_write0("\n");
}

int main(void) {
    static const struct image_field fields[IMAGE_LAYOUT_COUNT] = IMAGE_LAYOUT_FIELDS;
    const size_t size = (size_t)(image_end - image_start);
    int failed = 0;
    unsigned i;

    for (i = 0; i < IMAGE_LAYOUT_COUNT; ++i) {
        const struct image_field* field = &fields[i];
        if (field->kind == IMAGE_FIELD_DIGEST) {
            show_digest(field, image_start, size);
        } else if (field->kind != IMAGE_FIELD_BLOCKS) {
            failed |= report_field(field, image_start, size);
        }
    }
    for (i = 0; i < IMAGE_LAYOUT_COUNT; ++i) {
        if (fields[i].kind == IMAGE_FIELD_BLOCKS) {
            failed |= check_table(&fields[i], image_start, size);
        }
    }
    return failed;
}
