#!/usr/bin/env python3
"""Each folder may include only the folders below it: the platform at the bottom, then the
message numbers, the system's pieces, the scenario language, and the command-line program on top.
Prints every include that runs back up and exits 1 if there is one."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")

# folder -> folders it must never include
FORBIDDEN = {
    "platform": ["protocol", "shell", "link", "keys", "settings", "indicator", "setup", "scenario", "cli"],
    "protocol": ["shell", "link", "keys", "settings", "indicator", "setup", "scenario", "cli"],
    "link": ["shell", "scenario", "cli"],
    "keys": ["shell", "scenario", "cli"],
    "settings": ["shell", "link", "keys", "scenario", "cli"],
    "indicator": ["shell", "scenario", "cli"],
    "setup": ["shell", "link", "keys", "scenario", "cli"],
    "shell": ["scenario", "cli"],
    "scenario": ["cli"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')

bad = []
for folder, forbidden in FORBIDDEN.items():
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) in forbidden:
                bad.append(f"{path.relative_to(ROOT)}:{number}: {folder}/ includes {m.group(1)}/")

for line in bad:
    print(line)
sys.exit(1 if bad else 0)
