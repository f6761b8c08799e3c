#!/usr/bin/env python3
"""The Win32 program under Wine, in real time, with COM1 on a pty that this script owns.

    wine_tests.py TEST BUILD_DIR        TEST: typing, link, setup, probe, keys, port, switch, threads

Uses $WINEPREFIX when it is set (CI makes a fresh one per run), else makes and removes its
own. Every program it starts is ended; the Wine server of the prefix is stopped at the end.
Real time: the checks are on order, with generous bounds; measured times are printed.
"""
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Key make codes of the folding keyboard (high byte first on the wire; a release has bit 15).
KEYS = {
    "w": 0x13EC, "f": 0x11EE, "a": 0x58A7, "o": 0x49B6, "k": 0x4BB4, "q": 0x35CA, "e": 0x708F,
    "s": 0x1BE4, "c": 0x3CC3, "enter": 0x7986, "shift": 0x12ED, "ctrl": 0x45BA, "rkey": 0x02FD, "bkey": 0x7689, "right": 0x7D82,
    "left": 0x41BE, "down": 0x7C83, "space": 0x3BC4, "backspace": 0x26D9, "d": 0x1CE3,
}
WM_CLOSE = 16
WM_LINK_SET = 1239
TAP_GAP = 0.08  # above the reader's 10 ms interval and below the repeat delay set below


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    print(text, flush=True)


class Session:
    """A Wine prefix with the null graphics driver, a data folder for the host, and a pty."""

    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.procs = []
        self.master = None
        self.temp = tempfile.mkdtemp(prefix="keybd-wine-")
        self.root = os.path.join(self.temp, "root")
        os.makedirs(os.path.join(self.root, "Windows"))
        self.env = dict(os.environ, WINEDEBUG="-all", KEYBDR810_ROOT=self.winpath(self.root))
        self.env.pop("DISPLAY", None)
        self.own_prefix = "WINEPREFIX" not in os.environ
        if self.own_prefix:
            self.env["WINEPREFIX"] = os.path.join(self.temp, "prefix")
            self.env["WINEARCH"] = "win64"
            self.run(["wineboot", "-i"], timeout=120)
            self.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"])

    @staticmethod
    def winpath(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def run(self, args, timeout=60):
        """Runs a program to its end. Its output goes through a file, not a pipe: Wine's helper
        processes started on the way inherit the output and would hold a pipe open."""
        with tempfile.TemporaryFile(dir=self.temp) as out:
            p = subprocess.Popen(args, env=self.env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise Failure("%s did not end within %g s" % (" ".join(args[:3]), timeout))
            out.seek(0)
            return subprocess.CompletedProcess(args, code, out.read())

    def exe(self, name):
        return os.path.join(self.build, name)

    # ---- COM1 on a pty ----
    def com1_on_pty(self, port="COM1"):
        """Maps `port` (COM1 unless named) of the prefix to a fresh pty that this script owns."""
        self.master, slave = os.openpty()
        name = os.ttyname(slave)
        # A fresh pty's own settings, as a serial driver reports them: XON/XOFF stays on (the host
        # must switch it off); only line editing and echo go, so bytes pass as they are.
        attrs = termios.tcgetattr(slave)
        attrs[0] &= ~(termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP)
        attrs[0] |= termios.IXON | termios.IXOFF
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        os.close(slave)
        r = self.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", port, "/d", name, "/f"])
        check(r.returncode == 0, "cannot map %s to %s: %s" % (port, name, r.stdout.decode(errors="replace")))
        # The mapping is read when the Wine server starts, and applied a few seconds later: a
        # program that opened COM1 before would get the old port. Wait until it is in place.
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"])
        self.tool("wait-host", "0", "0")
        link = os.path.join(self.env["WINEPREFIX"], "dosdevices", port.lower())
        start = time.monotonic()
        while not (os.path.islink(link) and os.readlink(link) == name):
            check(time.monotonic() - start < 60, "Wine did not map %s to %s within 60 s" % (port, name))
            time.sleep(0.05)
        log("%s is %s (mapped after %.1f s)" % (port, name, time.monotonic() - start))

    def port_open(self):
        """True while a program has the pty's other end (COM1) open."""
        p = select.poll()
        p.register(self.master, select.POLLHUP)
        return not any(ev & select.POLLHUP for _, ev in p.poll(0))

    def wait_port(self, open_, seconds, what):
        start = time.monotonic()
        while self.port_open() != open_:
            check(time.monotonic() - start < seconds, "%s: COM1 not %s within %g s" %
                  (what, "opened" if open_ else "closed", seconds))
            self.drain()
            time.sleep(0.005)
        return time.monotonic()

    def drain(self):
        # Whatever the port echoes back is not looked at; keep the pty from filling.
        while True:
            r, _, _ = select.select([self.master], [], [], 0)
            if not r:
                return
            try:
                if not os.read(self.master, 4096):
                    return
            except OSError:
                return

    def key(self, name, up=False):
        code = KEYS[name] | (0x8000 if up else 0)
        os.write(self.master, struct.pack(">H", code))

    def tap(self, name):
        self.key(name)
        time.sleep(TAP_GAP)
        self.key(name, up=True)
        time.sleep(TAP_GAP)

    # ---- programs ----
    def start(self, args, output=True):
        p = subprocess.Popen(["wine"] + args, env=self.env, stdout=subprocess.PIPE if output else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def start_host(self):
        return self.start([self.exe("KeybdR810.exe")], output=False)

    def tool(self, *args, timeout=30):
        return self.tool_exe("wine_tool.exe", *args, timeout=timeout)

    def tool_exe(self, name, *args, timeout=30):
        r = self.run(["wine", self.exe(name)] + list(args), timeout=timeout)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        return r.returncode, [line for line in out.split("\n") if line]

    def fresh_server(self):
        """Restarts the prefix's Wine server and waits until a window can be made: a server that
        started before the graphics driver was chosen (right after the prefix was made) makes
        none, and a host started then ends at once."""
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"])
        start = time.monotonic()
        while self.tool("window")[0] != 0:
            check(time.monotonic() - start < 60, "Wine could not make a window within 60 s")
            self.run(["wineserver", "-k"])
            self.run(["wineserver", "-w"])
        log("Wine makes windows (%.1f s after its restart)" % (time.monotonic() - start))

    def wait_host_window(self, present, seconds, what):
        """Waits until the host's window is there (or gone): start-up under load takes its time."""
        start = time.monotonic()
        while True:
            code, lines = self.tool("wait-host", "1" if present else "0", "2000")
            if code == 0:
                return time.monotonic() - start
            check(time.monotonic() - start < seconds, "%s: the host window %s within %g s" %
                  (what, "did not appear" if present else "is still there", seconds))

    def query_link(self):
        code, lines = self.tool("query")
        check(code == 0 and lines and lines[-1].startswith("link "), "WM_LINK_QUERY got no WM_LINK_STATE: %s" % lines)
        return int(lines[-1].split()[1])

    def close_host(self, host):
        start = time.monotonic()
        code, lines = self.tool("post", "KeybdR810", str(WM_CLOSE), "0")
        check(code == 0, "cannot post WM_CLOSE to the host: %s" % lines)
        try:
            status = host.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the host did not end within 20 s of WM_CLOSE")
        log("host ended %.2f s after WM_CLOSE was posted (tool start included), exit code %d" %
            (time.monotonic() - start, status))
        check(status == 0, "the host ended with exit code %d after WM_CLOSE, not 0" % status)

    def close(self):
        # Ports other than COM1 mapped by a test go again: a shared prefix keeps its mappings.
        for name in getattr(self, "mapped_ports", []):
            subprocess.run(["wine", "reg", "delete", r"HKLM\Software\Wine\Ports", "/v", name, "/f"], env=self.env,
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.own_prefix:
            subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=30)
        if self.master is not None:
            os.close(self.master)
        shutil.rmtree(self.temp, ignore_errors=True)


_pending = {}


def read_line(proc, seconds, what):
    """The program's next output line, waiting at most `seconds` for it."""
    fd = proc.stdout.fileno()
    buffer = _pending.setdefault(fd, bytearray())
    deadline = time.monotonic() + seconds
    while b"\n" not in buffer:
        left = deadline - time.monotonic()
        r, _, _ = select.select([fd], [], [], max(left, 0))
        check(r, "no line from the %s within %g s" % (what, seconds))
        chunk = os.read(fd, 4096)
        check(chunk, "the %s ended early" % what)
        buffer += chunk
    line, _, rest = bytes(buffer).partition(b"\n")
    _pending[fd] = bytearray(rest)
    return line.decode(errors="replace").strip()


def wait_ready(proc, seconds, what):
    """Waits for a tool's "ready"; what Wine itself prints first (a fresh prefix's notes) is
    passed over."""
    deadline = time.monotonic() + seconds
    while True:
        line = read_line(proc, max(deadline - time.monotonic(), 0.1), what)
        if line == "ready":
            return
        check(not line.startswith("error"), "the %s failed: %s" % (what, line))
        log("  (%s: %s)" % (what, line))


def settings_file(root, repeat_delay_ticks, repeat_rate):
    """The settings record: header "A", repeat delay and rate in 30 ms ticks, click off."""
    image = bytearray(4976)
    image[0:4] = "A\0".encode("utf-16-le")
    struct.pack_into("<III", image, 4, repeat_delay_ticks, repeat_rate, 0)
    with open(os.path.join(root, "Windows", "R810.inf"), "wb") as f:
        f.write(image)


# ---- the tests ----

def test_typing(s):
    """Key byte pairs on the pty become characters in another program's window."""
    settings_file(s.root, 10, 0)  # repeat after 300 ms, then every 30 ms
    s.com1_on_pty()
    target = s.start([s.exe("wine_tool.exe"), "target", "90"])
    check(read_line(target, 60, "target window") == "ready", "the target window did not start")
    host = s.start_host()
    s.wait_port(True, 60, "host start")
    time.sleep(0.5)  # the host configures the port right after opening it

    sent = time.monotonic()
    s.tap("w")          # 13 EC: holds XOFF
    s.tap("f")          # 11 EE: holds XON
    s.tap("ctrl")       # sticky Ctrl: Ctrl+C reaches the window as virtual keys, so as the character 3
    s.tap("c")
    s.tap("shift")      # sticky Shift: the next key only
    s.tap("a")
    s.tap("rkey")       # Caps Lock is the R layer's right arrow
    s.tap("right")
    s.tap("o")
    s.tap("k")
    s.tap("rkey")
    s.tap("right")
    s.tap("bkey")       # a dead key: the B layer's q is the acute accent
    s.tap("q")
    s.tap("e")
    s.key("s")          # held: repeats
    time.sleep(0.9)
    s.key("s", up=True)
    time.sleep(TAP_GAP)
    s.tap("enter")

    chars = []
    keys = []
    while not chars or chars[-1] != 13:
        line = read_line(target, 15, "target window (typed so far: %r)" % "".join(map(chr, chars)))
        if line.startswith("char "):
            chars.append(int(line.split()[1]))
        if line.startswith("keydown "):
            keys.append(int(line.split()[1]))
        check(line != "timeout", "the target window timed out; typed: %r" % "".join(map(chr, chars)))
    log("typed %r, the last %.2f s after the first key was sent" % ("".join(map(chr, chars)), time.monotonic() - sent))
    text = "".join(map(chr, chars))
    head = "wf\x03AOK\u00e9"
    check(text.startswith(head), "expected %r first (XON/XOFF keys, Ctrl+C, sticky Shift, Caps Lock, dead key), got %r" %
          (head, text))
    # Desktop programs read shortcuts from virtual keys: Ctrl (17) goes down, then C (67).
    check(17 in keys and 67 in keys[keys.index(17):], "Ctrl+C did not arrive as the virtual keys Ctrl and C: %s" % keys)
    rest = text[len(head):]
    run = len(rest) - len(rest.lstrip("s"))
    # Held for 0.9 s: the key, then repeats every 30 ms from 300 ms on. Generous bounds.
    check(3 <= run <= 1 + 900 // 30 + 2, "a key held 0.9 s typed %d times, expected 3 to %d" % (run, 32))
    check(rest[run:] == "\r", "expected Enter after the repeated s, got %r" % rest[run:])
    s.close_host(host)
    s.wait_port(False, 5, "after WM_CLOSE")


def test_link(s):
    """The link off and on by message, the USB event and its reconnect, shut-down."""
    s.com1_on_pty()
    host = s.start_host()
    s.wait_port(True, 60, "host start")
    check(s.query_link() == 1, "the link does not read open after start")

    code, lines = s.tool("post", "KeybdR810", str(WM_LINK_SET), "0")
    check(code == 0, "cannot post WM_LINK_SET 0: %s" % lines)
    s.wait_port(False, 10, "WM_LINK_SET 0")
    check(s.query_link() == 0, "the link does not read closed after WM_LINK_SET 0")

    posted = time.monotonic()
    code, lines = s.tool("post", "KeybdR810", str(WM_LINK_SET), "1")
    check(code == 0, "cannot post WM_LINK_SET 1: %s" % lines)
    opened = s.wait_port(True, 10, "WM_LINK_SET 1")
    log("WM_LINK_SET 1: port open %.2f s after the post was started" % (opened - posted))
    check(opened - posted >= 0.45, "WM_LINK_SET 1 reopened after %.2f s, before its 500 ms pause" % (opened - posted))
    check(s.query_link() == 1, "the link does not read open after WM_LINK_SET 1")

    code, lines = s.tool("signal", "MyEventUSBUnsync")
    check(code == 0, "cannot set MyEventUSBUnsync: %s" % lines)
    closed = s.wait_port(False, 10, "USB event")
    reopened = s.wait_port(True, 10, "reconnect after the USB event")
    gap = reopened - closed
    log("USB event: port reopened %.3f s after it closed" % gap)
    check(0.9 <= gap <= 2.0, "the reconnect came %.2f s after the close, expected about 1 s" % gap)
    check(s.query_link() == 1, "the link does not read open after the reconnect")

    s.close_host(host)
    s.wait_port(False, 5, "after WM_CLOSE")


def test_setup(s):
    """Install_Init over a running host closes it and removes the earlier registration.

    An indicator window of another program stands in for the host's: the host then makes none
    of its own, so a WM_CLOSE meant for the indicator cannot end the host. Only the WM_CLOSE to
    the host's main window can (closing the host's own indicator would end it as well)."""
    s.fresh_server()
    indicator = s.start([s.exe("wine_tool.exe"), "indicator", "150"])
    wait_ready(indicator, 60, "stand-in indicator")
    host = s.start_host()
    s.wait_host_window(True, 120, "host start")
    code, lines = s.tool("count", "STATEWINDOW")
    check(lines[-1:] == ["count 1"], "the host made an indicator of its own beside the stand-in: %s" % lines)
    registration = r"Software\Apps\Orvex Fennic Keyboard V2.05"
    code, lines = s.tool("install", s.winpath(s.exe("SetupR810.dll")), s.winpath(s.temp), registration, timeout=120)
    log("\n".join(lines))
    check(code == 0, "the installer stand-in failed: %s" % lines)
    check("registration before 1" in lines and "host before 1" in lines, "setting up failed: %s" % lines)
    check(any(line.startswith("install_init 0 ") for line in lines), "Install_Init did not return 0: %s" % lines)
    check(any(line.startswith("host after 0") for line in lines),
          "the host window is still there after Install_Init (was WM_CLOSE posted to the host itself?)")
    check("registration after 0" in lines, "the earlier registration is still there after Install_Init")
    check(read_line(indicator, 30, "stand-in indicator") == "indicator closed", "the indicator was not closed")
    try:
        status = host.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the host program did not end after Install_Init closed its window")
    check(status == 0, "the host closed by Install_Init ended with exit code %d, not 0" % status)


def test_probe(s):
    """The conformance probe: the platform calls the system relies on, as on the handheld."""
    s.com1_on_pty()
    code, lines = s.tool_exe("probe.exe", timeout=60)
    log("\n".join(lines))
    failed = [line for line in lines if line.startswith("FAIL")]
    check(not failed and code == 0 and lines and lines[-1] == "0 failed",
          "the probe found %d differences from the handheld: %s" % (len(failed), "; ".join(failed) or lines[-1:]))


# ---- keys as a desktop program reads them: modifiers, navigation keys, Escape ----

# (keys: a name is tapped, "+name" pressed and held, "-name" released; the key press the
# program must see: virtual key, Ctrl, Shift, extended flag). A tapped Shift or Ctrl holds for
# the next key only; another key's release ends it, so longer shortcuts hold the modifier down.
KEY_CASES = [
    (["+ctrl", "+shift", "a", "-shift", "-ctrl"], 65, 1, 1, 0),  # Ctrl+Shift+A, not the letter
    (["+ctrl", "rkey", "q", "-ctrl"], 49, 1, 0, 0),  # Ctrl+1 (R layer digit), not the character
    (["+ctrl", "rkey", "d", "-ctrl"], 187, 1, 1, 0),  # Ctrl++ through the layout: Shift and the = key
    (["ctrl", "space"], 32, 1, 0, 0),  # Ctrl+Space
    (["ctrl", "left"], 37, 1, 0, 1),  # Ctrl+Left: a word, not a character
    (["shift", "right"], 39, 0, 1, 1),  # Shift+Right selects
    (["ctrl", "enter"], 13, 1, 0, 0),  # Ctrl+Enter while Ctrl is down
    (["rkey", "backspace"], 46, 0, 0, 1),  # Delete (R layer)
    (["bkey", "down"], 34, 0, 0, 1),  # Page Down (B layer)
    (["rkey", "ctrl"], 27, 0, 0, 0),  # Escape (R layer): the key, no window closed
    (["left"], 37, 0, 0, 1),  # two Left presses: each a press and a release,
    (["left"], 37, 0, 0, 1),  # the second no auto-repeat
]
MODIFIER_KEYS = (16, 17, 18)
WM_APP = 0x8000


def test_keys(s):
    """Shortcuts, navigation keys and Escape as a desktop program reads them; nothing held after."""
    settings_file(s.root, 20, 0)  # no repeat within a tap or a held modifier (600 ms)
    s.com1_on_pty()
    logger = s.start([s.exe("wine_tool.exe"), "keylog", "300"])
    check(read_line(logger, 60, "key log window") == "ready", "the key log window did not start")
    host = s.start_host()
    s.wait_port(True, 60, "host start")
    wait_link_open(s, "host start")
    for keys, _, _, _, _ in KEY_CASES:
        for name in keys:
            if name[0] in "+-":
                s.key(name[1:], up=name[0] == "-")
                time.sleep(TAP_GAP)
            else:
                s.tap(name)
    time.sleep(0.3)
    code, lines = s.tool("post", "WineKeyLog", str(WM_APP + 1), "0")
    check(code == 0, "cannot ask the key log for the held keys: %s" % lines)

    events = []
    while not events or not events[-1].startswith("held"):
        events.append(read_line(logger, 15, "key log (so far: %s)" % events))
    log("the key log saw: %s" % " | ".join(events))
    check("close" not in events, "Escape closed the program's window instead of reaching it as a key")
    check(events[-1] == "held none", "keys left down after the sequence: %s" % events[-1])

    at = 0
    for keys, vk, ctrl, shift, ext in KEY_CASES:
        while at < len(events) and not (events[at].startswith("down ") and int(events[at].split()[1]) not in MODIFIER_KEYS):
            at += 1
        check(at < len(events), "%s: no key press reached the program" % " ".join(keys))
        f = events[at].split()
        got = dict(vk=int(f[1]), ctrl=int(f[3]), shift=int(f[5]), ext=int(f[9]), repeat=int(f[11]))
        want = dict(vk=vk, ctrl=ctrl, shift=shift, ext=ext, repeat=0)
        check(got == want, "%s: the program saw %s, expected %s" % (" ".join(keys), got, want))
        if vk in (37, 39, 46, 34):
            # Navigation keys are released at once, before any other key.
            check(at + 1 < len(events) and events[at + 1] == "up %d" % vk,
                  "%s: not released at once (next: %s)" % (" ".join(keys), events[at + 1:at + 2]))
        at += 1
    s.close_host(host)


# ---- the port on the desktop: another port, one that comes later, a hung-up line, a second start ----

class Pty:
    """A pty reached through a link that this script points at it, so that a port can be missing
    (no link yet), hung up (the master closed) and come back (a new pty behind the same link)."""

    def __init__(self, session, name):
        self.session = session
        self.link = os.path.join(session.temp, name)
        self.master = None

    def plug(self):
        self.master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[0] &= ~(termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP)
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        target = os.ttyname(slave)
        os.close(slave)
        temporary = self.link + ".new"
        os.symlink(target, temporary)
        os.replace(temporary, self.link)

    def hang_up(self):
        # The pty's number is free again once closed, and another program may take it: the link
        # goes too, as a removed adapter's device does.
        os.unlink(self.link)
        os.close(self.master)
        self.master = None

    def is_open(self):
        p = select.poll()
        p.register(self.master, select.POLLHUP)
        return not any(ev & select.POLLHUP for _, ev in p.poll(0))

    def wait_open(self, open_, seconds, what):
        start = time.monotonic()
        while self.is_open() != open_:
            check(time.monotonic() - start < seconds, "%s: the port was not %s within %g s" %
                  (what, "opened" if open_ else "closed", seconds))
            try:
                os.read(self.master, 4096) if select.select([self.master], [], [], 0)[0] else None
            except OSError:
                pass
            time.sleep(0.005)
        return time.monotonic()

    def key(self, name, up=False):
        os.write(self.master, struct.pack(">H", KEYS[name] | (0x8000 if up else 0)))

    def tap(self, name):
        self.key(name)
        time.sleep(TAP_GAP)
        self.key(name, up=True)
        time.sleep(TAP_GAP)

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None


def map_ports(s, ports):
    """Points the prefix's ports at the given Linux paths (which may not exist yet) and waits
    until Wine has linked every one."""
    for name, path in ports.items():
        s.mapped_ports = getattr(s, "mapped_ports", []) + [name]
        r = s.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/d", path, "/f"])
        check(r.returncode == 0, "cannot map %s to %s" % (name, path))
    s.run(["wineserver", "-k"])
    s.run(["wineserver", "-w"])
    s.tool("wait-host", "0", "0")
    start = time.monotonic()
    for name, path in ports.items():
        link = os.path.join(s.env["WINEPREFIX"], "dosdevices", name.lower())
        while not (os.path.islink(link) and os.readlink(link) == path):
            check(time.monotonic() - start < 60, "Wine did not map %s to %s within 60 s" % (name, path))
            time.sleep(0.05)


def cpu_seconds(pid):
    """User and system time of a process and its threads so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_link_open(s, what):
    """Waits until the host has configured the port and reads it (it opens before it configures:
    bytes written in between may be flushed)."""
    start = time.monotonic()
    while s.query_link() != 1:
        check(time.monotonic() - start < 20, "%s: the link did not read open within 20 s" % what)
        time.sleep(0.2)


def types_into(s, target, port, name, char, what):
    port.tap(name)
    while True:
        line = read_line(target, 10, "target window (%s)" % what)
        check(line != "timeout", "the target window timed out (%s)" % what)
        if line.startswith("char "):
            check(int(line.split()[1]) == ord(char), "%s: typed %s, expected %r" % (what, line, char))
            return


def test_port(s):
    """COM7, missing at the start, is retried and typed from once it appears; a hung-up line is
    closed and retried (costing next to no CPU) and typed from again when it comes back."""
    settings_file(s.root, 20, 0)
    com7 = Pty(s, "com7-link")
    map_ports(s, {"COM7": com7.link})
    target = s.start([s.exe("wine_tool.exe"), "target", "300"])
    check(read_line(target, 60, "target window") == "ready", "the target window did not start")
    host = s.start([s.exe("KeybdR810.exe"), "COM7"], output=False)
    code, lines = s.tool("wait-host", "1", "30000")
    check(code == 0, "the host did not start: %s" % lines)
    time.sleep(1.5)  # the host has tried COM7 and found nothing
    check(host.poll() is None, "the host ended when COM7 was missing")

    plugged = time.monotonic()
    com7.plug()
    opened = com7.wait_open(True, 5, "COM7 appearing")
    log("COM7 appeared: opened %.2f s later" % (opened - plugged))
    wait_link_open(s, "COM7 appearing")
    types_into(s, target, com7, "a", "a", "COM7 after it appeared")

    for round_ in (1, 2):
        com7.hang_up()
        time.sleep(1)  # the host finds the line dead and closes the port
        start_cpu, start = cpu_seconds(host.pid), time.monotonic()
        time.sleep(3)  # gone: the host retries once a second
        used = (cpu_seconds(host.pid) - start_cpu) / (time.monotonic() - start)
        log("hung up (round %d): the host used %.1f %% of a core over 3 s" % (round_, used * 100))
        # A reader spinning on the dead line takes most of a core; waiting costs next to nothing.
        check(used <= 0.2, "the host used %.0f %% of a core with the line hung up" % (used * 100))
        check(s.query_link() == 0, "the link reads open with the line hung up")
        back = time.monotonic()
        com7.plug()
        opened = com7.wait_open(True, 5, "COM7 back (round %d)" % round_)
        log("COM7 back (round %d): opened %.2f s later" % (round_, opened - back))
        wait_link_open(s, "COM7 back")
        types_into(s, target, com7, "o", "o", "COM7 back (round %d)" % round_)
    s.close_host(host)
    com7.close()


def test_switch(s):
    """A second start that names another port moves the running host to it."""
    settings_file(s.root, 20, 0)
    com3, com7 = Pty(s, "com3-link"), Pty(s, "com7-link")
    com3.plug()
    map_ports(s, {"COM3": com3.link, "COM7": com7.link})
    target = s.start([s.exe("wine_tool.exe"), "target", "300"])
    check(read_line(target, 60, "target window") == "ready", "the target window did not start")
    host = s.start([s.exe("KeybdR810.exe"), "com7"], output=False)
    code, lines = s.tool("wait-host", "1", "30000")
    check(code == 0, "the host did not start: %s" % lines)
    time.sleep(1)
    check(not com3.is_open(), "the host opened COM3 while told to use COM7")

    started = time.monotonic()
    r = s.run(["wine", s.exe("KeybdR810.exe"), "COM3"], timeout=30)
    log("the second start ended after %.2f s with exit code %d" % (time.monotonic() - started, r.returncode))
    check(r.returncode == 0, "the second start failed (exit code %d)" % r.returncode)
    opened = com3.wait_open(True, 5, "the switch to COM3")
    log("COM3 opened %.2f s after the second start began" % (opened - started))
    wait_link_open(s, "the switch to COM3")
    types_into(s, target, com3, "k", "k", "COM3 after the switch")
    check(host.poll() is None, "the first host ended")
    s.close_host(host)
    com3.close()



def test_threads(s):
    """The port as the host shares it between threads: opened for overlapped I/O, so a read
    pends beside the DSR watcher's wait and still gets its bytes, and the close ends what pends."""
    s.com1_on_pty()
    probe = s.start([s.exe("port_probe.exe")])
    lines = [read_line(probe, 60, "port probe")]
    if lines[0].startswith("wait"):
        lines.append(read_line(probe, 15, "port probe"))
    check(lines[-1] == "ready", "no read pending on the port beside the wait: %s" % lines)
    os.write(s.master, bytes([0x5A, 0xA5]))
    lines += [read_line(probe, 15, "port probe") for _ in range(3)]
    log("\n".join(lines))
    check(lines[-3] == "read 2 first 90", "the pending read did not get its bytes: %s" % lines[-3])
    f = lines[-2].split()
    check(lines[-2].startswith("close cancelled read after ") and int(f[4]) < 1000 and f[5] == "995",
          "the close did not cancel the pending read at once: %s" % lines[-2])
    check(lines[-1] == "wait over", "the watcher's wait outlived the close: %s" % lines[-1])
    check(probe.wait(timeout=10) == 0, "the port probe failed")


# ---- the desktop's notification-area icon, its menu and the first start's settings ----

WM_COMMAND = 273
# The icon menu's commands (indicator/desktop/notification_icon.h).
CMD_DELAY_250MS = 200
CMD_RATE_17 = 301
CMD_CLICK = 400
CMD_START_WITH_WINDOWS = 500
CMD_EXIT = 600
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def icon_event(tray, want, seconds, what):
    """The notification area's next line that `want` accepts; the lines before it are logged."""
    deadline = time.monotonic() + seconds
    while True:
        line = read_line(tray, max(deadline - time.monotonic(), 0.1), "notification area (%s)" % what)
        check(line != "timeout", "the notification area timed out waiting for %s" % what)
        if want(line):
            log("  " + line)
            return line
        log("  (%s)" % line)


def icon_image(line):
    return line.split(" image ")[1].split()[0]


def icon_states(line):
    """The states that the tooltip's second line names ("Shift, R locked" → {"Shift", "R locked"})."""
    lines = line.split(" tip ", 1)[1].split(" / ")
    return set(lines[1].split(", ")) if len(lines) > 1 else set()


def settings_fields(root):
    """(size, header, delay, rate, click, slots empty) of the settings file, None if missing."""
    path = os.path.join(root, "Windows", "R810.inf")
    if not os.path.exists(path):
        return None
    data = open(path, "rb").read()
    if len(data) < 16:
        return (len(data),)
    header = data[0:4].decode("utf-16-le").split("\0")[0]
    delay, rate, click = struct.unpack_from("<III", data, 4)
    slots = [16 + 100 * i for i in range(4)] + [416 + 520 * i for i in range(4)] + \
            [2496 + 100 * i for i in range(4)] + [2896 + 520 * i for i in range(4)]
    empty = all(data[o:o + 2] == b"\0\0" for o in slots)
    return (len(data), header, delay, rate, click, empty)


def wait_settings(root, want, seconds, what):
    start = time.monotonic()
    while True:
        fields = settings_fields(root)
        if fields is not None and want(fields):
            return fields
        check(time.monotonic() - start < seconds, "%s: the settings file reads %s" % (what, fields))
        time.sleep(0.05)


def run_value(s):
    r = s.run(["wine", "reg", "query", RUN_KEY, "/v", "KeybdR810"])
    out = r.stdout.decode(errors="replace")
    return out if r.returncode == 0 and "KeybdR810" in out else None


def test_tray(s):
    """The icon in the notification area: the port named with its state, the sticky and lock
    states, the menu's commands (repeat, click, start with Windows, Exit), and the settings file
    that the first start writes when there is none."""
    s.com1_on_pty("COM3")
    tray = s.start([s.exe("wine_tool.exe"), "tray", "170"])
    wait_ready(tray, 60, "notification area")
    check(settings_fields(s.root) is None, "a settings file is there before the first start")

    # A port that is not there: the tooltip names it and says so.
    host = s.start([s.exe("KeybdR810.exe"), "COM7"], output=False)
    line = icon_event(tray, lambda l: l.startswith("icon add"), 60, "the icon of a start on COM7")
    check("COM7: not there \u2014 waiting" in line, "the tooltip does not say COM7 is not there: %s" % line)
    fields = wait_settings(s.root, lambda f: True, 10, "first start")
    check(fields == (4976, "A", 17, 0, 0, True),
          "the first start wrote %s, expected 4976 bytes, header A, delay 17 ticks, rate 0, click off, empty slots"
          % (fields,))
    s.close_host(host)
    icon_event(tray, lambda l: l.startswith("icon delete"), 20, "the icon taken away at WM_CLOSE")

    # The port in use: open; Shift and the locked R layer show in the tooltip and the picture.
    host = s.start([s.exe("KeybdR810.exe"), "COM3"], output=False)
    s.wait_port(True, 60, "host start on COM3")
    line = icon_event(tray, lambda l: l.startswith(("icon add", "icon modify")) and "COM3: open" in l, 30,
                      "the icon saying COM3 is open")
    plain = icon_image(line)
    time.sleep(0.5)  # the host configures the port right after opening it
    s.tap("shift")
    line = icon_event(tray, lambda l: l.startswith("icon modify"), 20, "Shift in the tooltip")
    check(icon_states(line) == {"Shift"}, "Shift does not show in the tooltip: %s" % line)
    check(icon_image(line) != plain, "the picture did not change with Shift on: %s" % line)
    s.tap("a")  # sticky Shift ends with the next key
    line = icon_event(tray, lambda l: l.startswith("icon modify"), 20, "Shift off again")
    check(icon_states(line) == set() and icon_image(line) == plain, "Shift did not go off in the icon: %s" % line)
    s.tap("rkey")
    s.tap("rkey")  # twice: locked
    line = icon_event(tray, lambda l: icon_states(l) == {"R locked"}, 20, "the R layer locked")
    locked = icon_image(line)
    s.tap("rkey")
    line = icon_event(tray, lambda l: l.startswith("icon modify") and icon_states(l) == set(), 20, "the R layer off")
    check(len({plain, locked}) == 2 and icon_image(line) == plain, "the picture did not follow the R layer")

    # The menu's commands, sent as the menu sends them.
    before = settings_fields(s.root)
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_DELAY_250MS))
    wait_settings(s.root, lambda f: f[2] == 8, 10, "repeat after 250 ms")
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_RATE_17))
    fields = wait_settings(s.root, lambda f: f[3] == 1, 10, "repeat 17 a second")
    check(fields[:2] == before[:2] and fields[4:] == before[4:], "the other fields changed: %s" % (fields,))
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_CLICK))
    wait_settings(s.root, lambda f: f[4] == 1, 10, "key click on")
    check(run_value(s) is None, "a start-with-Windows entry is there before it was chosen")
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_START_WITH_WINDOWS))
    start = time.monotonic()
    while run_value(s) is None:
        check(time.monotonic() - start < 10, "no start-with-Windows entry after choosing it")
    value = run_value(s)
    check("KeybdR810.exe\" COM3" in value, "the start-with-Windows entry does not start the host on COM3: %s" % value)
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_START_WITH_WINDOWS))
    start = time.monotonic()
    while run_value(s) is not None:
        check(time.monotonic() - start < 10, "the start-with-Windows entry stayed after switching it off")

    # Exit: the host's own clean shut-down.
    s.tool("post", "HHTaskBar", str(WM_COMMAND), str(CMD_EXIT))
    try:
        status = host.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the host did not end after Exit")
    check(status == 0, "Exit ended the host with exit code %d" % status)
    s.wait_port(False, 5, "after Exit")
    icon_event(tray, lambda l: l.startswith("icon delete"), 20, "the icon taken away at Exit")


# ---- the Windows installer's round trip ----

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\KeybdR810"


def reg_values(s, key):
    """The values of a registry key as {name: data}, None when the key is not there."""
    r = s.run(["wine", "reg", "query", key])
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode(errors="replace").replace("\r", "").split("\n"):
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def unix_path(s, windows_path):
    """C:\\users\\... → the file in the prefix."""
    check(windows_path[1:3] == ":\\", "not a drive path: %s" % windows_path)
    drive = os.path.join(s.env["WINEPREFIX"], "dosdevices", windows_path[0].lower() + ":")
    return os.path.join(os.path.realpath(drive), *windows_path[3:].split("\\"))


def installed_traces(s, folder, start_menu, data):
    """Everything an installation leaves: files, shortcut, registry entries, settings."""
    found = []
    for path in [folder, start_menu, data]:
        if os.path.isdir(path):
            found.append("%s (holding %s)" % (path, sorted(os.listdir(path))))
        elif os.path.exists(path):
            found.append(path)
    for hive in ("HKCU", "HKLM"):
        if reg_values(s, hive + "\\" + UNINSTALL_KEY) is not None:
            found.append(hive + " uninstall entry")
    if run_value(s) is not None:
        found.append("start-with-Windows entry")
    return found


def test_installer(s):
    """The installer, silently: a bad port installs nothing; for one user with the port and
    start-with-Windows, and for every user: files, Start menu entry, registry entries; the host
    started as installed types on the chosen port; the uninstaller closes it and leaves nothing."""
    s.env.pop("KEYBDR810_ROOT", None)  # the host's own data folder, as installed
    s.com1_on_pty("COM3")
    setup = s.exe("KeybdR810-setup.exe")
    r = s.run(["wine", setup, "/S", "/PORT=LPT1"], timeout=120)
    check(r.returncode == 2, "a silent install with a bad port ended with %d, not 2" % r.returncode)
    check(reg_values(s, "HKCU\\" + UNINSTALL_KEY) is None, "a bad port still installed something")

    for scope in ("user", "machine"):
        args = ["/S", "/PORT=com3"] + (["/AUTOSTART"] if scope == "user" else ["/ALLUSERS"])
        start = time.monotonic()
        r = s.run(["wine", setup] + args, timeout=120)
        check(r.returncode == 0, "the silent install (%s) ended with %d" % (" ".join(args), r.returncode))
        log("installed for one %s in %.1f s" % (scope, time.monotonic() - start))
        hive = "HKCU" if scope == "user" else "HKLM"
        entry = reg_values(s, hive + "\\" + UNINSTALL_KEY)
        check(entry is not None, "no uninstall entry under %s" % hive)
        check(entry.get("Port") == "COM3", "the uninstall entry names port %s" % entry.get("Port"))
        place = entry.get("InstallLocation", "")
        if scope == "user":
            check(place.lower().endswith(r"\appdata\local\programs\keybdr810"), "installed for one user in %s" % place)
        else:
            check(place.lower().endswith(r"\program files\keybdr810"), "installed for every user in %s" % place)
        folder = unix_path(s, place)
        for name in ("KeybdR810.exe", "SetupR810.dll", "uninstall.exe"):
            check(os.path.isfile(os.path.join(folder, name)), "%s was not installed" % name)
        profile = unix_path(s, place.split("\\AppData\\")[0] if scope == "user" else r"C:\ProgramData")
        start_menu = os.path.join(profile, *((["AppData", "Roaming"] if scope == "user" else []) +
                                            ["Microsoft", "Windows", "Start Menu", "Programs", "KeybdR810.lnk"]))
        check(os.path.isfile(start_menu), "no Start menu entry at %s" % start_menu)
        value = run_value(s)
        if scope == "user":
            check(value is not None and ("%s\\KeybdR810.exe\" COM3" % place) in value,
                  "the start-with-Windows entry is %r" % value)
        else:
            check(value is None, "a start-with-Windows entry was written without /AUTOSTART")
        # The host as the Start menu starts it, on the chosen port; its first start writes the
        # settings in the user's own data folder.
        host = s.start([os.path.join(place, "KeybdR810.exe"), "COM3"], output=False)
        s.wait_port(True, 60, "the installed host on COM3")
        s.wait_host_window(True, 60, "the installed host")
        users = unix_path(s, r"C:\users")
        data = [os.path.join(users, u, "AppData", "Local", "KeybdR810") for u in os.listdir(users)
                if os.path.isfile(os.path.join(users, u, "AppData", "Local", "KeybdR810", "Windows", "R810.inf"))]
        check(len(data) == 1, "the installed host wrote no settings file in the user's folder")
        # Uninstalling closes the running host and takes everything away. The uninstaller runs
        # from a copy of itself: wait for what it does, not for its end.
        uninstalling = time.monotonic()
        r = s.run(["wine", os.path.join(place, "uninstall.exe"), "/S"], timeout=120)
        check(r.returncode == 0, "the uninstaller ended with %d" % r.returncode)
        try:
            status = host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the uninstaller did not close the running host")
        check(status == 0, "the host closed by the uninstaller ended with exit code %d" % status)
        s.wait_port(False, 10, "after uninstalling")
        while True:
            left = installed_traces(s, folder, start_menu, data[0])
            if not left:
                break
            check(time.monotonic() - uninstalling < 90, "the uninstaller left %s" % left)
            time.sleep(0.5)
        log("uninstalled for one %s: nothing left %.1f s after the uninstaller was started" %
            (scope, time.monotonic() - uninstalling))


TESTS = {"typing": test_typing, "link": test_link, "setup": test_setup, "probe": test_probe, "keys": test_keys,
         "port": test_port, "switch": test_switch, "threads": test_threads, "tray": test_tray,
         "installer": test_installer}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in TESTS:
        print(__doc__)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = Session(sys.argv[2])
    try:
        TESTS[sys.argv[1]](session)
    except Failure as e:
        log("FAILED: %s" % e)
        return 1
    finally:
        session.close()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
