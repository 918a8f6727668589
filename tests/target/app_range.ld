/* SPDX-License-Identifier: MIT */
/*
 * Test firmware for qemu-system-arm -M mps2-an385 whose CRC covers a range between two linker
 * symbols and lies in a variable of its own, as an application behind a boot loader keeps it:
 * code memory at 0x00000000, RAM at 0x20000000.  In flash, in this order:
 *
 *   the vector table, then .unchecked_head: bytes before the range;
 *   __app_start .. __app_end: .text, .rodata and the stored copy of .data, the bytes checked;
 *   .app_crc: the variable __app_crc that holds their CRC (4 bytes, or 2 for a CRC-16);
 *   .unchecked_tail: bytes after the field, not checked either.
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

    .unchecked_head :
    {
        KEEP(*(.unchecked_head))
        . = ALIGN(4);
    } > FLASH

    .text :
    {
        __app_start = .;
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
    __app_end = LOADADDR(.data) + SIZEOF(.data);

    /* A 2-byte CRC-16 leaves 2 bytes before the next word: erased flash, not the linker's 0. */
    .app_crc __app_end :
    {
        KEEP(*(.app_crc))
        . = ALIGN(4);
    } > FLASH =0xFF

    .unchecked_tail :
    {
        KEEP(*(.unchecked_tail))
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
