#!/usr/bin/env python3
"""Runs a program on a terminal of its own and plays its user.

The terminal is a pseudo-terminal in raw mode, 200 columns wide, of which
Wine makes a Windows console. Once TEXT has appeared on it, KEYS are typed
(Python escapes: "demo-pass\\r", "\\x03" for Ctrl-C). Prints everything the
terminal showed and exits with the program's exit code (124 when it had to be
ended after 60 seconds).

    console_session.py [--wait-for TEXT --type KEYS] -- PROGRAM [ARGS...]
"""
import argparse
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time
import tty

LIMIT_SECONDS = 60


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait-for", default=None)
    parser.add_argument("--type", dest="keys", default=None)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    program = options.program[1:] if options.program[:1] == ["--"] else options.program

    pid, fd = pty.fork()
    if pid == 0:
        tty.setraw(0)
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        os.execvp(program[0], program)

    shown = b""
    waiting = options.wait_for.encode() if options.wait_for else None
    deadline = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the program ended and the terminal closed
                break
            if not chunk:
                break
            shown += chunk
        if waiting is not None and waiting in shown:
            os.write(fd, options.keys.encode().decode("unicode_escape").encode("latin-1"))
            waiting = None
    timed_out = time.monotonic() >= deadline
    if timed_out:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(shown)
    sys.stdout.flush()
    sys.exit(124 if timed_out else os.waitstatus_to_exitcode(status))

if __name__ == "__main__":
    main()
