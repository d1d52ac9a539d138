"""Times `curl -s -o /dev/null URL` and `http_get URL` (our client, body into memory) as whole processes,
interleaved in turned-round order, and prints their medians, the ratio and each side's peak memory."""

import os
import statistics
import subprocess
import sys
import time

RUNS = 9


def run(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return elapsed * 1000, usage.ru_maxrss


def main():
    http_get, server, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as srv:
        port = srv.stdout.readline().strip()
        url = f"http://127.0.0.1:{port}/body?n={size}"
        sides = {"curl": ["curl", "-s", "-o", "/dev/null", url], "ours": [http_get, url, str(size)]}
        times = {name: [] for name in sides}
        peaks = {name: 0 for name in sides}
        run(sides["curl"])  # warms the page cache and the server
        for k in range(RUNS):
            # The order turned round every run: whichever runs second after a gap pays for memory handed back.
            for name in (list(sides) if k % 2 == 0 else list(reversed(sides))):
                argv = sides[name]
                ms, peak = run(argv)
                times[name].append(ms)
                peaks[name] = max(peaks[name], peak)
        srv.stdin.close()
    mib = size / 1048576
    curl_ms, ours_ms = statistics.median(times["curl"]), statistics.median(times["ours"])
    print(f"{mib:.0f} MiB body, medians of {RUNS} interleaved whole-process runs")
    print(f"curl -s -o /dev/null: {curl_ms:.0f} ms ({mib / curl_ms * 1000:.0f} MiB/s), peak {peaks['curl'] / 1024:.1f} MiB")
    print(f"ours, body into memory: {ours_ms:.0f} ms ({mib / ours_ms * 1000:.0f} MiB/s), "
          f"peak {peaks['ours'] / 1024:.1f} MiB")
    ratio = ours_ms / curl_ms
    print(f"time ratio ours/curl = {ratio:.2f} (goal <= 1.00): {'met' if ratio <= 1.0 else 'NOT MET'}")


main()
