"""Draws the peer table's ratios: ours over the best peer, one bar a row, with lines at the
fit target (0.8) and at parity (1.0)."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FIT_TARGET = 0.8


def draw(rows, path):
    """Writes the chart of `rows` (harness.PeerRow) to `path` (PNG); returns False when no
    row has a peer to compare with."""
    rows = [r for r in rows if r.ours is not None and r.best_peer]
    if not rows:
        return False
    labels = [r.label for r in rows]
    ratios = [r.ours / r.best_peer for r in rows]
    colours = ["#2a7f62" if ratio <= (FIT_TARGET if r.label.endswith(" fit") else 1.0)
               else "#c0392b" for r, ratio in zip(rows, ratios)]
    fig, ax = plt.subplots(figsize=(10, 0.38 * len(rows) + 1.6))
    positions = range(len(rows))[::-1]
    ax.barh(list(positions), ratios, color=colours, height=0.7)
    ax.set_yticks(list(positions))
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_xscale("log")
    ax.axvline(FIT_TARGET, color="#555555", linestyle="--", linewidth=1,
               label=f"{FIT_TARGET} (fit target)")
    ax.axvline(1.0, color="black", linewidth=1, label="1.0 (parity)")
    for y, ratio in zip(positions, ratios):
        ax.text(ratio, y, f" {ratio:.2f}" if ratio >= 0.01 else f" {ratio:.2g}", va="center",
                fontsize=7)
    ax.set_xlabel("ours / best peer's time (log scale; below 1 = faster than both "
                  "scikit-learn and scikit-learn-intelex)")
    ax.legend(loc="lower right", fontsize=8)
    ax.set_title("Tessark against the fastest peer")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True
