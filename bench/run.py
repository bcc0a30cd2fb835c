"""Runs every bench_*.py module (or those named on the command line) and writes the table.

Usage: python bench/run.py [linear ...]
"""
import importlib
import os
import pathlib
import platform
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Report  # noqa: E402


def main(argv):
    names = sorted(p.stem[len("bench_"):] for p in HERE.glob("bench_*.py"))
    chosen = [n for n in names if not argv[1:] or n in argv[1:]]
    report = Report()
    for name in chosen:
        print(f"== {name}", flush=True)
        importlib.import_module(f"bench_{name}").run(report)
    out = HERE / "results.md"
    header = f"# Benchmarks\n\n{platform.processor() or platform.machine()}, {os.cpu_count()} cores\n\n"
    out.write_text(header + report.markdown())
    print(f"table written to {out}")


if __name__ == "__main__":
    main(sys.argv)
