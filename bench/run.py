"""Runs every bench_*.py module (or those named on the command line) and writes its tables.

Usage: python bench/run.py [peers linear ...]

Each section's tables sit in bench/results.md between markers of their own; a run
replaces the blocks of the sections it ran and keeps the others as they were, so running
one section never deletes another's results. The peer table (with its chart,
bench/peers.png) comes first, then the other sections by name. A section that produced
no rows leaves no block, never an empty table.
"""
import importlib
import os
import pathlib
import platform
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Report  # noqa: E402

CHART = "peers.png"
TITLE = "# Benchmarks\n"
BEGIN = "<!-- bench section {name} -->"
END = "<!-- end of bench section {name} -->"
_BLOCK = re.compile(
    r"^<!-- bench section (?P<name>\w+) -->\n(?P<body>.*?)^<!-- end of bench section (?P=name) -->\n",
    re.MULTILINE | re.DOTALL,
)


def read_sections(text):
    """The blocks of a results file, by section name."""
    return {m["name"]: m["body"] for m in _BLOCK.finditer(text)}


def render(sections):
    """The results file: the title, then each section's block, peers first."""
    order = sorted(sections, key=lambda name: (name != "peers", name))
    blocks = [f"{BEGIN.format(name=n)}\n{sections[n]}{END.format(name=n)}\n" for n in order]
    return TITLE + "\n" + "\n".join(blocks)


def section_markdown(name, report, bench_dir):
    """The tables one section's run produced, or "" when it produced none."""
    machine = f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores"
    parts = []
    if report.peer_rows:
        import peer_chart

        text = "## Against scikit-learn and scikit-learn-intelex\n\n"
        # Only the full peer table draws the headline chart; another section's is its own.
        chart = CHART if name == "peers" else f"peers_{name}.png"
        if peer_chart.draw(report.peer_rows, bench_dir / chart):
            text += f"![ours / best peer]({chart})\n\n"
        parts.append(text + report.peer_markdown())
    side_by_side = report.markdown()
    if side_by_side:
        parts.append(f"## {name}: side by side with scikit-learn\n\n{side_by_side}")
    parts += [f"## {title}\n\n{table}" for title, table in report.tables]
    if not parts:
        return ""
    return f"Section `{name}`, run on {machine}.\n\n" + "\n".join(parts)


def main(argv, bench_dir=HERE, out=None):
    names = sorted(p.stem[len("bench_"):] for p in bench_dir.glob("bench_*.py"))
    unknown = [n for n in argv[1:] if n not in names]
    if unknown:
        sys.exit(f"unknown section(s) {', '.join(unknown)}; choose from {', '.join(names)}")
    chosen = [n for n in names if not argv[1:] or n in argv[1:]]
    # The headline table first, while the machine is as quiet as it will get.
    chosen.sort(key=lambda n: n != "peers")
    out = bench_dir / "results.md" if out is None else out
    sections = read_sections(out.read_text()) if out.exists() else {}
    for name in chosen:
        print(f"== {name}", flush=True)
        report = Report()
        importlib.import_module(f"bench_{name}").run(report)
        text = section_markdown(name, report, bench_dir)
        if text:
            sections[name] = text
        else:
            sections.pop(name, None)
        # Written after every section, so an interrupted run keeps what it finished.
        out.write_text(render(sections))
    print(f"tables written to {out}")


if __name__ == "__main__":
    main(sys.argv)
