# SPDX-License-Identifier: MIT
# Shared by the benchmark scripts that time whole commands (sourced, not run): hyperfine's
# median of `runs` runs, and a Markdown row of two commands' times and their ratio. The caller
# sets `runs` and works in a scratch directory, where t.json and hyperfine.err are left.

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
