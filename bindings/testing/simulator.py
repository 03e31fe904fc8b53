"""qlgate-sim for the bindings' tests: started on a free loopback port.

As a module: Simulator(program, *options) starts it and knows its port.
As a program it runs a test command beside it, for the bindings whose tests
are not in Python:

    simulator.py QLGATE_SIM [SIM OPTION...] -- COMMAND [ARGUMENT...]

The simulator has the tests' accounts and messages (sim_options) and the
options given; COMMAND sees QLGATE_SIM_HOST and QLGATE_SIM_PORT (and in its arguments
{sim_host} and {sim_port} stand for them); the exit status is its.
"""

from __future__ import annotations

import os
import re
import selectors
import subprocess
import sys
import tempfile
import time
from typing import List, Optional

_LISTENING = re.compile(r"^qlgate-sim: listening on http://([^\s:]+):(\d+)$")

# What every binding's tests find in the simulator: the demo account with
# 5000 credits and its sender ID, a second account with the characters a
# form must encode, two inbound messages, deliveries after 100 ms.
ACCOUNT = ("demo", "demo-pass")
ODD_ACCOUNT = ("o&d=d+1", "p%20w&=+ss")
INBOUND = [("27820000001", "Yes, please"), ("27820000002", "a|b\nc 100% Grüße €")]


def sim_options() -> List[str]:
    options = [
        "--quiet",
        "--delivery-delay",
        "100",
        "--account",
        f"{ACCOUNT[0]}:{ACCOUNT[1]}:5000",
        "--sender-id",
        f"{ACCOUNT[0]}:DEMO",
        "--account",
        f"{ODD_ACCOUNT[0]}:{ODD_ACCOUNT[1]}:10",
    ]
    for number, text in INBOUND:
        options += ["--inject", f"{number}:{text}"]
    return options


class Simulator:
    """A running qlgate-sim on 127.0.0.1 and a port of its choosing."""

    def __init__(self, program: str, *options: str, timeout: float = 10.0) -> None:
        self.host = "127.0.0.1"
        self.port = 0
        self._log = tempfile.TemporaryFile()
        self._process = subprocess.Popen(
            [program, "--port", "0", *options],
            stdout=subprocess.PIPE,
            stderr=self._log,
            stdin=subprocess.DEVNULL,
        )
        try:
            self._wait_ready(timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, timeout: float) -> None:
        assert self._process.stdout is not None
        deadline = time.monotonic() + timeout
        selector = selectors.DefaultSelector()
        selector.register(self._process.stdout, selectors.EVENT_READ)
        pending = b""
        with selector:
            while time.monotonic() < deadline:
                if not selector.select(deadline - time.monotonic()):
                    break
                chunk = os.read(self._process.stdout.fileno(), 4096)
                if not chunk:
                    break
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    text = line.decode()
                    match = _LISTENING.match(text)
                    if match and not self.port:
                        self.host, self.port = match.group(1), int(match.group(2))
                    if text == "qlgate-sim: ready" and self.port:
                        return
        raise RuntimeError(f"qlgate-sim did not get ready: {self.log()}")

    def log(self) -> str:
        """What the simulator wrote on standard error (its request log)."""
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")

    def stop(self) -> None:
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._process.stdout is not None:
            self._process.stdout.close()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *_: object) -> None:
        self.stop()


def main(arguments: List[str]) -> int:
    if "--" not in arguments or arguments.index("--") < 1:
        print(__doc__, file=sys.stderr)
        return 2
    split = arguments.index("--")
    program, options, command = arguments[0], arguments[1:split], arguments[split + 1 :]
    with Simulator(program, *sim_options(), *options) as simulator:
        environment = dict(os.environ, QLGATE_SIM_HOST=simulator.host,
                           QLGATE_SIM_PORT=str(simulator.port))
        command = [
            argument.replace("{sim_host}", simulator.host).replace(
                "{sim_port}", str(simulator.port)
            )
            for argument in command
        ]
        result: Optional[int] = subprocess.call(command, env=environment)
        if result != 0:
            print(simulator.log(), file=sys.stderr)
        return result


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
