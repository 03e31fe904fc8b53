"""The package's errors, apart from the client so that loading the library
can raise them too."""

from __future__ import annotations

from typing import Optional


class QlgateError(Exception):
    """A call that did not do what was asked: the result code and its text."""

    def __init__(self, code: Optional[int], text: str) -> None:
        # Both arguments are the exception's args, so that pickle and copy,
        # which call the class again with args, rebuild it (a process pool
        # hands a worker's error to its parent so).
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return self.text if self.code is None else f"({self.code}) {self.text}"


class RequestError(QlgateError):
    """Refused before anything was sent. code is the library's result code,
    or None when this package refused a value (too long for its field)."""


class GatewayError(QlgateError):
    """The exchange failed (code: HTTP status or platform error code), or the
    gateway refused the request (code: the gateway's status code)."""


class LibraryError(QlgateError):
    """The qlgate32 library could not be loaded, or is not one (code None):
    the text names the files tried and QLGATE32_LIBRARY."""
