#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for SECONDS (default 60), starting from the saved inputs in fuzz/corpus
# and keeping what it learns in build/fuzz/corpus. A finding is written to build/fuzz/artifacts
# and ends the run with a non-zero status; save it in fuzz/corpus/<target>/ so that the
# replay tests keep it. Build first: cmake --workflow --preset fuzz
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
#   (targets: command_line trailer ihex_reader srec_reader elf_reader layout_reader)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line trailer ihex_reader srec_reader elf_reader layout_reader)

declare -A max_len=([command_line]=512 [trailer]=70000 [ihex_reader]=4096 [srec_reader]=4096
    [elf_reader]=16384 [layout_reader]=4096)
mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
    work=build/fuzz/corpus/$target
    mkdir -p "$work"
    echo "== $target: ${seconds}s"
    # close_fd_mask=2 silences the tool's own messages; libFuzzer and sanitizer reports still
    # reach the terminal.
    "build/fuzz/fuzz/${target}_fuzz" \
        -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25 \
        -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$target-" \
        "$work" "fuzz/corpus/$target"
done
