"""Times process start to the connections page shown, for quarnetix and for a minimal WebKitGTK window
loading the same page, alternating runs, and prints the medians and their ratio."""
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("QX_BENCH_RUNS", "10"))


def time_to_shown(command, env):
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([process.stdout], [], [], 60)
        if not ready:
            raise RuntimeError(f"{command[0]} showed no page within 60 s")
        line = process.stdout.readline().split()
        if len(line) != 3 or line[0] != "shown":
            raise RuntimeError(f"{command[0]}: unexpected output {line}")
        # g_get_monotonic_time() is CLOCK_MONOTONIC in microseconds, as time.monotonic_ns() is in ns.
        return int(line[2]) / 1000.0 - start / 1e6
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def main():
    quarnetix, minimal = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qx-bench-") as data:
        env = dict(os.environ, XDG_DATA_HOME=data, QX_REPORT_SHOWN="1", GDK_BACKEND="x11")
        # One warm-up each: the first start creates the data folder and WebKit's caches.
        time_to_shown([quarnetix], env)
        time_to_shown([minimal], env)
        ours, reference = [], []
        for _ in range(RUNS):
            ours.append(time_to_shown([quarnetix], env))
            reference.append(time_to_shown([minimal], env))
    a, b = statistics.median(ours), statistics.median(reference)
    print(f"start to connections page shown, median of {RUNS}: quarnetix {a:.0f} ms, "
          f"minimal WebKitGTK window {b:.0f} ms, ratio {a / b:.2f} (goal: under 1.5)")


if __name__ == "__main__":
    main()
