// SPDX-License-Identifier: MIT
// The layout file's reader: what it makes of good layouts, the exact text of its errors, the
// --set values, and the C header made from a layout, compiled for a Cortex-M target.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout_file.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

// Parses text held in memory under the fixed name image.toml, which is why the expected errors of
// these tests begin with that name though no such file exists. The overrides default to none, so a
// test of plain parsing gives the text alone.
LayoutLoad parse(const std::string& text, const std::vector<LayoutSet>& sets = {}) {
    return parse_layout(text, "image.toml", sets);
}

TEST(LayoutFile, ReadsEveryKindWithItsParameters) {
    const LayoutLoad load = parse(R"(format = "elf"
fill = 0
[[field]]
name = "vectors"
preset = "cortex-m-vectors"

[[field]]
name = "version"
at = 0x08000104
value = 7
width = 2
order = "big"

[[field]]
name = "app_length"
at = "app_length"
range = "app_start:app_end"
value = "length"
width = 4

[[field]]
name = "app_crc"
at = "0x08000108"
range = "app_start+0x400"
crc = "stm32"

[[field]]
name = "header_crc"
crc = { poly = 0x1021, init = 0xFFFF, refin = false, refout = false, xorout = 0, width = 16 }
range = ":0x08000110"

[[field]]
name = "app_sum"
sum = { width = 2, word = 1, complement = "twos" }

[[field]]
name = "big"
value = "0xFFFFFFFFFFFFFFFF"
width = 8
)");
    // An ASSERT, because the checks below index the fields and look inside optional members, which
    // a failed parse would not have filled.
    ASSERT_EQ(load.error, "");
    const Layout& layout = load.layout;
    EXPECT_EQ(layout.path, "image.toml");
    EXPECT_EQ(layout.format, ImageFormat::elf);
    EXPECT_EQ(layout.fill, 0);
    ASSERT_EQ(layout.fields.size(), 7u);

    const LayoutField& vectors = layout.fields[0];
    EXPECT_EQ(vectors.name, "vectors");
    EXPECT_EQ(vectors.line, 3u);
    EXPECT_EQ(vectors.kind, FieldKind::vector_checksum);
    // A place or range that the file leaves out stays empty in the parsed layout and is not filled
    // with a default. The defaults appear only later, in the C header, where this preset gets
    // offset 0x1C and the first 28 bytes.
    EXPECT_FALSE(vectors.at);
    EXPECT_FALSE(vectors.range);
    EXPECT_EQ(field_size(vectors), 4u);

    const LayoutField& version = layout.fields[1];
    EXPECT_EQ(version.line, 7u);
    EXPECT_EQ(version.kind, FieldKind::value);
    EXPECT_EQ(version.value.source, ValueSource::number);
    EXPECT_EQ(version.value.number, 7u);
    EXPECT_EQ(version.value.width, 2u);
    EXPECT_EQ(version.order, ByteOrder::big_endian);
    // The place is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(version.at);
    // Here the address is a bare TOML integer. The app_crc field gives its address as a quoted
    // string and must end up as a number too, while a string such as "app_length" is kept as a
    // symbol.
    EXPECT_EQ(version.at->number, 0x08000104u);
    EXPECT_EQ(field_size(version), 2u);

    const LayoutField& length = layout.fields[2];
    EXPECT_EQ(length.value.source, ValueSource::length);
    // This field gives no order, so little-endian is the default.
    EXPECT_EQ(length.order, ByteOrder::little_endian);
    ASSERT_TRUE(length.at);
    EXPECT_EQ(length.at->symbol, "app_length");
    // The range and each of its ends are optional on their own, since START:END may leave out
    // either end. All three are checked before the symbols are read.
    ASSERT_TRUE(length.range && length.range->start && length.range->end);
    EXPECT_EQ(length.range->start->symbol, "app_start");
    EXPECT_EQ(length.range->end->symbol, "app_end");

    const LayoutField& app_crc = layout.fields[3];
    EXPECT_EQ(app_crc.kind, FieldKind::crc);
    // The layout spells the model "stm32" and the lookup here "STM32"; both must lead to the same
    // parameters.
    EXPECT_EQ(app_crc.crc, find_crc_model("STM32")->model);
    ASSERT_TRUE(app_crc.at);
    EXPECT_EQ(app_crc.at->number, 0x08000108u);
    ASSERT_TRUE(app_crc.range);
    // The START+LENGTH form keeps its length as written, 0x400, instead of turning it into an end:
    // the start is a symbol, whose address the layout text does not give.
    EXPECT_EQ(app_crc.range->length, 0x400u);
    EXPECT_EQ(field_size(app_crc), 4u);

    const LayoutField& header_crc = layout.fields[4];
    // A table of parameters must give the same model as the catalogue entry with those parameters,
    // so the two compare equal as a whole. Its width of 16 bits makes the field 2 bytes.
    EXPECT_EQ(header_crc.crc, find_crc_model("CRC-16/IBM-3740")->model);
    EXPECT_EQ(field_size(header_crc), 2u);
    ASSERT_TRUE(header_crc.range);
    // ":0x08000110" has nothing before the colon, so the start stays empty while the end is a
    // number.
    EXPECT_FALSE(header_crc.range->start);
    EXPECT_EQ(header_crc.range->end->number, 0x08000110u);

    const LayoutField& sum = layout.fields[5];
    EXPECT_EQ(sum.kind, FieldKind::sum);
    EXPECT_EQ(sum.sum.width, 2u);
    EXPECT_EQ(sum.sum.word, 1u);
    EXPECT_EQ(sum.sum.complement, Complement::twos);
    EXPECT_EQ(field_size(sum), 2u);

    // TOML integers are signed 64-bit, so a value above INT64_MAX can't be written as a bare
    // number. The layout gives it as a quoted string, and all 64 bits must survive.
    EXPECT_EQ(layout.fields[6].value.number, UINT64_MAX);
}

// Defaults: no format or fill, complement none, a CRC table's width 32 and bytes fed one by
// one; the same layout as an array of inline tables.
TEST(LayoutFile, LeavesOutWhatTheFileLeavesOut) {
    // The first text uses [[field]] headers and lists the CRC parameters in reverse, the second
    // uses an array of inline tables. Both must give the same two fields, so neither the spelling
    // nor the order of keys may matter.
    for (const char* text : {
             "[[field]]\nname = \"s\"\nsum = { word = 4, width = 4 }\n"
             "[[field]]\nname = \"c\"\n"
             "crc = { xorout = 0, refout = true, refin = true, init = 0, poly = 0x04C11DB7 }\n",
             "field = [ { name = \"s\", sum = { word = 4, width = 4 } },\n"
             "  { name = \"c\", crc = { poly = 0x04C11DB7, init = 0, refin = true, refout = "
             "true, xorout = 0 } } ]\n",
         }) {
        const LayoutLoad load = parse(text);
        // The layout text is added to the message because the loop would otherwise not show which
        // spelling failed.
        ASSERT_EQ(load.error, "") << text;
        EXPECT_FALSE(load.layout.format);
        EXPECT_FALSE(load.layout.fill);
        ASSERT_EQ(load.layout.fields.size(), 2u);
        EXPECT_EQ(load.layout.fields[0].sum.complement, Complement::none);
        const CrcModel& crc = load.layout.fields[1].crc;
        // The last two members are what neither table gives: false for bytes fed one by one, and
        // the width of 32. A new member of CrcModel before them would shift this positional
        // initialiser.
        EXPECT_EQ(crc, (CrcModel{0x04C11DB7U, 0, true, true, 0, false, 32}));
    }
}

// Comments may hold any text.
TEST(LayoutFile, CommentsMayHoldAnyCharacter) {
    // The literal is split after \xBC because a hex escape takes every hex digit that follows: the
    // f of the next word would otherwise become part of it. Non-ASCII characters stand both on a
    // comment line of their own and after a value, and the field must still be read.
    const LayoutLoad load = parse(
        "# Pr\xC3\xBC"
        "fsumme \xC2\xA7 \xEF\xB9\xBF\n[[field]]\nname = \"a\" # \xC3\xA9\ncrc = "
        "\"crc32\"\n");
    EXPECT_EQ(load.error, "");
    EXPECT_EQ(load.layout.fields.size(), 1u);
}

// One layout that must be refused, with the complete message expected for it.
struct BadLayout {
    // Becomes a std::string through its C string constructor, so a case can't hold a NUL byte: the
    // text would end there.
    const char* text;
    // Compared for equality, not searched for, so a change of wording in the reader must be made
    // here too.
    const char* error;
};

// Each error names the file, the line and the field; the first one in the file is reported.
const BadLayout kBadLayouts[] = {
    // TOML itself, as toml++ describes it.
    {"[[field]]\nname = \"a\"\nname = \"b\"\n",
     "image.toml:3: not valid TOML: error while parsing key-value pair: cannot redefine "
     "existing string 'name'"},
    {"[[field]]\nname = \"a\"\ncrc = { poly = 1,\n init = 2 }\n",
     "image.toml:3: not valid TOML: error while parsing inline table: expected key or closing "
     "'}', saw '\\n'"},
    // What toml++ quotes of the text, a line break among it, on the error's one line.
    {"[[field]]\nname = \"a\"\ncrc = { refin = fals\n",
     "image.toml:3: not valid TOML: error while parsing boolean: expected 'false', saw 'fals\\n'"},
    {"[[field]]\nname = \"a\"\ncrc = { refin = tru\x01 }\n",
     "image.toml:3: not valid TOML: error while parsing boolean: expected 'true', saw 'tru\\x01'"},
    // Characters toml++ 3.3 cannot classify without undefined behaviour (U+00E9, U+00A7, U+FE7F)
    // reach it as U+FFFD, and are refused as other stray characters are.
    {"\xC3\xA9 = 1\n",
     "image.toml:1: not valid TOML: error while parsing root table: expected keys, tables, "
     "whitespace or comments, saw '\xEF\xBF\xBD'"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\n\xC2\xA7 = 1\n",
     "image.toml:4: not valid TOML: error while parsing root table: expected keys, tables, "
     "whitespace or comments, saw '\xEF\xBF\xBD'"},
    {"\xEF\xB9\xBF\n",
     "image.toml:1: not valid TOML: error while parsing root table: expected keys, tables, "
     "whitespace or comments, saw '\xEF\xBF\xBD'"},
    {"[[field]]\nname = \"\xC3\xA9\"\ncrc = \"crc32\"\n",
     "image.toml:2: field name \"\xEF\xBF\xBD\" is not a C identifier (letters, digits and _, "
     "not starting with a digit)"},
    // A string of the file with an escaped line break, quoted on the error's one line.
    {"[[field]]\nname = \"app\\ncrc\"\ncrc = \"crc32\"\n",
     "image.toml:2: field name \"app\\ncrc\" is not a C identifier (letters, digits and _, not "
     "starting with a digit)"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc\\t32\"\n",
     "image.toml:3: field \"a\": unknown CRC model \"crc\\t32\" (see --crc list)"},
    // The top level.
    {"", "image.toml: no fields (a layout needs at least one [[field]] table)"},
    {"format = \"elf\"\n", "image.toml: no fields (a layout needs at least one [[field]] table)"},
    {"formta = \"elf\"\n[[field]]\nname = \"a\"\ncrc = \"crc32\"\n",
     "image.toml:1: unknown key \"formta\" (expected format, fill or [[field]] tables)"},
    {"format = \"hex\"\n", "image.toml:1: format must be \"bin\", \"elf\", \"ihex\" or \"srec\""},
    {"format = 1\n", "image.toml:1: format must be \"bin\", \"elf\", \"ihex\" or \"srec\""},
    {"fill = 256\n", "image.toml:1: fill must be an integer from 0 to 255"},
    {"fill = -1\n", "image.toml:1: fill must be an integer from 0 to 255"},
    {"fill = \"0xFF\"\n", "image.toml:1: fill must be an integer from 0 to 255"},
    {"[field]\nname = \"a\"\n",
     "image.toml:1: field must be an array of tables: begin each field with [[field]]"},
    {"field = []\n",
     "image.toml:1: field must be an array of tables: begin each field with [[field]]"},
    // Names.
    {"[[field]]\ncrc = \"crc32\"\n",
     "image.toml:1: field without a name (each [[field]] needs name = \"...\")"},
    {"[[field]]\nname = 1\n", "image.toml:2: a field's name must be a string"},
    {"[[field]]\nname = \"app-crc\"\n",
     "image.toml:2: field name \"app-crc\" is not a C identifier (letters, digits and _, not "
     "starting with a digit)"},
    {"[[field]]\nname = \"1st\"\n",
     "image.toml:2: field name \"1st\" is not a C identifier (letters, digits and _, not "
     "starting with a digit)"},
    {"[[field]]\nname = \"\"\n",
     "image.toml:2: field name \"\" is not a C identifier (letters, digits and _, not starting "
     "with a digit)"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\n\n[[field]]\nname = \"a\"\nsum = {}\n",
     "image.toml:6: field \"a\": name used again (first at line 2)"},
    // Keys of a field, kinds.
    {"[[field]]\nname = \"app_crc\"\ncrc = \"crc32\"\nrnage = \"0:4\"\n",
     "image.toml:4: field \"app_crc\": unknown key \"rnage\" (expected name, at, range, order, "
     "crc with optional blocks, sum, value with width, preset or digest)"},
    {"[[field]]\nname = \"a\"\nat = 4\n",
     "image.toml:1: field \"a\": no kind (give one of crc, sum, value, preset or digest)"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\nsum = { width = 4, word = 4 }\n",
     "image.toml:4: field \"a\": two kinds, crc and sum (give exactly one)"},
    {"[[field]]\nname = \"a\"\ndigest = \"md5\"\n",
     "image.toml:3: field \"a\": digest must be \"sha256\""},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\ndigest = \"sha256\"\n",
     "image.toml:4: field \"a\": two kinds, crc and digest (give exactly one)"},
    {"[[field]]\nname = \"a\"\nrange = \"0:8\"\nblocks = 0x100000000\ncrc = \"crc32\"\n",
     "image.toml:4: field \"a\": blocks must be a block size from 1 to 4294967295 bytes"},
    {"[[field]]\nname = \"a\"\nrange = \"0:8\"\nblocks = 4\nvalue = 1\nwidth = 4\n",
     "image.toml:4: field \"a\": blocks belongs to a crc field (a table of one CRC per block), "
     "not to a value"},
    {"[[field]]\nname = \"a\"\npreset = \"cortex-m-vectors\"\nvalue = 1\nwidth = 4\n",
     "image.toml:4: field \"a\": two kinds, preset and value (give exactly one)"},
    // Place, range, order.
    {"[[field]]\nname = \"a\"\nat = -4\ncrc = \"crc32\"\n",
     "image.toml:3: field \"a\": at must be an offset, an address or a symbol's name"},
    {"[[field]]\nname = \"a\"\nat = \"\"\ncrc = \"crc32\"\n",
     "image.toml:3: field \"a\": at must be an offset, an address or a symbol's name"},
    {"[[field]]\nname = \"a\"\nat = 1.5\ncrc = \"crc32\"\n",
     "image.toml:3: field \"a\": at must be an offset, an address or a symbol's name"},
    {"[[field]]\nname = \"a\"\nrange = \"0x100\"\ncrc = \"crc32\"\n",
     "image.toml:3: field \"a\": range must be \"START:END\" or \"START+LENGTH\" (either end of "
     "START:END may be left out)"},
    {"[[field]]\nname = \"a\"\nrange = 16\ncrc = \"crc32\"\n",
     "image.toml:3: field \"a\": range must be \"START:END\" or \"START+LENGTH\" (either end of "
     "START:END may be left out)"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\norder = \"little-endian\"\n",
     "image.toml:4: field \"a\": order must be \"little\" or \"big\""},
    {"[[field]]\nname = \"a\"\norder = \"big\"\npreset = \"cortex-m-vectors\"\n",
     "image.toml:3: field \"a\": the cortex-m-vectors checksum is little-endian"},
    // CRC models and parameters.
    {"[[field]]\nname = \"a\"\ncrc = \"crc33\"\n",
     "image.toml:3: field \"a\": unknown CRC model \"crc33\" (see --crc list)"},
    {"[[field]]\nname = \"a\"\ncrc = 32\n",
     "image.toml:3: field \"a\": crc must be a model's name or a table of its parameters"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = 0x1021, init = 0, refin = false, refout = false }\n",
     "image.toml:3: field \"a\": CRC parameter xorout missing (poly, init, refin, refout and "
     "xorout are required)"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { polly = 0x1021, init = 0, refin = false, refout = false, xorout = 0 }\n",
     "image.toml:3: field \"a\": unknown CRC parameter \"polly\" (expected poly, init, refin, "
     "refout, xorout, width or words)"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = 0x1021, init = 0, refin = 0, refout = false, xorout = 0 }\n",
     "image.toml:3: field \"a\": CRC parameter refin must be true or false"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = -1, init = 0, refin = false, refout = false, xorout = 0 }\n",
     "image.toml:3: field \"a\": CRC parameter poly must be a non-negative integer"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = 0x104C11DB7, init = 0, refin = false, refout = false, xorout = 0 }\n",
     "image.toml:3: field \"a\": CRC parameter poly 0x104C11DB7 does not fit in 32 bits"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = 0x1021, init = 0x10000, refin = false, refout = false, xorout = 0, "
     "width = 16 }\n",
     "image.toml:3: field \"a\": CRC parameter init 0x10000 does not fit in 16 bits"},
    {"[[field]]\nname = \"a\"\n"
     "crc = { poly = 0x1021, init = 0, refin = false, refout = false, xorout = 0, width = 8 }\n",
     "image.toml:3: field \"a\": CRC width must be 16 or 32"},
    {"[[field]]\nname = \"a\"\ncrc = \"crc32\"\nwidth = 2\n",
     "image.toml:4: field \"a\": width belongs to a value field, not to a crc (its model sets "
     "it)"},
    // Sums.
    {"[[field]]\nname = \"a\"\nsum = \"twos\"\n",
     "image.toml:3: field \"a\": sum must be a table: sum = { width = 1|2|4, word = 1|2|4, "
     "complement = \"none\"|\"ones\"|\"twos\" }"},
    {"[[field]]\nname = \"a\"\nsum = { width = 3, word = 1 }\n",
     "image.toml:3: field \"a\": sum width must be 1, 2 or 4"},
    {"[[field]]\nname = \"a\"\nsum = { width = 4, word = 8 }\n",
     "image.toml:3: field \"a\": sum word must be 1, 2 or 4"},
    {"[[field]]\nname = \"a\"\nsum = { width = 4 }\n",
     "image.toml:3: field \"a\": sum needs word = 1, 2 or 4 (bytes)"},
    {"[[field]]\nname = \"a\"\nsum = { word = 4 }\n",
     "image.toml:3: field \"a\": sum needs width = 1, 2 or 4 (bytes)"},
    {"[[field]]\nname = \"a\"\nsum = { width = 4, word = 4, complement = \"two\" }\n",
     "image.toml:3: field \"a\": sum complement must be \"none\", \"ones\" or \"twos\""},
    {"[[field]]\nname = \"a\"\nsum = { width = 4, word = 4, compliment = \"twos\" }\n",
     "image.toml:3: field \"a\": unknown sum key \"compliment\" (expected width, word or "
     "complement)"},
    {"[[field]]\nname = \"a\"\nsum = { width = 4, word = 4 }\nwidth = 4\n",
     "image.toml:4: field \"a\": width belongs to a value field, not to a sum (give it inside "
     "sum = { ... })"},
    // Values.
    {"[[field]]\nname = \"a\"\nvalue = \"size\"\nwidth = 4\n",
     "image.toml:3: field \"a\": value must be \"length\", \"start\", \"end\" or a non-negative "
     "integer"},
    {"[[field]]\nname = \"a\"\nvalue = -1\nwidth = 4\n",
     "image.toml:3: field \"a\": value must be \"length\", \"start\", \"end\" or a non-negative "
     "integer"},
    {"[[field]]\nname = \"a\"\nvalue = \"length\"\n",
     "image.toml:1: field \"a\": a value needs width = 1, 2, 4 or 8"},
    {"[[field]]\nname = \"a\"\nvalue = 1\nwidth = 3\n",
     "image.toml:4: field \"a\": a value needs width = 1, 2, 4 or 8"},
    {"[[field]]\nname = \"a\"\nwidth = 1\nvalue = 256\n",
     "image.toml:4: field \"a\": value 0x100 does not fit in 1 byte"},
    {"[[field]]\nname = \"a\"\nvalue = 0x10000\nwidth = 2\n",
     "image.toml:3: field \"a\": value 0x10000 does not fit in 2 bytes"},
    {"[[field]]\nname = \"a\"\npreset = \"lpc\"\n",
     "image.toml:3: field \"a\": preset must be \"cortex-m-vectors\""},
    {"[[field]]\nname = \"a\"\npreset = \"cortex-m-vectors\"\nwidth = 4\n",
     "image.toml:4: field \"a\": width belongs to a value field, not to the preset (4 bytes)"},
};

TEST(LayoutFile, ReportsTheFirstErrorWithFileLineAndField) {
    for (const BadLayout& bad : kBadLayouts) {
        const LayoutLoad load = parse(bad.text);
        // An EXPECT, so one wrong message does not hide the rest of the table; the layout text
        // identifies the entry.
        EXPECT_EQ(load.error, bad.error) << bad.text;
    }
}

// The first error in the file's order, whatever order toml++ keeps the keys in.
TEST(LayoutFile, ReportsErrorsInFileOrder) {
    EXPECT_EQ(parse("[[field]]\nname = \"a\"\nzz = 1\naa = 2\ncrc = \"crc32\"\n").error,
              "image.toml:3: field \"a\": unknown key \"zz\" (expected name, at, range, order, "
              "crc with optional blocks, sum, value with width, preset or digest)");
    EXPECT_EQ(parse("[[field]]\nname = \"a\"\nsum = { word = 3, width = 5 }\n").error,
              "image.toml:3: field \"a\": sum word must be 1, 2 or 4");
}

const char* const kVersionLayout = R"([[field]]
name = "version"
value = 1
width = 1

[[field]]
name = "length"
value = "length"
width = 4

[[field]]
name = "crc"
crc = "crc32"
)";

// A list of overrides that must be refused when applied to kVersionLayout, with the whole message
// expected.
struct SetCase {
    std::vector<LayoutSet> sets;
    const char* error;
};

TEST(LayoutFile, SetReplacesAValueFieldsNumber) {
    // 0xFF is the largest number that fits the field's single byte; the bad cases below try 0x100,
    // one more.
    const LayoutLoad load = parse(kVersionLayout, {{"version", 0xFF}});
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(load.layout.fields[0].value.number, 0xFFu);

    // Errors tied to a field of the layout carry the file and the field's [[field]] line. An
    // unknown name has no line to point to, and a name given twice is a mistake of the command
    // line alone, so these two begin with --set instead. The repeated name is refused even though
    // each of its numbers would fit.
    const SetCase kBadSets[] = {
        {{{"versoin", 2}}, "--set versoin: image.toml has no field \"versoin\""},
        {{{"version", 0x100}},
         "image.toml:1: field \"version\": --set value 0x100 does not fit in 1 byte"},
        {{{"version", 1}, {"version", 2}}, "--set version given twice"},
        {{{"crc", 1}},
         "image.toml:11: field \"crc\": --set gives a value field its number; this is a crc "
         "field"},
        {{{"length", 1}},
         "image.toml:6: field \"length\": --set gives a value field its number; this is a value "
         "of \"length\""},
    };
    for (const SetCase& set : kBadSets) {
        EXPECT_EQ(parse(kVersionLayout, set.sets).error, set.error) << set.error;
    }
}

TEST(LayoutFile, ParsesSetArguments) {
    // Splits NAME=NUMBER without any layout at hand; whether the field exists and the number fits
    // is checked only when the layout is parsed.
    const std::optional<LayoutSet> decimal = parse_layout_set("version=42");
    ASSERT_TRUE(decimal);
    EXPECT_EQ(decimal->name, "version");
    EXPECT_EQ(decimal->value, 42u);
    // The largest 64-bit value, in hexadecimal, must pass whole; the last bad argument below is
    // exactly one more and must be refused rather than wrap to 0.
    const std::optional<LayoutSet> hex = parse_layout_set("v=0xFFFFFFFFFFFFFFFF");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->value, UINT64_MAX);
    // In turn: nothing at all, no equals sign, an empty name, an empty number, a sign, a trailing
    // letter, a leading space, and 2^64, which needs 65 bits.
    for (const char* bad : {"", "version", "=1", "version=", "version=-1", "version=1x",
                            "version= 1", "version=0x10000000000000000"}) {
        EXPECT_FALSE(parse_layout_set(bad)) << bad;
    }
}

// Tests of reading from disk; dir_ comes from the base class. The empty subclass gives them a
// suite name of their own, since googletest names a suite after its fixture.
class LayoutFileRead : public TempDirTest {};

TEST_F(LayoutFileRead, ReadsTheFileAndNamesItInErrors) {
    const std::string file = make_file("fw.toml", bytes_of("[[field]]\nname = \"c\"\ncrc = 1\n"));
    EXPECT_EQ(read_layout(file.c_str(), {}).error,
              file + ":3: field \"c\": crc must be a model's name or a table of its parameters");
    const std::string good = make_file("good.toml", bytes_of(kVersionLayout));
    const LayoutLoad load = read_layout(good.c_str(), {});
    EXPECT_EQ(load.error, "");
    // The layout keeps the same path, which later messages and the generated header can name.
    EXPECT_EQ(load.layout.path, good);
    EXPECT_EQ(load.layout.fields.size(), 3u);

    // Only the path is made, not the file, so opening it fails and the system's own reason ends
    // the message.
    const std::string missing = path("missing.toml");
    EXPECT_EQ(read_layout(missing.c_str(), {}).error,
              "cannot open the layout file " + missing + ": No such file or directory");
    // On Linux a directory can be opened for reading and only the read fails, hence "cannot read"
    // here against "cannot open" for the missing file.
    EXPECT_EQ(read_layout(dir_.c_str(), {}).error,
              "cannot read the layout file " + dir_.string() + ": Is a directory");
}

TEST_F(LayoutFileRead, RefusesFilesOverOneMebibyte) {
    // A comment makes the file as big as it must be, valid TOML all the same.
    std::string text = std::string(kVersionLayout) + "#";
    // Fills the comment with x up to exactly kLargestLayoutFile bytes. The comment has no line
    // break, so everything added stays inside it and the three fields are unchanged.
    text.resize(kLargestLayoutFile, 'x');
    const std::string largest = make_file("largest.toml", bytes_of(text));
    // The limit is inclusive: a file of exactly that size is still read, and the one below, a
    // single byte longer, is refused.
    EXPECT_EQ(read_layout(largest.c_str(), {}).error, "");
    text += 'x';
    const std::string bigger = make_file("bigger.toml", bytes_of(text));
    // The size must be reported as such; the text is still valid TOML, so a parse error here would
    // mean the file had been cut or read differently.
    EXPECT_EQ(read_layout(bigger.c_str(), {}).error,
              "the layout file " + bigger + " is larger than 1 MiB");
}

// ---- The C header ----

const char* const kHeaderLayout = R"(format = "elf"

[[field]]
name = "vectors"
preset = "cortex-m-vectors"

[[field]]
name = "version"
at = "image_version"
value = 3
width = 2

[[field]]
name = "app_length"
at = 0x08000108
range = "app_start:app_end"
value = "length"
width = 4
order = "big"

[[field]]
name = "app_crc"
at = "app_crc"
range = "app_start:app_end"
crc = "stm32"

[[field]]
name = "header_crc"
at = 0x08000120
range = "0x08000100+0x20"
crc = "xmodem"

[[field]]
name = "app_sum"
range = "app_start:"
sum = { width = 4, word = 4, complement = "twos" }
)";

// The exact header expected for kHeaderLayout. Its format is elf, so a number becomes an absolute
// address: 0x08000100+0x20 keeps 0x8000100 as its base and puts 0x20 in the offset of the end.
// Offsets from IMAGE_PLACE_END count backwards, so app_sum, which has no place, sits at 4, its own
// size, while an open range ends at 0. Each symbol is declared once, in order of first use,
// although app_start serves three fields.
const char* const kHeaderText =
    R"(/* Generated by bincrc from image.toml: edit the layout, not this file. */
/*
 * Every field of the layout, as initialisers of struct image_field
 * (image_crc.h), which image_field_check() checks:
 *
 *     IMAGE_LAYOUT_FIELD_<name>  one field: its name, kind, size, place,
 *                                covered range and parameters
 *     IMAGE_LAYOUT_FIELDS        all of them, in the layout's order
 *     IMAGE_LAYOUT_COUNT         how many there are
 *
 *     static const struct image_field fields[IMAGE_LAYOUT_COUNT] =
 *         IMAGE_LAYOUT_FIELDS;
 *     ok = image_field_check(&fields[i], image, image_size);
 *
 * Places are relative to the image that the check is given (its first
 * byte and size: IMAGE_PLACE_START and IMAGE_PLACE_END) or absolute
 * (IMAGE_PLACE_ADDRESS): a symbol's address, which the linker supplies,
 * or an address the layout gives as a number. Numbers in the layout of a
 * binary file are offsets from the image's start. Where the layout gives
 * no place, a field is the image's last bytes (the vector checksum: the
 * 4 bytes after the first 28); where it gives no range, the field covers
 * the whole image but itself (the vector checksum: the first 28 bytes).
 */
#ifndef IMAGE_LAYOUT_H
#define IMAGE_LAYOUT_H

#include <stdint.h>

#include "image_crc.h"

/* Symbols of the layout: the linker supplies their addresses. */
extern const uint8_t image_version[];
extern const uint8_t app_start[];
extern const uint8_t app_end[];
extern const uint8_t app_crc[];

/* vectors: cortex-m-vectors checksum, 4 bytes little-endian at image start+0x1C, over the image's first 28 bytes */
#define IMAGE_LAYOUT_FIELD_vectors \
    {.name = "vectors", .kind = IMAGE_FIELD_VECTORS, .size = 4, \
     .at = {IMAGE_PLACE_START, 0, 0x1Cu}, \
     .start = {IMAGE_PLACE_START, 0, 0x0u}, \
     .end = {IMAGE_PLACE_START, 0, 0x1Cu}, \
     .sum = IMAGE_SUM_VECTORS}

/* version: value 0x3, 2 bytes little-endian at image_version, over the image but the field */
#define IMAGE_LAYOUT_FIELD_version \
    {.name = "version", .kind = IMAGE_FIELD_VALUE, .size = 2, \
     .at = {IMAGE_PLACE_ADDRESS, image_version, 0x0u}, \
     .start = {IMAGE_PLACE_START, 0, 0x0u}, \
     .end = {IMAGE_PLACE_END, 0, 0x0u}, \
     .value = {0x3u, IMAGE_VALUE_NUMBER, 2, IMAGE_CRC_LITTLE_ENDIAN, 0}}

/* app_length: value IMAGE_VALUE_LENGTH, 4 bytes big-endian at 0x8000108, over app_start:app_end */
#define IMAGE_LAYOUT_FIELD_app_length \
    {.name = "app_length", .kind = IMAGE_FIELD_VALUE, .size = 4, \
     .at = {IMAGE_PLACE_ADDRESS, (const uint8_t*)0x8000108u, 0x0u}, \
     .start = {IMAGE_PLACE_ADDRESS, app_start, 0x0u}, \
     .end = {IMAGE_PLACE_ADDRESS, app_end, 0x0u}, \
     .value = {0x0u, IMAGE_VALUE_LENGTH, 4, IMAGE_CRC_BIG_ENDIAN, 0}}

/* app_crc: crc STM32, 4 bytes little-endian at app_crc, over app_start:app_end */
#define IMAGE_LAYOUT_FIELD_app_crc \
    {.name = "app_crc", .kind = IMAGE_FIELD_CRC, .size = 4, \
     .at = {IMAGE_PLACE_ADDRESS, app_crc, 0x0u}, \
     .start = {IMAGE_PLACE_ADDRESS, app_start, 0x0u}, \
     .end = {IMAGE_PLACE_ADDRESS, app_end, 0x0u}, \
     .crc = {0x04C11DB7u, 0xFFFFFFFFu, 0, 0, 0x00000000u, 1, IMAGE_CRC_LITTLE_ENDIAN, 32}}

/* header_crc: crc CRC-16/XMODEM, 2 bytes little-endian at 0x8000120, over 0x8000100+0x20 */
#define IMAGE_LAYOUT_FIELD_header_crc \
    {.name = "header_crc", .kind = IMAGE_FIELD_CRC, .size = 2, \
     .at = {IMAGE_PLACE_ADDRESS, (const uint8_t*)0x8000120u, 0x0u}, \
     .start = {IMAGE_PLACE_ADDRESS, (const uint8_t*)0x8000100u, 0x0u}, \
     .end = {IMAGE_PLACE_ADDRESS, (const uint8_t*)0x8000100u, 0x20u}, \
     .crc = {0x1021u, 0x0000u, 0, 0, 0x0000u, 0, IMAGE_CRC_LITTLE_ENDIAN, 16}}

/* app_sum: sum of 4-byte words, IMAGE_SUM_TWOS, 4 bytes little-endian at the image's end, over app_start:image end */
#define IMAGE_LAYOUT_FIELD_app_sum \
    {.name = "app_sum", .kind = IMAGE_FIELD_SUM, .size = 4, \
     .at = {IMAGE_PLACE_END, 0, 0x4u}, \
     .start = {IMAGE_PLACE_ADDRESS, app_start, 0x0u}, \
     .end = {IMAGE_PLACE_END, 0, 0x0u}, \
     .sum = {4, 4, IMAGE_SUM_TWOS, IMAGE_CRC_LITTLE_ENDIAN}}

#define IMAGE_LAYOUT_COUNT 6u
#define IMAGE_LAYOUT_FIELDS {IMAGE_LAYOUT_FIELD_vectors, IMAGE_LAYOUT_FIELD_version, IMAGE_LAYOUT_FIELD_app_length, IMAGE_LAYOUT_FIELD_app_crc, IMAGE_LAYOUT_FIELD_header_crc, IMAGE_LAYOUT_FIELD_app_sum}

#endif /* IMAGE_LAYOUT_H */
)";

TEST(LayoutHeader, DescribesEveryFieldForTheTarget) {
    const LayoutLoad load = parse(kHeaderLayout);
    ASSERT_EQ(load.error, "");
    // Compares the whole text, spaces and final line break included, so any change to the
    // generator's output has to be repeated in kHeaderText.
    EXPECT_EQ(layout_c_header(load.layout), kHeaderText);
}

// In the layout of a binary file, numbers are offsets from the image's start.
TEST(LayoutHeader, NumbersOfABinaryLayoutAreOffsets) {
    // No format is given, and the layout is then treated as that of a binary file.
    const LayoutLoad load = parse(
        "[[field]]\nname = \"crc\"\nat = 0x10\nrange = \"0x20+0x40\"\n"
        "crc = \"crc32\"\n[[field]]\nname = \"start\"\n"
        "range = \"0x20:0x60\"\nvalue = \"start\"\nwidth = 4\n");
    ASSERT_EQ(load.error, "");
    const std::string header = layout_c_header(load.layout);
    // The three lines are searched for as one block, which only the crc field can match, since the
    // other one has no place. Its numbers are relative to IMAGE_PLACE_START with no address cast,
    // and 0x20+0x40 has become the end 0x60.
    EXPECT_NE(header.find("     .at = {IMAGE_PLACE_START, 0, 0x10u}, \\\n"
                          "     .start = {IMAGE_PLACE_START, 0, 0x20u}, \\\n"
                          "     .end = {IMAGE_PLACE_START, 0, 0x60u}, \\\n"),
              std::string::npos)
        << header;
    // The number is 0 because the start is worked out when the field is checked. The last
    // initialiser is 1 here, while the value fields of the ELF layout in kHeaderText have 0 there.
    EXPECT_NE(header.find(".value = {0x0u, IMAGE_VALUE_START, 4, IMAGE_CRC_LITTLE_ENDIAN, 1}}"),
              std::string::npos)
        << header;
}

// A symbol C cannot name stops the compile with a message; the rest of the header stands.
TEST(LayoutHeader, RefusesSymbolsThatAreNoIdentifiers) {
    // A dot is acceptable in a symbol's name as far as the layout is concerned, so parsing
    // succeeds and only the making of the header can object.
    const LayoutLoad load =
        parse("format = \"elf\"\n[[field]]\nname = \"a\"\nat = \"app.crc\"\ncrc = \"crc32\"\n");
    ASSERT_EQ(load.error, "");
    const std::string header = layout_c_header(load.layout);
    // The quotes around the symbol are escaped in the generated line, so that the message stays a
    // single C string.
    EXPECT_NE(header.find("#error \"The symbol \\\"app.crc\\\" is no C identifier: a C file "
                          "cannot name it\"\n"),
              std::string::npos)
        << header;
    // This is the layout's only symbol, so no extern declaration may appear at all: one naming
    // app.crc would add a syntax error to the clear message.
    EXPECT_EQ(header.find("extern"), std::string::npos) << header;
}

// Tests that write the generated header to a temporary directory and run a real compiler on it,
// for the target and for the host.
class LayoutHeaderCompile : public TempDirTest {};

// The header and image_crc.h, compiled as a Cortex-M3 boot loader would: C99, freestanding,
// every warning an error, the fields' table used.
TEST_F(LayoutHeaderCompile, CompilesForCortexM) {
    // Without the cross compiler the test is skipped, not failed. GTEST_SKIP returns from the
    // test, so nothing below runs.
    if (!have_program("arm-none-eabi-gcc")) {
        GTEST_SKIP() << "arm-none-eabi-gcc is not installed";
    }
    const LayoutLoad load = parse(kHeaderLayout);
    ASSERT_EQ(load.error, "");
    // The name must match the #include in the C sources below, which find the file through the -I
    // option for this directory.
    make_file("image_layout.h", bytes_of(layout_c_header(load.layout)));
    // Uses one field's macro on its own as well as the whole table, so both ways of using the
    // header are compiled. Only image_layout.h is included, so uint8_t, size_t and the check's
    // declaration must all arrive through it.
    const std::string source = make_file("check.c", bytes_of(R"(#include "image_layout.h"

static const struct image_field fields[IMAGE_LAYOUT_COUNT] = IMAGE_LAYOUT_FIELDS;
static const struct image_field app_crc_field = IMAGE_LAYOUT_FIELD_app_crc;

int check_all(const uint8_t* image, size_t size);

int check_all(const uint8_t* image, size_t size) {
    unsigned i;
    int ok = image_field_check(&app_crc_field, image, size);
    for (i = 0; i < IMAGE_LAYOUT_COUNT; ++i) {
        ok &= image_field_check(&fields[i], image, size);
    }
    return ok;
}
)"));
    // And a file that includes it twice and uses none of it: nothing is defined twice, and
    // nothing unused is warned about.
    const std::string unused =
        make_file("unused.c", bytes_of("#include \"image_layout.h\"\n#include \"image_layout.h\"\n"
                                       "int nothing_else;\n"));
    // Both sources are compiled to the same check.o, the second overwriting the first: only the
    // compiler's verdict counts, not the object.
    for (const std::string& file : {source, unused}) {
        // The first -I finds image_crc.h in the examples, the second the generated header. With -c
        // nothing is linked, so the layout's symbols need no addresses. SOURCE_DIR is joined to
        // the path as adjacent literals and so must be a string literal itself.
        const ShellResult compile = run_shell(
            "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -std=c99 -Wall -Wextra -pedantic -Werror "
            "-ffreestanding -O2 -I " +
            quoted(SOURCE_DIR "/examples/target") + " -I " + quoted(dir_.string()) + " -c " +
            quoted(file) + " -o " + quoted(path("check.o")));
        EXPECT_EQ(compile.status, 0) << file << "\n" << compile.err;
        // Also requires silence, so a diagnostic that leaves the exit status at 0 still fails the
        // test.
        EXPECT_EQ(compile.err, "") << file;
    }
}

// ---- What the header means, run on the host ----

// A layout of a binary file with every kind, places and ranges given and left out, and the
// fields' values worked out here independently, in an order where each covers only finished
// fields: the vector checksum, a version (from --set), the length of the application, its
// CRC-32, a CRC-16/XMODEM over the header, and a sum over everything else at the image's end.
const char* const kRunLayout = R"(format = "bin"
[[field]]
name = "vectors"
preset = "cortex-m-vectors"
[[field]]
name = "version"
at = 0x20
value = 0
width = 2
order = "big"
[[field]]
name = "app_length"
at = 0x24
range = "0x40+0xBC"
value = "length"
width = 4
[[field]]
name = "app_crc"
at = 0x28
range = "0x40:0xFC"
crc = "crc32"
[[field]]
name = "header_crc"
at = "0x3E"
range = "0x20:0x3E"
crc = "xmodem"
[[field]]
name = "sum"
sum = { width = 4, word = 4, complement = "twos" }
)";

// Writes the low size bytes of value at the given offset, least significant first unless
// big_endian is set. Nothing is checked: at + size must lie within the image, and size must be at
// most 8, or the shift would exceed the 64 bits.
void put(Bytes& image, size_t at, uint64_t value, size_t size, bool big_endian = false) {
    for (size_t i = 0; i < size; ++i) {
        // The value is always taken apart from its low byte; only the target index changes. With
        // 0x0102 at 0x20, size 2 and big-endian, i = 0 puts 0x02 at 0x21 and i = 1 puts 0x01 at
        // 0x20.
        image[at + (big_endian ? size - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Adds little-endian 32-bit words modulo 2^32. The length must be a multiple of 4, because each
// step reads four bytes whatever is left; the callers pass 28 bytes and 0xFC bytes, 7 and 63
// words.
uint32_t word_sum(const Bytes& image, size_t begin, size_t end) {
    uint32_t sum = 0;
    for (size_t at = begin; at < end; at += 4) {
        // The top byte is widened before its shift: as a promoted int, a byte of 0x80 or more
        // shifted by 24 would not fit in the signed type.
        sum += static_cast<uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                     static_cast<uint32_t>(image[at + 3]) << 24);
    }
    return sum;
}

// A bit-by-bit CRC with polynomial 0x1021, starting from 0, most significant bit first and with no
// final XOR. It shares no code with the checker under test, so a mistake there can't hide in the
// expected values.
uint16_t xmodem(const Bytes& image, size_t begin, size_t end) {
    uint16_t crc = 0;
    for (size_t at = begin; at < end; ++at) {
        // The shift binds tighter than the XOR, so the byte enters at the top eight bits of the
        // register.
        crc = static_cast<uint16_t>(crc ^ image[at] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // The top bit is tested before it is shifted out, and the cast drops bit 16. For the
            // single byte 0x01 the register starts at 0x0100, reaches 0x8000 after seven shifts,
            // and the eighth gives 0x10000 ^ 0x1021, cut to 0x1021.
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Builds a 256-byte image in which every field of kRunLayout is right. The fields are written in
// order of dependence: each checksum is taken only after the fields inside its range are in place,
// and moving one earlier would leave it stale.
Bytes stamped_run_image() {
    Bytes image = random_bytes(256, 43);
    // Stores the negated sum of the first seven words as the eighth, so that the first 32 bytes
    // add up to 0 modulo 2^32. The unsigned subtraction wraps as intended.
    put(image, 28, 0u - word_sum(image, 0, 28), 4);
    // Must equal the number given to --set in the test below, and be big-endian as the layout's
    // order says.
    put(image, 0x20, 0x0102, 2, true);
    // The length of the application, 0xFC - 0x40 = 0xBC, or 188 bytes.
    put(image, 0x24, 0xBC, 4);
    // A copy of just the covered bytes, 0x40 up to but not including 0xFC, since the reference CRC
    // is handed a buffer and a size but no starting offset.
    const Bytes app(image.begin() + 0x40, image.begin() + 0xFC);
    put(image, 0x28, reference_crc32(app, app.size()), 4);
    // Covers 0x20 to 0x3D, which holds the version, the length and the application's CRC, so all
    // three must be written before it.
    put(image, 0x3E, xmodem(image, 0x20, 0x3E), 2);
    // Last of all, because the layout gives this field no range and it covers everything before
    // its own four bytes, 0x00 to 0xFB.
    put(image, 0xFC, 0u - word_sum(image, 0, 0xFC), 4);
    return image;
}

TEST_F(LayoutHeaderCompile, ChecksOnTheHostWhatTheLayoutDescribes) {
    if (!have_program("cc")) {
        GTEST_SKIP() << "cc is not installed";
    }
    // The layout itself says value = 0. The override must reach the generated header, or the
    // version field would fail against the 0x0102 in the image.
    const LayoutLoad load = parse(kRunLayout, {{"version", 0x0102}});
    ASSERT_EQ(load.error, "");
    make_file("image_layout.h", bytes_of(layout_c_header(load.layout)));
    // Prints one line per field, in the layout's order, with the verdict of image_field_check. It
    // exits with 0 even when fields fail, so a failed check shows only in the output. The buffer
    // of 4096 bytes is ample for the 256-byte image, and the size passed on is what was really
    // read.
    const std::string source = make_file("run.c", bytes_of(R"(#include <stdio.h>

#include "image_layout.h"

int main(int argc, char** argv) {
    static const struct image_field fields[IMAGE_LAYOUT_COUNT] = IMAGE_LAYOUT_FIELDS;
    static uint8_t image[4096];
    FILE* file = fopen(argv[argc - 1], "rb");
    size_t size = fread(image, 1, sizeof image, file);
    unsigned i;

    fclose(file);
    for (i = 0; i < IMAGE_LAYOUT_COUNT; ++i) {
        printf("%s %s\n", fields[i].name, image_field_check(&fields[i], image, size) ? "OK" : "FAIL");
    }
    return 0;
}
)"));
    const std::string program = path("run");
    // Links the example's image_crc.c into the program, so the checks run here are the very code
    // meant for the target, built by the host's compiler.
    const ShellResult build =
        run_shell("cc -std=c99 -Wall -Wextra -pedantic -Werror -I " +
                  quoted(SOURCE_DIR "/examples/target") + " " + quoted(source) + " " +
                  quoted(SOURCE_DIR "/examples/target/image_crc.c") + " -o " + quoted(program));
    // An ASSERT, since without the program there is nothing to run.
    ASSERT_EQ(build.status, 0) << build.err;

    // Each flip fails exactly the fields that cover the byte or hold it.
    struct Flip {
        // Signed, so that -1 can stand for an untouched image; it is cast to size_t only after the
        // check for that.
        int at;  // -1: none
        // Names separated by single spaces, a form the search below relies on.
        const char* failing;
    };
    // Byte 0x2A lies in the stored app_crc, inside the header's range and the sum's, so three
    // fields fail. Byte 0x3F holds header_crc but lies past that CRC's own range, which ends at
    // 0x3E. A value field depends only on its stored bytes and its expected number: 0x80 is in
    // app_length's range, yet the length is still right. 0xFD is in the sum itself, which nothing
    // else covers.
    const Flip kFlips[] = {
        {-1, ""},
        {5, "vectors sum"},
        {29, "vectors sum"},
        {0x21, "version header_crc sum"},
        {0x25, "app_length header_crc sum"},
        {0x2A, "app_crc header_crc sum"},
        {0x3F, "header_crc sum"},
        {0x80, "app_crc sum"},
        {0xFD, "sum"},
    };
    // In the order of kRunLayout, because the program prints in that order and the outputs are
    // compared as whole strings.
    const std::vector<std::string> names = {"vectors", "version",    "app_length",
                                            "app_crc", "header_crc", "sum"};
    for (const Flip& flip : kFlips) {
        // A fresh image for each case, so that flips do not add up.
        Bytes image = stamped_run_image();
        if (flip.at >= 0) {
            // Changes a single bit, which each CRC here is certain to notice, and which moves a
            // 32-bit word sum by a power of two, never by a multiple of 2^32.
            image[static_cast<size_t>(flip.at)] ^= 0x10;
        }
        std::string expected;
        for (const std::string& name : names) {
            // Spaces around both the list and the name make this a match of whole names, at either
            // end of the list too. The empty list of the first case matches none, so every field
            // is expected to be OK.
            const bool fails =
                (" " + std::string(flip.failing) + " ").find(" " + name + " ") != std::string::npos;
            expected += name + (fails ? " FAIL\n" : " OK\n");
        }
        // The image is written under the same name each time, replacing the previous one. The
        // program takes its last argument as the file to read.
        const ShellResult run =
            run_shell(quoted(program) + " " + quoted(make_file("image.bin", image)));
        // Tells a program that crashed or could not run from one that ran and gave a wrong
        // verdict, which the next line reports.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << "flip at " << flip.at;
    }
}

}  // namespace
