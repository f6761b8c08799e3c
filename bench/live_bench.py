#!/usr/bin/env python3
"""Live figures of KeybdR810 over a pty: latency against the floor of `cat` on the same pty, a
flood of key events (events/s, lost, reordered, peak memory), and resident memory after many
key events. Each figure is printed with its median and spread.

  live_bench.py [--host build-release/KeybdR810] latency [--samples 300] [--rounds 1]
  live_bench.py flood [--seconds 10]
  live_bench.py memory [--events 1000000]
  live_bench.py scenario-memory [--taps 100000]
  live_bench.py smoke            every figure once, briefly (CI)

Key events are the press or the release of q, w, e, r in turn, two bytes each as the keyboard
sends them; the host's answer to each is one key.post line in its log on stdout.
"""
import argparse
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

LETTERS = [(0x35, 0xCA, 81), (0x13, 0xEC, 87), (0x70, 0x8F, 69), (0x2D, 0xD2, 82)]  # q w e r
KEY_POST = re.compile(rb"key\.post [^\n]*?vk=(\d+)")


def event_bytes(n):
    high, low, _ = LETTERS[(n // 2) % 4]
    return bytes([high if n % 2 == 0 else high | 0x80, low])


def event_vk(n):
    return LETTERS[(n // 2) % 4][2]


def spread(values, unit, scale=1.0):
    v = sorted(x * scale for x in values)
    if not v:
        return "no samples"
    q = lambda p: v[min(len(v) - 1, int(p * len(v)))]
    return (f"median {statistics.median(v):.1f} {unit}, p10 {q(0.10):.1f}, p90 {q(0.90):.1f}, "
            f"min {v[0]:.1f}, max {v[-1]:.1f} (n={len(v)})")


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Stream:
    """A pipe read the same way for the floor and for the host, so that the script's own cost
    of waking, reading and matching is the same on both sides of a latency comparison."""

    # Small enough for the C library's heap: a larger read buffer is a fresh mmap and munmap
    # at every read, tens of µs on the side that pays them.
    CHUNK = 1 << 16

    def __init__(self, fd):
        self.fd = fd
        os.set_blocking(fd, False)
        self.pending = b""

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(self.fd, self.CHUNK)
        except BlockingIOError:
            return b""
        if not data:
            raise RuntimeError("the writer ended")
        return data

    def wait_for(self, rx, timeout):
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.pending)
            if m:
                self.pending = self.pending[m.end():]
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {rx.pattern!r} within {timeout} s")
            self.pending += self.read_some(0.1)


class Host:
    """KeybdR810 --tty on the slave side of a fresh pty; its log is read from a pipe."""

    def __init__(self, binary):
        self.master, self.slave = pty.openpty()
        self.root = tempfile.mkdtemp(prefix="live-bench-")
        # No software repeat: with the default delay of 0 a key whose release comes 30 ms after
        # its press (a stall of the loaded machine in a flood) repeats, and the repeat would
        # count as an event out of order.
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("settings repeatDelay=1000000\n")
            settings = f.name
        try:
            subprocess.run([binary, "--scenario", settings, "--root", self.root], check=True,
                           stdout=subprocess.DEVNULL)
        finally:
            os.unlink(settings)
        name = os.ttyname(self.slave)
        # Every key's line is awaited: repeated keys must not be folded out of the printed log.
        self.proc = subprocess.Popen([binary, "--tty", name, "--root", self.root, "--log", "-", "--no-fold"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = Stream(self.proc.stdout.fileno())
        self.out.wait_for(re.compile(rb"event\.create name=\"MyEventUSBUnsync\""), 10)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.root, ignore_errors=True)


def key_post(n):
    return re.compile(rb"key\.post [^\n]*vk=%d " % event_vk(n))


def timed_events(master, stream, samples, answer):
    """Writes each key event's bytes to the pty's master and times the wait for its answer on
    the stream; a pause of 2 ms after each, as between a typist's keys."""
    times = []
    for n in range(samples):
        rx = answer(n)
        t0 = time.perf_counter()
        os.write(master, event_bytes(n))
        stream.wait_for(rx, 5)
        times.append(time.perf_counter() - t0)
        time.sleep(0.002)
    return times


def floor_latency(samples):
    """The same events through `cat` on the raw slave: what the pty and the pipes cost alone."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    cat = subprocess.Popen(["cat"], stdin=slave, stdout=subprocess.PIPE)
    try:
        times = timed_events(master, Stream(cat.stdout.fileno()), samples,
                             lambda n: re.compile(re.escape(event_bytes(n))))
    finally:
        cat.kill()
        cat.communicate()
        os.close(master)
        os.close(slave)
    return times


def host_latency(binary, samples):
    host = Host(binary)
    try:
        return timed_events(host.master, host.out, samples, key_post)
    finally:
        host.stop()


def latency(args):
    """Rounds of the floor then the host, in turn, so that both see the same moments of a
    shared machine; each round's medians, then those of every sample pooled."""
    floors, hosts, gaps = [], [], []
    for r in range(args.rounds):
        floor = floor_latency(args.samples)
        hostt = host_latency(args.host, args.samples)
        floors += floor
        hosts += hostt
        gaps.append(statistics.median(hostt) - statistics.median(floor))
        if args.rounds > 1:
            print(f"round {r + 1}: floor median {statistics.median(floor) * 1e6:.1f} us, host median "
                  f"{statistics.median(hostt) * 1e6:.1f} us, host - floor {gaps[-1] * 1e6:.1f} us")
    print(f"pty floor (cat):       {spread(floors, 'us', 1e6)}")
    print(f"host (bytes->key.post): {spread(hosts, 'us', 1e6)}")
    print(f"host p50 - floor p50:  {(statistics.median(hosts) - statistics.median(floors)) * 1e6:.1f} us")
    if args.rounds > 1:
        print(f"per round, host - floor: {spread(gaps, 'us', 1e6)}")


def pump(host, total, seconds, on_progress=None):
    """Writes events as fast as the pty takes them (for `seconds`, or `total` events) while the
    host's log is read; returns (sent, received vks, seconds taken, peak KiB)."""
    sent = [0]
    stop_at = time.monotonic() + seconds if seconds else None
    done = threading.Event()

    def writer():
        chunk_events = 512
        n = 0
        while (total is None or n < total) and (stop_at is None or time.monotonic() < stop_at):
            count = chunk_events if total is None else min(chunk_events, total - n)
            data = b"".join(event_bytes(i) for i in range(n, n + count))
            view = memoryview(data)
            while view:
                written = os.write(host.master, view)
                view = view[written:]
            n += count
            sent[0] = n
        done.set()

    t0 = time.perf_counter()
    t = threading.Thread(target=writer, daemon=True)
    t.start()
    received = []
    tail = b""
    last = t0
    peak = 0
    idle_since = None
    while True:
        data = host.out.read_some(0.2)
        if data:
            buf = tail + data
            cut = buf.rfind(b"\n") + 1
            received.extend(int(m) for m in KEY_POST.findall(buf, 0, cut))
            tail = buf[cut:]
            last = time.perf_counter()
            idle_since = None
            if on_progress:
                on_progress(len(received))
        peak = max(peak, rss_kib(host.proc.pid, "VmHWM"))
        if done.is_set() and len(received) >= sent[0]:
            break
        if done.is_set() and not data:
            idle_since = idle_since or time.monotonic()
            if time.monotonic() - idle_since > 3:
                break
    t.join()
    return sent[0], received, last - t0, peak


def check(sent, received):
    lost = sent - len(received)
    reordered = sum(1 for i, vk in enumerate(received[:sent]) if vk != event_vk(i))
    return lost, reordered


def flood(args):
    rates, peaks = [], []
    for run in range(args.runs):
        host = Host(args.host)
        try:
            sent, received, took, peak = pump(host, None, args.seconds)
        finally:
            host.stop()
        lost, reordered = check(sent, received)
        rates.append(len(received) / took)
        peaks.append(peak / 1024)
        print(f"run {run + 1}: {sent} events in {took:.2f} s: {len(received) / took:,.0f} events/s, "
              f"lost {lost}, reordered {reordered}, peak RSS {peak / 1024:.1f} MiB")
    print(f"flood events/s: {spread(rates, 'events/s')}")
    print(f"flood peak RSS: {spread(peaks, 'MiB')}")


def memory(args):
    host = Host(args.host)
    try:
        sent, received, _, _ = pump(host, 1000, None)
        time.sleep(0.5)
        first = rss_kib(host.proc.pid)
        print(f"after {len(received)} events: RSS {first} KiB, lost {check(sent, received)[0]}")
        samples = []
        step = max(1000, (args.events - 1000) // 10)
        total = 1000
        while total < args.events:
            count = min(step, args.events - total)
            s, r, _, _ = pump(host, count, None)
            total += count
            lost, _ = check(s, r)
            time.sleep(0.2)
            now = rss_kib(host.proc.pid)
            samples.append(now)
            print(f"after {total} events: RSS {now} KiB ({(now - first) / 1024:+.2f} MiB), lost {lost}")
        print(f"RSS growth from 1000 to {total} events: {(samples[-1] - first) / 1024:+.2f} MiB")
    finally:
        host.stop()


def scenario_memory(args):
    peaks, times = [], []
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("settings repeatDelay=10 repeatRate=2\nstart\n" + "tap q\n" * args.taps)
        path = f.name
    try:
        for _ in range(args.runs):
            t0 = time.perf_counter()
            proc = subprocess.Popen([args.host, "--scenario", path, "--log", "-", "--no-fold"],
                                    stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            times.append(time.perf_counter() - t0)
            peaks.append(usage.ru_maxrss / 1024)
            if status != 0:
                raise RuntimeError(f"the scenario failed: status {status}")
    finally:
        os.unlink(path)
    print(f"{args.taps} taps: peak RSS {spread(peaks, 'MiB')}")
    print(f"{args.taps} taps: wall time {spread(times, 's')}")


def smoke(args):
    args.samples, args.rounds = 20, 1
    latency(args)
    args.seconds, args.runs = 1, 1
    flood(args)
    args.events = 3000
    memory(args)
    args.taps, args.runs = 1000, 1
    scenario_memory(args)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="build-release/KeybdR810")
    sub = p.add_subparsers(dest="what", required=True)
    s = sub.add_parser("latency")
    s.add_argument("--samples", type=int, default=300)
    s.add_argument("--rounds", type=int, default=1)
    s = sub.add_parser("flood")
    s.add_argument("--seconds", type=float, default=10)
    s.add_argument("--runs", type=int, default=3)
    s = sub.add_parser("memory")
    s.add_argument("--events", type=int, default=1_000_000)
    s = sub.add_parser("scenario-memory")
    s.add_argument("--taps", type=int, default=100_000)
    s.add_argument("--runs", type=int, default=3)
    sub.add_parser("smoke")
    args = p.parse_args()
    {"latency": latency, "flood": flood, "memory": memory, "scenario-memory": scenario_memory,
     "smoke": smoke}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
