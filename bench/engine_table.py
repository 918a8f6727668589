#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Markdown tables of crc32_bench results, from the medians of repeated runs: for each CRC
model, GB/s per implementation and buffer size with each bincrc row's ratio to the ISA-L routine
for that model; then every model's dispatched speed relative to the default model's; then each
model on each carry-less multiply kernel against the default model on the same kernel, with
ISA-L's routine of the same bit order beside the normal-order models.

    build/bench/bench/crc32_bench --benchmark_repetitions=5 \\
        --benchmark_format=json --benchmark_out=engine.json
    bench/engine_table.py engine.json
"""
import json
import sys

DEFAULT_MODEL = "ISO-HDLC"
# The ISA-L routine each model is measured against. STM32 has none of its own: ISA-L's
# crc32_ieee computes the same polynomial in the same bit order, fed bytes instead of words.
REFERENCES = {
    "ISO-HDLC": "ISO-HDLC/isal/crc32_gzip_refl",
    "ISCSI": "ISCSI/isal/crc32_iscsi",
    "MPEG-2": "MPEG-2/isal/crc32_ieee",
    "STM32": "MPEG-2/isal/crc32_ieee",
    "T10-DIF": "T10-DIF/isal/crc16_t10dif",
}
# The normal-order models, and ISA-L's normal-order routine that does the same work: crc32_ieee
# (polynomial 0x04C11DB7; the cost is the polynomial's bit order, not its value) and
# crc16_t10dif for the CRC-16s. Each is compared with ISA-L's own reflected CRC-32.
NORMAL_ORDER_PEERS = {
    "MPEG-2": "MPEG-2/isal/crc32_ieee",
    "STM32": "MPEG-2/isal/crc32_ieee",
    "custom-normal": "MPEG-2/isal/crc32_ieee",
    "XMODEM": "T10-DIF/isal/crc16_t10dif",
    "T10-DIF": "T10-DIF/isal/crc16_t10dif",
}
ISAL_DEFAULT = f"{DEFAULT_MODEL}/isal/crc32_gzip_refl"
# The kernels compared model by model: the ones whose speed depends on the model's bit order.
FOLDING_KERNELS = ("pclmulqdq", "vpclmulqdq-avx512", "pmull", "dispatched")
# The goal for every model on those kernels, as a ratio to the default, from this size up.
KERNEL_GOAL = 0.9
KERNEL_GOAL_FROM = 65536
# Sizes from which each model should be within 5 % of the default model.
GOAL_FROM = 4096


def size_label(size):
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor:
            return f"{size // factor} {unit}"
    return f"{size} B"


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    speed = {}  # (row, size) -> GB/s; row is "<model>/<implementation>"
    order = {}  # row -> registration order
    for run in runs:
        if run.get("aggregate_name", "median") != "median":
            continue
        name, size = run["run_name"].rsplit("/", 1)
        speed[(name, int(size))] = run["GB"]
        order[name] = min(order.get(name, run["family_index"]), run["family_index"])
    rows = sorted(order, key=order.get)
    sizes = sorted({size for _, size in speed})
    models = list(dict.fromkeys(row.split("/", 1)[0] for row in rows))

    header = "| GB/s | " + " | ".join(size_label(s) for s in sizes) + " |"
    rule = "|---|" + "---:|" * len(sizes)
    for model in models:
        reference = REFERENCES.get(model)
        if reference is not None and not any((reference, s) in speed for s in sizes):
            reference = None
        print(f"\n#### {model}\n")
        print(header)
        print(rule)
        for row in (r for r in rows if r.split("/", 1)[0] == model):
            implementation = row.split("/", 1)[1]
            cells = []
            for size in sizes:
                value = speed.get((row, size))
                cell = "" if value is None else f"{value:.2f}"
                base = speed.get((reference, size)) if reference else None
                if value is not None and base and implementation.startswith("bincrc/"):
                    cell += f" ({value / base:.2f}x)"
                cells.append(cell)
            print(f"| {implementation} | " + " | ".join(cells) + " |")
        if reference is not None:
            print(f"\n(in brackets: speed relative to {reference} in the same run)")

    default = f"{DEFAULT_MODEL}/bincrc/dispatched"
    if len(models) > 1 and any((default, s) in speed for s in sizes):
        print(f"\n#### Dispatched kernel of each model relative to {DEFAULT_MODEL}\n")
        print("| model | " + " | ".join(size_label(s) for s in sizes) + " |")
        print(rule)
        short = []
        for model in models:
            cells = []
            for size in sizes:
                value = speed.get((f"{model}/bincrc/dispatched", size))
                base = speed.get((default, size))
                if value is None or not base:
                    cells.append("")
                    continue
                ratio = value / base
                cells.append(f"{ratio:.2f}x")
                if size >= GOAL_FROM and ratio < 0.95:
                    short.append(f"{model} at {size_label(size)} ({ratio:.3f}x)")
            print(f"| {model} | " + " | ".join(cells) + " |")
        print(f"\n(median GB/s of the model's dispatched row / {default}, same run; "
              f"goal: at least 0.95x from {size_label(GOAL_FROM)} up)")
        if short:
            print("Below 0.95x: " + ", ".join(short))

    print_kernel_ratios(speed, models, sizes)


def print_kernel_ratios(speed, models, sizes):
    """Each model's GB/s on each folding kernel and, in the next column, its ratio to the
    default model's on the same kernel in the same run."""
    kernels = [k for k in FOLDING_KERNELS
               if any((f"{DEFAULT_MODEL}/bincrc/{k}", s) in speed for s in sizes)]
    if not kernels or len(models) < 2:
        return
    print(f"\n#### Each model against {DEFAULT_MODEL} on the same kernel\n")
    print("| model | kernel | " +
          " | ".join(f"{size_label(s)} GB/s | ratio" for s in sizes) + " |")
    print("|---|---|" + "---:|---:|" * len(sizes))

    def cells(row, base):
        out = []
        for size in sizes:
            value = speed.get((row, size))
            reference = speed.get((base, size))
            out.append("" if value is None else f"{value:.2f}")
            out.append(f"{value / reference:.2f}x" if value is not None and reference else "")
        return out

    short = []
    shown = set()  # each ISA-L routine once, after the first model it stands beside
    for kernel in kernels:
        base = f"{DEFAULT_MODEL}/bincrc/{kernel}"
        for model in models:
            row = f"{model}/bincrc/{kernel}"
            if not any((row, s) in speed for s in sizes):
                continue
            print(f"| {model} | {kernel} | " + " | ".join(cells(row, base)) + " |")
            for size in sizes:
                value, reference = speed.get((row, size)), speed.get((base, size))
                if (size >= KERNEL_GOAL_FROM and value is not None and reference
                        and value / reference < KERNEL_GOAL):
                    short.append(f"{model} on {kernel} at {size_label(size)} "
                                 f"({value / reference:.3f}x)")
            peer = NORMAL_ORDER_PEERS.get(model) if kernel == "dispatched" else None
            if peer and peer not in shown and any((peer, s) in speed for s in sizes):
                shown.add(peer)
                name = peer.split("/", 2)[2]
                print(f"| {model} | ISA-L {name} | " + " | ".join(cells(peer, ISAL_DEFAULT)) + " |")
    print(f"\n(ratio: the row's median GB/s / {DEFAULT_MODEL}'s on the same kernel, same run; "
          f"for an ISA-L row, / ISA-L's crc32_gzip_refl; goal: at least {KERNEL_GOAL}x from "
          f"{size_label(KERNEL_GOAL_FROM)} up)")
    if short:
        print(f"Below {KERNEL_GOAL}x: " + ", ".join(short))


if __name__ == "__main__":
    main(sys.argv[1])
