# SPDX-License-Identifier: MIT
# Shared by the benchmark scripts that time whole commands (sourced, not run): the programs
# checked and a scratch directory entered, hyperfine's median of `runs` runs, and a Markdown
# row of two commands' times and their ratio. The caller sets `root`, `bincrc` and `runs`, and
# times in the scratch directory, where t.json and hyperfine.err are left.

# `enter_scratch PACKAGES PROGRAM...`: stops unless every PROGRAM is on PATH (PACKAGES: the
# Debian packages that hold them, for the message); builds the release tool when `bincrc` names
# none; then makes `bincrc` absolute and moves into a scratch directory `work`, removed at exit.
enter_scratch() {
    local packages=$1 program
    shift
    for program in "$@"; do
        command -v "$program" >/dev/null 2>&1 || {
            echo "$program is needed (Debian: $packages)" >&2
            exit 1
        }
    done
    if [ ! -x "$bincrc" ]; then
        (cd "$root" && cmake --workflow --preset release >/dev/null)
    fi
    bincrc=$(realpath "$bincrc")
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
}

time_of() {  # the median of `runs` timed runs of one shell command, in seconds
    # Its warnings about short commands go to standard error with nothing else of use.
    hyperfine --style none --warmup 1 --runs "$runs" --export-json t.json "$1" >/dev/null \
        2>hyperfine.err || {
        cat hyperfine.err >&2
        exit 1
    }
    python3 -c 'import json; print(json.load(open("t.json"))["results"][0]["median"])'
}

# label, first command, second command, decimals of the ratio: "| label | first | second |
# second/first x |".
ratio_row() {
    local first second
    first=$(time_of "$2")
    second=$(time_of "$3")
    python3 -c "import sys; a, b, d = float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]); \
print(f'| {sys.argv[1]} | {a:.3f} s | {b:.3f} s | {b / a:.{d}f}x |')" "$1" "$first" "$second" \
        "${4:-1}"
}
