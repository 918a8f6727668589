#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times bincrc against the tools a user could pick instead, side by side in one run, on
# page-cached files of 4 KiB, 64 MiB and 1 GiB, and prints the ratios
# (bincrc time / other tool's time: below 1 means bincrc is faster) as Markdown tables.
# On 4 KiB, where starting the process is the whole cost, `true` runs beside them as the floor
# of any dynamically linked program, and so does the fully static tool of the release build
# (static/bincrc beside the binary) when there is one; that run warms up with 50 runs.
# Then measures the peak resident memory of every bincrc mode on the 1 GiB file.
#
# CRC models: `bincrc --crc mpeg-2 -s`, `--crc crc32c -s` and a custom model given by its
# parameters, each against the default `bincrc -s` on the 1 GiB file (goal: within 5 %), and
# `bincrc --identify` on a 16 MiB image stamped with the default CRC (goal: under 50 ms). A model
# or mode the binary rejects is skipped, with a note in the output.
#
# On a shared machine the load drifts while hyperfine times one command after another, so
# the comparison runs in rounds: each round times every command, a ratio is taken within
# each round, and the table shows the median ratio over the rounds. Even so, a busy machine
# moves the ratios by tens of percent: the one-minute load average is recorded before every
# round, printed with the tables, and a warning is given where it is above 0.5.
#
# Usage: bench/compare.sh [path/to/bincrc]
#   default binary: build/release/bincrc (built with the release preset if missing)
#   ROUNDS: rounds (default 5)
#   RUNS_SMALL, RUNS_MEDIUM, RUNS_LARGE: timed runs per command and round (default 200, 6, 2)
#   RUNS_MODELS, RUNS_IDENTIFY: the same for the CRC models on 1 GiB and for --identify on
#     16 MiB (default 6, 20)
#   MODELS_ONLY=1: only the CRC models and --identify (no peers, split or memory)
#   QUIET_WAIT: seconds to wait before a round for the load average to fall below 0.5
#   TMPDIR: where the test files go (needs about 4 GiB free; removed afterwards)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bincrc=${1:-$root/build/release/bincrc}
rounds=${ROUNDS:-5}
runs_small=${RUNS_SMALL:-200}
runs_medium=${RUNS_MEDIUM:-6}
runs_large=${RUNS_LARGE:-2}
runs_models=${RUNS_MODELS:-6}
runs_identify=${RUNS_IDENTIFY:-20}
models_only=${MODELS_ONLY:-0}

# --- Peers ---------------------------------------------------------------------------------
missing=()
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ "$models_only" != 1 ]; then
    command -v rhash >/dev/null 2>&1 || missing+=(rhash)
    command -v 7z >/dev/null 2>&1 || missing+=(p7zip-full)
    [ -x /usr/bin/time ] || missing+=(time)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The system interpreter: a version manager's shim (pyenv) adds its own start-up to every run.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)

if [ ! -x "$bincrc" ]; then
    (cd "$root" && cmake --workflow --preset release)
fi
bincrc=$(realpath "$bincrc")
static_bincrc=$(dirname "$bincrc")/static/bincrc

# Where and when, for the tables and bench/charts.py.
started=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)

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
warmups=(50 1 1)
large_size=${sizes[2]}
image_size=16777216

echo "Making test files in $work ..." >&2
for size in "${sizes[@]}"; do
    if [ "$models_only" = 1 ] && [ "$size" != "$large_size" ]; then
        continue
    fi
    head -c "$size" /dev/urandom >"$work/in-$size.bin"
    cat "$work/in-$size.bin" >/dev/null  # into the page cache
done
large=$work/in-$large_size.bin
q() { printf '%q' "$1"; }
# A firmware image with a trailer of the default CRC, for --identify to find.
image=$work/image-$image_size.bin
head -c "$image_size" /dev/urandom >"$image"
"$bincrc" -w "$image" >/dev/null

# --- CRC models and --identify: only what this binary accepts -----------------------------
# The same models every round: hyperfine names (as the tables show them) and arguments.
model_names=()
model_args=()
: >"$work/notes.txt"
probe=$work/probe.bin
head -c 4096 /dev/urandom >"$probe"
for crc in mpeg-2 crc32c poly=0x973AFB51,init=0,refin=false,refout=false,xorout=0; do
    if "$bincrc" --crc "$crc" -s "$probe" >/dev/null 2>"$work/probe.err"; then
        model_names+=("bincrc --crc $crc -s")
        model_args+=("--crc $(q "$crc")")
    else
        echo "skipped bincrc --crc $crc -s: the binary rejects it ($(head -n 1 "$work/probe.err"))" \
            | tee -a "$work/notes.txt" >&2
    fi
done
identify=0
status=0
"$bincrc" --identify "$image" >"$work/probe.out" 2>"$work/probe.err" || status=$?
if [ "$status" -eq 0 ]; then
    identify=1
else
    said=$(cat "$work/probe.err" "$work/probe.out" | grep -m 1 . || true)
    echo "skipped bincrc --identify: status $status on an image stamped by bincrc -w ($said)" \
        | tee -a "$work/notes.txt" >&2
fi

# One-minute load average, kept per round; a warning if the machine is not quiet. The timed
# runs of one round keep a core busy and so raise the average themselves: before the next
# round it waits (up to QUIET_WAIT seconds, default 120) for the average to fall below 0.5.
record_load() {
    local load waited=0
    load=$(cut -d' ' -f1 /proc/loadavg)
    while awk -v l="$load" 'BEGIN { exit !(l >= 0.5) }' && [ "$waited" -lt "${QUIET_WAIT:-120}" ]; do
        sleep 5
        waited=$((waited + 5))
        load=$(cut -d' ' -f1 /proc/loadavg)
    done
    echo "$1	$load" >>"$work/load.tsv"
    if awk -v l="$load" 'BEGIN { exit !(l > 0.5) }'; then
        echo "warning: load average $load before round $1 (above 0.5): ratios will be off" >&2
    fi
}

for round in $(seq "$rounds"); do
    record_load "$round"
    if [ ${#model_names[@]} -gt 0 ]; then
        echo "== round $round, 1 GiB: CRC models" >&2
        commands=(-n "bincrc -s" "$(q "$bincrc") -s $(q "$large")")
        for m in "${!model_names[@]}"; do
            commands+=(-n "${model_names[$m]}" "$(q "$bincrc") ${model_args[$m]} -s $(q "$large")")
        done
        hyperfine -N --style basic --warmup 1 --runs "$runs_models" \
            --export-json "$work/models-$large_size-$round.json" "${commands[@]}" >&2
    fi
    if [ "$identify" = 1 ]; then
        echo "== round $round, 16 MiB image: --identify" >&2
        hyperfine -N --style basic --warmup 2 --runs "$runs_identify" \
            --export-json "$work/identify-$image_size-$round.json" \
            -n "bincrc -s" "$(q "$bincrc") -s $(q "$image")" \
            -n "bincrc --identify" "$(q "$bincrc") --identify $(q "$image")" >&2
    fi
    if [ "$models_only" = 1 ]; then
        continue
    fi
    for i in "${!sizes[@]}"; do
        size=${sizes[$i]}
        file=$(q "$work/in-$size.bin")
        half=$((size / 2))
        # Start-up: the floor, and the static tool, beside the small file's run only.
        floor=()
        if [ "$size" = "${sizes[0]}" ]; then
            floor=(-n "true" "true")
            if [ -x "$static_bincrc" ]; then
                floor+=(-n "static bincrc -s" "$(q "$static_bincrc") -s $file")
            fi
        fi
        echo "== round $round, ${labels[$i]}: checksums" >&2
        hyperfine -N --style basic --warmup "${warmups[$i]}" --runs "${runs[$i]}" \
            --export-json "$work/sum-$size-$round.json" \
            -n "bincrc -s" "$(q "$bincrc") -s $file" \
            -n "dd bs=1M of=/dev/null" "dd if=$file bs=1M of=/dev/null" \
            -n "cksum" "cksum $file" \
            -n "rhash --crc32" "rhash --crc32 $file" \
            -n "7z h -scrcCRC32" "7z h -scrcCRC32 $file" \
            -n "python zlib.crc32" "$(q "$python") $(q "$work/zlib_crc32.py") $file" \
            -n "bincrc -w" "$(q "$bincrc") -w $file" \
            -n "bincrc -c" "$(q "$bincrc") -c $file" \
            "${floor[@]}" >&2

        # Before every run the outputs are deleted and what the system still has to write
        # back is written, so no run pays for the one before.
        echo "== round $round, ${labels[$i]}: split at the middle" >&2
        out=$(q "$work/out")
        hyperfine -N --style basic --warmup 1 --runs "${runs[$i]}" \
            --export-json "$work/split-$size-$round.json" \
            --prepare "sh -c 'rm -f $out-*; sync'" \
            -n "bincrc --split" "$(q "$bincrc") --split $half $file -1 $out-1 -2 $out-2" \
            -n "cp" "cp $file $out-copy" \
            -n "split -b" "split -b $half $file $out-part-" \
            -n "2 x dd" "sh -c 'dd if=$file of=$out-1 bs=1M count=$half iflag=count_bytes status=none && dd if=$file of=$out-2 bs=1M skip=$half iflag=skip_bytes status=none'" >&2
        rm -f "$work"/out-*
    done
done

peak_rss() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
if [ "$models_only" != 1 ]; then
    echo "== peak resident memory on 1 GiB" >&2
    {
        echo "bincrc -s	$(peak_rss "$bincrc" -s "$large")"
        echo "bincrc -w	$(peak_rss "$bincrc" -w "$large")"
        echo "bincrc -c	$(peak_rss "$bincrc" -c "$large")"
        echo "bincrc --split	$(peak_rss "$bincrc" --split $((large_size / 2)) "$large" -1 "$work/out-1" -2 "$work/out-2")"
        rm -f "$work"/out-*
        echo "cksum	$(peak_rss cksum "$large")"
        echo "dd bs=1M	$(peak_rss dd if="$large" bs=1M of=/dev/null)"
    } >"$work/rss.tsv"
fi

# --- Tables --------------------------------------------------------------------------------
echo "Machine: ${cpu:-unknown CPU}, $(nproc) CPUs; measured from $started"
"$python" - "$work" "$rounds" "$large_size" "$image_size" "${sizes[@]}" <<'EOF'
import json
import os
import statistics
import sys

work, rounds = sys.argv[1], int(sys.argv[2])
large, image, sizes = sys.argv[3], sys.argv[4], sys.argv[5:]
labels = {"4096": "4 KiB", "16777216": "16 MiB", "67108864": "64 MiB", "1073741824": "1 GiB"}


def load(kind, size):
    """Per round, per command: the run times in seconds."""
    result = []
    for number in range(1, rounds + 1):
        with open(f"{work}/{kind}-{size}-{number}.json") as f:
            result.append({r["command"]: r["times"] for r in json.load(f)["results"]})
    return result


def measured(kind, size):
    return os.path.exists(f"{work}/{kind}-{size}-1.json")


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.01 else f"{seconds * 1000:.2f} ms"


def table(kind, title, rows, table_sizes):
    data = {size: load(kind, size) for size in table_sizes}
    print(f"\n### {title}\n")
    print("| | " + " | ".join(labels[s] for s in table_sizes) + " |")
    print("|---|" + "---:|" * len(table_sizes))
    for mine, peer in rows:
        cells = []
        for size in table_sizes:
            if any(mine not in r or peer not in r for r in data[size]):
                cells.append("–")  # not run at this size
                continue
            ratio = statistics.median(
                statistics.median(r[mine]) / statistics.median(r[peer]) for r in data[size])
            a = statistics.median(t for r in data[size] for t in r[mine])
            b = statistics.median(t for r in data[size] for t in r[peer])
            cells.append(f"{ratio:.2f} ({ms(a)} / {ms(b)})")
        print(f"| {mine} / {peer} | " + " | ".join(cells) + " |")


print(f"Ratio: median over {rounds} rounds of the ratio of the median times within a round; "
      "in brackets the median times over all runs.")
with open(f"{work}/load.tsv") as f:
    loads = [line.split("\t")[1].strip() for line in f]
busy = [load for load in loads if float(load) > 0.5]
print(f"Load average (1 min) before each round: {', '.join(loads)}"
      + (f" -- WARNING: {len(busy)} round(s) above 0.5, not a quiet machine" if busy else ""))
if measured("sum", sizes[0]):
    peers = ["dd bs=1M of=/dev/null", "cksum", "rhash --crc32", "7z h -scrcCRC32",
             "python zlib.crc32"]
    table("sum", "Checksums: bincrc time / peer time",
          [("bincrc -s", p) for p in peers] +
          [("bincrc -w", p) for p in peers[:2]] +
          [("bincrc -c", p) for p in peers[:2]], sizes)
    floor = [name for name in ["bincrc -s", "static bincrc -s", "bincrc -c", "cksum"]
             if name in load("sum", sizes[0])[0]]
    table("sum", "Start-up, 4 KiB: time / the time of `true` (goal for bincrc -s: at most 1.00)",
          [(name, "true") for name in floor], sizes[:1])
    table("split", "Split at the middle: bincrc time / peer time",
          [("bincrc --split", p) for p in ["cp", "split -b", "2 x dd"]], sizes)

if measured("models", large):
    models = [name for name in load("models", large)[0] if name != "bincrc -s"]
    table("models", "CRC models: bincrc time / default model's time (goal: at most 1.05)",
          [(name, "bincrc -s") for name in models], [large])
if measured("identify", image):
    runs = load("identify", image)
    table("identify", "--identify on a 16 MiB image: time / one CRC (`bincrc -s`)",
          [("bincrc --identify", "bincrc -s")], [image])
    median = statistics.median(t for r in runs for t in r["bincrc --identify"])
    worst = max(statistics.median(r["bincrc --identify"]) for r in runs)
    print(f"\n`bincrc --identify`, 16 MiB: median {ms(median)} over all runs, slowest round's "
          f"median {ms(worst)}; goal under 50 ms: {'met' if worst < 0.05 else 'NOT met'}")
with open(f"{work}/notes.txt") as f:
    notes = f.read().strip()
if notes:
    print("\nNot measured:\n" + "\n".join(f"- {line}" for line in notes.splitlines()))

if os.path.exists(f"{work}/rss.tsv"):
    print("\n### Peak resident memory, 1 GiB file\n")
    print("| command | peak RSS |")
    print("|---|---:|")
    with open(f"{work}/rss.tsv") as f:
        for line in f:
            name, kib = line.rstrip("\n").split("\t")
            print(f"| {name} | {int(kib) / 1024:.1f} MiB |")
EOF
