#!/usr/bin/env bash
# Times bincrc against the tools a user could pick instead, side by side in one run, on
# page-cached files of 4 KiB, 64 MiB and 1 GiB, and prints the ratios
# (bincrc time / other tool's time: below 1 means bincrc is faster) as Markdown tables.
# Then measures the peak resident memory of every bincrc mode on the 1 GiB file.
#
# Usage: bench/compare.sh [path/to/bincrc]
#   default binary: build/release/bincrc (built with the release preset if missing)
#   RUNS_SMALL, RUNS_MEDIUM, RUNS_LARGE: timed runs per command (default 300, 30, 10)
#   TMPDIR: where the test files go (needs about 4 GiB free; removed afterwards)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bincrc=${1:-$root/build/release/bincrc}
runs_small=${RUNS_SMALL:-300}
runs_medium=${RUNS_MEDIUM:-30}
runs_large=${RUNS_LARGE:-10}

# --- Peers ---------------------------------------------------------------------------------
missing=()
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
command -v rhash >/dev/null 2>&1 || missing+=(rhash)
command -v 7z >/dev/null 2>&1 || missing+=(p7zip-full)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [ ! -x "$bincrc" ]; then
    (cd "$root" && cmake --workflow --preset release)
fi
bincrc=$(realpath "$bincrc")

work=$(mktemp -d "${TMPDIR:-/tmp}/bincrc-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Python's zlib.crc32 the way a script would stream a file: 1 MiB at a time.
cat >"$work/zlib_crc32.py" <<'EOF'
import sys
import zlib

crc = 0
with open(sys.argv[1], "rb", buffering=0) as f:
    while chunk := f.read(1 << 20):
        crc = zlib.crc32(chunk, crc)
print(f"{crc:08X}")
EOF

sizes=(4096 67108864 1073741824)
labels=("4 KiB" "64 MiB" "1 GiB")
runs=("$runs_small" "$runs_medium" "$runs_large")

echo "Making test files in $work ..." >&2
for size in "${sizes[@]}"; do
    head -c "$size" /dev/urandom >"$work/in-$size.bin"
    cat "$work/in-$size.bin" >/dev/null  # into the page cache
done

q() { printf '%q' "$1"; }

for i in "${!sizes[@]}"; do
    size=${sizes[$i]}
    file=$(q "$work/in-$size.bin")
    half=$((size / 2))
    echo "== ${labels[$i]}: checksums" >&2
    hyperfine -N --style basic --warmup 3 --runs "${runs[$i]}" \
        --export-json "$work/sum-$size.json" \
        -n "bincrc -s" "$(q "$bincrc") -s $file" \
        -n "dd bs=1M of=/dev/null" "dd if=$file bs=1M of=/dev/null" \
        -n "cksum" "cksum $file" \
        -n "rhash --crc32" "rhash --crc32 $file" \
        -n "7z h -scrcCRC32" "7z h -scrcCRC32 $file" \
        -n "python zlib.crc32" "python3 $(q "$work/zlib_crc32.py") $file" \
        -n "bincrc -w" "$(q "$bincrc") -w $file" \
        -n "bincrc -c" "$(q "$bincrc") -c $file" >&2

    echo "== ${labels[$i]}: split at the middle" >&2
    out=$(q "$work/out")
    hyperfine -N --style basic --warmup 2 --runs "${runs[$i]}" \
        --export-json "$work/split-$size.json" \
        --prepare "sh -c 'rm -f $out-*'" \
        -n "bincrc --split" "$(q "$bincrc") --split $half $file -1 $out-1 -2 $out-2" \
        -n "cp" "cp $file $out-copy" \
        -n "split -b" "split -b $half $file $out-part-" \
        -n "2 x dd" "sh -c 'dd if=$file of=$out-1 bs=1M count=$half iflag=count_bytes status=none && dd if=$file of=$out-2 bs=1M skip=$half iflag=skip_bytes status=none'" >&2
    rm -f "$work"/out-*
done

echo "== peak resident memory on 1 GiB" >&2
large=$work/in-${sizes[2]}.bin
peak_rss() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
{
    echo "bincrc -s	$(peak_rss "$bincrc" -s "$large")"
    echo "bincrc -w	$(peak_rss "$bincrc" -w "$large")"
    echo "bincrc -c	$(peak_rss "$bincrc" -c "$large")"
    echo "bincrc --split	$(peak_rss "$bincrc" --split $((sizes[2] / 2)) "$large" -1 "$work/out-1" -2 "$work/out-2")"
    rm -f "$work"/out-*
    echo "cksum	$(peak_rss cksum "$large")"
    echo "dd bs=1M	$(peak_rss dd if="$large" bs=1M of=/dev/null)"
} >"$work/rss.tsv"

# --- Tables --------------------------------------------------------------------------------
python3 - "$work" "${sizes[@]}" <<'EOF'
import json
import sys

work, sizes = sys.argv[1], sys.argv[2:]
labels = {"4096": "4 KiB", "67108864": "64 MiB", "1073741824": "1 GiB"}


def load(kind, size):
    with open(f"{work}/{kind}-{size}.json") as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.01 else f"{seconds * 1000:.2f} ms"


def table(kind, title, rows):
    data = {size: load(kind, size) for size in sizes}
    print(f"\n### {title}\n")
    print("| | " + " | ".join(labels[s] for s in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for mine, peer in rows:
        cells = []
        for size in sizes:
            a, b = data[size][mine]["mean"], data[size][peer]["mean"]
            cells.append(f"{a / b:.2f} ({ms(a)} / {ms(b)})")
        print(f"| {mine} / {peer} | " + " | ".join(cells) + " |")


peers = ["dd bs=1M of=/dev/null", "cksum", "rhash --crc32", "7z h -scrcCRC32", "python zlib.crc32"]
table("sum", "Checksums: bincrc time / peer time (mean times)",
      [("bincrc -s", p) for p in peers] +
      [("bincrc -w", p) for p in peers[:2]] +
      [("bincrc -c", p) for p in peers[:2]])
table("split", "Split at the middle: bincrc time / peer time (mean times)",
      [("bincrc --split", p) for p in ["cp", "split -b", "2 x dd"]])

print("\n### Peak resident memory, 1 GiB file\n")
print("| command | peak RSS |")
print("|---|---:|")
with open(f"{work}/rss.tsv") as f:
    for line in f:
        name, kib = line.rstrip("\n").split("\t")
        print(f"| {name} | {int(kib) / 1024:.1f} MiB |")
EOF
