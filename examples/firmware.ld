/* SPDX-License-Identifier: MIT */
/*
 * Reserves the CRC trailer as the image's last 4 bytes, for the host program the examples
 * build. INSERT adds this to the linker's own script rather than replacing it: .crc follows
 * .data, so it ends the last loadable segment's file contents (the .bss after it takes no room
 * in the file) and no section with contents lies after it.
 *
 * A target's linker script ends its flash the same way, with the last output section in FLASH:
 *     .crc : { . = ALIGN(4); LONG(0xFFFFFFFF) } > FLASH
 */
SECTIONS
{
    .crc : { . = ALIGN(4); LONG(0xFFFFFFFF) }
}
INSERT AFTER .data;
