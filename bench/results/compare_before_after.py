#!/usr/bin/env python3
"""Runs the benchmarks of two builds interleaved and compares their medians.

    compare_before_after.py --old OLD_BENCH_DIR --new NEW_BENCH_DIR \
        [--cpu 2] [--min-time 0.25] [--rounds 2] [--only REGEX] --out FILE.json

Every benchmark program of each directory (an executable file whose name
starts with qbr_) is asked for its benchmark names.  Each old program is
paired with the new program that holds all of its names (the new tree groups
the old per-file programs into one program per area) and the two are run
one after the other, old then new, for --rounds rounds, pinned to one CPU,
each run with three repetitions and only the aggregates reported.  The
benchmarks run are the names present in both builds.

A name registered twice in one program (two files each defining a benchmark
of that name) is told apart by its place in the list: an old program's
occurrence is the one in the new list among the most of that program's
other names.

The output holds, per benchmark, the median real and CPU time of every run.

    compare_before_after.py --table FILE.json [--threshold 1.05]

writes the comparison as a Markdown table: per benchmark the mean of the
rounds' medians of each build and the ratio new / old of real and CPU time,
marking a ratio above the threshold.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile


def programs(directory):
    out = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name.startswith("qbr_") and os.path.isfile(path) and os.access(path, os.X_OK):
            out.append(path)
    return out


def names_of(program):
    text = subprocess.run([program, "--benchmark_list_tests"], check=True, capture_output=True, text=True).stdout
    return [line for line in text.splitlines() if line]


def pick_occurrence(new_names, name, wanted):
    """Which occurrence (0-based) of a repeated name in new_names belongs with
    the set `wanted` of names: the one with the most of them nearby."""
    places = [i for i, n in enumerate(new_names) if n == name]
    best, best_score = 0, -1
    for k, i in enumerate(places):
        window = new_names[max(0, i - 4):i] + new_names[i + 1:i + 5]
        score = sum(1 for n in window if n in wanted and n != name)
        if score > best_score:
            best, best_score = k, score
    return best


def run(program, names, cpu, min_time, workdir):
    regex = "^(" + "|".join(re.escape(n) for n in names) + ")$"
    fd, out = tempfile.mkstemp(suffix=".json", dir=workdir)
    os.close(fd)
    cmd = ["taskset", "-c", str(cpu), program, "--benchmark_filter=" + regex,
           "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
           "--benchmark_min_time=" + str(min_time), "--benchmark_out_format=json",
           "--benchmark_out=" + out]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        data = json.load(f)
    os.unlink(out)
    medians = {}  # run_name -> list of (real, cpu, unit) in output order
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median" or b.get("error_occurred"):
            continue
        medians.setdefault(b["run_name"], []).append((b["real_time"], b["cpu_time"], b["time_unit"]))
    return medians


def fmt(value, unit):
    return f"{value:.4g} {unit}"


def table(path, threshold):
    with open(path) as f:
        data = json.load(f)
    print(f"| benchmark | program (old / new) | old median | new median | new/old real | new/old CPU |")
    print("|---|---|---:|---:|---:|---:|")
    slower = []
    for row in data["benchmarks"]:
        if not row["old"] or not row["new"]:
            print(f"| {row['name']} | {row['old_program']} / {row['new_program']} | - | - | missing | |")
            continue
        unit = row["old"][0][2]
        o_real = sum(r[0] for r in row["old"]) / len(row["old"])
        n_real = sum(r[0] for r in row["new"]) / len(row["new"])
        o_cpu = sum(r[1] for r in row["old"]) / len(row["old"])
        n_cpu = sum(r[1] for r in row["new"]) / len(row["new"])
        ratio = n_real / o_real if o_real else float("nan")
        cratio = n_cpu / o_cpu if o_cpu else float("nan")
        mark = " **slower**" if ratio > threshold and cratio > threshold else ""
        if mark:
            slower.append(row["name"])
        name = row["name"] + (" (" + row["old_program"].replace("qbr_bench_", "") + ")" if "note" in row else "")
        print(f"| {name} | {row['old_program']} / {row['new_program']} | {fmt(o_real, unit)} | "
              f"{fmt(n_real, unit)} | {ratio:.3f}{mark} | {cratio:.3f} |")
    print()
    print(f"{len(data['benchmarks'])} benchmarks; above {threshold} in both real and CPU time: "
          + (", ".join(slower) if slower else "none"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table")
    ap.add_argument("--threshold", type=float, default=1.05)
    ap.add_argument("--old")
    ap.add_argument("--new")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--min-time", type=float, default=0.25)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--only", help="regex: keep only the benchmark names it matches")
    ap.add_argument("--out")
    args = ap.parse_args()
    if args.table:
        table(args.table, args.threshold)
        return
    if not (args.old and args.new and args.out):
        ap.error("--old, --new and --out are needed to run")

    new_lists = {p: names_of(p) for p in programs(args.new)}
    result = {"min_time": args.min_time, "rounds": args.rounds, "benchmarks": []}
    workdir = tempfile.mkdtemp(prefix="qbr_bench_cmp_")
    for old in programs(args.old):
        old_names = names_of(old)
        if args.only:
            old_names = [n for n in old_names if re.search(args.only, n)]
        if not old_names:
            continue
        wanted = set(old_names)
        # the new program holding the most of these names
        new, new_names = max(new_lists.items(), key=lambda kv: len(wanted & set(kv[1])))
        common = [n for n in old_names if n in set(new_names)]
        if not common:
            continue
        rows = {n: {"name": n, "old_program": os.path.basename(old), "new_program": os.path.basename(new),
                    "old": [], "new": []} for n in common}
        occurrence = {n: pick_occurrence(new_names, n, wanted) for n in common if new_names.count(n) > 1}
        for r in range(args.rounds):
            for side, program in (("old", old), ("new", new)):
                sys.stderr.write(f"round {r + 1}: {os.path.basename(program)} ({len(common)} names)\n")
                medians = run(program, common, args.cpu, args.min_time, workdir)
                for n in common:
                    got = medians.get(n, [])
                    k = occurrence.get(n, 0) if side == "new" else 0
                    if k < len(got):
                        rows[n][side].append(got[k])
        if occurrence:
            for n, k in occurrence.items():
                rows[n]["note"] = f"registered twice in {os.path.basename(new)}; occurrence {k + 1} compared"
        result["benchmarks"].extend(rows.values())
    os.rmdir(workdir)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
