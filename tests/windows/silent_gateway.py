#!/usr/bin/env python3
"""A gateway that reads every request and answers none, holding each
connection open until it is ended (SIGTERM). Once it listens it creates
MARKER.ready; each request it has read whole adds a line to MARKER.

    silent_gateway.py HOST PORT MARKER
"""
import socket
import sys


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = connection.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def main():
    host, port, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(8)
    open(marker + ".ready", "w").close()
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)
        if read_request(connection):
            with open(marker, "a") as seen:
                seen.write("request\n")


if __name__ == "__main__":
    main()
