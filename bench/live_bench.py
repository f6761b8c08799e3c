#!/usr/bin/env python3
"""Live figures of KeybdR810 over a pty: latency against the floor of `cat` on the same pty, a
flood of key events (events/s, lost, reordered, peak memory), and resident memory after many
key events. Each figure is printed with its median and spread.

  live_bench.py [--host build-release/KeybdR810] latency [--samples 100] [--rounds 1] [--pauses 2,20,100,250]
  live_bench.py flood [--seconds 10]
  live_bench.py memory [--events 1000000]
  live_bench.py scenario-memory [--taps 100000] [--expect]
  live_bench.py count [--events 400] [--pause 5] [--print text|json]
                                 instructions per live key event, under callgrind
  live_bench.py smoke            every figure once, briefly (CI)

Key events are the press or the release of q, w, e, r in turn, two bytes each as the keyboard
sends them; the host's answer to each is one key.post line in its log on stdout.

Latency is measured at several pauses between keys (a typist leaves tens to hundreds of ms; a
thread that has slept longer takes longer to wake), the floor and the host in turn at each.
The flood checks each key.post's key and whether it is a press or a release against what was
sent: lost events, extra ones (a software repeat) and reorderings, counted as inversions (pairs
of events that came out in the opposite order), so one extra event does not count as every
later one being out of place.

Count runs the host under valgrind's callgrind and excludes start-up, shut-down and idle: the
counts are zeroed once the port is open (callgrind_control -z), the events are typed (each after
the host printed the one before, then the pause), the counts dumped (callgrind_control -d); then
zeroed again, the host left idle for the same wall time, and dumped. Per event: (typing - idle)
/ events. The printed log's share is what callgrind_annotate counts inside the printer's entry
points (SessionOutput::onEntry and beforeWait, inclusive); the rest is the host without it.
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
KEY_POST = re.compile(rb"key\.post [^\n]*?vk=(\d+) state=0x([0-9A-F]+)")
KEY_DOWN = 0x80  # in the key-state word


def event_bytes(n):
    high, low, _ = LETTERS[(n // 2) % 4]
    return bytes([high if n % 2 == 0 else high | 0x80, low])


def event_vk(n):
    return LETTERS[(n // 2) % 4][2]


def event_key(n):
    """What event n must come out as: (vk, pressed)."""
    return (event_vk(n), n % 2 == 0)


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


def prepared_root(binary):
    """A fresh folder for the host, holding a settings file with no software repeat: with the
    default delay of 0 a key whose release comes 30 ms after its press (a stall of the loaded
    machine in a flood, or valgrind) repeats, and the repeat would count as an event out of order."""
    root = tempfile.mkdtemp(prefix="live-bench-")
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("settings repeatDelay=1000000\n")
        settings = f.name
    try:
        subprocess.run([binary, "--scenario", settings, "--root", root], check=True, stdout=subprocess.DEVNULL)
    finally:
        os.unlink(settings)
    return root


PORT_OPEN = re.compile(rb"event\.create(?: |\",\")name\"?[=:]\"MyEventUSBUnsync\"")


class Host:
    """KeybdR810 --tty on the slave side of a fresh pty; its log is read from a pipe. `wrap` goes
    before the command (valgrind), `options` replace the default printing."""

    def __init__(self, binary, wrap=(), options=("--log", "-", "--no-fold"), started=10):
        self.master, self.slave = pty.openpty()
        self.root = prepared_root(binary)
        name = os.ttyname(self.slave)
        # Every key's line is awaited: repeated keys must not be folded out of the printed log.
        self.proc = subprocess.Popen([*wrap, binary, "--tty", name, "--root", self.root, *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = Stream(self.proc.stdout.fileno())
        try:
            self.out.wait_for(PORT_OPEN, started)
        except BaseException:
            self.stop()  # a host that did not start is not left running
            raise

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
    """The text or the JSON line of event n's key.post."""
    return re.compile(rb"key\.post[ \"][^\n]*vk\"?[=:]%d[ ,]" % event_vk(n))


def timed_events(master, stream, samples, answer, pause):
    """Writes each key event's bytes to the pty's master and times the wait for its answer on
    the stream; then pauses, as a typist does between keys."""
    times = []
    for n in range(samples):
        rx = answer(n)
        t0 = time.perf_counter()
        os.write(master, event_bytes(n))
        stream.wait_for(rx, 5)
        times.append(time.perf_counter() - t0)
        time.sleep(pause)
    return times


class Floor:
    """The same events through `cat` on the raw slave: what the pty and the pipes cost alone."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.cat = subprocess.Popen(["cat"], stdin=self.slave, stdout=subprocess.PIPE)
        self.out = Stream(self.cat.stdout.fileno())

    def run(self, samples, pause):
        return timed_events(self.master, self.out, samples, lambda n: re.compile(re.escape(event_bytes(n))), pause)

    def stop(self):
        self.cat.kill()
        self.cat.communicate()
        os.close(self.master)
        os.close(self.slave)


def quantile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))]


def latency(args):
    """Rounds; in each, at every pause, the floor then the host, so that both see the same
    moments of a shared machine. Per pause: p50 and p90 of every sample pooled, host over floor,
    and the spread of the rounds' p50 gaps."""
    pauses = [float(p) for p in args.pauses.split(",")]
    pooled = {p: ([], []) for p in pauses}
    gaps = {p: [] for p in pauses}
    for r in range(args.rounds):
        floor, host = Floor(), Host(args.host)
        try:
            for pause in pauses:
                f = floor.run(args.samples, pause / 1000)
                h = timed_events(host.master, host.out, args.samples, key_post, pause / 1000)
                pooled[pause][0].extend(f)
                pooled[pause][1].extend(h)
                gaps[pause].append(statistics.median(h) - statistics.median(f))
                print(f"round {r + 1}, pause {pause:g} ms: floor p50 {statistics.median(f) * 1e6:.1f} us, "
                      f"host p50 {statistics.median(h) * 1e6:.1f} us, host - floor {gaps[pause][-1] * 1e6:.1f} us",
                      flush=True)
        finally:
            floor.stop()
            host.stop()
    print(f"{'pause':>7} {'floor p50':>10} {'floor p90':>10} {'host p50':>9} {'host p90':>9} "
          f"{'p50 over':>9} {'p90 over':>9}   rounds' p50 over floor (us)")
    for pause in pauses:
        f, h = pooled[pause]
        f50, f90, h50, h90 = (x * 1e6 for x in (quantile(f, 0.5), quantile(f, 0.9), quantile(h, 0.5), quantile(h, 0.9)))
        print(f"{pause:5g}ms {f50:10.1f} {f90:10.1f} {h50:9.1f} {h90:9.1f} {h50 - f50:9.1f} {h90 - f90:9.1f}   "
              f"{spread(gaps[pause], 'us', 1e6)}")


def pump(host, total, seconds, on_progress=None):
    """Writes events as fast as the pty takes them (for `seconds`, or `total` events) while the
    host's log is read; returns (sent, received (vk, pressed), seconds taken, peak KiB)."""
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
            received.extend((int(vk), int(state, 16) & KEY_DOWN != 0) for vk, state in KEY_POST.findall(buf, 0, cut))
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
    """(lost, extra, inversions) of what came out against events 0..sent-1.

    Walks both in order. An event that matches the next one expected is in place. One that
    matches an event skipped earlier came late: it makes an inversion with every event placed
    since that one was skipped. One that repeats the key placed just before it (a software
    repeat) or matches nothing within a few events ahead is extra. Otherwise the events up to
    its own are skipped: they are lost unless they come later."""
    window = 8
    j = 0
    placed = 0
    skipped = {}  # (vk, pressed) -> [placed count when skipped], oldest first
    extra = inversions = 0
    last = None
    for got in received:
        if j < sent and got == event_key(j):
            j += 1
            placed += 1
            last = got
            continue
        late = skipped.get(got)
        if late:
            inversions += placed - late.pop(0)
            placed += 1
            continue
        ahead = next((k for k in range(j + 1, min(sent, j + window)) if event_key(k) == got), None)
        if got == last or ahead is None:
            extra += 1
            continue
        for k in range(j, ahead):
            skipped.setdefault(event_key(k), []).append(placed)
        j = ahead + 1
        placed += 1
        last = got
    lost = sum(len(v) for v in skipped.values()) + (sent - j)
    return lost, extra, inversions


def flood(args):
    rates, peaks = [], []
    for run in range(args.runs):
        host = Host(args.host)
        try:
            sent, received, took, peak = pump(host, None, args.seconds)
        finally:
            host.stop()
        lost, extra, inversions = check(sent, received)
        rates.append(len(received) / took)
        peaks.append(peak / 1024)
        print(f"run {run + 1}: {sent} events in {took:.2f} s: {len(received) / took:,.0f} events/s, "
              f"lost {lost}, extra {extra}, inversions {inversions}, peak RSS {peak / 1024:.1f} MiB")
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
            lost, _, _ = check(s, r)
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
        step = "tap q\n" + ("expect key.post vk=81 state=0x00010000\n" if args.expect else "")
        f.write("settings repeatDelay=10 repeatRate=2\nstart\n" + step * args.taps)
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
    what = f"{args.taps} taps" + (" each with an expect" if args.expect else "")
    print(f"{what}: peak RSS {spread(peaks, 'MiB')}")
    print(f"{what}: wall time {spread(times, 's')}")


# What the host prints in each mode of `count`; the printer's own functions, whose inclusive
# instructions are the printed log's share (SessionOutput: the text or JSON, the folding, the
# monitor, the writes).
PRINTS = {
    "text": ("--log", "-", "--no-fold"),
    "json": ("--log", "-", "--json", "--no-fold"),
}
PRINTER = re.compile(r"^\s*([\d,]+) .*\bscenario::SessionOutput::(onEntry|beforeWait|tick)\(")


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no total in {path}")


def printer_share(path):
    """Instructions inside the printer's entry points (inclusive, by callgrind_annotate); each
    entry point is counted once, and none of them calls another."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                         capture_output=True, text=True, check=True).stdout
    seen = {}
    for line in out.splitlines():
        m = PRINTER.match(line)
        if m and m.group(2) not in seen:
            seen[m.group(2)] = int(m.group(1).replace(",", ""))
    return sum(seen.values()), seen


def callgrind_dump(pid, folder, before):
    """Dumps the counts since the last zeroing and returns the new file."""
    deadline = time.monotonic() + 60
    asked = 0
    while time.monotonic() < deadline:
        # A request that reached a process with every thread asleep is asked again.
        if time.monotonic() >= asked + 10:
            subprocess.run(["callgrind_control", "-d", str(pid)], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            asked = time.monotonic()
        new = sorted(set(os.listdir(folder)) - before)
        # Complete once callgrind has written its totals line.
        if new:
            path = os.path.join(folder, new[-1])
            try:
                callgrind_total(path)
                return path
            except RuntimeError:
                pass
        time.sleep(0.05)
    raise RuntimeError("callgrind wrote no dump")


def count(args):
    """Instructions per live key event by callgrind, start-up, shut-down and idle excluded: the
    counts are zeroed once the port is open and have settled (callgrind_control -z), N events
    are typed, each after the host printed the one before and a pause, and dumped
    (callgrind_control -d); then the counts are zeroed again, the host is left idle for the same
    wall time, and dumped. Per event: (typing - idle) / N. The printed log's share is the
    inclusive count of the printer's entry points in the typing dump (they do nothing at rest);
    the rest is the host without printing."""
    folder = tempfile.mkdtemp(prefix="live-count-")
    options = PRINTS[args.print]
    wrap = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no",
            f"--callgrind-out-file={folder}/cg.out"]
    host = None
    try:
        host = Host(args.host, wrap, options, started=120)
        pid = host.proc.pid
        time.sleep(args.settle)
        files = lambda: {f for f in os.listdir(folder) if f.startswith("cg.out")}
        subprocess.run(["callgrind_control", "-z", str(pid)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        t0 = time.monotonic()
        for n in range(args.events):
            os.write(host.master, event_bytes(n))
            host.out.wait_for(key_post(n), 30)
            time.sleep(args.pause / 1000)
        typing_wall = time.monotonic() - t0
        typed = callgrind_dump(pid, folder, files())
        subprocess.run(["callgrind_control", "-z", str(pid)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        time.sleep(typing_wall)
        idle = callgrind_dump(pid, folder, files())
        t_typed, t_idle = callgrind_total(typed), callgrind_total(idle)
        printed, parts = printer_share(typed)
        per = (t_typed - t_idle) / args.events
        print(f"{args.events} events at {args.pause:g} ms pauses ({typing_wall:.1f} s), printing {args.print}: "
              f"typing {t_typed:,} instructions, idle for as long {t_idle:,}")
        print(f"instructions per key event: {per:,.0f}")
        print(f"  of which the printer (inclusive: {', '.join(parts)}): "
              f"{printed / args.events:,.0f}")
        print(f"  without the printer: {per - printed / args.events:,.0f}")
        if args.keep:
            print(f"dumps: {typed} (typing), {idle} (idle)")
    finally:
        if host is not None:
            host.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


def smoke(args):
    args.samples, args.rounds, args.pauses = 20, 1, "2,20"
    latency(args)
    args.seconds, args.runs = 1, 1
    flood(args)
    args.events = 3000
    memory(args)
    args.taps, args.runs, args.expect = 1000, 1, False
    scenario_memory(args)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="build-release/KeybdR810")
    sub = p.add_subparsers(dest="what", required=True)
    s = sub.add_parser("latency")
    s.add_argument("--samples", type=int, default=100, help="per pause and round")
    s.add_argument("--rounds", type=int, default=1)
    s.add_argument("--pauses", default="2,20,100,250", help="ms between keys, comma-separated")
    s = sub.add_parser("flood")
    s.add_argument("--seconds", type=float, default=10)
    s.add_argument("--runs", type=int, default=3)
    s = sub.add_parser("memory")
    s.add_argument("--events", type=int, default=1_000_000)
    s = sub.add_parser("scenario-memory")
    s.add_argument("--taps", type=int, default=100_000)
    s.add_argument("--runs", type=int, default=3)
    s.add_argument("--expect", action="store_true", help="an expect after each tap")
    s = sub.add_parser("count", help="instructions per live key event, by callgrind")
    s.add_argument("--events", type=int, default=400)
    s.add_argument("--pause", type=float, default=5, help="ms after each event's key.post")
    s.add_argument("--print", choices=sorted(PRINTS), default="text",
                   help="text: --log - --no-fold (default); json: --log - --json --no-fold. Every line "
                        "is printed, so that each event's key.post can be awaited")
    s.add_argument("--settle", type=float, default=2, help="s after the port is open before counting")
    s.add_argument("--keep", action="store_true", help="keep the callgrind dumps")
    sub.add_parser("smoke")
    args = p.parse_args()
    {"latency": latency, "flood": flood, "memory": memory, "scenario-memory": scenario_memory,
     "count": count, "smoke": smoke}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
