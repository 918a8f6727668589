/* SPDX-License-Identifier: MIT-0 */
/*
 * image_crc: CRC trailer check for firmware images, freestanding C99.
 * See image_crc.h for the interface.
 */
#include "image_crc.h"

/*
 * The reflected CRC-32 polynomial 0xEDB88320 applied to 4 bits at a time:
 * entry i is what 4 shift-and-reduce steps make of the register value i.
 * 64 bytes instead of the usual 1 KiB byte table, at two look-ups per byte.
 * image_crc32() needs no set-up with it in read-only memory.
 */
static const uint32_t crc32_nibble_table[16] = {0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu,
                                                0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
                                                0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
                                                0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

/* The low `width` bits of `value` in reverse order. */
static uint32_t reflect(uint32_t value, unsigned width) {
    uint32_t out = 0;
    unsigned bit;

    for (bit = 0; bit < width; ++bit) {
        out = (out << 1) | ((value >> bit) & 1u);
    }
    return out;
}

static unsigned width_of(const struct image_crc_params* params) {
    return params->width == 16 ? 16u : 32u;
}

/*
 * A reflected register takes each byte least significant bit first and
 * shifts right; the other kind takes it most significant bit first at the
 * top of the register and shifts left.  One table serves either way: entry i
 * is 4 steps applied to the 4 bits i where they enter.  A CRC-16 runs in the
 * same 32-bit register: in its low half when reflected, where the 16-bit
 * reflected polynomial keeps it, and otherwise in its high half, the
 * polynomial moved up to meet it; nothing else changes.
 */
static void make_table(uint32_t table[16], uint32_t poly, unsigned width, int reflected) {
    const uint32_t reflected_poly = reflect(poly, width);
    const uint32_t top_poly = poly << (32u - width);
    uint32_t i;
    int bit;

    for (i = 0; i < 16; ++i) {
        uint32_t value = reflected ? i : i << 28;
        for (bit = 0; bit < 4; ++bit) {
            if (reflected) {
                value = (value & 1u) != 0 ? (value >> 1) ^ reflected_poly : value >> 1;
            } else {
                value = (value & 0x80000000u) != 0 ? (value << 1) ^ top_poly : value << 1;
            }
        }
        table[i] = value;
    }
}

static uint32_t update(const uint32_t table[16], int reflected, uint32_t reg, const uint8_t* data,
                       size_t size) {
    size_t i;

    if (reflected) {
        for (i = 0; i < size; ++i) {
            reg ^= data[i];
            reg = (reg >> 4) ^ table[reg & 0x0Fu];
            reg = (reg >> 4) ^ table[reg & 0x0Fu];
        }
    } else {
        for (i = 0; i < size; ++i) {
            reg ^= (uint32_t)data[i] << 24;
            reg = (reg << 4) ^ table[reg >> 28];
            reg = (reg << 4) ^ table[reg >> 28];
        }
    }
    return reg;
}

uint32_t image_crc32(uint32_t crc, const uint8_t* data, size_t size) {
    return ~update(crc32_nibble_table, 1, ~crc, data, size);
}

static size_t field_size(const struct image_crc_params* params) {
    return IMAGE_CRC_FIELD_SIZE(params);
}

/* Bytes that have reached the CRC register: all but the trailer's worth held back. */
static size_t passed(const struct image_crc_stream* stream) {
    const size_t held = field_size(&stream->params);
    return stream->size > held ? stream->size - held : 0;
}

/*
 * Feeds data bytes to the register.  A word-fed model takes each whole
 * 4-byte group as a little-endian word, most significant bit first, which is
 * its bytes in reverse order; the bytes of an unfinished group wait, as only
 * the end can tell whether they are a last group of 1-3 bytes.  `done` is
 * the count of bytes passed on before these.
 */
static void pass_on(struct image_crc_stream* stream, size_t done, const uint8_t* data,
                    size_t size) {
    size_t i;

    if (!stream->params.words) {
        stream->reg = update(stream->table, stream->params.refin, stream->reg, data, size);
        return;
    }
    for (i = 0; i < size; ++i, ++done) {
        stream->group[done % 4] = data[i];
        if (done % 4 == 3) {
            uint8_t word[4];
            word[0] = stream->group[3];
            word[1] = stream->group[2];
            word[2] = stream->group[1];
            word[3] = stream->group[0];
            stream->reg = update(stream->table, stream->params.refin, stream->reg, word, 4);
        }
    }
}

/* The CRC of the `done` bytes passed on, the register left as it is. */
static uint32_t crc_of(const struct image_crc_stream* stream, size_t done) {
    const struct image_crc_params* params = &stream->params;
    const unsigned width = width_of(params);
    uint32_t reg = stream->reg;

    if (params->words) {
        /* A last group of 1-3 bytes goes in byte by byte, in order. */
        reg = update(stream->table, params->refin, reg, stream->group, done % 4);
    }
    if (!params->refin) {
        reg >>= 32u - width;
    }
    if (!params->refin != !params->refout) {
        reg = reflect(reg, width);
    }
    return reg ^ params->xorout;
}

/* The value a CRC field holds, in the byte order of `params`. */
static uint32_t stored_crc(const struct image_crc_params* params, const uint8_t* field) {
    const size_t size = field_size(params);
    uint32_t value = 0;
    size_t i;

    for (i = 0; i < size; ++i) {
        value = value << 8 | field[params->big_endian ? i : size - 1 - i];
    }
    return value;
}

/* Sets the register to the model's initial value, as before any byte. */
static void restart(struct image_crc_stream* stream) {
    const struct image_crc_params* params = &stream->params;
    const unsigned width = width_of(params);

    stream->reg = params->refin ? reflect(params->init, width) : params->init << (32u - width);
    stream->size = 0;
}

void image_crc_begin_with(struct image_crc_stream* stream, const struct image_crc_params* params) {
    stream->params = *params;
    make_table(stream->table, params->poly, width_of(params), params->refin);
    restart(stream);
    stream->plain = 0;
}

void image_crc_begin(struct image_crc_stream* stream) {
    static const struct image_crc_params iso_hdlc =
        IMAGE_CRC_MODEL_ISO_HDLC(IMAGE_CRC_LITTLE_ENDIAN);

    image_crc_begin_with(stream, &iso_hdlc);
    stream->plain = 1;
}

void image_crc_feed(struct image_crc_stream* stream, const uint8_t* data, size_t size) {
    /*
     * The last bytes fed, as many as the trailer has, are held back, as they
     * may be the trailer; a byte goes on to the register only once that many
     * later ones have come.
     */
    const size_t trailer = field_size(&stream->params);
    const size_t held = stream->size - passed(stream);
    size_t out = held + size > trailer ? held + size - trailer : 0;
    size_t i;

    if (out > held) {
        pass_on(stream, passed(stream), stream->held, held);
        pass_on(stream, passed(stream) + held, data, out - held);
        for (i = 0; i < trailer; ++i) {
            stream->held[i] = data[size - trailer + i];
        }
    } else {
        pass_on(stream, passed(stream), stream->held, out);
        for (i = 0; i + out < held; ++i) {
            stream->held[i] = stream->held[i + out];
        }
        for (; i < held - out + size; ++i) {
            stream->held[i] = data[i - (held - out)];
        }
    }
    stream->size += size;
}

int image_crc_end(const struct image_crc_stream* stream) {
    uint32_t stored;

    if (stream->size < field_size(&stream->params)) {
        return 0;
    }
    stored = stored_crc(&stream->params, stream->held);
    /*
     * Plain bincrc treats a CRC of 0 as a failure and never writes one, nor
     * verifies a trailer of 0 or a file of only 4 bytes, so neither does the
     * check begun by image_crc_begin().
     */
    if (stream->plain && (stream->size == IMAGE_CRC_TRAILER_SIZE || stored == 0)) {
        return 0;
    }
    return crc_of(stream, passed(stream)) == stored;
}

int image_crc_check(const struct image_crc_params* params, const uint8_t* image, size_t size) {
    struct image_crc_stream stream;

    image_crc_begin_with(&stream, params);
    image_crc_feed(&stream, image, size);
    return image_crc_end(&stream);
}

int image_crc_ok(const uint8_t* image, size_t size) {
    struct image_crc_stream stream;

    image_crc_begin(&stream);
    image_crc_feed(&stream, image, size);
    return image_crc_end(&stream);
}

/*
 * Addresses are compared as integers: the range and the field come from
 * different objects (linker symbols, a variable), which C's pointer
 * comparison does not cover.
 */
static uintptr_t clamped(uintptr_t at, uintptr_t low, uintptr_t high) {
    return at < low ? low : at > high ? high : at;
}

int image_crc_check_range(const struct image_crc_params* params, const uint8_t* start,
                          const uint8_t* end, const uint8_t* field) {
    const uintptr_t low = (uintptr_t)start;
    const uintptr_t high = (uintptr_t)end;
    struct image_crc_stream stream;
    size_t before;
    size_t after;

    if (high < low) {
        return 0;
    }
    /* The range less the field: [low, field) and [field end, high), each clamped to it. */
    before = (size_t)(clamped((uintptr_t)field, low, high) - low);
    after = (size_t)(clamped((uintptr_t)field + field_size(params), low, high) - low);
    image_crc_begin_with(&stream, params);
    pass_on(&stream, 0, start, before);
    pass_on(&stream, before, start + after, (size_t)(high - low) - after);
    return crc_of(&stream, before + (size_t)(high - low) - after) == stored_crc(params, field);
}

/* ---- A table of one CRC per block ---- */

/*
 * Whether entry `index` of `table` holds the CRC of block `index`, with
 * `stream` begun on the model: the table of nibbles is worked out once for
 * a whole table of blocks, and only the register starts again per block.
 */
static int block_holds(struct image_crc_stream* stream, const uint8_t* start, size_t block_size,
                       const uint8_t* table, size_t index) {
    const struct image_crc_params* params = &stream->params;

    restart(stream);
    pass_on(stream, 0, start + index * block_size, block_size);
    return crc_of(stream, block_size) == stored_crc(params, table + index * field_size(params));
}

int image_crc_check_block(const struct image_crc_params* params, const uint8_t* start,
                          size_t block_size, const uint8_t* table, size_t index) {
    struct image_crc_stream stream;

    image_crc_begin_with(&stream, params);
    return block_holds(&stream, start, block_size, table, index);
}

size_t image_crc_check_blocks(const struct image_crc_params* params, const uint8_t* start,
                              size_t block_size, size_t count, const uint8_t* table,
                              size_t* first_failed) {
    struct image_crc_stream stream;
    size_t failed = 0;
    size_t first = count;
    size_t i;

    image_crc_begin_with(&stream, params);
    for (i = 0; i < count; ++i) {
        if (!block_holds(&stream, start, block_size, table, i)) {
            first = failed == 0 ? i : first;
            ++failed;
        }
    }
    if (first_failed != NULL) {
        *first_failed = first;
    }
    return failed;
}

/* ---- Sums, values and the vector checksum ---- */

static int valid_size(unsigned size, unsigned largest) {
    return size == 1 || size == 2 || size == 4 || (largest == 8 && size == 8);
}

/* The value stored in the `size` bytes at `field`, in the given byte order. */
static uint64_t stored_value(const uint8_t* field, size_t size, int big_endian) {
    uint64_t value = 0;
    size_t i;

    for (i = 0; i < size; ++i) {
        value = value << 8 | field[big_endian ? i : size - 1 - i];
    }
    return value;
}

/* A sum in progress: the bytes of an unfinished word wait in `group`. */
struct sum_state {
    uint32_t sum;
    uint8_t group[4];
    unsigned pending;
};

static void sum_feed(const struct image_sum_params* params, struct sum_state* state,
                     const uint8_t* data, size_t size) {
    size_t i;

    for (i = 0; i < size; ++i) {
        state->group[state->pending++] = data[i];
        if (state->pending == params->word) {
            state->sum += (uint32_t)stored_value(state->group, params->word, params->big_endian);
            state->pending = 0;
        }
    }
}

/* The sum as its field holds it: complemented, cut to the field's width. */
static uint32_t sum_result(const struct image_sum_params* params, uint32_t sum) {
    const uint32_t mask = params->width >= 4 ? 0xFFFFFFFFu : (1u << (8u * params->width)) - 1u;

    if (params->complement == IMAGE_SUM_ONES) {
        sum = ~sum;
    } else if (params->complement == IMAGE_SUM_TWOS) {
        sum = 0u - sum;
    }
    return sum & mask;
}

static int sum_params_valid(const struct image_sum_params* params) {
    return valid_size(params->width, 4) && valid_size(params->word, 4) &&
           params->complement <= IMAGE_SUM_TWOS;
}

uint32_t image_sum(const struct image_sum_params* params, const uint8_t* data, size_t size) {
    struct sum_state state = {0, {0, 0, 0, 0}, 0};

    if (!sum_params_valid(params)) {
        return 0;
    }
    sum_feed(params, &state, data, size - size % params->word);
    return sum_result(params, state.sum);
}

int image_sum_check_range(const struct image_sum_params* params, const uint8_t* start,
                          const uint8_t* end, const uint8_t* field) {
    const uintptr_t low = (uintptr_t)start;
    const uintptr_t high = (uintptr_t)end;
    struct sum_state state = {0, {0, 0, 0, 0}, 0};
    size_t before;
    size_t after;

    if (high < low || !sum_params_valid(params)) {
        return 0;
    }
    /* The range less the field, as image_crc_check_range() takes it. */
    before = (size_t)(clamped((uintptr_t)field, low, high) - low);
    after = (size_t)(clamped((uintptr_t)field + params->width, low, high) - low);
    sum_feed(params, &state, start, before);
    sum_feed(params, &state, start + after, (size_t)(high - low) - after);
    if (state.pending != 0) {
        return 0;
    }
    return sum_result(params, state.sum) == stored_value(field, params->width, params->big_endian);
}

int image_vectors_ok(const uint8_t* vectors) {
    static const struct image_sum_params params = IMAGE_SUM_VECTORS;

    return image_sum_check_range(&params, vectors, vectors + 28, vectors + 28);
}

int image_value_check_range(const struct image_value_params* params, const uint8_t* start,
                            const uint8_t* end, const uint8_t* field, const uint8_t* image) {
    const uintptr_t low = (uintptr_t)start;
    const uintptr_t high = (uintptr_t)end;
    const uintptr_t origin = params->offsets ? (uintptr_t)image : 0u;
    uint64_t value;

    if (high < low || !valid_size(params->width, 8)) {
        return 0;
    }
    switch (params->source) {
        case IMAGE_VALUE_NUMBER:
            value = params->number;
            break;
        case IMAGE_VALUE_LENGTH:
            value = (uint64_t)(high - low) -
                    (uint64_t)(clamped((uintptr_t)field + params->width, low, high) -
                               clamped((uintptr_t)field, low, high));
            break;
        case IMAGE_VALUE_START:
            value = (uint64_t)(low - origin);
            break;
        case IMAGE_VALUE_END:
            value = (uint64_t)(high - origin);
            break;
        default:
            return 0;
    }
    /* A value wider than its field is never stamped: no field holds it. */
    if (params->width < 8 && value >> (8u * params->width) != 0) {
        return 0;
    }
    return stored_value(field, params->width, params->big_endian) == value;
}

/* Where `place` lies in the image of `size` bytes at `image`; 0 if outside reach. */
static int resolve(const struct image_place* place, const uint8_t* image, size_t size,
                   const uint8_t** at) {
    switch (place->base) {
        case IMAGE_PLACE_ADDRESS:
            *at = (const uint8_t*)((uintptr_t)place->address + place->offset);
            return 1;
        case IMAGE_PLACE_START:
            *at = (const uint8_t*)((uintptr_t)image + place->offset);
            return place->offset <= size;
        case IMAGE_PLACE_END:
            *at = (const uint8_t*)((uintptr_t)image + size - place->offset);
            return place->offset <= size;
        default:
            return 0;
    }
}

/*
 * The entries of a table over [start, end): as many as the range has
 * blocks, or the record's `count`, which must be that many.  0 when the
 * range is not a whole number of blocks.
 */
static int table_entries(const struct image_blocks_params* blocks, const uint8_t* start,
                         const uint8_t* end, size_t* count) {
    const size_t length = (size_t)((uintptr_t)end - (uintptr_t)start);

    if (blocks->block_size == 0 || length % blocks->block_size != 0) {
        return 0;
    }
    *count = length / blocks->block_size;
    return blocks->count == 0 || blocks->count == *count;
}

int image_field_locate(const struct image_field* field, const uint8_t* image, size_t size,
                       struct image_field_location* location) {
    if (!resolve(&field->at, image, size, &location->at) ||
        !resolve(&field->start, image, size, &location->start) ||
        !resolve(&field->end, image, size, &location->end) ||
        (uintptr_t)location->end < (uintptr_t)location->start) {
        return 0;
    }
    location->size = field->size;
    location->count = 0;
    if (field->kind == IMAGE_FIELD_BLOCKS) {
        if (!table_entries(&field->blocks, location->start, location->end, &location->count)) {
            return 0;
        }
        location->size = location->count * field_size(&field->crc);
    }
    return 1;
}

int image_field_check(const struct image_field* field, const uint8_t* image, size_t size) {
    struct image_field_location where;

    if (!image_field_locate(field, image, size, &where)) {
        return 0;
    }
    switch (field->kind) {
        case IMAGE_FIELD_CRC:
            return image_crc_check_range(&field->crc, where.start, where.end, where.at);
        case IMAGE_FIELD_SUM:
        case IMAGE_FIELD_VECTORS:
            return image_sum_check_range(&field->sum, where.start, where.end, where.at);
        case IMAGE_FIELD_VALUE:
            return image_value_check_range(&field->value, where.start, where.end, where.at, image);
        case IMAGE_FIELD_BLOCKS:
            /* The tool stamps no table of no blocks. */
            return where.count != 0 &&
                   image_crc_check_blocks(&field->crc, where.start, field->blocks.block_size,
                                          where.count, where.at, NULL) == 0;
        default:
            return 0;
    }
}
