/* SPDX-License-Identifier: MIT */
/*
 * Test firmware for qemu-system-arm -M mps2-an385 laid out as an application behind a boot
 * loader: code memory at 0x00000000, RAM at 0x20000000.  In flash, in this order:
 *
 *   the vector table: its eighth word holds the vector checksum of the first seven;
 *   the image header, 20 bytes (hdr_start to hdr_end, then the header's own CRC):
 *     hdr_magic    4 bytes   magic number
 *     hdr_version  2 bytes   version
 *     hdr_flags    2 bytes   reserved, 0: in the header but in no field
 *     hdr_length   4 bytes   length of the application
 *     hdr_app_crc  4 bytes   CRC of the application
 *     hdr_crc      2 bytes   CRC of the 16 bytes above, then 2 bytes of erased flash
 *   app_start .. app_end: .text, .rodata and the stored copy of .data, the application;
 *   app_sum: 4 bytes, the sum of the application's words;
 *   .unchecked_tail: bytes after it, in no range.
 *
 * The fields hold erased flash (0xFF) until bincrc writes them; layout_app.toml places them at
 * these symbols.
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
        image_start = .;
        KEEP(*(.vectors))
        . = ALIGN(4);
    } > FLASH

    .image_header :
    {
        hdr_start = .;
        hdr_magic = .;
        LONG(0xFFFFFFFF)
        hdr_version = .;
        SHORT(0xFFFF)
        hdr_flags = .;
        SHORT(0x0000)
        hdr_length = .;
        LONG(0xFFFFFFFF)
        hdr_app_crc = .;
        LONG(0xFFFFFFFF)
        hdr_end = .;
        hdr_crc = .;
        SHORT(0xFFFF)
        SHORT(0xFFFF)
    } > FLASH

    .text :
    {
        app_start = .;
        *(.text .text.*)
        /* .rodata holds 8-byte values: no gap may open before it, which qemu would read as 0. */
        . = ALIGN(8);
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
    app_end = LOADADDR(.data) + SIZEOF(.data);

    .app_sum app_end :
    {
        app_sum = .;
        LONG(0xFFFFFFFF)
    } > FLASH

    .unchecked_tail :
    {
        KEEP(*(.unchecked_tail))
        . = ALIGN(4);
        image_end = .;
    } > FLASH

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
