/* SPDX-License-Identifier: MIT */
/*
 * Checks the firmware's own flash image, from the vector table to the trailer (checked_end
 * in firmware.ld), with the target-side checker, and reports the result through
 * semihosting.
 *
 * Built with CHECKED_MODEL and CHECKED_ORDER (for example STM32 and BIG_ENDIAN) it checks
 * with image_crc_check() and that model; without them, with image_crc_ok(), as the default
 * `bincrc -w` stamps.
 */
#include <stdint.h>

#include "image_crc.h"
#include "semihosting.h"

/* From firmware.ld. */
extern const uint8_t image_start[], checked_end[];

#define MODEL_RECORD(model, order) IMAGE_CRC_MODEL_##model(IMAGE_CRC_##order)
#define CHOSEN_MODEL_RECORD(model, order) MODEL_RECORD(model, order)

#ifdef CHECKED_MODEL
/* Initialised data, copied to RAM by the reset handler: stored in the image after .rodata. */
static struct image_crc_params checked_params = CHOSEN_MODEL_RECORD(CHECKED_MODEL, CHECKED_ORDER);
#endif

/*
 * Bytes that the code never reads before the check, one in .rodata and one in .data's
 * stored copy: the tests find them in the ELF file and flip one to damage the image.
 */
__attribute__((used)) static const char rodata_marker[] = "read-only marker: damage me";
__attribute__((used)) static char data_marker[] = "initialised marker: damage me";

int main(void) {
    const uint8_t* image = image_start;
    const size_t size = (size_t)(checked_end - image_start);
#ifdef CHECKED_MODEL
    const int ok = image_crc_check(&checked_params, image, size);
#else
    const int ok = image_crc_ok(image, size);
#endif
    semihosting_write0(ok ? "CRC OK\n" : "CRC BAD\n");
    return 0;
}
