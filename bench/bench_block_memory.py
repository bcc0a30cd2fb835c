"""The memory a tessark.dask block task needs above its block: each block function of the
Dask fits called on one C-ordered float64 block of 780,000 x 20 (119 MiB), each in a fresh
process, beside the figures of the same functions before they read the block in place.

Set TESSARK_BENCH_BLOCK_ROWS to run on fewer rows (the earlier figures are for 780,000)."""
import os

from block_memory import NAMES, run_in_children

ROWS = int(os.environ.get("TESSARK_BENCH_BLOCK_ROWS", 780_000))
FEATURES = 20

#: MiB above a 780,000 x 20 block when every partition function took a column-major copy
#: of its block, the logistic fit kept a centred copy (_centred_block, which
#: _labelled_block replaced), and column moments centred a second copy: measured with the
#: same probe on the build before the change.
BEFORE = {
    "linear_model._normal_equations_block": 125.9,
    "linear_model._column_sums_block": 237.8,
    "linear_model._labelled_block": 130.2,
    "linear_model._loss_block": 136.8,
    "linear_model._hessian_block": 136.6,
    "cluster._checked_block": 14.8,
    "cluster._sample_block": 6.0,
    "cluster._sums_block": 118.8,
    "decomposition._moments_block": 237.8,
}
NOTES = {
    "linear_model._labelled_block": "before: _centred_block, a centred copy kept for the fit",
    "linear_model._loss_block": "before: on the centred copy, on top of it",
    "linear_model._hessian_block": "before: on the centred copy, on top of it",
}


def run(report):
    after = run_in_children(NAMES, ROWS, FEATURES)
    block = after["block"]
    lines = [
        f"One block of {ROWS:,} x {FEATURES} float64 ({block:.0f} MiB), C-ordered; growth "
        "of the process's resident high-water mark during the call, in MiB. Budget: a "
        f"quarter of the block, {block / 4:.1f} MiB.",
        "",
        "| block function | before (MiB) | after (MiB) | after / block | notes |",
        "|---|---:|---:|---:|---|",
    ]
    for name in NAMES:
        before = BEFORE[name] if ROWS == 780_000 else None
        shown = "n/a" if before is None else f"{before:.1f}"
        lines.append(f"| {name} | {shown} | {after[name]:.1f} | {after[name] / block:.3f} | "
                     f"{NOTES.get(name, '')} |")
        print(f"{name:<44} before {shown:>7} MiB  after {after[name]:7.1f} MiB", flush=True)
    report.tables.append(("Peak memory above the block per block task", "\n".join(lines) + "\n"))
