#!/usr/bin/env python3
"""Lists the suite's tests (ctest -N) and prints every name that does not read as words: a
parameter printed as bytes ("16-byte object <...>"), a value dump, or a name too long for a
terminal line. Exits 1 if there is one."""
import re
import subprocess
import sys

CTEST, BUILD = sys.argv[1], sys.argv[2]
LONGEST = 150

listing = subprocess.run([CTEST, "--test-dir", BUILD, "-N"], capture_output=True, text=True, check=True).stdout
names = [m.group(1) for m in re.finditer(r"^\s*Test\s+#\d+: (.*)$", listing, re.M)]
if not names:
    print("no tests listed")
    sys.exit(1)
bad = [n for n in names if len(n) > LONGEST or "-byte object" in n or "GetParam()" in n]
for name in bad:
    print(name)
sys.exit(1 if bad else 0)
