#!/usr/bin/env python3
"""The host on a pty types into an X program under Xvfb through XTest: the program's text and
key events equal what a desktop user expects, and no key stays down afterwards.
Usage: x11_typing_test.py BUILD_DIR"""
import sys
import time

from x11_rig import Failure, Rig, check, settings_file


def presses(lines):
    return [l for l in lines if l.startswith("press ")]


def main():
    rig = Rig(sys.argv[1])
    try:
        rig.start_x()
        rig.start_client()
        settings_file(rig.root, 10, 0)  # repeat after 300 ms, then every 30 ms
        rig.start_host()
        first = rig.host_lines.next(10, "host's monitor")
        check(first.startswith("Typing into: x11 (--type-into x11)"), "the monitor's first line is %r" % first)

        rig.tap("w")
        rig.tap("f")
        rig.tap("shift")      # sticky Shift: the next key only
        rig.tap("a")
        rig.tap("rkey")       # Caps Lock is the R layer's right arrow
        rig.tap("right")
        rig.tap("o")
        rig.tap("k")
        rig.tap("rkey")
        rig.tap("right")
        rig.tap("bkey")       # the B layer's q is the acute dead key
        rig.tap("q")
        rig.tap("e")          # é
        rig.tap("rkey")       # the R layer's down arrow is €, which a US keymap lacks
        rig.tap("down")
        rig.tap("ctrl")       # sticky Ctrl, then C: the shortcut, no text
        rig.tap("c")
        rig.tap("shift")      # Shift with an arrow: a selection
        rig.tap("left")
        rig.tap("x")
        rig.tap("backspace")  # takes the x back
        rig.tap("rkey")       # the R layer's Enter is Tab
        rig.tap("enter")
        rig.key("s")          # held: the host repeats it
        time.sleep(0.6)
        rig.key("s", up=True)
        time.sleep(0.1)
        rig.tap("enter")

        head = "wfAOK\u00e9\u20ac\t"
        lines = []
        deadline = time.monotonic() + 20
        text = ""
        while not text.endswith("\n"):
            line = rig.client_lines.next(max(deadline - time.monotonic(), 0.01), "test client (text %r)" % text)
            lines.append(line)
            if line.startswith("text "):
                text = bytes.fromhex(line[5:]).decode()
        check(text.startswith(head), "expected the text to begin %r, got %r; key events: %s" %
              (head, text, [l for l in lines if not l.startswith("text ")]))
        rest = text[len(head):]
        run = len(rest) - len(rest.lstrip("s"))
        # Held 0.6 s: the key, then repeats every 30 ms from 300 ms on. Generous bounds.
        check(3 <= run <= 1 + 600 // 30 + 2, "a key held 0.6 s typed %d times, expected 3 to 22" % run)
        check(rest[run:] == "\n", "expected Enter after the repeated s, got %r" % rest[run:])

        p = presses(lines)
        # The last key's release comes after the text it typed.
        releases = sum(1 for l in lines if l.startswith("release "))
        while releases < len(p):
            line = rig.client_lines.next(5, "test client (%d presses, %d releases)" % (len(p), releases))
            check(not line.startswith("press "), "a press after the last Enter: %s" % line)
            lines.append(line)
            releases += line.startswith("release ")

        # Every key event, in order, as X delivers them (state: 1 Shift, 4 Control), the held key's
        # repeats counted apart.
        events = [l for l in lines if not l.startswith("text ")]
        def stroke(key, state=0, around=None):
            if around is None:
                return ["press %s %d" % (key, state), "release %s %d" % (key, state)]
            mod, bit = around
            return ["press %s 0" % mod] + stroke(key, bit) + ["release %s %d" % (mod, bit)]
        tap_shift = ["press Shift_L 0", "release Shift_L 1"]  # the sticky Shift key itself
        tap_ctrl = ["press Control_L 0", "release Control_L 4"]
        expected = (stroke("w") + stroke("f") + tap_shift + stroke("A", 1, ("Shift_L", 1)) +
                    stroke("O", 1, ("Shift_L", 1)) + stroke("K", 1, ("Shift_L", 1)) +  # Caps Lock: no key of its own
                    stroke("eacute") + stroke("EuroSign") +
                    tap_ctrl + stroke("c", 4, ("Control_L", 4)) +
                    tap_shift + stroke("Left", 1, ("Shift_L", 1)) +
                    stroke("x") + stroke("BackSpace") + stroke("Tab") +
                    stroke("s") * run + stroke("Return"))
        check(events == expected, "key events differ from the expectation:\n  got      %s\n  expected %s" %
              (events, expected))

        held = rig.ask("held")
        check(held == "held", "keys still down after typing: %s" % held)

        # The desktop's own Caps Lock on (from the user's other keyboard): letters keep the case
        # the host gave them.
        rig.ask("lock")
        rig.tap("w")
        rig.tap("shift")
        rig.tap("a")
        rig.tap("rkey")
        rig.tap("w")          # the R layer's 2: no case, no Shift
        expected_text = text + "wA2"
        while text != expected_text:
            line = rig.client_lines.next(10, "test client (text %r, expected %r)" % (text, expected_text))
            if line.startswith("text "):
                text = bytes.fromhex(line[5:]).decode()
                check(expected_text.startswith(text), "with Caps Lock on the desktop: %r" % text)
        time.sleep(0.2)
        check(rig.ask("held") == "held", "keys still down after typing under Caps Lock")
        check(rig.stop_host() == 0, "the host did not end with 0: %s" % rig.stderr())
        check(rig.ask("held") == "held", "keys down after the host stopped")
        check(rig.ask("keycode EuroSign") == "keycode 0", "the keymap still has the € bound after the host stopped")
        check("refused" not in rig.stderr(), "the output reported a failure: %s" % rig.stderr())
        print("x11 typing: typed %r; %d presses, each released; nothing held; map restored" % (text, len(p)))
        return 0
    except Failure as e:
        print("FAIL: %s" % e)
        try:
            print("host stderr: %s" % rig.stderr())
            print("host log:\n  " + "\n  ".join(rig.log_tail()))
        except Exception:
            pass
        return 1
    finally:
        rig.close()


if __name__ == "__main__":
    sys.exit(main())
