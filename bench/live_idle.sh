#!/usr/bin/env bash
# The live host at rest: how often its threads wake and how much of a core it uses while the
# link is open on a pty and nobody types.
#
# Usage: bench/live_idle.sh [BINARY] [SECONDS] [RUNS]
#   BINARY   the KeybdR810 to measure (default build-release/KeybdR810)
#   SECONDS  idle time measured per run (default 20), after 2 s to settle
#   RUNS     number of runs (default 5)
#
# Each run starts `KeybdR810 --tty` on the slave end of a fresh pty (python3's pty.openpty, the
# master held open and silent), waits for the port to be open, then reads per thread
#   - voluntary context switches (/proc/PID/task/*/status): each is one wake-up of a thread
#     that had gone to sleep;
#   - CPU time: utime+stime of /proc/PID/stat (clock ticks) and, finer, the sum of
#     /proc/PID/task/*/schedstat (nanoseconds on a CPU);
# at the start and the end of the idle window. Prints each run and the median, minimum and
# maximum of wake-ups per second and of the share of one core.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build-release/KeybdR810}"
seconds="${2:-20}"
runs="${3:-5}"
[ -x "$binary" ] || { echo "no binary at $binary (build the release preset first)" >&2; exit 2; }

exec python3 - "$binary" "$seconds" "$runs" <<'PY'
import os, pty, statistics, subprocess, sys, tempfile, time

binary, seconds, runs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
ticks = os.sysconf("SC_CLK_TCK")


def sample(pid):
    """Sums over the threads alive now: voluntary switches, schedstat ns; and the process's ticks."""
    switches, ns = 0, 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_ticks = int(fields[11]) + int(fields[12])  # utime, stime
    return switches, ns, cpu_ticks


def one_run():
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    root = tempfile.mkdtemp(prefix="live-idle-")
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen([binary, "--tty", path, "--root", root], stdout=log, stderr=subprocess.STDOUT)
    try:
        # Wait for the port to be open (the reader then waits on it).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            log.seek(0)
            if b"port.open" in log.read():
                break
            time.sleep(0.05)
        else:
            raise SystemExit("the host never opened the port")
        time.sleep(2)
        s0, n0, t0 = sample(proc.pid)
        w0 = time.monotonic()
        time.sleep(seconds)
        s1, n1, t1 = sample(proc.pid)
        wall = time.monotonic() - w0
        if proc.poll() is not None:
            raise SystemExit("the host ended during the measurement")
        return (s1 - s0) / wall, 100.0 * (n1 - n0) / 1e9 / wall, 100.0 * (t1 - t0) / ticks / wall
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        os.close(master)
        os.close(slave)
        subprocess.run(["rm", "-rf", root])


results = []
for i in range(runs):
    r = one_run()
    results.append(r)
    print(f"run {i + 1}: {r[0]:7.1f} wake-ups/s  {r[1]:6.3f} % of a core (schedstat)  {r[2]:6.3f} % (stat ticks)")


def summary(name, values, unit):
    print(f"{name}: median {statistics.median(values):.3f}{unit}, min {min(values):.3f}, max {max(values):.3f}")


summary("wake-ups per second", [r[0] for r in results], "")
summary("share of one core (schedstat)", [r[1] for r in results], " %")
summary("share of one core (stat ticks)", [r[2] for r in results], " %")
PY
