/* SPDX-License-Identifier: MIT */
/*
 * Test firmware for qemu-system-arm -M mps2-an385 whose application is checked block by
 * block: code memory at 0x00000000, RAM at 0x20000000.  In flash, in this order:
 *
 *   the vector table: its eighth word holds the vector checksum of the first seven;
 *   the image header:
 *     hdr_app_crc  4 bytes   CRC of the application
 *     hdr_app_sha  32 bytes  SHA-256 of the application
 *     app_blocks   4 bytes per block of the application: the CRC of each block;
 *   app_start .. app_end: app_block_count blocks of 1 KiB from the first 1 KiB boundary
 *   after the header: .app_head, .text, .rodata and the stored copy of .data from the first,
 *   .app_tail in the last, and between them at least one block that the ELF file does not
 *   load at all (and the rest of the block where the code ends).
 *
 * The fields hold erased flash (0xFF) until bincrc writes them; blocks_app.toml places them
 * at these symbols.
 */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(reset_handler)

app_block_size = 1024;
app_block_count = 10;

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
        FILL(0xFF);
        hdr_app_crc = .;
        LONG(0xFFFFFFFF)
        hdr_app_sha = .;
        . += 32;
        app_blocks = .;
        . += app_block_count * 4;
        /* Up to the application's first block: in this segment, so erased flash, not 0. */
        . = ALIGN(app_block_size);
    } > FLASH

    .text :
    {
        app_start = .;
        KEEP(*(.app_head))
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
    app_loaded_end = LOADADDR(.data) + SIZEOF(.data);
    app_end = app_start + app_block_count * app_block_size;

    .app_tail app_end - app_block_size :
    {
        FILL(0xFF);
        KEEP(*(.app_tail))
        /* The whole of the last block loaded: the image ends where the application does. */
        . = ALIGN(app_block_size);
        image_end = .;
    } > FLASH

    ASSERT(ALIGN(app_loaded_end, app_block_size) + app_block_size <= ADDR(.app_tail),
           "no whole block is left unloaded between the code and the tail")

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
