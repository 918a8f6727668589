#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `bincrc -s --format ihex|srec|elf` on a 64 MiB image against what a user would run
# instead, side by side in one run, and prints the ratios as a Markdown table:
#   - srec_cat computing the same CRC-32 (its -crc32-l-e filter) from the HEX or S-record file;
#   - objcopy -O binary to a raw image, then `bincrc -s` on it;
#   - for ELF, `bincrc -s` on the same bytes as a raw image.
# The files are made by objcopy from random bytes loaded at 0x08000000, 16 data bytes a record
# as objcopy and IDEs write them, and read from the page cache.
#
# Usage: bench/formats.sh [path/to/bincrc]
#   default binary: build/release/bincrc (built with the release preset if missing)
#   RUNS: timed runs per command (default 10); SIZE_MIB: image size (default 64)
#   TMPDIR: where the files go (about 600 MiB for 64 MiB)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bincrc=${1:-$root/build/release/bincrc}
runs=${RUNS:-10}
size_mib=${SIZE_MIB:-64}

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"
enter_scratch "hyperfine, srecord, binutils, python3" hyperfine srec_cat objcopy python3
head -c $((size_mib * 1024 * 1024)) /dev/urandom >image.bin
objcopy -I binary -O ihex --change-addresses 0x08000000 image.bin image.hex
objcopy -I binary -O srec --srec-forceS3 --change-addresses 0x08000000 image.bin image.s19
objcopy -I binary -O elf32-little --change-addresses 0x08000000 image.bin image.elf
# Every file must give the same CRC as the raw bytes before anything is timed.
expected=$("$bincrc" -s image.bin | tail -n 1)
for args in "--format ihex image.hex" "--format srec image.s19" "--format elf image.elf"; do
    # shellcheck disable=SC2086  # the words of $args are separate arguments
    [ "$("$bincrc" -s $args | tail -n 1)" = "$expected" ] || {
        echo "bincrc -s $args disagrees with the raw image" >&2
        exit 1
    }
done

echo "CPU: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Image: $size_mib MiB; HEX $(stat -c %s image.hex) bytes, S-record $(stat -c %s image.s19) bytes"
echo

echo "| bincrc -s against | bincrc | the other | bincrc is faster by |"
echo "|---|---|---|---|"
ratio_row "srec_cat, HEX" "$bincrc -s --format ihex image.hex" \
    "srec_cat image.hex -intel -crc32-l-e -maximum-addr image.hex -intel -o /dev/null -intel"
ratio_row "srec_cat, S-record" "$bincrc -s --format srec image.s19" \
    "srec_cat image.s19 -motorola -crc32-l-e -maximum-addr image.s19 -motorola -o /dev/null -intel"
ratio_row "objcopy -O binary + bincrc -s, HEX" "$bincrc -s --format ihex image.hex" \
    "objcopy -I ihex -O binary image.hex out.bin && $bincrc -s out.bin"
ratio_row "objcopy -O binary + bincrc -s, S-record" "$bincrc -s --format srec image.s19" \
    "objcopy -I srec -O binary image.s19 out.bin && $bincrc -s out.bin"
ratio_row "the same bytes as a raw image, ELF" "$bincrc -s --format elf image.elf" \
    "$bincrc -s image.bin"
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
