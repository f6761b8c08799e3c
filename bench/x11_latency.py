#!/usr/bin/env python3
"""Latency of typing into an X program: from the key's bytes written on the pty to the KeyPress
read by the test client under Xvfb (its own CLOCK_MONOTONIC stamp, the clock of the writer's
time.monotonic_ns), next to the pty floor of bench/live_bench.py (the same bytes echoed by `cat`
on a raw pty and read back).

  x11_latency.py [--build build-release] [--samples 300] [--rounds 3]
"""
import argparse
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "linux_output"))
sys.path.insert(0, HERE)

from live_bench import event_bytes, floor_latency, spread  # noqa: E402
from x11_rig import Rig, settings_file  # noqa: E402

LETTERS = "qwer"  # the keys of event_bytes, in its order


def host_latency(rig, samples):
    times = []
    for n in range(samples * 2):
        t0 = time.monotonic_ns()
        os.write(rig.master, event_bytes(n))
        want = ("press " if n % 2 == 0 else "release ") + LETTERS[(n // 2) % 4]
        while True:
            line = rig.client_lines.next(5, "test client")
            if line.startswith(want + " "):
                break
        if n % 2 == 0:
            stamp = int(re.search(r"t=(\d+)", line).group(1))
            times.append((stamp - t0) / 1e9)
        time.sleep(0.002)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build-release"))
    ap.add_argument("--samples", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    rig = Rig(os.path.abspath(args.build))
    floors, hosts = [], []
    try:
        rig.start_x()
        rig.start_client(stamp=True)
        settings_file(rig.root, 1000000, 0)  # no repeat: a slow moment must not add keys
        rig.start_host(monitor=False)
        for r in range(args.rounds):
            floor = floor_latency(args.samples)
            host = host_latency(rig, args.samples)
            floors += floor
            hosts += host
            print(f"round {r + 1}: floor p50 {statistics.median(floor) * 1e6:.1f} us, "
                  f"pty -> KeyPress p50 {statistics.median(host) * 1e6:.1f} us")
    finally:
        rig.close()
    q90 = lambda v: sorted(v)[int(0.9 * len(v))]
    print(f"pty floor (cat):          {spread(floors, 'us', 1e6)}")
    print(f"pty -> X KeyPress (host): {spread(hosts, 'us', 1e6)}")
    print(f"host p50 {statistics.median(hosts) * 1e6:.1f} us, p90 {q90(hosts) * 1e6:.1f} us; "
          f"floor p50 {statistics.median(floors) * 1e6:.1f} us, p90 {q90(floors) * 1e6:.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
