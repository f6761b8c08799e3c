#!/usr/bin/env python3
"""One key's way through the live host, system call by system call and wake by wake, against
`cat` on the same kind of pty: where the time between the script's write and the key's line on
stdout goes.

  live_trace.py [--host build-release/KeybdR810] [--keys 60] [--pause 100] [--floor]

Starts the host on a pty as live_bench.py does (or cat with --floor), records every CPU with
`perf record -a -k CLOCK_MONOTONIC` (the raw_syscalls and sched_wakeup trace points) while
typing --keys key events --pause ms apart, and prints, for the events that recur in at least a
third of the keys, the median and quartiles of their time after the script's write(2) of the
key's two bytes, up to the return of the write(2) to stdout that carries the key's lines.
Threads are numbered in the order they first appear after the write (1: the one the pty wakes).
Needs perf and the right to trace (root, or kernel.perf_event_paranoid <= -1); tracing itself
slows every system call and wake, so the times are longer than live_bench.py's, their order and
the gaps between them are what it is for.
"""
import argparse
import collections
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_bench  # noqa: E402

NAMES = {0: "read", 1: "write", 7: "poll", 202: "futex", 222: "timer_settime", 228: "clock_gettime",
         230: "clock_nanosleep", 271: "ppoll"}
LINE = re.compile(r"^\s*(.+?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+\S+:(\S+):\s*(.*)$")


def trace(args, folder):
    """Types the keys with perf recording; returns (perf data path, traced pid, our pid)."""
    data = os.path.join(folder, "perf.data")
    if args.floor:
        target = live_bench.Floor()
        pid, master, out = target.cat.pid, target.master, target.out
        answer = lambda n: re.compile(re.escape(live_bench.event_bytes(n)))
    else:
        target = live_bench.Host(args.host)
        pid, master, out = target.proc.pid, target.master, target.out
        answer = live_bench.key_post
    try:
        perf = subprocess.Popen(["perf", "record", "-q", "-a", "-k", "CLOCK_MONOTONIC", "-o", data,
                                 "-e", "raw_syscalls:sys_enter,raw_syscalls:sys_exit,sched:sched_wakeup"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # perf is recording
        try:
            live_bench.timed_events(master, out, args.keys, answer, args.pause / 1000)
        finally:
            perf.send_signal(signal.SIGINT)
            perf.wait()
    finally:
        target.stop()
    return data, pid, os.getpid()


def events(data, pid, me):
    """The trace's events of the traced process, our writes, and wake-ups of the traced threads."""
    text = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,cpu,time,event,trace"],
                          capture_output=True, text=True, check=True).stdout
    tids = set()
    out = []
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        comm, p, tid, cpu, t, kind, rest = m.groups()
        p, tid = int(p), int(tid)
        if p == pid:
            tids.add(tid)
        if p in (pid, me) or kind == "sched_wakeup":
            out.append((float(t), p, tid, kind, rest))
    out.sort(key=lambda e: e[0])
    return out, tids


def syscall(rest, kind):
    nr = int(rest.split()[1])
    name = NAMES.get(nr, f"syscall {nr}")
    if kind == "sys_enter" and nr in (0, 1):
        name += f"(fd {int(rest.split('(')[1].split(',')[0], 16)})"
    return nr, name


def keys(evs, pid, tids, me):
    """Per key: [(name, µs after the script's write)] up to the key's write to stdout."""
    starts = [i for i, e in enumerate(evs) if e[2] == me and e[3] == "sys_enter" and e[4].startswith("NR 1 (")
              and e[4].split(", ")[2] == "2"]
    result = []
    for i in starts[3:]:  # the first few wake a cold process
        t0, order, seen, steps, writer = evs[i][0], {}, collections.Counter(), [], None
        for t, p, tid, kind, rest in evs[i + 1:]:
            if t - t0 > 0.05:
                steps = None
                break
            if kind == "sched_wakeup":
                woken = int(re.search(r" pid=(\d+)", rest).group(1))
                if woken not in tids:
                    continue
                tid = woken
                name = "woken"
            elif p == pid:
                nr, name = syscall(rest, kind)
                name = ("enter " if kind == "sys_enter" else "exit ") + name
                if kind == "sys_exit":
                    name += f" = {rest.split('= ')[1]}" if nr == 0 else ""
            else:
                continue
            label = order.setdefault(tid, len(order) + 1)
            key = f"thread {label}: {name}"
            seen[key] += 1
            if seen[key] > 1:
                key += f" #{seen[key]}"
            steps.append((key, (t - t0) * 1e6))
            if p == pid and name == "enter write(fd 1)":
                writer = tid
            elif tid == writer and name == "exit write":
                break
        else:
            steps = None
        if steps:
            result.append(steps)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="build-release/KeybdR810")
    ap.add_argument("--keys", type=int, default=60)
    ap.add_argument("--pause", type=float, default=100, help="ms between keys")
    ap.add_argument("--floor", action="store_true", help="trace cat instead of the host")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        data, pid, me = trace(args, folder)
        evs, tids = events(data, pid, me)
    per_key = keys(evs, pid, tids, me)
    print(f"{'cat' if args.floor else args.host} at {args.pause:g} ms pauses: {len(per_key)} keys traced; "
          "µs after the script's write of the key")
    times = collections.defaultdict(list)
    for steps in per_key:
        for key, t in steps:
            times[key].append(t)
    rows = [(statistics.median(v), k, sorted(v)) for k, v in times.items() if len(v) * 3 >= len(per_key)]
    for median, key, v in sorted(rows):
        print(f"  {key:36} in {len(v):3} keys  median {median:6.0f}  p25 {v[len(v) // 4]:6.0f}  "
              f"p75 {v[3 * len(v) // 4]:6.0f}")


if __name__ == "__main__":
    main()
