#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds bincrc with read buffers of 128 KiB to 4 MiB, each with and without
# posix_fadvise(SEQUENTIAL), and times `bincrc -s` on a page-cached 1 GiB file against
# `dd bs=1M of=/dev/null`. Prints, per variant, the median over rounds of the ratio
# bincrc time / dd time within a round (the load of a shared machine drifts between rounds).
#
# Usage: bench/buffer_sweep.sh            ROUNDS (default 5), RUNS per round (default 4)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
runs=${RUNS:-4}
command -v hyperfine >/dev/null 2>&1 || { echo "needs hyperfine" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bincrc-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT

source_file=src/image/file_checksum.cpp
constant='constexpr size_t kReadBufferSize = size_t{[0-9]*} \* 1024;'
advice='(void)posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);'
grep -q "$constant" "$root/$source_file" || { echo "kReadBufferSize not found" >&2; exit 1; }
grep -qF "$advice" "$root/$source_file" || { echo "posix_fadvise call not found" >&2; exit 1; }

variants=()
for kib in 128 256 512 1024 2048 4096; do
    for fadvise in on off; do
        name=${kib}KiB-fadvise-$fadvise
        tree=$work/$name
        mkdir -p "$tree"
        cp -r "$root/src" "$root/CMakeLists.txt" "$tree/"
        sed -i "s/$constant/constexpr size_t kReadBufferSize = size_t{$kib} * 1024;/" \
            "$tree/$source_file"
        if [ "$fadvise" = off ]; then
            sed -i "s/(void)posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);/(void)file;/" \
                "$tree/$source_file"
        fi
        echo "Building $name ..." >&2
        cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$tree/build" --target bincrc >/dev/null
        variants+=(-n "$name" "$tree/build/bincrc -s $work/in.bin")
    done
done

head -c 1073741824 /dev/urandom >"$work/in.bin"
cat "$work/in.bin" >/dev/null  # into the page cache

for round in $(seq "$rounds"); do
    echo "== round $round" >&2
    hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$work/round-$round.json" \
        -n dd "dd if=$work/in.bin bs=1M of=/dev/null" "${variants[@]}" >&2
done

python3 - "$work" "$rounds" <<'EOF'
import json
import statistics
import sys

work, rounds = sys.argv[1], int(sys.argv[2])
per_round = []
for number in range(1, rounds + 1):
    with open(f"{work}/round-{number}.json") as f:
        per_round.append({r["command"]: statistics.median(r["times"]) for r in json.load(f)["results"]})
print("| read buffer, fadvise | bincrc -s / dd (median over rounds) | bincrc -s median |")
print("|---|---:|---:|")
for name in per_round[0]:
    if name == "dd":
        continue
    ratio = statistics.median(r[name] / r["dd"] for r in per_round)
    time = statistics.median(r[name] for r in per_round)
    print(f"| {name} | {ratio:.2f} | {time * 1000:.1f} ms |")
EOF
