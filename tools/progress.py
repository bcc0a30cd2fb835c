"""Runs a command and keeps the terminal informed: its lines pass through (less those
matching --drop), and when it has been quiet for --every seconds a line says it is still
at work, so that a long compile or download never looks like a hang. --log keeps every
line. The exit status is the command's.

    python3 tools/progress.py --label "Installing" [--drop REGEX] [--log FILE] -- cmd ...
"""
import argparse
import re
import subprocess
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--label", required=True)
    parser.add_argument("--drop", default=None)
    parser.add_argument("--log", default=None)
    parser.add_argument("--every", type=float, default=8.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    drop = re.compile(args.drop) if args.drop else None
    log = open(args.log, "w") if args.log else None

    start = time.monotonic()
    last = [start]
    lock = threading.Lock()

    def say(line):
        with lock:
            sys.stdout.write(line)
            sys.stdout.flush()
            last[0] = time.monotonic()

    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", bufsize=1)
    done = threading.Event()

    def heartbeat():
        while not done.wait(1.0):
            now = time.monotonic()
            if now - last[0] >= args.every:
                say(f"  ... {args.label}: still at work, {now - start:.0f} s so far\n")

    threading.Thread(target=heartbeat, daemon=True).start()
    for line in proc.stdout:
        if log:
            log.write(line)
            log.flush()
        if drop is None or not drop.search(line):
            say(line)
    status = proc.wait()
    done.set()
    say(f"  {args.label}: {'done' if status == 0 else 'FAILED'} in {time.monotonic() - start:.0f} s\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
