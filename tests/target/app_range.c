/* SPDX-License-Identifier: MIT */
/*
 * Checks the bytes from __app_start to __app_end (app_range.ld) against the CRC kept in the
 * variable __app_crc, which the linker places after them, with image_crc_check_range(), and
 * reports the result through semihosting.  By default the CRC is the default CRC-32; built with
 * APP_CRC16 it is CRC-16/XMODEM, in a uint16_t.  Both little-endian.
 */
#include <stdint.h>

#include "image_crc.h"
#include "semihosting.h"

/* From app_range.ld. */
extern const uint8_t __app_start[], __app_end[];

/* The placeholder that bincrc -w --at __app_crc overwrites; its size is the field's. */
#ifdef APP_CRC16
#define APP_CRC_MODEL IMAGE_CRC_MODEL_CRC16_XMODEM(IMAGE_CRC_LITTLE_ENDIAN)
__attribute__((section(".app_crc"), used)) const uint16_t __app_crc = 0xFFFFu;
#else
#define APP_CRC_MODEL IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN)
__attribute__((section(".app_crc"), used)) const uint32_t __app_crc = 0xFFFFFFFFu;
#endif

/*
 * Bytes that the code never reads: two inside the range (in .rodata and in .data's stored
 * copy), two outside it (before the range and after the field).  The tests find them in the
 * ELF file and flip one.
 */
__attribute__((used)) static const char rodata_marker[] = "read-only marker: damage me";
__attribute__((used)) static char data_marker[] = "initialised marker: damage me";
__attribute__((section(".unchecked_head"), used)) static const char head_marker[] =
    "head marker: not checked";
__attribute__((section(".unchecked_tail"), used)) static const char tail_marker[] =
    "tail marker: not checked";

int main(void) {
    static const struct image_crc_params params = APP_CRC_MODEL;
    const int ok =
        image_crc_check_range(&params, __app_start, __app_end, (const uint8_t*)&__app_crc);
    semihosting_write0(ok ? "CRC OK\n" : "CRC BAD\n");
    return 0;
}
