#!/usr/bin/env python3
"""The store's costs in two builds side by side: a candidate build folder against a reference's.

    bench/compare_builds.py CANDIDATE_BUILD REFERENCE_BUILD [--rounds 6] [--cpus 2,3] [--out DIR]
                            [--only recording,search,mcp,start]

Both are release build folders (build/release) of this bench/ folder: the reference is the
reference commit's sources with the candidate's bench/ laid over them, so that both run the
same benchmark code (README.md says how to make one). Each measure runs pinned to the same
cores (taskset), and the report gives each side's median, their ratio (candidate over
reference) and the lowest and highest ratio of single rounds or repetitions, which shows the
noise. The measures:

- recording: store_indexing_bench's dictations recorded one by one into a fresh store
  (2,000) and into stores of 10,000 and 1,000,000 (300), ms per dictation, and the writer's
  open of those stores and the count of their dictations that follows it at start; the two
  builds' programs run in turns, one process per case, `--rounds` times each, going first
  in turn;
- search: store_search_bench on 100,000 chunks, keyword and hybrid (median over 200
  queries) and the first hybrid search of a fresh handle (and its two sides apart: the
  first keyword search, the first read of the vectors), the searching thread's CPU time
  and wall time; programs in turns as above;
- mcp: mcp_serve_bench's first call of each tool through a read-only view of its folder, of
  the file alone and of the folder while a writer holds the store open, the candidate's program timing both vesk-mcp builds in turns inside
  each iteration (`--rounds` repetitions of 20);
- start: start_with_log_bench's start of Vesk beside a store of 1,000,000 dictations and
  the first start beside none, both Vesk builds in turns (`--rounds` repetitions of 4).

The kept databases the candidate's benchmarks made are linked into the reference's data
folder, so that both read the same files. Raw JSON of every run goes to --out.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

# The databases both builds' in-process benchmarks read, made once by the candidate's.
SHARED_FIXTURES = ["store-of-10000.sqlite", "store-of-1000000.sqlite", "store_search_100000.sqlite"]


def run_bench(program, arguments, cpus, out_file, environment=None):
    command = ["taskset", "-c", cpus, str(program), *arguments, "--benchmark_format=json", f"--benchmark_out={out_file}"]
    env = dict(os.environ, **(environment or {}))
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr[-4000:]}")
    runs = json.loads(Path(out_file).read_text())["benchmarks"]
    failed = [run for run in runs if run.get("error_occurred")]
    if failed:
        sys.exit(f"{program}: {failed[0]['name']}: {failed[0].get('error_message')}")
    return [run for run in runs if run.get("run_type") == "iteration"]


def share_fixtures(candidate, reference):
    """Links the candidate's kept databases into the reference's data folder."""
    source, target = candidate / "bench" / "data", reference / "bench" / "data"
    target.mkdir(parents=True, exist_ok=True)
    for name in SHARED_FIXTURES:
        made = source / name
        if not made.exists():
            continue
        placed = target / name
        if placed.exists() and os.path.samefile(made, placed):
            continue
        temporary = target / f".{name}.linking-{os.getpid()}"
        try:
            os.link(made, temporary)
        except OSError:
            subprocess.run(["cp", "--reflink=auto", str(made), str(temporary)], check=True)
        os.replace(temporary, placed)


def base_name(run):
    return run["name"].split("/iterations:")[0].split("/manual_time")[0]


def collect(values, runs, counters):
    """Appends, per benchmark and counter, the median of this process's repetitions."""
    per_case = {}
    for run in runs:
        for counter in counters:
            if counter in run:
                per_case.setdefault((base_name(run), counter), []).append(run[counter])
    for key, samples in per_case.items():
        values.setdefault(key, []).append(statistics.median(samples))


def in_turns(name, program_path, filters, counters, args, environment=None):
    """Runs the program of both builds in turns, one process per case (`filters`) and side so
    that a burst of load falls on both sides of a case alike, `rounds` times each; per (case,
    counter) the values of each round for the candidate and the reference."""
    ours, theirs = {}, {}
    for round_number in range(args.rounds):
        for case_number, case_filter in enumerate(filters):
            order = [("candidate", args.candidate, ours), ("reference", args.reference, theirs)]
            if (round_number + case_number) % 2:
                order.reverse()
            for side, build, values in order:
                out = args.out / f"{name}-{side}-{round_number}-{case_number}.json"
                arguments = [f"--benchmark_filter={case_filter}", "--benchmark_repetitions=1"]
                collect(values, run_bench(build / program_path, arguments, args.cpus, out, environment), counters)
        print(f"  {name}: round {round_number + 1} of {args.rounds}", file=sys.stderr)
    rows = []
    for key in sorted(ours):
        if key not in theirs:
            continue
        a, b = ours[key], theirs[key]
        ratios = [x / y for x, y in zip(a, b) if y]
        rows.append((f"{key[0]} {key[1]}", statistics.median(a), statistics.median(b), statistics.median(a) /
                     statistics.median(b), min(ratios), max(ratios), len(a)))
    return rows


def paired(name, program, arguments, environment, counter, reference_counter, args, reference_scale=1.0):
    """One program of the candidate's that times both builds inside every iteration; the
    reference's counter is multiplied by `reference_scale` into the candidate's unit."""
    out = args.out / f"{name}.json"
    runs = run_bench(program, [*arguments, f"--benchmark_repetitions={args.rounds}"], args.cpus, out, environment)
    per_case = {}
    for run in runs:
        per_case.setdefault(base_name(run), []).append(run)
    rows = []
    for case, repetitions in per_case.items():
        a = [run[counter] if counter in run else run["real_time"] for run in repetitions]
        b = [run[reference_counter] * reference_scale for run in repetitions]
        ratios = [x / y for x, y in zip(a, b)]
        rows.append((case, statistics.median(a), statistics.median(b), statistics.median(a) / statistics.median(b),
                     min(ratios), max(ratios), len(a)))
    return rows


def print_table(title, unit, rows):
    print(f"\n### {title}\n")
    print(f"| case | candidate ({unit}) | reference ({unit}) | ratio | ratio range | runs |")
    print("|---|---:|---:|---:|---:|---:|")
    for case, a, b, ratio, low, high, count in rows:
        print(f"| {case} | {a:.3f} | {b:.3f} | {ratio:.3f} | {low:.2f}–{high:.2f} | {count} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("candidate", type=Path)
    parser.add_argument("reference", type=Path)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--cpus", default="2,3", help="the cores every run is pinned to (taskset -c)")
    parser.add_argument("--out", type=Path, help="where the raw JSON goes (default: a new temporary folder)")
    parser.add_argument("--only", default="recording,search,mcp,start")
    args = parser.parse_args()
    args.candidate, args.reference = args.candidate.resolve(), args.reference.resolve()
    args.out = args.out or Path(tempfile.mkdtemp(prefix="compare-builds-"))
    args.out.mkdir(parents=True, exist_ok=True)
    measures = args.only.split(",")
    print(f"candidate {args.candidate}, reference {args.reference}, cores {args.cpus}, raw JSON in {args.out}")
    benchmarks = Path("benchmarks")

    if "recording" in measures:
        # Made by the candidate first, then shared.
        run_bench(args.candidate / benchmarks / "bench_store_indexing",
                  ["--benchmark_filter=BM_RecordIntoAStoreOf/10000/", "--benchmark_repetitions=1"], args.cpus,
                  args.out / "recording-fixtures.json")
        share_fixtures(args.candidate, args.reference)
        cases = ["^BM_RecordDictationsOneByOne/", "^BM_RecordIntoAStoreOf/10000/", "^BM_RecordIntoAStoreOf/1000000/",
                 "^BM_OpenAStoreOf/"]
        rows = in_turns("recording", benchmarks / "bench_store_indexing", cases,
                        ["ms_per_dictation", "cpu_ms_per_dictation", "open_ms", "count_ms"], args)
        print_table("Recording one by one (ms per dictation), the store's open and count at start (ms)", "ms", rows)
    if "search" in measures:
        environment = {"VESK_STORE_BENCH_SIZES": "100000"}
        search = ["^BM_KeywordSearch/", "^BM_HybridSearch/", "^BM_FirstHybridSearch/"]
        run_bench(args.candidate / benchmarks / "bench_store_search",
                  ["--benchmark_filter=^BM_KeywordSearch/", "--benchmark_repetitions=1"], args.cpus,
                  args.out / "search-fixtures.json", environment)
        share_fixtures(args.candidate, args.reference)
        rows = in_turns("search", benchmarks / "bench_store_search", search,
                        ["median_ms", "wall_median_ms", "first_median_ms", "first_wall_median_ms",
                         "first_keyword_median_ms", "first_vector_median_ms"], args, environment)
        print_table("Search on 100,000 chunks (median ms: CPU of the searching thread, and wall)", "ms", rows)
    if "mcp" in measures:
        rows = paired("mcp", args.candidate / benchmarks / "bench_mcp_serve",
                      ["--benchmark_filter=BM_FirstCallThroughAReadOnlyView"],
                      {"VESK_MCP_REFERENCE": str(args.reference / "bin" / "vesk-mcp")}, "ms", "reference_ms", args)
        print_table("vesk-mcp's first call of each tool through a read-only view (median ms)", "ms", rows)
    if "start" in measures:
        rows = paired("start", args.candidate / benchmarks / "bench_start_with_log",
                      ["--benchmark_filter=BM_ReadyBesideAStoreOf|BM_ReadyBesideTheLog/0/"],
                      {"VESK_REFERENCE_PROGRAM": str(args.reference / "bin" / "Vesk")}, "real_time", "reference_s",
                      args, reference_scale=1e3)
        print_table("Vesk's start to ready (mean of 4 starts per repetition, ms)", "ms", rows)


if __name__ == "__main__":
    main()
