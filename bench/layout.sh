#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times a layout of four fields (two CRCs, a sum and a length) on a 64 MiB image against one
# CRC field over the same bytes, side by side in one run, and prints the ratio as a Markdown
# table: a layout reads each covered byte once, so its fields share one pass. -c is timed (it
# changes nothing, so every run sees the same file, stamped before) for .bin, ELF and Intel HEX images, read
# from the page cache.
#
# Usage: bench/layout.sh [path/to/bincrc]
#   default binary: build/release/bincrc (built with the release preset if missing)
#   RUNS: timed runs per command (default 10); SIZE_MIB: image size (default 64)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bincrc=${1:-$root/build/release/bincrc}
runs=${RUNS:-10}
size_mib=${SIZE_MIB:-64}

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"
enter_scratch "hyperfine, binutils, python3" hyperfine objcopy python3
size=$((size_mib * 1024 * 1024))
head -c "$size" /dev/urandom >image.bin
# The application from 0x100 to 16 bytes before the end; the fields in the 16 bytes after it
# and in the header.
app_end=$((size - 16))
one() {  # base: 0 for a .bin, 0x08000000 otherwise
    printf '[[field]]\nname = "app_crc"\nat = %d\ncrc = "crc32"\nrange = "%d:%d"\n' \
        $(($1 + 0x10)) $(($1 + 0x100)) $(($1 + app_end))
}
four() {
    one "$1"
    printf '[[field]]\nname = "app_crc2"\nat = %d\ncrc = "stm32"\nrange = "%d:%d"\n' \
        $(($1 + 0x14)) $(($1 + 0x100)) $(($1 + app_end))
    printf '[[field]]\nname = "app_sum"\nat = %d\nsum = { width = 4, word = 4, complement = "twos" }\nrange = "%d:%d"\n' \
        $(($1 + app_end)) $(($1 + 0x100)) $(($1 + app_end))
    printf '[[field]]\nname = "app_len"\nat = %d\nvalue = "length"\nwidth = 4\nrange = "%d:%d"\n' \
        $(($1 + 0x18)) $(($1 + 0x100)) $(($1 + app_end))
}
one 0 >one-bin.toml
four 0 >four-bin.toml
one $((0x08000000)) >one-image.toml
four $((0x08000000)) >four-image.toml
# Stamped, so that every check passes; the ELF and HEX files hold the same stamped bytes.
"$bincrc" -w --layout four-bin.toml image.bin >/dev/null
objcopy -I binary -O elf32-little --change-addresses 0x08000000 image.bin image.elf
objcopy -I binary -O ihex --change-addresses 0x08000000 image.bin image.hex

echo "CPU: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Image: $size_mib MiB"
echo

echo "| -c on | one CRC field | four fields | four against one |"
echo "|---|---|---|---|"
ratio_row ".bin" "$bincrc -c --layout one-bin.toml image.bin" \
    "$bincrc -c --layout four-bin.toml image.bin" 2
ratio_row "ELF" "$bincrc -c --format elf --layout one-image.toml image.elf" \
    "$bincrc -c --format elf --layout four-image.toml image.elf" 2
ratio_row "Intel HEX" "$bincrc -c --format ihex --layout one-image.toml image.hex" \
    "$bincrc -c --format ihex --layout four-image.toml image.hex" 2
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
