/* SPDX-License-Identifier: MIT-0 */
/*
 * image_crc: check the CRC trailer of a firmware image on the target itself.
 *
 * A stamped image ends in 4 bytes holding the CRC of every byte before them.
 * By default (`bincrc -w`) that is the CRC-32 of IEEE 802.3 and zlib
 * (CRC-32/ISO-HDLC), least significant byte first; image_crc_ok() and
 * image_crc_begin() check it and accept exactly the images that `bincrc -c`
 * reports as VERIFIED.  For a trailer stamped with `--crc NAME` or
 * `--big-endian`, describe it in a struct image_crc_params and use
 * image_crc_check() or image_crc_begin_with(): they accept exactly what
 * `bincrc -c` with the same options verifies.  The trailer may have been
 * written over the last 4 bytes, appended (`--append`) or placed after
 * padding (`--pad-to`): on the target all three are data followed by the
 * trailer.  A CRC-16 model (`--crc xmodem`, `--crc CRC-16/...`) makes the
 * trailer 2 bytes.
 *
 * A CRC field anywhere else, stamped with `--at POSITION` and covering the
 * bytes of `--range START:END`, is checked by image_crc_check_range().  A
 * table of one CRC per block of a range (a layout's `blocks = SIZE` field)
 * is checked entry by entry by image_crc_check_block(), or whole by
 * image_crc_check_blocks(), which also tells which blocks fail.
 *
 * The fields of an image layout (`bincrc --layout`): additive sums, values
 * such as a length or a version, and the Cortex-M vector checksum, are
 * checked by image_sum_check_range(), image_value_check_range() and
 * image_vectors_ok(); image_field_check() checks any field as described by
 * the header `bincrc --layout FILE --c-header OUT.h` writes.  A SHA-256
 * digest field is left to the firmware's own SHA-256: image_field_locate()
 * tells where the digest and the bytes it covers lie.
 *
 * Freestanding C99: needs only <stdint.h> and <stddef.h>, calls no library
 * function, allocates nothing and keeps no global state.  Every model runs
 * on a 16-entry nibble table (two table look-ups per byte), which the check
 * works out from the polynomial when it starts; a check in progress takes
 * about 100 bytes of RAM.
 */
#ifndef IMAGE_CRC_H
#define IMAGE_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the CRC trailer at the end of an image: 4 bytes, 2 for a CRC-16. */
#define IMAGE_CRC_TRAILER_SIZE 4u
#define IMAGE_CRC16_TRAILER_SIZE 2u

/* Bytes of the trailer or field that a struct image_crc_params describes. */
#define IMAGE_CRC_FIELD_SIZE(params) \
    ((params)->width == 16 ? IMAGE_CRC16_TRAILER_SIZE : IMAGE_CRC_TRAILER_SIZE)

/* CRC-32 of any image stamped by plain `bincrc -w`, taken whole, trailer included. */
#define IMAGE_CRC_RESIDUE 0x2144DF1Cu

/*
 * A CRC model and the byte order of the trailer.  The first five fields are
 * the columns of `bincrc --crc list`, in its order (the polynomial as listed,
 * most significant bit first; refin and refout 1 for "true"), or the keys of
 * a custom `--crc poly=..,init=..,refin=..,refout=..,xorout=..`.  `words` is
 * 1 only for a model fed 32-bit little-endian words, as the STM32 CRC unit is
 * ("fed 32-bit little-endian words" in the list, `words=true` in a custom
 * model).  `big_endian` is 1 for a trailer stamped with `--big-endian`.
 * `width` is 16 for a CRC-16 (`width=16` in a custom model), whose poly,
 * init and xorout are 16-bit values and whose trailer is 2 bytes; 0 or 32
 * for a CRC-32.  It comes last so that a record written for a CRC-32
 * without it stays valid.
 */
struct image_crc_params {
    uint32_t poly;
    uint32_t init;
    uint8_t refin;
    uint8_t refout;
    uint32_t xorout;
    uint8_t words;
    uint8_t big_endian;
    uint8_t width;
};

/* Values for the `order` of the records below. */
#define IMAGE_CRC_LITTLE_ENDIAN 0u
#define IMAGE_CRC_BIG_ENDIAN 1u

/*
 * Initialisers for the models of `bincrc --crc list`, with the trailer's byte
 * order, for example:
 *
 *     static const struct image_crc_params app_crc =
 *         IMAGE_CRC_MODEL_STM32(IMAGE_CRC_LITTLE_ENDIAN);
 */
#define IMAGE_CRC_MODEL_AIXM(order) \
    { 0x814141ABu, 0x00000000u, 0, 0, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_AUTOSAR(order) \
    { 0xF4ACFB13u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_BASE91_D(order) \
    { 0xA833982Bu, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_BZIP2(order) \
    { 0x04C11DB7u, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_CD_ROM_EDC(order) \
    { 0x8001801Bu, 0x00000000u, 1, 1, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_CKSUM(order) \
    { 0x04C11DB7u, 0x00000000u, 0, 0, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_ISCSI(order) \
    { 0x1EDC6F41u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_ISO_HDLC(order) \
    { 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0, (order), 32 }
#define IMAGE_CRC_MODEL_JAMCRC(order) \
    { 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_MEF(order) \
    { 0x741B8CD7u, 0xFFFFFFFFu, 1, 1, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_MPEG_2(order) \
    { 0x04C11DB7u, 0xFFFFFFFFu, 0, 0, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_XFER(order) \
    { 0x000000AFu, 0x00000000u, 0, 0, 0x00000000u, 0, (order), 32 }
#define IMAGE_CRC_MODEL_STM32(order) \
    { 0x04C11DB7u, 0xFFFFFFFFu, 0, 0, 0x00000000u, 1, (order), 32 }

/*
 * The CRC-16 models, named CRC-16/NAME in `bincrc --crc list`, whose
 * trailer is 2 bytes; CCITT_FALSE and X_25 are the short names the tool also
 * takes for IBM_3740 and IBM_SDLC.
 */
#define IMAGE_CRC_MODEL_CRC16(poly, init, refin, refout, xorout, order) \
    { (poly), (init), (refin), (refout), (xorout), 0, (order), 16 }
#define IMAGE_CRC_MODEL_CRC16_ARC(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0x0000u, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_CDMA2000(order) \
    IMAGE_CRC_MODEL_CRC16(0xC867u, 0xFFFFu, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_CMS(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0xFFFFu, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_DDS_110(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0x800Du, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_DECT_R(order) \
    IMAGE_CRC_MODEL_CRC16(0x0589u, 0x0000u, 0, 0, 0x0001u, order)
#define IMAGE_CRC_MODEL_CRC16_DECT_X(order) \
    IMAGE_CRC_MODEL_CRC16(0x0589u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_DNP(order) \
    IMAGE_CRC_MODEL_CRC16(0x3D65u, 0x0000u, 1, 1, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_EN_13757(order) \
    IMAGE_CRC_MODEL_CRC16(0x3D65u, 0x0000u, 0, 0, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_GENIBUS(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xFFFFu, 0, 0, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_GSM(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0x0000u, 0, 0, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_IBM_3740(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xFFFFu, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_IBM_SDLC(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xFFFFu, 1, 1, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_ISO_IEC_14443_3_A(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xC6C6u, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_KERMIT(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0x0000u, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_LJ1200(order) \
    IMAGE_CRC_MODEL_CRC16(0x6F63u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_M17(order) \
    IMAGE_CRC_MODEL_CRC16(0x5935u, 0xFFFFu, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_MAXIM_DOW(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0x0000u, 1, 1, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_MCRF4XX(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xFFFFu, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_MODBUS(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0xFFFFu, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_NRSC_5(order) \
    IMAGE_CRC_MODEL_CRC16(0x080Bu, 0xFFFFu, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_OPENSAFETY_A(order) \
    IMAGE_CRC_MODEL_CRC16(0x5935u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_OPENSAFETY_B(order) \
    IMAGE_CRC_MODEL_CRC16(0x755Bu, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_PROFIBUS(order) \
    IMAGE_CRC_MODEL_CRC16(0x1DCFu, 0xFFFFu, 0, 0, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_RIELLO(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0xB2AAu, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_SPI_FUJITSU(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0x1D0Fu, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_T10_DIF(order) \
    IMAGE_CRC_MODEL_CRC16(0x8BB7u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_TELEDISK(order) \
    IMAGE_CRC_MODEL_CRC16(0xA097u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_TMS37157(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0x89ECu, 1, 1, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_UMTS(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_USB(order) \
    IMAGE_CRC_MODEL_CRC16(0x8005u, 0xFFFFu, 1, 1, 0xFFFFu, order)
#define IMAGE_CRC_MODEL_CRC16_XMODEM(order) \
    IMAGE_CRC_MODEL_CRC16(0x1021u, 0x0000u, 0, 0, 0x0000u, order)
#define IMAGE_CRC_MODEL_CRC16_CCITT_FALSE(order) IMAGE_CRC_MODEL_CRC16_IBM_3740(order)
#define IMAGE_CRC_MODEL_CRC16_X_25(order) IMAGE_CRC_MODEL_CRC16_IBM_SDLC(order)

/*
 * CRC-32 of `size` bytes, continuing from `crc`: start with 0, then pass each
 * result back in with the next piece (the same convention as zlib's crc32()).
 * image_crc32(0, "123456789", 9) is 0xCBF43926.  `data` may be NULL when
 * `size` is 0.
 */
uint32_t image_crc32(uint32_t crc, const uint8_t* data, size_t size);

/*
 * Non-zero when `image`, `size` bytes long and trailer included, carries a
 * matching default trailer; 0 when it does not, when it is shorter than 5
 * bytes, or when the trailer holds 0 (a CRC that plain bincrc never writes).
 */
int image_crc_ok(const uint8_t* image, size_t size);

/*
 * Non-zero when `image` ends in a trailer that matches the CRC of the bytes
 * before it under `params`; 0 when it does not or when it is shorter than
 * the trailer (4 bytes, 2 for a CRC-16).  As under `bincrc -c --crc NAME`, a
 * CRC of 0 is a value like any other and an image of only the trailer is a
 * trailer over no data.
 */
int image_crc_check(const struct image_crc_params* params, const uint8_t* image, size_t size);

/*
 * Non-zero when the CRC field at `field` (IMAGE_CRC_FIELD_SIZE(params)
 * bytes, in the byte order of `params`) holds the CRC under `params` of the
 * bytes from `start` up to, not including, `end`; 0 when it does not or when
 * `end` lies before `start`.  Where the field lies inside [start, end) its
 * bytes are left out, and the rest is checked as one run of bytes: with
 * `start` and `end` the image's bounds that is what `bincrc -w --at` stamps
 * without `--range`.  A word-fed model groups the bytes in 4s from `start`.
 * As for image_crc_check(), a CRC of 0 is a value and an empty range is
 * checked as no data.  For an ELF image stamped with
 *
 *     bincrc -w --format elf --at __app_crc --range __app_start:__app_end fw.elf
 *
 * and linker symbols __app_start and __app_end around the covered code:
 *
 *     extern const uint8_t __app_start[], __app_end[];
 *     extern const uint32_t __app_crc;
 *     ok = image_crc_check_range(&params, __app_start, __app_end,
 *                                (const uint8_t*)&__app_crc);
 */
int image_crc_check_range(const struct image_crc_params* params, const uint8_t* start,
                          const uint8_t* end, const uint8_t* field);

/*
 * ---- A table of one CRC per block ----
 *
 * A layout field `blocks = SIZE` with `crc = MODEL` splits its range into
 * blocks of SIZE bytes and stores the CRC of each, in address order, as a
 * table of IMAGE_CRC_FIELD_SIZE(params) bytes per entry in the byte order
 * of `params`.  Each entry is the CRC of exactly its block's bytes, as a
 * CRC field over that block alone would hold it (a word-fed model groups
 * the bytes in 4s from the block's start), so a boot loader can check one
 * block as it reads it, and tell which block of a damaged image is bad.
 * The table lies outside its range: inside it, it would change the blocks
 * it describes.
 *
 * image_crc_check_block() is non-zero when entry `index` of `table` holds
 * the CRC of block `index`, the `block_size` bytes at
 * start + index * block_size.
 *
 * image_crc_check_blocks() checks the `count` entries of the table against
 * the `count` blocks from `start` and returns how many fail (0: the table
 * holds).  When `first_failed` is not NULL it receives the index of the
 * first failing block, or `count` when none fails.
 */
int image_crc_check_block(const struct image_crc_params* params, const uint8_t* start,
                          size_t block_size, const uint8_t* table, size_t index);
size_t image_crc_check_blocks(const struct image_crc_params* params, const uint8_t* start,
                              size_t block_size, size_t count, const uint8_t* table,
                              size_t* first_failed);

/*
 * The same checks for an image read piece by piece, for example from
 * external flash through a small buffer.  Pieces may have any size, 0
 * included; the result does not depend on how the image was cut:
 *
 *     struct image_crc_stream s;
 *     image_crc_begin(&s);              (or image_crc_begin_with(&s, &params))
 *     while (more) image_crc_feed(&s, buffer, count);
 *     ok = image_crc_end(&s);
 *
 * image_crc_begin() checks as image_crc_ok(), image_crc_begin_with() as
 * image_crc_check(); it copies `params`, which need not outlive the call.
 */
struct image_crc_stream {
    uint32_t table[16]; /* the polynomial applied 4 bits at a time */
    uint32_t reg;       /* CRC register after the bytes passed on to it */
    size_t size;        /* bytes fed so far */
    uint8_t held[4];    /* the last bytes fed, oldest first: they may be the trailer */
    uint8_t group[4];   /* word-fed models: the bytes of an unfinished word */
    struct image_crc_params params;
    uint8_t plain; /* image_crc_begin(): the rules of plain `bincrc -c` */
};

void image_crc_begin(struct image_crc_stream* stream);
void image_crc_begin_with(struct image_crc_stream* stream, const struct image_crc_params* params);
void image_crc_feed(struct image_crc_stream* stream, const uint8_t* data, size_t size);
int image_crc_end(const struct image_crc_stream* stream);

/*
 * ---- The other fields of an image layout (`bincrc --layout`) ----
 *
 * Besides CRCs, a layout file places additive sums, values (the length or
 * an end of a range, or a number such as a version) and the Cortex-M
 * vector-table checksum.  Each has a record below and a check over a range
 * [start, end) with its field at `field`; as for image_crc_check_range(),
 * where the field lies inside the range its bytes are left out and the rest
 * counts as one run of bytes.  `bincrc --layout FILE --c-header OUT.h`
 * describes every field of a layout as a struct image_field, for
 * image_field_check().
 */

/* Values for the `complement` of a struct image_sum_params. */
#define IMAGE_SUM_NONE 0u /* the sum itself */
#define IMAGE_SUM_ONES 1u /* its bits inverted */
#define IMAGE_SUM_TWOS 2u /* its negative: the words and the field add up to 0 */

/*
 * An additive checksum: the covered bytes read as unsigned words of `word`
 * bytes (1, 2 or 4) in the field's byte order (`big_endian` 0 or 1), added
 * modulo 2^(8 * width), complemented as `complement` says and stored in
 * `width` bytes (1, 2 or 4) in that order.  The covered bytes must be a whole
 * number of words.
 */
struct image_sum_params {
    uint8_t width;
    uint8_t word;
    uint8_t complement;
    uint8_t big_endian;
};

/*
 * The Cortex-M vector-table checksum that NXP LPC boot ROMs check: the
 * two's complement of the sum of the first seven 32-bit little-endian
 * vector words, stored in the eighth.
 */
#define IMAGE_SUM_VECTORS \
    { 4, 4, IMAGE_SUM_TWOS, IMAGE_CRC_LITTLE_ENDIAN }

/*
 * The sum under `params` of the `size` bytes at `data`, complemented, as its
 * field holds it; `size` is taken as a whole number of words (bytes of a
 * last partial word are left out).
 */
uint32_t image_sum(const struct image_sum_params* params, const uint8_t* data, size_t size);

/*
 * Non-zero when the field at `field` (`width` bytes) holds the sum under
 * `params` of the bytes from `start` up to, not including, `end`, the field
 * left out; 0 when it does not, when `end` lies before `start` or when the
 * covered bytes are not a whole number of words.
 */
int image_sum_check_range(const struct image_sum_params* params, const uint8_t* start,
                          const uint8_t* end, const uint8_t* field);

/* Non-zero when the 8 words at `vectors` hold a correct vector checksum. */
int image_vectors_ok(const uint8_t* vectors);

/* Values for the `source` of a struct image_value_params. */
#define IMAGE_VALUE_NUMBER 0u /* `number` */
#define IMAGE_VALUE_LENGTH 1u /* the count of the covered bytes */
#define IMAGE_VALUE_START 2u  /* the range's first address */
#define IMAGE_VALUE_END 3u    /* the address after the range's last byte */

/*
 * A value field: `width` bytes (1, 2, 4 or 8) in the byte order
 * `big_endian` holding `number` or what `source` names.  With `offsets` 1
 * (the layout of a binary file, where positions are offsets in the file)
 * start and end are counted from the image's first byte; with 0 they are
 * addresses.
 */
struct image_value_params {
    uint64_t number;
    uint8_t source;
    uint8_t width;
    uint8_t big_endian;
    uint8_t offsets;
};

/*
 * Non-zero when the field at `field` holds the value under `params` of the
 * range from `start` up to, not including, `end` (`image` is the image's
 * first byte, which `offsets` counts from); 0 when it does not or when `end`
 * lies before `start`.  The length counts the covered bytes: those of the
 * range less the field's.
 */
int image_value_check_range(const struct image_value_params* params, const uint8_t* start,
                            const uint8_t* end, const uint8_t* field, const uint8_t* image);

/* Values for the `base` of a struct image_place. */
#define IMAGE_PLACE_ADDRESS 0u /* `address` + `offset` */
#define IMAGE_PLACE_START 1u   /* the image's first byte + `offset` */
#define IMAGE_PLACE_END 2u     /* the image's end - `offset` */

/*
 * Where a field or an end of its range lies: at an address (a linker
 * symbol's, or a number), or relative to the image that the check is given,
 * so that a header made before the image can say "the last 4 bytes".
 */
struct image_place {
    uint8_t base;
    const uint8_t* address;
    size_t offset;
};

/* Values for the `kind` of a struct image_field. */
#define IMAGE_FIELD_CRC 0u
#define IMAGE_FIELD_SUM 1u
#define IMAGE_FIELD_VALUE 2u
#define IMAGE_FIELD_VECTORS 3u /* the vector checksum: its record is `sum` */
#define IMAGE_FIELD_BLOCKS 4u  /* one CRC per block of the range: records `crc` and `blocks` */
#define IMAGE_FIELD_DIGEST 5u  /* a SHA-256 of the range, which this code does not compute */

/* The blocks of a table of CRCs (IMAGE_FIELD_BLOCKS). */
struct image_blocks_params {
    uint32_t block_size; /* bytes per block */
    uint32_t count;      /* entries in the table; 0: as many as the range holds */
};

/*
 * One field of a layout: `size` bytes at `at`, covering [start, end), with
 * the record of its kind (the others are not used).  `size` is 0 for a table
 * whose range the layout leaves to the image (linker symbols): its entries
 * are then as many as the range has blocks.
 */
struct image_field {
    const char* name;
    uint8_t kind;
    uint32_t size;
    struct image_place at;
    struct image_place start;
    struct image_place end;
    struct image_crc_params crc;
    struct image_sum_params sum;
    struct image_value_params value;
    struct image_blocks_params blocks;
};

/*
 * Non-zero when `field` holds in the image of `size` bytes at `image`: its
 * places resolved against the image, then checked as its kind's check does.
 * A table holds when every entry does; its range must be a whole number of
 * blocks, at least one (and, with a `count`, that many).  0 when the field
 * does not hold, when its kind is unknown, and for a digest, which this
 * code cannot compute (see image_field_locate()).
 */
int image_field_check(const struct image_field* field, const uint8_t* image, size_t size);

/*
 * Where a field lies in an image: its `size` bytes at `at`, and the range
 * [start, end) it covers.  For a table, `size` is the table's whole size
 * and `count` its entries; 0 for other kinds.
 */
struct image_field_location {
    const uint8_t* at;
    size_t size;
    const uint8_t* start;
    const uint8_t* end;
    size_t count;
};

/*
 * Resolves the places of `field` against the image of `size` bytes at
 * `image` into `location`, for a check the firmware makes itself, such as
 * the SHA-256 of a digest field:
 *
 *     struct image_field_location where;
 *     if (image_field_locate(&fields[i], image, size, &where)) {
 *         sha256(where.start, (size_t)(where.end - where.start), digest);
 *         ok = memcmp(digest, where.at, where.size) == 0;
 *     }
 *
 * Non-zero when every place lies within reach and the range does not end
 * before it starts; for a table also when the range is a whole number of
 * blocks (and as many as its `count`, if any).  0 otherwise, with
 * `location` not to be used.
 */
int image_field_locate(const struct image_field* field, const uint8_t* image, size_t size,
                       struct image_field_location* location);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_CRC_H */
