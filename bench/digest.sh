#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the SHA-256 of a 64 MiB file three ways, side by side in one run: `openssl dgst
# -sha256`, coreutils' `sha256sum`, and bincrc showing a layout whose one field is the digest of
# the file's first 64 MiB - 32 bytes (its place the last 32 bytes). Prints hyperfine's medians
# and the ratios bincrc/openssl and bincrc/sha256sum as a Markdown table, the file read from
# the page cache. On x86-64 the same again with OpenSSL's SHA extension code paths masked off
# (OPENSSL_ia32cap, bit 64+29), which reaches the tool's libcrypto as well as openssl's.
#
# Usage: bench/digest.sh [path/to/bincrc]
#   default binary: build/release/bincrc (built with the release preset if missing)
#   RUNS: timed runs per command (default 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bincrc=${1:-$root/build/release/bincrc}
runs=${RUNS:-10}

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"
enter_scratch "hyperfine, openssl, coreutils, python3" hyperfine openssl sha256sum python3
size=$((64 * 1024 * 1024))
head -c "$size" /dev/urandom >image.bin
cat >digest.toml <<'TOML'
[[field]]
name = "digest"
range = "0:0x3FFFFE0"
at = 0x3FFFFE0
digest = "sha256"
TOML
# A tool without the digest field would time its error message.
"$bincrc" -s --layout digest.toml image.bin >/dev/null || {
    echo "$bincrc does not show the layout digest.toml" >&2
    exit 1
}

echo "CPU: $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
if grep -qw sha_ni /proc/cpuinfo; then
    echo "SHA extensions (sha_ni): yes"
else
    echo "SHA extensions (sha_ni): no"
fi
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "File: 64 MiB; $runs runs per command"
echo

table() {  # label prefix, environment words for every command
    local label=$1 env=$2
    ratio_row "$label, against openssl" "$env openssl dgst -sha256 image.bin" \
        "$env $bincrc -s --layout digest.toml image.bin" 2
    ratio_row "$label, against sha256sum" "$env sha256sum image.bin" \
        "$env $bincrc -s --layout digest.toml image.bin" 2
}
echo "| SHA-256 of 64 MiB | other tool | bincrc | bincrc against it |"
echo "|---|---|---|---|"
table "as found" "env"
if [ "$(uname -m)" = x86_64 ]; then
    table "SHA extensions off" "env OPENSSL_ia32cap=:~0x20000000"
fi
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
