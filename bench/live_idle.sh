#!/usr/bin/env bash
# The live host at rest: how often its threads wake and how much of a core it uses while the
# link is open on a pty and nobody types; the machine's floor for that; and the host's memory
# after many unplug/return cycles of its keyboard.
#
# Usage: bench/live_idle.sh [BINARY] [SECONDS] [RUNS]
#        bench/live_idle.sh floor [SECONDS] [RUNS]
#        bench/live_idle.sh cycles [BINARY] [FIRST] [LAST]
#   BINARY   the KeybdR810 to measure (default build-release/KeybdR810)
#   SECONDS  idle time measured per run (default 20), after 2 s to settle
#   RUNS     number of runs (default 5)
#   FIRST, LAST  cycles after which the memory is read (default 10 and 1000)
#
# Idle: each run starts `KeybdR810 --tty` on the slave end of a fresh pty (python3's
# pty.openpty, the master held open and silent), waits for the port to be open, then reads per
# thread
#   - voluntary context switches (/proc/PID/task/*/status): each is one wake-up of a thread
#     that had gone to sleep;
#   - CPU time: utime+stime of /proc/PID/stat (clock ticks) and, finer, the sum of
#     /proc/PID/task/*/schedstat (nanoseconds on a CPU);
# at the start and the end of the idle window. Prints each run and the median, minimum and
# maximum of wake-ups per second and of the share of one core, and the wake-ups of each thread.
#
# floor: the same figures for a bare C loop that does nothing but poll(NULL, 0, 30), built with
# cc on the spot: what 33 time-outs a second cost on this machine before any work.
#
# cycles: one host on a stable link (as /dev/serial/by-id names are) to a pty; each cycle
# pulls the keyboard (the link goes, both pty ends close), waits for the host's port.close,
# puts a new pty behind the link and waits for the host's next successful port.open. Each cycle
# takes about a second (the host's reconnect period). Prints VmRSS, VmHWM, the number of
# threads and of mappings after FIRST and after LAST cycles.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode=idle
case "${1:-}" in
    floor) mode=floor; shift ;;
    cycles) mode=cycles; shift ;;
esac
if [ "$mode" = floor ]; then
    workdir="$(mktemp -d)"
    trap 'rm -rf "$workdir"' EXIT
    printf '#include <poll.h>\nint main(void) { for (;;) poll(0, 0, 30); }\n' > "$workdir/floor.c"
    cc -O2 -o "$workdir/floor" "$workdir/floor.c"
    binary="$workdir/floor"
    seconds="${1:-20}"
    runs="${2:-5}"
    a3=""
elif [ "$mode" = cycles ]; then
    binary="${1:-$here/build-release/KeybdR810}"
    seconds="${2:-10}"   # FIRST
    runs="${3:-1000}"    # LAST
else
    binary="${1:-$here/build-release/KeybdR810}"
    seconds="${2:-20}"
    runs="${3:-5}"
fi
[ -x "$binary" ] || { echo "no binary at $binary (build the release preset first)" >&2; exit 2; }

python3 - "$mode" "$binary" "$seconds" "$runs" <<'PY'
import os, pty, re, statistics, subprocess, sys, tempfile, time

mode, binary = sys.argv[1], sys.argv[2]
ticks = os.sysconf("SC_CLK_TCK")


def per_thread(pid):
    """Voluntary switches and schedstat ns of each thread alive now, by thread name and id."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches = int(line.split()[1])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            out[int(tid)] = (switches, ns)
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return out


def process_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def measure(pid, seconds):
    """Wake-ups/s, % of a core by schedstat and by ticks, and wake-ups/s of each thread."""
    a, t0 = per_thread(pid), process_ticks(pid)
    w0 = time.monotonic()
    time.sleep(seconds)
    b, t1 = per_thread(pid), process_ticks(pid)
    wall = time.monotonic() - w0
    # Threads alive at both ends; one that came or went meanwhile counts from what is known.
    wakes = {tid: (b[tid][0] - a.get(tid, (0, 0))[0]) / wall for tid in b}
    ns = sum(b[tid][1] - a.get(tid, (0, 0))[1] for tid in b)
    return sum(wakes.values()), 100.0 * ns / 1e9 / wall, 100.0 * (t1 - t0) / ticks / wall, wakes


def host_log(folder):
    """The host's stdout (appended to) and a reader of it with its own offset: a seek of the
    reader must never move where the host writes."""
    path = os.path.join(folder, "host.log")
    return open(path, "ab"), open(path, "rb")


def wait_for(log, needle, count, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        log.seek(0)
        if log.read().count(needle) >= count:
            return True
        time.sleep(0.02)
    return False


def idle_run(seconds):
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    root = tempfile.mkdtemp(prefix="live-idle-")
    log = host_log(root)
    proc = subprocess.Popen([binary, "--tty", path, "--root", os.path.join(root, "root")], stdout=log[0],
                            stderr=subprocess.STDOUT)
    log = log[1]
    try:
        if not wait_for(log, b"port.open", 1, 10):
            raise SystemExit("the host never opened the port")
        time.sleep(2)
        r = measure(proc.pid, seconds)
        if proc.poll() is not None:
            raise SystemExit("the host ended during the measurement")
        return r
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        os.close(master)
        os.close(slave)
        subprocess.run(["rm", "-rf", root])


def floor_run(seconds):
    proc = subprocess.Popen([binary])
    try:
        time.sleep(2)
        return measure(proc.pid, seconds)
    finally:
        proc.kill()
        proc.wait()


def summary(name, values, unit):
    print(f"{name}: median {statistics.median(values):.3f}{unit}, min {min(values):.3f}, max {max(values):.3f}")


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    with open(f"/proc/{pid}/maps") as f:
        maps = sum(1 for _ in f)
    return int(fields["VmRSS"][0]), int(fields["VmHWM"][0]), int(fields["Threads"][0]), maps


class LogCounter:
    """Counts the lines matching each pattern in a log file that grows, reading each byte once."""

    def __init__(self, log, needles):
        self.log, self.offset, self.rest = log, 0, b""
        self.counts = {n: 0 for n in needles}

    def wait(self, needle, count, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.log.seek(self.offset)
            data = self.log.read()
            self.offset += len(data)
            lines = (self.rest + data).split(b"\n")
            self.rest = lines.pop()
            for line in lines:
                for n in self.counts:
                    if n.search(line):
                        self.counts[n] += 1
            if self.counts[needle] >= count:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)


def cycles(first, last):
    folder = tempfile.mkdtemp(prefix="live-cycles-")
    stable = os.path.join(folder, "keyboard")
    root = os.path.join(folder, "root")

    def point_to(device):
        # Replaced in one step, as udev does.
        os.symlink(device, stable + ".new")
        os.rename(stable + ".new", stable)

    master, slave = pty.openpty()
    point_to(os.ttyname(slave))
    log = host_log(folder)
    proc = subprocess.Popen([binary, "--tty", stable, "--root", root], stdout=log[0], stderr=subprocess.STDOUT)
    log = log[1]
    opened, closed = re.compile(rb"^\s*\d+ port\.open .*\bresult=1\b"), re.compile(rb"^\s*\d+ port\.close\b")
    counter = LogCounter(log, [opened, closed])
    try:
        if not counter.wait(opened, 1, 10):
            raise SystemExit("the host never opened the port")
        start = time.monotonic()
        for n in range(1, last + 1):
            # The keyboard is pulled: its name goes, both ends of its pty close.
            os.unlink(stable)
            os.close(master)
            os.close(slave)
            master = slave = -1
            if not counter.wait(closed, n, 10):
                raise SystemExit(f"cycle {n}: the host never closed the dead port")
            master, slave = pty.openpty()
            point_to(os.ttyname(slave))
            if not counter.wait(opened, n + 1, 10):
                log.seek(0)
                sys.stderr.write(log.read()[-3000:].decode(errors="replace"))
                raise SystemExit(f"cycle {n}: the host never reopened the port")
            if n in (first, last):
                time.sleep(1)  # the old reader and watcher end within a read time-out
                rss, hwm, threads, maps = memory(proc.pid)
                print(f"after {n:5d} cycles ({time.monotonic() - start:6.0f} s): VmRSS {rss} KiB, "
                      f"VmHWM {hwm} KiB, {threads} threads, {maps} mappings", flush=True)
        if proc.poll() is not None:
            raise SystemExit("the host ended during the cycles")
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        for fd in (master, slave):
            if fd >= 0:
                os.close(fd)
        subprocess.run(["rm", "-rf", folder])


if mode == "cycles":
    cycles(int(sys.argv[3]), int(sys.argv[4]))
    sys.exit(0)

seconds, runs = float(sys.argv[3]), int(sys.argv[4])
results = []
for i in range(runs):
    r = floor_run(seconds) if mode == "floor" else idle_run(seconds)
    results.append(r)
    threads = "  ".join(f"{w:.1f}" for w in sorted(r[3].values(), reverse=True))
    print(f"run {i + 1}: {r[0]:7.1f} wake-ups/s  {r[1]:6.3f} % of a core (schedstat)  {r[2]:6.3f} % (stat ticks)"
          f"  per thread: {threads}")

summary("wake-ups per second", [r[0] for r in results], "")
summary("share of one core (schedstat)", [r[1] for r in results], " %")
summary("share of one core (stat ticks)", [r[2] for r in results], " %")
PY
