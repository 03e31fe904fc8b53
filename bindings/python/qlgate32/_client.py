"""Client: the gateway's requests as Python calls over the C library."""

from __future__ import annotations

import contextlib
import ctypes
import datetime as _dt
import decimal
import enum
import logging
import time
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _native
from ._errors import (
    QlgateError,
    ReplyError,
    RequestError,
    TransportError,
    may_have_been_sent,
    refused,
)

# Result codes of the C library (qlgate32.h).
BUFFER_TOO_SMALL = -11
OK = 200
MESSAGE_ENCODE = 1208
PROXY_TOO_LONG = 122

# Replies of the read-only queries start in a buffer of this size and are
# asked again with the size the library says they need; a submission is
# never asked twice, so its buffer holds any reply a gateway sends for one.
_QUERY_BUFFER = 64 * 1024
_SUBMISSION_BUFFER = 1024 * 1024
_QUERY_ATTEMPTS = 4

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_UINT32_MAX = 2**32 - 1
_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"

log = logging.getLogger("qlgate32")


class DeliveryState(enum.IntEnum):
    """A recipient's state in a delivery report (the gateway's status code).
    A report gives a state the gateway may add later as a plain int."""

    IN_PROGRESS = 0
    SCHEDULED = 1
    DELIVERED_TO_NETWORK = 10
    DELIVERED = 11
    DELIVERED_UPSTREAM_UNACKNOWLEDGED = 12
    INTERNAL_ERROR = 22
    AUTHENTICATION_FAILED = 23
    DATA_VALIDATION_FAILED = 24
    INSUFFICIENT_CREDITS = 25
    UPSTREAM_CREDITS_UNAVAILABLE = 26
    DAILY_QUOTA_EXCEEDED = 27
    UPSTREAM_QUOTA_EXCEEDED = 28
    CANCELLED = 29
    TEST_COMPLETE = 30
    UNROUTABLE = 31
    BLOCKED = 32
    CENSORED = 33
    TEMPORARILY_UNAVAILABLE = 40
    FAILED = 50
    PHONE_FAILED = 51
    NETWORK_FAILED = 52
    EXPIRED = 53
    REMOTE_NETWORK_FAILED = 54
    PHONE_OFF_OR_SIM_FULL = 57
    TRANSIENT_UPSTREAM_FAILURE = 60
    UPSTREAM_STATUS_UPDATE = 61
    UPSTREAM_CANCEL_FAILED = 62
    DELAYED = 64
    UNKNOWN_UPSTREAM = 70

    @property
    def is_final(self) -> bool:
        """Whether the gateway moves this state on no more."""
        return is_final(self)

    def __str__(self) -> str:
        # The number, as a report line has it, on every Python version.
        return str(int(self))


# The delivery states that the gateway does not move on by itself (docs/api.md,
# Delivery states): delivered, refused or failed at the gateway, temporarily
# unavailable, failed on the way to the phone.
_FINAL_STATUSES = frozenset([11, *range(22, 34), 40, *range(50, 55), 57])


def is_final(status: int) -> bool:
    """Whether a delivery status is final: poll a report until every
    recipient's is. 0 (in progress), 1 (scheduled), 64 (delayed) and the
    transient and unknown states are not."""
    return status in _FINAL_STATUSES


def _state(code: int) -> int:
    try:
        return DeliveryState(code)
    except ValueError:
        return code


class Server(enum.IntEnum):
    """The gateway hosts that server_id chooses."""

    SOUTH_AFRICA = 1
    UK = 2
    USA = 3
    GERMANY = 4
    SPAIN = 5
    INTERNATIONAL = 6
    UK_COMMUNITY = 7
    COMMUNITY = 8
    CUSTOM = 9


@dataclass(frozen=True)
class Submission:
    """The gateway's answer to a submission."""

    batch_id: int
    status: str  # IN_PROGRESS, or SCHEDULED for a later send time
    text: str  # the reply as the gateway wrote it
    stop_dup_id: int  # the identifier it went with


@dataclass(frozen=True)
class Delivery:
    """One recipient's line of a delivery report."""

    number: str
    status: int  # a DeliveryState, or a plain int for a state it does not name
    status_text: str
    time: _dt.datetime  # when the recipient entered this state, naive local time
    ref: str  # the recipient's own reference, <batch id>.<n>
    parts: int  # the credits charged for this recipient (one per part)

    @property
    def is_final(self) -> bool:
        """Whether the gateway moves this recipient's state on no more."""
        return is_final(self.status)


@dataclass(frozen=True)
class InboundMessage:
    """A message the account received."""

    id: int  # pass the highest one as the next after_id
    sender: str  # the sender's number
    text: str
    time: _dt.datetime  # naive local time
    to: str  # the address it was sent to
    reply_to: int  # batch id of the submission it answers, 0 when none


_Recipients = Union[str, Sequence[str]]


class _Secret:
    """A password that no repr, log or traceback shows."""

    __slots__ = ("_value",)

    def __init__(self, value: str) -> None:
        self._value = value

    def reveal(self) -> str:
        return self._value

    def __repr__(self) -> str:
        return "'********'"


def _form(value: str) -> str:
    # The library puts these values into the form body as they stand, and
    # the gateway decodes them: so any character arrives as itself, and none
    # can end the field.
    return urllib.parse.quote(value, safe="")


def _put(record: ctypes.Structure, field: str, value: str, what: str) -> None:
    try:
        data = value.encode("utf-8")
    except UnicodeEncodeError:
        raise RequestError(None, f"{what} holds a character that UTF-8 cannot carry") from None
    room = getattr(type(record), field).size
    if b"\0" in data:
        raise RequestError(None, f"{what} holds a zero character")
    if len(data) >= room:
        raise RequestError(
            None, f"{what} takes {len(data)} bytes in UTF-8; its field holds {room - 1}"
        )
    setattr(record, field, data)


def _wipe(record: ctypes.Structure, field: str) -> None:
    descriptor = getattr(type(record), field)
    ctypes.memset(ctypes.addressof(record) + descriptor.offset, 0, descriptor.size)


def _int32(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not (
        _INT32_MIN <= value <= _INT32_MAX
    ):
        raise RequestError(None, f"{what} must be a whole number of 32 bits, not {value!r}")
    return value


def _send_time(at: _dt.datetime) -> str:
    # The gateway takes the machine's local wall-clock time.
    if at.tzinfo is not None:
        at = at.astimezone()
    return at.strftime("%Y%m%d%H%M%S")


def _status_line(reply: str) -> Tuple[int, str, str]:
    """The first line's code, word and number; RefusedError for the
    gateway's refusal, ReplyError for anything else."""
    first = reply.split("\n", 1)[0]
    fields = first.split("|")
    try:
        code: Optional[int] = int(fields[0])
    except ValueError:
        code = None
    if code is not None and len(fields) == 2:
        raise refused(code, fields[1])
    if code is None or len(fields) != 3:
        raise ReplyError(OK, f"unexpected reply: {reply[:200]}")
    return code, fields[1], fields[2]


def _lines(reply: str) -> List[List[str]]:
    return [line.split("|") for line in reply.split("\n")[1:] if line]


def _time(text: str) -> _dt.datetime:
    return _dt.datetime.strptime(text, _TIME_FORMAT)


def _failure(code: int, text: str) -> QlgateError:
    """The error of a call that did not get the gateway's 200."""
    if code < 0 or code in (MESSAGE_ENCODE, PROXY_TOO_LONG):
        return RequestError(code, text)
    return TransportError(code, text, may_have_been_sent=may_have_been_sent(code, text))


class Client:
    """A gateway account and how to reach it; every method is one request.

    host names the gateway host itself (server id 9); proxy is "host:port",
    with proxy_user and proxy_password when the proxy asks for them.

    Raises RequestError when a value does not fit its field of the C record,
    ValueError for a host beside another server id or a proxy that is not
    "host:port", LibraryError when the library cannot be loaded.
    """

    def __init__(
        self,
        user: str,
        password: str,
        *,
        server_id: Optional[int] = None,
        host: Optional[str] = None,
        port: Optional[int] = None,
        https: bool = False,
        proxy: Optional[str] = None,
        proxy_user: Optional[str] = None,
        proxy_password: Optional[str] = None,
    ) -> None:
        if host is not None and server_id not in (None, Server.CUSTOM):
            raise ValueError(f"host is the custom host (server id 9), not server id {server_id}")
        self._user = user
        self._password = _Secret(password)
        self._server_id = Server.CUSTOM if host is not None else (server_id or 0)
        self._host = host or ""
        self._port = -1 if port is None else port
        self._https = https
        self._proxy = self._proxy_address(proxy) if proxy is not None else None
        self._proxy_user = proxy_user or ""
        self._proxy_password = _Secret(proxy_password or "")
        # Every value is checked now, so a bad one fails here and not in a call.
        with self._records():
            pass

    def __repr__(self) -> str:
        shown = [f"user={self._user!r}"]
        if self._host:
            shown.append(f"host={self._host!r}")
        else:
            known = self._server_id in Server.__members__.values()
            server = f"Server.{Server(self._server_id).name}" if known else self._server_id
            shown.append(f"server_id={server}")
        if self._port != -1:
            shown.append(f"port={self._port!r}")
        if self._https:
            shown.append("https=True")
        if self._proxy is not None:
            shown.append(f"proxy='{self._proxy[0]}:{self._proxy[1]}'")
            if self._proxy_user:
                shown.append(f"proxy_user={self._proxy_user!r}")
        return f"{type(self).__name__}({', '.join(shown)})"

    @staticmethod
    def _proxy_address(proxy: str) -> Tuple[str, int]:
        host, _, port = proxy.rpartition(":")
        if not host or not port.isdigit() or not 0 < int(port) < 65536:
            raise ValueError(f'proxy must be "host:port", not {proxy!r}')
        return host, int(port)

    def _where(self) -> str:
        """The gateway as the log names it."""
        if self._server_id == Server.CUSTOM:
            where = self._host
        else:
            try:
                where = f"server {Server(self._server_id).name}"
            except ValueError:
                where = f"server {self._server_id}"
        if self._https:
            where = f"https://{where}"
        elif self._port != -1:
            where = f"{where}:{self._port}"
        if self._proxy is not None:
            where += f" via {self._proxy[0]}:{self._proxy[1]}"
        return where

    @contextlib.contextmanager
    def _records(
        self,
    ) -> Iterator[Tuple[_native.SMSAPI_NETWORKCONFIGURATION, _native.SMSAPI_ACCOUNTINFO]]:
        """The network and account records of one call; the passwords in
        them are wiped when the call is done, on every path."""
        network = _native.SMSAPI_NETWORKCONFIGURATION()
        account = _native.SMSAPI_ACCOUNTINFO()
        try:
            _native.initialize(network)
            network.use_https = 1 if self._https else 0
            network.server_port = _int32(self._port, "port")
            if self._proxy is not None:
                network.access_type = 3
                _put(network, "proxy_host", self._proxy[0], "the proxy host")
                network.proxy_port = self._proxy[1]
                _put(network, "proxy_username", self._proxy_user, "the proxy user")
                _put(network, "proxy_password", self._proxy_password.reveal(),
                     "the proxy password")
            _native.initialize(account)
            _put(account, "username", _form(self._user), "the user name")
            _put(account, "password", _form(self._password.reveal()), "the password")
            account.server_id = _int32(int(self._server_id), "server_id")
            _put(account, "custom_host", self._host, "the host")
            yield network, account
        finally:
            _wipe(network, "proxy_password")
            _wipe(account, "password")

    def _call(
        self, request: Callable[..., int], *arguments: object, size: int, note: str = ""
    ) -> Tuple[bool, int, str, int]:
        """One call of a request export: its truth value, result code, text
        and the buffer size it left."""
        with self._records() as (network, account):
            text = ctypes.create_string_buffer(size)
            response = _native.SMSAPI_RESPONSE()
            response.buffer = ctypes.cast(text, ctypes.c_void_p)
            response.buffer_size = size
            _native.initialize(response)
            started = time.monotonic()
            answered = request(
                ctypes.byref(network),
                ctypes.byref(account),
                *arguments,
                ctypes.byref(response),
            )
        # Export, gateway and outcome only: never a password, number or text.
        if log.isEnabledFor(logging.DEBUG):
            log.debug(
                "%s %s%s: result %d, returned %d, %.0f ms",
                getattr(request, "__name__", "export"),
                self._where(),
                note,
                response.result_code,
                answered,
                (time.monotonic() - started) * 1000,
            )
        return (
            bool(answered),
            response.result_code,
            text.value.decode("utf-8", "replace"),
            response.buffer_size,
        )

    def _query(self, request: Callable[..., int], *arguments: object) -> Tuple[bool, str]:
        """A read-only query, asked again with a larger buffer while its text
        does not fit."""
        size = _QUERY_BUFFER
        for _ in range(_QUERY_ATTEMPTS):
            answered, code, text, needed = self._call(request, *arguments, size=size)
            if code != BUFFER_TOO_SMALL:
                if code != OK:
                    raise _failure(code, text)
                return answered, text
            size = max(needed, size * 2)
        raise ReplyError(BUFFER_TOO_SMALL, f"the reply kept growing past {size} bytes")

    def _submit(
        self,
        request: Callable[..., int],
        record: ctypes.Structure,
        stop_dup_id: Optional[int],
        fill: Callable[[], None],
    ) -> Submission:
        """One submission, never asked twice; every error carries the
        stop_dup_id it went with."""
        _native.initialize(record)
        if stop_dup_id is not None:
            if isinstance(stop_dup_id, bool) or not isinstance(stop_dup_id, int) or not (
                0 <= stop_dup_id <= _UINT32_MAX
            ):
                raise RequestError(
                    None, f"stop_dup_id must be 1 to {_UINT32_MAX}, not {stop_dup_id!r}"
                )
            record.stop_dup_id = stop_dup_id
        identifier: int = record.stop_dup_id
        try:
            fill()
            answered, code, text, needed = self._call(
                request,
                ctypes.byref(record),
                size=_SUBMISSION_BUFFER,
                note=f" stop_dup_id {identifier}",
            )
            if code == BUFFER_TOO_SMALL and answered:
                raise ReplyError(
                    code,
                    f"the submission was taken, but its reply of {needed - 1} bytes did not fit; "
                    "it is not sent again",
                    may_have_been_sent=True,
                )
            if code != OK:
                raise _failure(code, text)
            _, status, batch_id = _status_line(text)
            try:
                return Submission(int(batch_id), status, text, identifier)
            except ValueError:
                raise ReplyError(OK, f"unexpected reply: {text[:200]}") from None
        except QlgateError as error:
            error.stop_dup_id = identifier
            raise

    @staticmethod
    def _schedule(
        record: ctypes.Structure, sender: Optional[str], at: Optional[_dt.datetime]
    ) -> None:
        _put(record, "sender", _form(sender or ""), "the sender")
        if at is not None:
            record.scheduled = 1
            _put(record, "send_time", _send_time(at), "the send time")

    def credits(self) -> decimal.Decimal:
        """The account's credit balance.

        Raises RequestError (nothing sent: no server chosen, a bad port),
        AuthenticationError (a wrong user name or password), TransportError
        (the exchange failed), ReplyError (an answer that is no balance).
        """
        try:
            answered, text = self._query(_native.library().smsapi_getcredits)
        except TransportError as failed:  # the balance query writes no failure text
            raise TransportError(
                failed.code,
                "the exchange with the gateway failed",
                may_have_been_sent=failed.may_have_been_sent,
            ) from None
        if not answered:  # the gateway's refusal, or a reply that is no number
            _status_line(text)
            raise ReplyError(OK, f"unexpected reply: {text[:200]}")
        return decimal.Decimal(text)

    def send(
        self,
        recipients: _Recipients,
        text: str,
        *,
        sender: Optional[str] = None,
        at: Optional[_dt.datetime] = None,
        allow_concat: bool = False,
        max_parts: int = 0,
        stop_dup_id: Optional[int] = None,
    ) -> Submission:
        """Sends one text to one or more numbers, now or at a local time.

        allow_concat lets a text of more than one part (message_parts) go
        out as a concatenated message, of at most max_parts parts (0: no
        limit); without it the gateway refuses such a text (DataError).
        stop_dup_id: None for a new identifier, or the one of an error whose
        may_have_been_sent is true, to send the same submission again (the
        gateway drops it when it has it already).

        Raises RequestError (nothing sent: a value its field cannot hold, an
        empty text, a send time that is no time), AuthenticationError,
        DataError (a number, sender or text the gateway refuses), CreditError,
        RefusedError (another status of the gateway), TransportError (the
        exchange failed: see may_have_been_sent), ReplyError. Every error
        carries the stop_dup_id.
        """
        message = _native.SMSAPI_MESSAGEINFO()

        def fill() -> None:
            numbers = recipients.split(",") if isinstance(recipients, str) else list(recipients)
            numbers = [number.strip() for number in numbers]
            if not numbers or any(not number or "," in number for number in numbers):
                raise RequestError(None, f"recipients must be numbers, not {recipients!r}")
            # ctypes keeps the bytes alive with the record.
            message.msisdn = ",".join(_form(number) for number in numbers).encode("ascii")
            _put(message, "message", text, "the text")
            self._schedule(message, sender, at)
            message.allow_concat_text_sms = 1 if allow_concat else 0
            message.concat_text_sms_max_parts = _int32(max_parts, "max_parts")

        return self._submit(_native.library().smsapi_sendsms, message, stop_dup_id, fill)

    def send_batch(
        self,
        items: Iterable[Tuple[str, str]],
        *,
        sender: Optional[str] = None,
        at: Optional[_dt.datetime] = None,
        stop_dup_id: Optional[int] = None,
    ) -> Submission:
        """Sends each (number, text) pair in one request. A batch has no
        multi-part settings: each text must fit one part.

        stop_dup_id and the errors raised are as for send().
        """
        pairs = list(items)
        batch = _native.SMSAPI_BATCHINFO()

        def fill() -> None:
            if not pairs:
                raise RequestError(None, "a batch needs at least one item")
            if len(pairs) > _INT32_MAX:
                raise RequestError(None, f"a batch holds at most {_INT32_MAX} items")
            array = (_native.SMSAPI_BATCHITEM * len(pairs))()
            for n, (number, text) in enumerate(pairs, 1):
                _put(array[n - 1], "msisdn", _form(number.strip()), f"item {n}'s number")
                _put(array[n - 1], "message", text, f"item {n}'s text")
            batch.items = array
            batch.item_count = len(pairs)
            self._schedule(batch, sender, at)

        return self._submit(_native.library().smsapi_sendbatch, batch, stop_dup_id, fill)

    def report(self, batch_id: int) -> List[Delivery]:
        """The delivery report of a submission, one entry per recipient.

        Raises RequestError (batch_id 0 or not 32 bits, no server chosen),
        AuthenticationError, DataError (a batch id the account did not
        submit), TransportError, ReplyError.
        """
        if _int32(batch_id, "batch_id") == 0:
            raise RequestError(None, "batch_id 0 names no submission")
        _, text = self._query(_native.library().smsapi_getreport, ctypes.c_int32(batch_id))
        _status_line(text)
        try:
            return [
                Delivery(f[1], _state(int(f[0])), f[2], _time(f[3]), f[4], int(f[5]))
                for f in _lines(text)
            ]
        except (IndexError, ValueError):
            raise ReplyError(OK, f"unexpected report: {text[:200]}") from None

    def inbox(self, after_id: int = 0) -> List[InboundMessage]:
        """The messages received after message after_id (0: all), oldest first.

        Raises RequestError (after_id not 32 bits, no server chosen),
        AuthenticationError, TransportError, ReplyError.
        """
        _int32(after_id, "after_id")
        _, text = self._query(_native.library().smsapi_getinbox, ctypes.c_int32(after_id))
        _status_line(text)
        try:
            return [
                InboundMessage(
                    int(f[0]),
                    f[1],
                    urllib.parse.unquote_to_bytes(f[2]).decode("utf-8", "replace"),
                    _time(f[3]),
                    f[4],
                    int(f[5]),
                )
                for f in _lines(text)
            ]
        except (IndexError, ValueError):
            raise ReplyError(OK, f"unexpected inbox: {text[:200]}") from None
