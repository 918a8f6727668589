#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The mutation run: puts each fault of mutants.txt, one at a time, into a scratch copy of the
# tree, rebuilds it incrementally and runs the test labels that must notice. A fault they do
# not notice survives; one whose sed script no longer changes its file, or whose mutant does
# not compile, is an error too (the list needs re-pointing). Exits non-zero on any of them.
#
#   tests/mutants/run.sh [--scratch DIR] [--prepare-only] [NAME...]
#
# DIR (default build/mutants/scratch) holds the copy (source/) and its build (build/), made
# once and brought up to date on later runs. NAMEs pick mutants from the list; default: all.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
list="$root/tests/mutants/mutants.txt"
scratch="$root/build/mutants/scratch"
prepare_only=false
selected=()
while [ $# -gt 0 ]; do
    case "$1" in
        --scratch) scratch=$2; shift 2 ;;
        --prepare-only) prepare_only=true; shift ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) selected+=("$1"); shift ;;
    esac
done
source_dir="$scratch/source"
build_dir="$scratch/build"
# What the labels of the list need; of packaging only the uninstall test: the rest takes
# minutes per build.
targets=(bincrc engine_test image_test e2e_test robust_test command_line_replay trailer_replay
    layout_reader_replay
    ihex_reader_replay srec_reader_replay elf_reader_replay uninstall_test)

# --- The scratch copy: the tracked files as they are in the working tree ------------------
# Only files whose content differs are copied, with a new time, so that the build recompiles
# exactly what changed: a file left mutated by an interrupted run included.
prepare() {
    mkdir -p "$source_dir"
    local file
    while IFS= read -r -d '' file; do
        if [ -f "$root/$file" ] && ! cmp -s "$root/$file" "$source_dir/$file"; then
            mkdir -p "$(dirname "$source_dir/$file")"
            cp "$root/$file" "$source_dir/$file"
        fi
    done < <(cd "$root" && git ls-files -z)
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        # Debug without sanitizers: the quickest to rebuild and to run, and the fault tests
        # pass there too (the memcheck preset is such a build).
        cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DBUILD_TESTING=ON >/dev/null
    fi
    cmake --build "$build_dir" -j2 --target "${targets[@]}" >/dev/null
}

# --- The list -------------------------------------------------------------------------------
names=() files=() labels=() scripts=() descriptions=()
while IFS= read -r line; do
    case "$line" in '' | '#'*) continue ;; esac
    fields=()
    rest=$line
    while [[ $rest == *" | "* ]]; do
        fields+=("${rest%% | *}")
        rest=${rest#* | }
    done
    fields+=("$rest")
    if [ ${#fields[@]} -ne 5 ]; then
        echo "mutants.txt: not 5 fields: $line" >&2
        exit 2
    fi
    names+=("${fields[0]}") files+=("${fields[1]}") labels+=("${fields[2]}")
    scripts+=("${fields[3]}") descriptions+=("${fields[4]}")
done <"$list"
# Whether $1 is one of the remaining arguments.
among() {
    local wanted=$1 item
    shift
    for item in "$@"; do
        [ "$item" = "$wanted" ] && return 0
    done
    return 1
}
for name in "${selected[@]}"; do
    among "$name" "${names[@]}" || { echo "no mutant $name" >&2; exit 2; }
done
wanted() {
    [ ${#selected[@]} -eq 0 ] || among "$1" "${selected[@]}"
}

start=$SECONDS
echo "Preparing the scratch copy in $scratch..."
prepare
if $prepare_only; then
    exit 0
fi

# The unmutated copy must pass every label the run uses, or every mutant would look caught.
all_labels=$(printf '%s\n' "${labels[@]}" | sort -u | paste -sd '|')
echo "Baseline: the labels $all_labels on the unmutated copy..."
if ! ctest --test-dir "$build_dir" -L "$all_labels" -j2 --timeout 300 >"$scratch/baseline.log" 2>&1
then
    tail -n 30 "$scratch/baseline.log"
    echo "the unmutated copy fails its tests: see $scratch/baseline.log" >&2
    exit 1
fi

caught=() survived=() broken=()
for i in "${!names[@]}"; do
    name=${names[$i]}
    wanted "$name" || continue
    file="$source_dir/${files[$i]}"
    log="$scratch/$name.log"
    mutant_start=$SECONDS
    cp "$root/${files[$i]}" "$file"
    sed -E -i -e "${scripts[$i]}" "$file"
    outcome=
    if cmp -s "$root/${files[$i]}" "$file"; then
        outcome="DOES NOT APPLY (the sed script changed nothing in ${files[$i]})"
        broken+=("$name")
    elif ! cmake --build "$build_dir" -j2 --target "${targets[@]}" >"$log" 2>&1; then
        outcome="DOES NOT BUILD (see $log)"
        broken+=("$name")
    elif ctest --test-dir "$build_dir" -L "${labels[$i]}" -j2 --timeout 300 --stop-on-failure \
        >"$log" 2>&1; then
        outcome="SURVIVED: the tests labelled ${labels[$i]} all passed"
        survived+=("$name")
    else
        failed=$(grep -A1 'The following tests FAILED' "$log" | tail -n 1 |
            sed -E 's/^[[:space:]]*[0-9]+ - //; s/ +# GetParam\(\) = .* \(/ (/')
        outcome="caught by ${failed:-a failing test}"
        caught+=("$name")
    fi
    # Restored with a new time, so that the next build compiles it again.
    cp "$root/${files[$i]}" "$file"
    printf '%-26s %4ds  %s\n' "$name" $((SECONDS - mutant_start)) "$outcome"
done

# Back to the unmutated build, ready for the next run.
cmake --build "$build_dir" -j2 --target "${targets[@]}" >/dev/null

total=$((${#caught[@]} + ${#survived[@]} + ${#broken[@]}))
echo
echo "Mutants: $total run, ${#caught[@]} caught, ${#survived[@]} survived, ${#broken[@]} not" \
    "applicable; $((SECONDS - start)) s in all."
for name in "${survived[@]}"; do
    echo "survived: $name" >&2
done
for name in "${broken[@]}"; do
    echo "re-point in tests/mutants/mutants.txt: $name" >&2
done
[ ${#survived[@]} -eq 0 ] && [ ${#broken[@]} -eq 0 ]
