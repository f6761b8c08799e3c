"""A display of our own for tests and benchmarks: Xvfb on a free display number, the test client
(x_client) focused on it, and the host typing from a pty into that display."""
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import tty
import time

# Key make codes of the folding keyboard (high byte first on the wire; a release has bit 15).
KEYS = {
    "w": 0x13EC, "f": 0x11EE, "a": 0x58A7, "o": 0x49B6, "k": 0x4BB4, "q": 0x35CA, "e": 0x708F,
    "s": 0x1BE4, "c": 0x3CC3, "x": 0x27D8, "enter": 0x7986, "shift": 0x12ED, "ctrl": 0x45BA,
    "rkey": 0x02FD, "bkey": 0x7689, "right": 0x7D82, "left": 0x41BE, "down": 0x7C83,
    "backspace": 0x26D9,
}
TAP_GAP = 0.06  # above the reader's 10 ms interval and below the repeat delay set below


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def settings_file(root, repeat_delay_ticks, repeat_rate):
    """The settings record: header "A", repeat delay and rate in 30 ms ticks, click off."""
    image = bytearray(4976)
    image[0:4] = "A\0".encode("utf-16-le")
    struct.pack_into("<III", image, 4, repeat_delay_ticks, repeat_rate, 0)
    os.makedirs(os.path.join(root, "Windows"), exist_ok=True)
    with open(os.path.join(root, "Windows", "R810.inf"), "wb") as f:
        f.write(image)


class Lines:
    """A program's output, line by line, with a time-out."""

    def __init__(self, proc):
        self.fd = proc.stdout.fileno()
        self.buffer = bytearray()

    def next(self, seconds, what):
        deadline = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            r, _, _ = select.select([self.fd], [], [], max(left, 0))
            check(r, "no line from the %s within %g s" % (what, seconds))
            chunk = os.read(self.fd, 4096)
            check(chunk, "the %s ended early" % what)
            self.buffer += chunk
        line, _, rest = bytes(self.buffer).partition(b"\n")
        self.buffer = bytearray(rest)
        return line.decode(errors="replace").strip()


class Rig:
    def __init__(self, build):
        self.build = build
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="keybd-x11-")
        self.root = os.path.join(self.tmp, "root")
        self.master = None
        self.display = None

    def start_x(self):
        check(shutil.which("Xvfb"), "Xvfb is not installed (Debian package xvfb)")
        # Xvfb picks a free display number itself and tells it on the pipe: runs side by side
        # never share a display.
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x360x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(w,))
        self.procs.append(xvfb)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(deadline - time.monotonic(), 0))
            check(ready, "Xvfb did not start within 20 s")
            chunk = os.read(r, 16)
            check(chunk, "Xvfb ended at its start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def start_client(self, stamp=False):
        env = dict(self.env, KEYBD_STAMP="1") if stamp else self.env
        self.client = subprocess.Popen([os.path.join(self.build, "tests", "x_client")], env=env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(self.client)
        self.client_lines = Lines(self.client)
        check(self.client_lines.next(20, "test client") == "ready", "the test client did not get the focus")

    def ask(self, command):
        self.client.stdin.write((command + "\n").encode())
        self.client.stdin.flush()
        while True:
            line = self.client_lines.next(10, "test client")
            if line.startswith(command.split()[0]):
                return line

    def start_host(self, args=("--type-into", "x11"), monitor=True):
        self.master, slave = os.openpty()
        name = os.ttyname(slave)
        tty.setraw(slave)  # as the host sets it; so whenever its set-up comes, no byte is taken as XOFF
        os.close(slave)
        self.host_err = open(os.path.join(self.tmp, "host.err"), "w+")
        self.log_path = os.path.join(self.tmp, "host.log")
        shown = ["--monitor", "--log", self.log_path] if monitor else ["--log=-"]
        self.host = subprocess.Popen([os.path.join(self.build, "KeybdR810"), "--tty", name, "--root", self.root] +
                                     shown + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if monitor else subprocess.DEVNULL, stderr=self.host_err)
        self.procs.append(self.host)
        if monitor:
            self.host_lines = Lines(self.host)
        start = time.monotonic()
        while not self.port_open():
            check(time.monotonic() - start < 20, "the host did not open its tty")
            check(self.host.poll() is None, "the host ended: %s" % self.stderr())
            time.sleep(0.005)
        time.sleep(0.3)  # the host sets the port up right after opening it

    def log_tail(self, kinds=("port.input", "key.post", "key.event", "port.gone", "port.close"), count=60):
        """The host's last log lines of these kinds, to show what it made of the bytes."""
        try:
            with open(self.log_path, errors="replace") as f:
                lines = [l.rstrip() for l in f if any(k in l for k in kinds)]
        except OSError:
            return []
        return lines[-count:]

    def stderr(self):
        self.host_err.flush()
        self.host_err.seek(0)
        return self.host_err.read()

    def port_open(self):
        p = select.poll()
        p.register(self.master, select.POLLHUP)
        return not any(ev & select.POLLHUP for _, ev in p.poll(0))

    def key(self, name, up=False):
        os.write(self.master, struct.pack(">H", KEYS[name] | (0x8000 if up else 0)))

    def tap(self, name):
        self.key(name)
        time.sleep(TAP_GAP)
        self.key(name, up=True)
        time.sleep(TAP_GAP)

    def stop_host(self):
        self.host.send_signal(signal.SIGTERM)
        try:
            code = self.host.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the host did not stop within 10 s of SIGTERM")
        return code

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.master is not None:
            os.close(self.master)
        shutil.rmtree(self.tmp, ignore_errors=True)
