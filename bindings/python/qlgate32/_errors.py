"""The package's errors, apart from the client so that loading the library
can raise them too.

    QlgateError
    ├── RequestError            refused before anything was sent
    ├── GatewayError
    │   ├── TransportError      the exchange failed (platform code or HTTP status)
    │   ├── ReplyError          an answer that is not in the gateway's form
    │   └── RefusedError        the gateway's own status
    │       ├── AuthenticationError   23
    │       ├── DataError             24
    │       └── CreditError           25
    └── LibraryError            the library could not be loaded
"""

from __future__ import annotations

from typing import Dict, FrozenSet, Optional, Type

# The gateway's status codes of the refusals told apart.
STATUS_AUTHENTICATION = 23
STATUS_DATA = 24
STATUS_CREDIT = 25

# Failures that can come after the request went out (the same rule as the
# qlgate tool's re-send advice): a time-out, a connection that broke off or
# was reset, an answer that was no HTTP or never came, and memory that ran
# out after sending. A connection never made (12029), a name that did not
# resolve (12007), an HTTP error status and every refusal before sending
# leave nothing at the gateway.
AFTER_SENDING: FrozenSet[int] = frozenset([12002, 12030, 12031, 12152])
OUT_OF_MEMORY = 14
OUT_OF_MEMORY_SENT = (
    "Out of memory after the request was sent: the gateway may have received it."
)


def may_have_been_sent(code: Optional[int], text: str) -> bool:
    """Whether a failed exchange may have left the request at the gateway."""
    if code in AFTER_SENDING:
        return True
    return code == OUT_OF_MEMORY and text == OUT_OF_MEMORY_SENT


class QlgateError(Exception):
    """A call that did not do what was asked: the result code and its text.

    may_have_been_sent: the request failed after it went out, so the gateway
    may have taken it. stop_dup_id: for an error of a submission, the
    identifier it went with; send it again with that stop_dup_id and the
    gateway drops it if it has it already.
    """

    def __init__(
        self,
        code: Optional[int],
        text: str,
        *,
        may_have_been_sent: bool = False,
        stop_dup_id: Optional[int] = None,
    ) -> None:
        # code and text are the exception's args, so that pickle and copy,
        # which call the class again with args and then restore the
        # attributes, rebuild it (a process pool hands a worker's error to
        # its parent so).
        super().__init__(code, text)
        self.code = code
        self.text = text
        self.may_have_been_sent = may_have_been_sent
        self.stop_dup_id = stop_dup_id

    def __str__(self) -> str:
        shown = self.text if self.code is None else f"({self.code}) {self.text}"
        if self.may_have_been_sent and self.stop_dup_id is not None:
            shown += (
                " (the gateway may have received it: send it again with "
                f"stop_dup_id={self.stop_dup_id})"
            )
        return shown


class RequestError(QlgateError):
    """Refused before anything was sent. code is the library's result code,
    or None when this package refused a value (too long for its field)."""


class GatewayError(QlgateError):
    """The exchange failed, or the gateway refused the request: the base of
    TransportError, ReplyError and RefusedError."""


class TransportError(GatewayError):
    """The exchange failed: code is the platform's error code (12029 cannot
    connect, 12002 time-out, ...) or the HTTP status other than 200. See
    may_have_been_sent before sending again."""


class ReplyError(GatewayError):
    """The gateway answered, but not in its form (code 200), or a
    submission's answer did not fit (code -11; the gateway has it)."""


class RefusedError(GatewayError):
    """The gateway refused the request: code is its status, text its reason.
    Nothing was sent on; its subclasses name the usual statuses."""


class AuthenticationError(RefusedError):
    """23: the user name or the password is wrong."""


class DataError(RefusedError):
    """24: the gateway refused a value (a number, the sender, a text that
    takes more parts than allowed: see allow_concat and max_parts)."""


class CreditError(RefusedError):
    """25: the account has not enough credits for the submission."""


class LibraryError(QlgateError):
    """The qlgate32 library could not be loaded, or is not one (code None):
    the text names the files tried and QLGATE32_LIBRARY."""


_REFUSALS: Dict[int, Type[RefusedError]] = {
    STATUS_AUTHENTICATION: AuthenticationError,
    STATUS_DATA: DataError,
    STATUS_CREDIT: CreditError,
}


def refused(code: int, text: str) -> RefusedError:
    """The error of the gateway's status form, code|text."""
    return _REFUSALS.get(code, RefusedError)(code, text)
