"""Client: the gateway's requests as Python calls over the C library."""

from __future__ import annotations

import ctypes
import datetime as _dt
import decimal
import enum
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Iterable, List, Optional, Sequence, Tuple, Union

from . import _native
from ._errors import GatewayError, RequestError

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
_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"


# The delivery states that the gateway does not move on by itself (docs/api.md,
# Delivery states): delivered, refused or failed at the gateway, temporarily
# unavailable, failed on the way to the phone.
_FINAL_STATUSES = frozenset([11, *range(22, 34), 40, *range(50, 55), 57])


def is_final(status: int) -> bool:
    """Whether a delivery status is final: poll a report until every
    recipient's is. 0 (in progress), 1 (scheduled), 64 (delayed) and the
    transient and unknown states are not."""
    return status in _FINAL_STATUSES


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


@dataclass(frozen=True)
class Delivery:
    """One recipient's line of a delivery report."""

    number: str
    status: int  # the gateway's status code (11: delivered to the phone)
    status_text: str
    time: _dt.datetime  # when the recipient entered this state, local time


@dataclass(frozen=True)
class InboundMessage:
    """A message the account received."""

    id: int  # pass the highest one as the next after_id
    sender: str  # the sender's number
    text: str
    time: _dt.datetime  # local time
    to: str  # the address it was sent to
    reply_to: int  # batch id of the submission it answers, 0 when none


_Recipients = Union[str, Sequence[str]]


def _form(value: str) -> str:
    # The library puts these values into the form body as they stand, and
    # the gateway decodes them: so any character arrives as itself, and none
    # can end the field.
    return urllib.parse.quote(value, safe="")


def _put(record: ctypes.Structure, field: str, value: str, what: str) -> None:
    data = value.encode("utf-8")
    room = getattr(type(record), field).size
    if b"\0" in data:
        raise RequestError(None, f"{what} holds a zero character")
    if len(data) >= room:
        raise RequestError(
            None, f"{what} takes {len(data)} bytes in UTF-8; its field holds {room - 1}"
        )
    setattr(record, field, data)


def _int32(value: int, what: str) -> int:
    if not isinstance(value, int) or not _INT32_MIN <= value <= _INT32_MAX:
        raise RequestError(None, f"{what} must be a whole number of 32 bits, not {value!r}")
    return value


def _send_time(at: _dt.datetime) -> str:
    # The gateway takes the machine's local wall-clock time.
    if at.tzinfo is not None:
        at = at.astimezone()
    return at.strftime("%Y%m%d%H%M%S")


def _status_line(reply: str) -> Tuple[int, str, str]:
    """The first line's code, word and number, or GatewayError for a refusal."""
    first = reply.split("\n", 1)[0]
    fields = first.split("|")
    try:
        code = int(fields[0])
    except ValueError:
        code = None
    if code is not None and len(fields) == 2:
        raise GatewayError(code, fields[1])
    if code is None or len(fields) != 3:
        raise GatewayError(OK, f"unexpected reply: {reply[:200]}")
    return code, fields[1], fields[2]


def _lines(reply: str) -> List[List[str]]:
    return [line.split("|") for line in reply.split("\n")[1:] if line]


def _time(text: str) -> _dt.datetime:
    return _dt.datetime.strptime(text, _TIME_FORMAT)


class Client:
    """A gateway account and how to reach it; every method is one request.

    host names the gateway host itself (server id 9); proxy is "host:port",
    with proxy_user and proxy_password when the proxy asks for them.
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
        self._password = password
        self._server_id = Server.CUSTOM if host is not None else (server_id or 0)
        self._host = host or ""
        self._port = -1 if port is None else port
        self._https = https
        self._proxy = self._proxy_address(proxy) if proxy is not None else None
        self._proxy_user = proxy_user or ""
        self._proxy_password = proxy_password or ""
        # Every value is checked now, so a bad one fails here and not in a call.
        self._records()

    @staticmethod
    def _proxy_address(proxy: str) -> Tuple[str, int]:
        host, _, port = proxy.rpartition(":")
        if not host or not port.isdigit() or not 0 < int(port) < 65536:
            raise ValueError(f'proxy must be "host:port", not {proxy!r}')
        return host, int(port)

    def _records(self) -> Tuple[_native.SMSAPI_NETWORKCONFIGURATION, _native.SMSAPI_ACCOUNTINFO]:
        network = _native.SMSAPI_NETWORKCONFIGURATION()
        _native.initialize(network)
        network.use_https = 1 if self._https else 0
        network.server_port = _int32(self._port, "port")
        if self._proxy is not None:
            network.access_type = 3
            _put(network, "proxy_host", self._proxy[0], "the proxy host")
            network.proxy_port = self._proxy[1]
            _put(network, "proxy_username", self._proxy_user, "the proxy user")
            _put(network, "proxy_password", self._proxy_password, "the proxy password")
        account = _native.SMSAPI_ACCOUNTINFO()
        _native.initialize(account)
        _put(account, "username", _form(self._user), "the user name")
        _put(account, "password", _form(self._password), "the password")
        account.server_id = _int32(int(self._server_id), "server_id")
        _put(account, "custom_host", self._host, "the host")
        return network, account

    def _call(
        self, request: Callable[..., int], *arguments: object, size: int
    ) -> Tuple[bool, int, str, int]:
        """One call of a request export: its truth value, result code, text
        and the buffer size it left."""
        network, account = self._records()
        text = ctypes.create_string_buffer(size)
        response = _native.SMSAPI_RESPONSE()
        response.buffer = ctypes.cast(text, ctypes.c_void_p)
        response.buffer_size = size
        _native.initialize(response)
        answered = request(
            ctypes.byref(network), ctypes.byref(account), *arguments, ctypes.byref(response)
        )
        return (
            bool(answered),
            response.result_code,
            text.value.decode("utf-8", "replace"),
            response.buffer_size,
        )

    @staticmethod
    def _fail(code: int, text: str) -> None:
        if code < 0 or code in (MESSAGE_ENCODE, PROXY_TOO_LONG):
            raise RequestError(code, text)
        raise GatewayError(code, text)

    def _query(self, request: Callable[..., int], *arguments: object) -> Tuple[bool, str]:
        """A read-only query, asked again with a larger buffer while its text
        does not fit."""
        size = _QUERY_BUFFER
        for _ in range(_QUERY_ATTEMPTS):
            answered, code, text, needed = self._call(request, *arguments, size=size)
            if code != BUFFER_TOO_SMALL:
                if code != OK:
                    self._fail(code, text)
                return answered, text
            size = max(needed, size * 2)
        raise GatewayError(BUFFER_TOO_SMALL, f"the reply kept growing past {size} bytes")

    def _submit(self, request: Callable[..., int], record: ctypes.Structure) -> Submission:
        answered, code, text, needed = self._call(
            request, ctypes.byref(record), size=_SUBMISSION_BUFFER
        )
        if code == BUFFER_TOO_SMALL and answered:
            raise GatewayError(
                code,
                f"the submission was taken, but its reply of {needed - 1} bytes did not fit; "
                "it is not sent again",
            )
        if code != OK:
            self._fail(code, text)
        _, status, batch_id = _status_line(text)
        try:
            return Submission(int(batch_id), status, text)
        except ValueError:
            raise GatewayError(OK, f"unexpected reply: {text[:200]}") from None

    @staticmethod
    def _schedule(
        record: ctypes.Structure, sender: Optional[str], at: Optional[_dt.datetime]
    ) -> None:
        _put(record, "sender", _form(sender or ""), "the sender")
        if at is not None:
            record.scheduled = 1
            _put(record, "send_time", _send_time(at), "the send time")

    def credits(self) -> decimal.Decimal:
        """The account's credit balance."""
        try:
            answered, text = self._query(_native.library().smsapi_getcredits)
        except GatewayError as failed:  # the balance query writes no failure text
            raise GatewayError(failed.code, "the exchange with the gateway failed") from None
        if not answered:  # the gateway's refusal, or a reply that is no number
            _status_line(text)
            raise GatewayError(OK, f"unexpected reply: {text[:200]}")
        return decimal.Decimal(text)

    def send(
        self,
        recipients: _Recipients,
        text: str,
        *,
        sender: Optional[str] = None,
        at: Optional[_dt.datetime] = None,
    ) -> Submission:
        """Sends one text to one or more numbers, now or at a local time."""
        numbers = recipients.split(",") if isinstance(recipients, str) else list(recipients)
        numbers = [number.strip() for number in numbers]
        if not numbers or any(not number or "," in number for number in numbers):
            raise RequestError(None, f"recipients must be numbers, not {recipients!r}")
        msisdn = ",".join(_form(number) for number in numbers).encode("ascii")
        message = _native.SMSAPI_MESSAGEINFO()
        _native.initialize(message)
        message.msisdn = msisdn
        _put(message, "message", text, "the text")
        self._schedule(message, sender, at)
        return self._submit(_native.library().smsapi_sendsms, message)

    def send_batch(
        self,
        items: Iterable[Tuple[str, str]],
        *,
        sender: Optional[str] = None,
        at: Optional[_dt.datetime] = None,
    ) -> Submission:
        """Sends each (number, text) pair in one request."""
        pairs = list(items)
        if not pairs:
            raise RequestError(None, "a batch needs at least one item")
        if len(pairs) > _INT32_MAX:
            raise RequestError(None, f"a batch holds at most {_INT32_MAX} items")
        array = (_native.SMSAPI_BATCHITEM * len(pairs))()
        for n, (number, text) in enumerate(pairs, 1):
            _put(array[n - 1], "msisdn", _form(number.strip()), f"item {n}'s number")
            _put(array[n - 1], "message", text, f"item {n}'s text")
        batch = _native.SMSAPI_BATCHINFO()
        _native.initialize(batch)
        batch.items = array
        batch.item_count = len(pairs)
        self._schedule(batch, sender, at)
        return self._submit(_native.library().smsapi_sendbatch, batch)

    def report(self, batch_id: int) -> List[Delivery]:
        """The delivery report of a submission, one entry per recipient."""
        if _int32(batch_id, "batch_id") == 0:
            raise RequestError(None, "batch_id 0 names no submission")
        _, text = self._query(_native.library().smsapi_getreport, ctypes.c_int32(batch_id))
        _status_line(text)
        try:
            return [Delivery(f[1], int(f[0]), f[2], _time(f[3])) for f in _lines(text)]
        except (IndexError, ValueError):
            raise GatewayError(OK, f"unexpected report: {text[:200]}") from None

    def inbox(self, after_id: int = 0) -> List[InboundMessage]:
        """The messages received after message after_id (0: all), oldest first."""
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
            raise GatewayError(OK, f"unexpected inbox: {text[:200]}") from None
