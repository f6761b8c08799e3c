#!/usr/bin/env python3
"""How long a byte written to a pty takes to come out of a program that waits for it, by the way
the program waits, against `cat`: what the live host's reader could gain by waiting for a key
another way, measured without the rest of the host.

  tty_wait.py [--samples 40] [--rounds 8] [--pauses 100] [--modes cat,poll,timer,block]

Each mode is a small C program (built with cc on the spot) on the slave end of a fresh raw pty
that copies what it reads to its stdout, as cat does:
  poll   the reader's way: ppoll on an eventfd (the cancel) and the tty with a 30 ms time-out,
         then read(2) of the non-blocking tty;
  timer  read(2) blocking on the tty, the 30 ms time-out a one-shot timer signal to the thread
         (a handler without SA_RESTART), the timer disarmed after bytes, before the write;
  block  read(2) blocking with no time-out at all: the bound of any blocking read, which the
         host cannot use (a read must end at its time-out);
  cat    the floor.
Both the poll and the timer mode wake 33 times a second when no byte comes, as the host does.
A key event's two bytes are written, their echo awaited, then the pause; each round runs every
mode in turn at each pause. Printed per mode and pause: the median of the rounds' p50, the
rounds' range, and the median over cat's of the same round.
"""
import argparse
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_bench  # noqa: E402  (its stream and timing, so both benchmarks time alike)

SOURCE = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void onTimer(int sig) { (void)sig; }

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char mode = argv[1][0];
    int fd = open(argv[2], O_RDWR | O_NOCTTY | (mode == 'p' ? O_NONBLOCK : 0));
    if (fd < 0) return 2;
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    int wake = eventfd(0, EFD_NONBLOCK);
    timer_t timer;
    if (mode == 't') {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = onTimer;
        sigaction(SIGURG, &sa, NULL);
        struct sigevent se;
        memset(&se, 0, sizeof se);
        se.sigev_notify = SIGEV_THREAD_ID;
        se.sigev_signo = SIGURG;
        se._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &se, &timer) != 0) return 2;
    }
    static unsigned char buf[4096];
    for (;;) {
        ssize_t n;
        if (mode == 'p') {
            struct pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
            struct timespec left = {0, 30000000};
            if (ppoll(fds, 2, &left, NULL) <= 0) continue;
            n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EAGAIN) continue;
        } else if (mode == 't') {
            struct itimerspec at = {{0, 0}, {0, 30000000}}, off = {{0, 0}, {0, 0}};
            timer_settime(timer, 0, &at, NULL);
            n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            timer_settime(timer, 0, &off, NULL);
        } else {
            n = read(fd, buf, sizeof buf);
        }
        if (n <= 0) return n == 0 ? 0 : 1;
        if (write(1, buf, (size_t)n) != n) return 1;
    }
}
"""


class Program(live_bench.Floor):
    """One mode on a fresh raw pty, timed as live_bench times the floor."""

    def __init__(self, mode, binary):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        if mode == "cat":
            self.cat = subprocess.Popen(["cat"], stdin=self.slave, stdout=subprocess.PIPE)
        else:
            self.cat = subprocess.Popen([binary, mode, os.ttyname(self.slave)], stdout=subprocess.PIPE)
        self.out = live_bench.Stream(self.cat.stdout.fileno())
        time.sleep(0.2)  # settled into its wait before the first byte


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--samples", type=int, default=40, help="key events per mode, pause and round")
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--pauses", default="100", help="ms between keys, comma-separated")
    ap.add_argument("--modes", default="cat,poll,timer,block")
    args = ap.parse_args()
    modes = args.modes.split(",")
    pauses = [float(p) for p in args.pauses.split(",")]
    with tempfile.TemporaryDirectory() as work:
        source, binary = os.path.join(work, "wait.c"), os.path.join(work, "wait")
        with open(source, "w") as f:
            f.write(SOURCE)
        subprocess.run(["cc", "-O2", "-o", binary, source], check=True)
        p50 = {(m, p): [] for m in modes for p in pauses}
        for r in range(args.rounds):
            for pause in pauses:
                for mode in modes:
                    prog = Program(mode, binary)
                    try:
                        times = prog.run(args.samples, pause / 1000)
                    finally:
                        prog.stop()
                    p50[(mode, pause)].append(statistics.median(times))
                print(f"round {r + 1}, pause {pause:g} ms: " +
                      ", ".join(f"{m} {p50[(m, pause)][-1] * 1e6:.0f} us" for m in modes), flush=True)
    for pause in pauses:
        print(f"pause {pause:g} ms: median of the rounds' p50 (range); over cat in the same round")
        for mode in modes:
            v = p50[(mode, pause)]
            line = f"  {mode:6} {statistics.median(v) * 1e6:6.0f} us ({min(v) * 1e6:.0f} to {max(v) * 1e6:.0f})"
            if "cat" in modes and mode != "cat":
                over = [a - b for a, b in zip(v, p50[("cat", pause)])]
                line += f"   over cat: {live_bench.spread(over, 'us', 1e6)}"
            print(line)


if __name__ == "__main__":
    main()
