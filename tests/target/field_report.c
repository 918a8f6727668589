/* SPDX-License-Identifier: MIT */
#include "field_report.h"

#include "semihosting.h"

int report_field(const struct image_field* field, const uint8_t* image, size_t size) {
    const int ok = image_field_check(field, image, size);

    semihosting_write0(field->name);
    semihosting_write0(ok ? ": OK\n" : ": FAIL\n");
    return !ok;
}
