"""The simulator's status page in headless Chromium, driven through chromedriver.

    page_test.py [--sim-url URL | --sim-command CMD...]

Sends through the library (the Python package over libqlgate32), watches the
submission's state change on the page as the page reloads itself, injects an
inbound message with the page's form and reads it back through
smsapi_getinbox, and sets and clears a fault there. --sim-command starts a
simulator (the command is given "--port 0 --delivery-delay MS" and must print
"listening on http://HOST:PORT"); --sim-url names one that runs already.
Exits 77 (skipped) when Chromium or chromedriver is missing.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from typing import Any, Dict, List, Optional

import qlgate32

SKIPPED = 77
DELIVERY_DELAY_MS = 1500
WAIT_SECONDS = 20
# Chromium with no network work of its own and no first-run set-up.
CHROMIUM_ARGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class WebDriver:
    """The few WebDriver commands the test needs, over chromedriver's HTTP API."""

    def __init__(self, driver: str, chromium: str, profile: str) -> None:
        self.port = free_port()
        self.process = subprocess.Popen(
            [driver, f"--port={self.port}", "--allowed-ips=127.0.0.1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                self._call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("chromedriver did not start")
                time.sleep(0.1)
        args = CHROMIUM_ARGS + [f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        caps = {"browserName": "chrome",
                "goog:chromeOptions": {"binary": chromium, "args": args}}
        self.session = self._call("POST", "/session",
                                  {"capabilities": {"alwaysMatch": caps}})["sessionId"]

    def _call(self, method: str, path: str, body: Optional[Dict[str, Any]] = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as reply:
                return json.load(reply)["value"]
        except urllib.error.HTTPError as failed:
            raise RuntimeError(f"WebDriver {method} {path}: {failed.read().decode()}") from None

    def command(self, method: str, path: str, body: Optional[Dict[str, Any]] = None) -> Any:
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, url: str) -> None:
        self.command("POST", "/url", {"url": url})

    def script(self, code: str, *args: Any) -> Any:
        return self.command("POST", "/execute/sync", {"script": code, "args": list(args)})

    def element(self, css: str) -> str:
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        return str(next(iter(found.values())))

    def type(self, css: str, text: str) -> None:
        element = self.element(css)
        self.command("POST", f"/element/{element}/clear", {})
        self.command("POST", f"/element/{element}/value", {"text": text})

    def click(self, css: str) -> None:
        self.command("POST", f"/element/{self.element(css)}/click", {})

    def close(self) -> None:
        try:
            self.command("DELETE", "")
        finally:
            self.process.terminate()
            self.process.wait(timeout=WAIT_SECONDS)


def wait_for(what: str, probe: Any) -> Any:
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            seen = probe()
        except RuntimeError:  # the page was reloading under the probe
            seen = None
        if seen:
            return seen
        time.sleep(0.2)
    raise AssertionError(f"the page never showed {what}")


def start_simulator(command: List[str]) -> "tuple[subprocess.Popen[str], str]":
    process = subprocess.Popen(
        command + ["--port", "0", "--delivery-delay", str(DELIVERY_DELAY_MS)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert process.stdout is not None
    for line in process.stdout:
        found = re.search(r"listening on (http://[0-9.]+:[0-9]+)", line)
        if found:
            return process, found.group(1)
    raise RuntimeError(f"the simulator did not start: {' '.join(command)}")


STATE_OF = """
for (const row of document.querySelectorAll('tr')) {
    const cells = row.querySelectorAll('td');
    if (cells.length === 10 && cells[0].textContent === arguments[0])
        return cells[9].className + ' ' + cells[9].textContent;
}
return null;"""

INBOX_TEXTS = """
const texts = [];
for (const row of document.querySelectorAll('tr')) {
    const cells = row.querySelectorAll('td');
    if (cells.length === 7) texts.push(cells[6].textContent);
}
return texts;"""


def check_page(driver: WebDriver, url: str, client: qlgate32.Client) -> None:
    sent = client.send("27820000001", "watched on the page")
    batch = str(sent.batch_id)
    driver.open(url + "/")
    first = wait_for("the submission", lambda: driver.script(STATE_OF, batch))
    assert not first.startswith("s11 "), f"delivered at once: {first}"
    # The page reloads itself: the state changes without the test navigating.
    loads = driver.script("return performance.timeOrigin;")
    final = wait_for("the delivery", lambda: (lambda s: s if s and s.startswith("s11 ") else None)(
        driver.script(STATE_OF, batch)))
    assert driver.script("return performance.timeOrigin;") != loads, "the page did not reload"
    assert "Delivered" in final, final

    # Markup in a message shows as text: the page escapes it.
    text = "<b>from the page</b> & \"quoted\""
    driver.type("#inject input[name=from]", "27829990001")
    driver.type("#inject input[name=text]", text)
    driver.click("#inject button")
    answer = wait_for("the answer", lambda: driver.script(
        "const a = document.getElementById('answer'); return a && a.textContent;"))
    assert answer.startswith("0|INJECTED|"), answer
    assert text in wait_for("the inbox", lambda: driver.script(INBOX_TEXTS)), "not in the inbox"
    assert driver.script("return document.querySelectorAll('b').length;") == 0, "markup ran"
    inbox = [m for m in client.inbox() if m.text == text]
    assert len(inbox) == 1 and inbox[0].sender == "27829990001", client.inbox()

    # A fault set on the page reaches the library; clearing it there ends it.
    driver.type("#set-status input[name=status]", "503")
    driver.click("#set-status button")
    wait_for("the fault", lambda: driver.script(
        "const n = document.getElementById('now-status'); return n && n.textContent === '503';"))
    try:
        client.credits()
        raise AssertionError("the fault did not reach the library")
    except qlgate32.QlgateError:
        pass
    driver.click("#clear-status button")
    wait_for("the cleared fault", lambda: driver.script(
        "const n = document.getElementById('now-status'); return n && n.textContent === '0';"))
    client.credits()
    log = driver.script("return document.getElementById('log').textContent;")
    assert "/sim/faults" in log and "-> 503 (fault)" in log, log


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim-url")
    parser.add_argument("--sim-command", nargs=argparse.REMAINDER)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    options = parser.parse_args()
    for program in (options.chromium, options.chromedriver):
        if not shutil.which(program):
            print(f"SKIPPED: {program} is missing (Debian's chromium and chromium-driver;"
                  " scripts/setup.sh installs them)")
            return SKIPPED
    if not options.sim_url and not options.sim_command:
        parser.error("--sim-url or --sim-command is needed")
    simulator = None
    url = options.sim_url
    if not url:
        simulator, url = start_simulator(options.sim_command)
    host, port = url.rsplit("//", 1)[1].rsplit(":", 1)
    client = qlgate32.Client("demo", "demo-pass", host=host, port=int(port))
    try:
        with tempfile.TemporaryDirectory(prefix="qlgate-page-") as profile:
            driver = WebDriver(options.chromedriver, options.chromium, profile)
            try:
                check_page(driver, url, client)
            finally:
                driver.close()
    finally:
        if simulator is not None:
            simulator.terminate()
            simulator.wait(timeout=WAIT_SECONDS)
    print("page test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
