"""Runs every bench_*.py module (or those named on the command line) and writes the table.

Usage: python bench/run.py [peers linear ...]

bench/results.md gets the peer table first (with its chart, bench/peers.png), then the
side-by-side rows of the other sections.
"""
import importlib
import os
import pathlib
import platform
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Report  # noqa: E402

CHART = "peers.png"


def main(argv):
    names = sorted(p.stem[len("bench_"):] for p in HERE.glob("bench_*.py"))
    unknown = [n for n in argv[1:] if n not in names]
    if unknown:
        sys.exit(f"unknown section(s) {', '.join(unknown)}; choose from {', '.join(names)}")
    chosen = [n for n in names if not argv[1:] or n in argv[1:]]
    # The headline table first, while the machine is as quiet as it will get.
    chosen.sort(key=lambda n: n != "peers")
    report = Report()
    for name in chosen:
        print(f"== {name}", flush=True)
        importlib.import_module(f"bench_{name}").run(report)
    out = HERE / "results.md"
    text = f"# Benchmarks\n\n{platform.processor() or platform.machine()}, {os.cpu_count()} cores\n\n"
    if report.peer_rows:
        import peer_chart

        text += "## Against scikit-learn and scikit-learn-intelex\n\n"
        if peer_chart.draw(report.peer_rows, HERE / CHART):
            text += f"![ours / best peer]({CHART})\n\n"
        text += report.peer_markdown() + "\n"
    if report.rows or report.package_rows:
        text += "## Side by side with scikit-learn\n\n" + report.markdown()
    out.write_text(text)
    print(f"table written to {out}")


if __name__ == "__main__":
    main(sys.argv)
