/* SPDX-License-Identifier: MIT */
#include "field_report.h"

#include "semihosting.h"

/* Writes `text` and then `value` as a decimal number. */
static void write_number(const char* text, size_t value) {
    /* Room for the 20 digits of the largest 64-bit value and the terminator. */
    char digits[24];
    size_t at = sizeof digits - 1;

    digits[at] = '\0';
    /* Digits are filled in from the right: 305 stores 5, 0, 3 and at ends on the 3. Testing after
       the division makes 0 print as one digit. */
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
        /* Takes the highest four bits first: for 0x00000400 the shift is 28 at i = 0, and at i = 5
           it is 8, which gives the 4. */
        digits[2 + i] = hex[(value >> (28 - 4 * i)) & 0x0Fu];
    }
    digits[10] = '\0';
    semihosting_write0(text);
    semihosting_write0(digits);
}

/* Prints the failing blocks of the table `field`, then its verdict; 1 if it fails. */
static int report_table(const struct image_field* field, const uint8_t* image, size_t size) {
    struct image_field_location where;
    size_t i;
    int ok;

    /* The loop below relies on where, so a table that cannot be located fails here, without a
       BLOCKS line. */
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
    /* The verdict comes from a check of the whole table, not from the loop above, which only
       prints. */
    ok = image_field_check(field, image, size);
    semihosting_write0(ok ? "BLOCKS OK\n" : "BLOCKS FAIL\n");
    return !ok;
}

/* Prints where the digest `field` lies and what it covers. */
static void report_digest(const struct image_field* field, const uint8_t* image, size_t size) {
    struct image_field_location where;

    semihosting_write0(field->name);
    /* Nothing is verified here, and a digest that cannot be located leaves the result of
       report_fields unchanged. */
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

int report_fields(const struct image_field* fields, size_t count, const uint8_t* image,
                  size_t size) {
    int failed = 0;
    size_t i;

    for (i = 0; i < count; ++i) {
        const struct image_field* field = &fields[i];
        if (field->kind == IMAGE_FIELD_DIGEST) {
            report_digest(field, image, size);
        } else if (field->kind == IMAGE_FIELD_BLOCKS) {
            failed |= report_table(field, image, size);
        } else {
            const int ok = image_field_check(field, image, size);
            semihosting_write0(field->name);
            semihosting_write0(ok ? ": OK\n" : ": FAIL\n");
            /* Combining with |= keeps an earlier failure while the loop goes on to report the
               remaining fields. */
            failed |= !ok;
        }
    }
    return failed;
}
