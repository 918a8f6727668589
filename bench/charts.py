#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The two performance charts of docs/, drawn from saved benchmark output without rerunning it:

  engine-throughput.svg  crc32_bench's GB/s against buffer size for one CRC model (default
                         CRC-32/ISO-HDLC): one line per bincrc kernel, zlib and ISA-L
  whole-file-time.svg    bench/compare.sh's whole-file times on 4 KiB, 64 MiB and 1 GiB:
                         bincrc against dd, cksum, rhash, 7z and Python's zlib; on 4 KiB
                         also `true` and the static tool, where compare.sh measured them

Each chart states the CPU, date and load average of its measurement. Measure, then draw:

    mkdir -p docs/measurements
    build/bench/bench/crc32_bench --benchmark_repetitions=10 \\
        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \\
        --benchmark_context=cpu="$(lscpu | sed -n 's/^Model name: *//p')" \\
        --benchmark_format=json --benchmark_out=docs/measurements/engine.json
    bench/compare.sh build/bench/bincrc > docs/measurements/compare.md
    bench/charts.py

Options: --engine FILE, --compare FILE (the saved output; defaults above), --out DIR (docs),
--model NAME (ISO-HDLC), --machine TEXT (CPU and date, for compare.sh output from before it
printed them). Uses matplotlib (Debian: python3-matplotlib), installed with apt-get
when missing.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = ["4 KiB", "64 MiB", "1 GiB"]
# compare.sh's command names, as the whole-file chart shows them, top to bottom.
TOOLS = [
    ("bincrc -s", "bincrc -s"),
    ("bincrc -w", "bincrc -w"),
    ("bincrc -c", "bincrc -c"),
    ("dd bs=1M of=/dev/null", "dd bs=1M (read only)"),
    ("cksum", "cksum"),
    ("rhash --crc32", "rhash --crc32"),
    ("7z h -scrcCRC32", "7z h -scrcCRC32"),
    ("python zlib.crc32", "Python zlib.crc32"),
    ("static bincrc -s", "static bincrc -s"),
    ("true", "true (start-up floor)"),
]


def import_matplotlib():
    """matplotlib with the SVG backend, installed from Debian first if missing."""
    try:
        import matplotlib
    except ImportError:
        # Debian's package is for the system interpreter, not a version manager's.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
            os.execv(system, [system] + sys.argv)
        print("Installing: python3-matplotlib", file=sys.stderr)
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "python3-matplotlib"],
                       check=True, env=env)
        import matplotlib
    matplotlib.use("svg")
    # Text stays text, and the same input gives the same file: fixed ids, no time stamp.
    matplotlib.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "bincrc",
                                "font.size": 9})
    import matplotlib.pyplot
    return matplotlib.pyplot


def size_label(size):
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor:
            return f"{size // factor} {unit}"
    return f"{size} B"


def save(figure, path):
    """The SVG, its first line the licence, without the optional XML declaration."""
    figure.savefig(path, format="svg", metadata={"Date": None})
    with open(path, encoding="utf-8") as f:
        svg = f.read()
    svg = re.sub(r"^<\?xml[^>]*\?>\s*", "", svg)
    with open(path, "w", encoding="utf-8") as f:
        f.write("<!-- SPDX-License-Identifier: MIT -->\n" + svg)
    print(f"wrote {os.path.relpath(path)}", file=sys.stderr)


def engine_chart(plt, path, model, out):
    with open(path) as f:
        report = json.load(f)
    context, runs = report["context"], report["benchmarks"]
    # Medians of repeated runs where the output has them, else each row's own figure.
    if any(run.get("aggregate_name") == "median" for run in runs):
        runs = [run for run in runs if run.get("aggregate_name") == "median"]
    else:
        runs = [run for run in runs if run.get("run_type", "iteration") == "iteration"]
    speeds = {}  # implementation -> size -> [GB/s]
    for run in runs:
        name, size = run["run_name"].rsplit("/", 1)
        row_model, implementation = name.split("/", 1)
        if row_model == model and implementation != "bincrc/dispatched":
            speeds.setdefault(implementation, {}).setdefault(int(size), []).append(run["GB"])
    if not speeds:
        sys.exit(f"{path}: no rows of model {model}")

    figure, axes = plt.subplots(figsize=(7.5, 4.6))
    for implementation, by_size in speeds.items():
        sizes = sorted(by_size)
        values = [statistics.median(by_size[s]) for s in sizes]
        library = implementation.split("/", 1)[0]
        style = {"bincrc": "-", "zlib": "--", "isal": ":"}.get(library, "-.")
        label = implementation.replace("isal/", "ISA-L ").replace("zlib/", "zlib ")
        label = label.replace("bincrc/", "bincrc ")
        axes.plot(sizes, values, style, marker="o", markersize=3.5, label=label)
    all_sizes = sorted({s for by_size in speeds.values() for s in by_size})
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    low = min(min(values) for by_size in speeds.values() for values in by_size.values())
    high = max(max(values) for by_size in speeds.values() for values in by_size.values())
    ticks = [t for t in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200) if low / 2 <= t <= high * 2]
    axes.set_yticks(ticks, [f"{t:g}" for t in ticks])
    axes.set_xticks(all_sizes, [size_label(s) for s in all_sizes])
    axes.minorticks_off()
    axes.set_xlabel("buffer size")
    axes.set_ylabel("GB/s (10⁹ bytes per second), median")
    axes.grid(True, which="major", alpha=0.3)
    axes.legend(loc="upper left", fontsize=8)
    load = ", ".join(f"{value:.2f}" for value in context.get("load_avg", [])) or "not recorded"
    cpu = context.get("cpu", f"CPU not recorded ({context.get('num_cpus', '?')} CPUs)")
    # Google Benchmark's date, 2026-12-14T00:55:56+00:00, to the minute.
    date = re.sub(r"^(\S+)T(\d+:\d+):\d+", r"\1 \2 ", context.get("date", "date not recorded"))
    axes.set_title(f"CRC-32 engine throughput, CRC-32/{model}\n"
                   f"{cpu}; {date}; "
                   f"load average {load} at the start", fontsize=9)
    figure.tight_layout()
    save(figure, os.path.join(out, "engine-throughput.svg"))


def parse_compare(path):
    """compare.sh's output: the machine line, the load averages, and from the checksum and
    start-up tables the median time in seconds of each command at each size."""
    with open(path) as f:
        text = f.read()
    machine = re.search(r"^Machine: (.*)$", text, re.M)
    load = re.search(r"^Load average \(1 min\) before each round: ([^\n]*?)(?: --|$)", text, re.M)
    tables = re.findall(r"^### (?:Checksums|Start-up)[^\n]*\n\n(.*?)(?:\n\n|\Z)", text,
                        re.M | re.S)
    if not tables:
        sys.exit(f"{path}: no checksum table (is it bench/compare.sh's output?)")
    times = {}  # command -> size -> seconds
    cell_times = re.compile(r"\(([\d.]+) ms / ([\d.]+) ms\)")
    for table in tables:
        lines = table.splitlines()
        sizes = [cell.strip() for cell in lines[0].strip("|").split("|")[1:]]
        for line in lines[2:]:
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            mine, peer = cells[0].split(" / ", 1)
            for size, cell in zip(sizes, cells[1:]):
                found = cell_times.search(cell)
                if found:
                    times.setdefault(mine, {})[size] = float(found.group(1)) / 1000
                    times.setdefault(peer, {})[size] = float(found.group(2)) / 1000
    return (machine.group(1) if machine else None, load.group(1) if load else None, times)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.01 else f"{seconds * 1000:.2f} ms"


def whole_file_chart(plt, path, out, machine_override):
    machine, load, times = parse_compare(path)
    machine = machine_override or machine or "CPU and date not recorded"
    tools = [(command, label) for command, label in TOOLS if command in times]
    figure, panels = plt.subplots(1, len(SIZES), figsize=(10, 3.8))
    for axes, size in zip(panels, SIZES):
        rows = [(label, times[command].get(size)) for command, label in tools]
        rows = [(label, value) for label, value in rows if value is not None]
        labels = [label for label, _ in rows]
        values = [value * 1000 for _, value in rows]
        colours = ["tab:blue" if label.startswith("bincrc") else "tab:gray" for label in labels]
        positions = list(range(len(rows)))[::-1]
        axes.barh(positions, values, color=colours)
        axes.set_yticks(positions, labels if axes is panels[0] else [""] * len(labels))
        axes.set_title(size)
        axes.set_xlabel("ms, median (less is better)")
        axes.set_xlim(0, max(values) * 1.45)
        for position, value in zip(positions, values):
            axes.text(value, position, " " + ms(value / 1000), va="center", fontsize=7)
        axes.grid(True, axis="x", alpha=0.3)
    figure.suptitle(f"Whole-file time, page-cached file: bincrc and other tools\n{machine}; "
                    f"load average (1 min) before each round: {load or 'not recorded'}",
                    fontsize=9)
    figure.tight_layout()
    save(figure, os.path.join(out, "whole-file-time.svg"))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    measurements = os.path.join(ROOT, "docs", "measurements")
    parser.add_argument("--engine", default=os.path.join(measurements, "engine.json"))
    parser.add_argument("--compare", default=os.path.join(measurements, "compare.md"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    parser.add_argument("--model", default="ISO-HDLC")
    parser.add_argument("--machine", help="CPU and date, for compare.sh output without them")
    args = parser.parse_args()
    for saved in (args.engine, args.compare):
        if not os.path.exists(saved):
            sys.exit(f"{saved} is missing: measure first (bench/charts.py --help)")
    plt = import_matplotlib()
    engine_chart(plt, args.engine, args.model, args.out)
    whole_file_chart(plt, args.compare, args.out, args.machine)


if __name__ == "__main__":
    main()
