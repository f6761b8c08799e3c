#!/usr/bin/env python3
"""The systemd unit, checked where systemd cannot run it:
- `systemd-analyze verify` finds nothing to say and `systemd-analyze security --offline=yes`
  rates its exposure at most 2.0;
- the host still works under the unit's confinement as far as it can be reproduced without
  systemd: as an unprivileged user whose only way to the tty is the group (read and write), with
  no new privileges and the unit's system call filter (expanded by systemd-analyze, anything else
  failing with EPERM). It opens the tty, reads DSR, reads its settings file at every key (a change
  applies at the next key), types and shuts down cleanly on SIGTERM.
Not reproduced here: the mount namespace (ProtectSystem=, ProtectHome=, PrivateTmp=), the device
cgroup (DevicePolicy=, DeviceAllow=), DynamicUser= and the address-family and IP filters.
(The click is read at the host's start, so only the repeat shows a change at the next key.)
Arguments: UNIT-TEMPLATE KEYBDR810 SECCOMP-RUN WORK-FOLDER. Exits 77 (skipped) without systemd-analyze."""
import grp
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time

template, keybdr810, seccomp_run, work = sys.argv[1:5]
if shutil.which("systemd-analyze") is None:
    print("systemd-analyze is not installed: skipped")
    sys.exit(77)

failures = []
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
unit_text = open(template).read().replace("@CMAKE_INSTALL_FULL_BINDIR@", os.path.dirname(keybdr810))
unit_text = unit_text.replace("@KEYBD_PROTECT_HOME@", "yes")
unit = os.path.join(work, "keybdr810@.service")
open(unit, "w").write(unit_text)
instance = os.path.join(work, "keybdr810@ttyUSB0.service")
os.symlink("keybdr810@.service", instance)

verify = subprocess.run(["systemd-analyze", "verify", "--man=no", instance], capture_output=True, text=True)
said = (verify.stdout + verify.stderr).strip()
if verify.returncode != 0 or said:
    failures.append(f"systemd-analyze verify: exit {verify.returncode}\n{said}")

security = subprocess.run(["systemd-analyze", "security", "--offline=yes", instance], capture_output=True, text=True)
level = re.search(r"Overall exposure level for .*: ([0-9.]+)", security.stdout)
if level is None or float(level.group(1)) > 2.0:
    failures.append("systemd-analyze security: " + (level.group(0) if level else security.stdout + security.stderr))
else:
    print(level.group(0))

# The unit's system call filter: the sets allowed, minus the sets denied.
def expand(name, seen=None):
    seen = seen if seen is not None else set()
    if not name.startswith("@"):
        return {name}
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True, check=True).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        word = line.strip()
        if word and not word.startswith("#"):
            calls |= expand(word, seen)
    return calls

allowed, denied = set(), set()
for m in re.finditer(r"^SystemCallFilter=(~?)(.*)$", unit_text, re.M):
    names = set()
    for word in m.group(2).split():
        names |= expand(word)
    (denied if m.group(1) else allowed).update(names)
permitted = allowed - denied
numbers = {}
unistd = "/usr/include/x86_64-linux-gnu/asm/unistd_64.h"
for m in re.finditer(r"#define __NR_(\w+) (\d+)", open(unistd).read()):
    numbers[m.group(1)] = int(m.group(2))
allowed_file = os.path.join(work, "allowed")
open(allowed_file, "w").write("\n".join(str(numbers[n]) for n in sorted(permitted) if n in numbers) + "\n")
print(f"system calls let through: {len([n for n in permitted if n in numbers])} of {len(numbers)}")

# The host under the filter, as nobody in the serial group only.
group = grp.getgrnam("dialout").gr_gid if "dialout" in [g.gr_name for g in grp.getgrall()] else 20
master, slave = pty.openpty()
tty = os.ttyname(slave)
os.chown(tty, 0, group)
os.chmod(tty, 0o660)
state = os.path.join(work, "state")
os.makedirs(state)
os.chown(state, 65534, 65534)
os.chmod(work, 0o755)
host = subprocess.Popen([seccomp_run, allowed_file, "65534", "65534", str(group), "--", keybdr810, "--tty", tty,
                         "--root", state, "--log", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
out = b""

def wait_for(needle, seconds=10):
    global out
    end = time.monotonic() + seconds
    while needle not in out:
        left = end - time.monotonic()
        if left <= 0 or host.poll() is not None:
            return needle in out
        ready, _, _ = select.select([host.stdout], [], [], left)
        if ready:
            out += os.read(host.stdout.fileno(), 65536)
    return True

def settings(*args):
    subprocess.run([keybdr810, "settings", "--root", state, *args], check=True, capture_output=True)

if not wait_for(b'port.open name="COM1:" handle=0x0'):
    failures.append("the host did not open the tty under the filter")
else:
    # The DSR watcher asks the line (a pty has none: it waits for the cancel) without an EPERM.
    # Q held 150 ms: no repeat with the desktop's 510 ms delay; then the repeat is changed in
    # the settings file under the running host, and the next hold repeats.
    def hold_q():
        before = out.count(b"vk=81 state=0x00000080")
        os.write(master, bytes([0x35, 0xCA]))
        time.sleep(0.15)
        os.write(master, bytes([0xB5, 0xCA]))
        wait_for(b"vk=81 state=0x00010000" + b"", 5)
        time.sleep(0.3)
        wait_for(b"\0", 0.01)
        return out.count(b"vk=81 state=0x00000080") - before
    first = hold_q()
    if first != 1:
        failures.append(f"Q held 150 ms with a 510 ms repeat delay typed {first} times")
    settings("--repeat-delay", "0", "--repeat-rate", "33")
    second = hold_q()
    if second < 2:
        failures.append(f"the settings changed under the running host were not applied at the next key ({second})")
host.send_signal(signal.SIGTERM)
try:
    rest, err = host.communicate(timeout=20)
except subprocess.TimeoutExpired:
    host.kill()
    rest, err = host.communicate()
out += rest
if host.returncode != 0:
    failures.append(f"exit {host.returncode} after SIGTERM")
if b"port.close" not in out:
    failures.append("the port was not closed at the stop")
if b"not permitted" in err or b"EPERM" in err:
    failures.append("a call was refused: " + err.decode(errors="replace"))
os.close(master)
os.close(slave)

for f in failures:
    print("FAILED:", f)
if failures:
    print(out.decode(errors="replace")[-3000:])
    print(err.decode(errors="replace"))
sys.exit(1 if failures else 0)
