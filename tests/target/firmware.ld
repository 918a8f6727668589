/* SPDX-License-Identifier: MIT */
/*
 * Test firmware for qemu-system-arm -M mps2-an385: code memory at 0x00000000, RAM at
 * 0x20000000.  The flash image is one run of bytes from the vector table to the trailer:
 * each section ends on a 4-byte boundary inside itself, so nothing lies between them, and
 * .data is stored right after .rodata.  The trailer is the image's last 4 bytes.
 *
 * Linking with --defsym=trailer_alignment=N moves the trailer to the next multiple of N,
 * which leaves a gap before it (the image with a gap that the tests stamp with --fill 0).
 *
 * The firmware checks from the flash start to checked_end: the reserved trailer's end, or
 * with --defsym=appended_trailer=1 the 4 bytes after it (a trailer added by --append), or
 * with --defsym=slot_size=N the end of a slot of N bytes (a trailer placed by --pad-to N).
 */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(reset_handler)

SECTIONS
{
    .vectors :
    {
        KEEP(*(.vectors))
        . = ALIGN(4);
    } > FLASH

    .text :
    {
        *(.text .text.*)
        . = ALIGN(4);
    } > FLASH

    .rodata :
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .data :
    {
        data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        data_end = .;
    } > RAM AT > FLASH
    data_load = LOADADDR(.data);

    .crc ALIGN(LOADADDR(.data) + SIZEOF(.data),
               DEFINED(trailer_alignment) ? trailer_alignment : 4) :
    {
        LONG(0xFFFFFFFF)
    } > FLASH

    image_start = ORIGIN(FLASH);
    image_end = LOADADDR(.crc) + SIZEOF(.crc);
    checked_end = DEFINED(slot_size) ? ORIGIN(FLASH) + slot_size
                                     : image_end + (DEFINED(appended_trailer) ? 4 : 0);

    .bss (NOLOAD) :
    {
        bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        bss_end = .;
    } > RAM

    stack_top = ORIGIN(RAM) + LENGTH(RAM);

    /* No unwinding in C without a library: nothing may land outside the image. */
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}
