#!/usr/bin/env python3
"""A loopback HTTP proxy that demands Basic credentials and answers itself.

    challenge_proxy.py PORT MODE

MODE says what a request without good credentials gets:
  keep         the body read whole, then 407, the connection kept
  close        the body read whole, then 407 with Connection: close, closed
  early-keep   407 as soon as the headers are in, then the body read, kept
  early-close  407 as soon as the headers are in, then closed unread
  origin       no credentials asked: the origin behind a real proxy

An authorised request has its body read and compared with the probe's rule;
the reply says what arrived. Every connection and request is logged to stdout.
"""
import base64
import hashlib
import socket
import sys
import threading
import time

USER, PASSWORD = "proxy-user", "proxy-secret"
GOOD = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
START = time.monotonic()
LOCK = threading.Lock()
CONNECTIONS = [0]


def log(text):
    with LOCK:
        print(f"{(time.monotonic() - START) * 1000:8.0f} ms  {text}", flush=True)


def expected(size):
    return bytes(ord("a") + (i * 7 + i // 1000) % 26 for i in range(size))


EXPECTED = {}


def expected_digest(size):
    if size not in EXPECTED:
        EXPECTED[size] = hashlib.sha256(expected(size)).hexdigest()
    return EXPECTED[size]


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.ended = ""

    def fill(self):
        try:
            data = self.sock.recv(65536)
        except OSError as error:
            self.ended = f"error {error}"
            return False
        if not data:
            self.ended = "eof"
            return False
        self.buffer += data
        return True

    def headers(self):
        while b"\r\n\r\n" not in self.buffer:
            if not self.fill():
                return None
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head.decode("latin-1")

    def body(self, length):
        while len(self.buffer) < length:
            if not self.fill():
                break
        data, self.buffer = self.buffer[:length], self.buffer[length:]
        return data


def reply(sock, status, text, close, extra=""):
    body = text.encode()
    head = f"HTTP/1.1 {status}\r\nContent-Type: text/plain\r\nContent-Length: {len(body)}\r\n"
    head += extra
    head += "Connection: close\r\n" if close else "Connection: keep-alive\r\n"
    try:
        sock.sendall(head.encode() + b"\r\n" + body)
    except OSError as error:
        log(f"    reply failed: {error}")


def serve(sock, address, mode):
    with LOCK:
        CONNECTIONS[0] += 1
        number = CONNECTIONS[0]
    log(f"conn {number} opened from port {address[1]}")
    reader = Reader(sock)
    index = 0
    while True:
        head = reader.headers()
        if head is None:
            log(f"conn {number} ended before a request ({reader.ended}), "
                f"{len(reader.buffer)} stray bytes")
            break
        index += 1
        lines = head.split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        length = int(fields.get("content-length", "0"))
        auth = fields.get("proxy-authorization", "")
        log(f"conn {number} req {index}: {lines[0]} | Content-Length={length} "
            f"TE={fields.get('transfer-encoding', '-')} Connection={fields.get('connection', '-')} "
            f"Proxy-Authorization={'good' if auth == GOOD else (auth or '-')}")
        authorised = auth == GOOD or mode == "origin"
        if not authorised and mode.startswith("early"):
            close = mode == "early-close"
            reply(sock, "407 Proxy Authentication Required", "credentials, please", close,
                  'Proxy-Authenticate: Basic realm="probe"\r\n')
            log(f"    407 sent before the body ({len(reader.buffer)} body bytes buffered)")
            if close:
                sock.close()
                log(f"conn {number} closed by the proxy, body unread")
                return
        data = reader.body(length)
        digest = hashlib.sha256(data).hexdigest()
        match = len(data) == length and digest == expected_digest(length)
        log(f"    body {len(data)} of {length} bytes, identical={match}"
            + (f", ended: {reader.ended}" if len(data) < length else ""))
        if len(data) < length:
            break
        if authorised:
            close = fields.get("connection", "").lower() == "close"
            reply(sock, "200 OK", f"got {len(data)} bytes, identical={match}, conn {number} "
                  f"req {index}", close)
            if close:
                break
        elif not mode.startswith("early"):
            close = mode == "close"
            reply(sock, "407 Proxy Authentication Required", "credentials, please", close,
                  'Proxy-Authenticate: Basic realm="probe"\r\n')
            log("    407 sent after the body")
            if close:
                break
    sock.close()
    log(f"conn {number} closed")


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    log(f"listening on {port}, mode {mode}")
    while True:
        sock, address = listener.accept()
        threading.Thread(target=serve, args=(sock, address, mode), daemon=True).start()


if __name__ == "__main__":
    main()
