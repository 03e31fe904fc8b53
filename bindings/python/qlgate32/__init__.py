"""qlgate32: the Quillon SMS gateway from Python, over the qlgate32 library.

    import qlgate32
    client = qlgate32.Client("demo", "demo-pass", host="127.0.0.1", port=5567)
    submission = client.send("27820000001", "Hello")
    print(client.report(submission.batch_id))

The library is loaded on first use: qlgate64.dll or qlgate32.dll on Windows
by the interpreter's bitness (beside this package, in the running script's
folder, then the system's), libqlgate32.so.1 elsewhere, or the file that the
environment variable QLGATE32_LIBRARY names; LibraryError says which.

Each call is logged at DEBUG on the "qlgate32" logger: the export, the
gateway and the result, never a password, a number or a text.
"""

import logging

from ._client import (
    Client,
    Delivery,
    DeliveryState,
    InboundMessage,
    Server,
    Submission,
    is_final,
)
from ._errors import (
    AuthenticationError,
    CreditError,
    DataError,
    GatewayError,
    LibraryError,
    QlgateError,
    RefusedError,
    ReplyError,
    RequestError,
    TransportError,
)
from ._parts import Encoding, MessageParts, message_parts

__all__ = [
    "AuthenticationError",
    "Client",
    "CreditError",
    "DataError",
    "Delivery",
    "DeliveryState",
    "Encoding",
    "GatewayError",
    "InboundMessage",
    "LibraryError",
    "MessageParts",
    "QlgateError",
    "RefusedError",
    "ReplyError",
    "RequestError",
    "Server",
    "Submission",
    "TransportError",
    "is_final",
    "message_parts",
]
__version__ = "1.0.0"

# Silent unless the program configures logging.
logging.getLogger(__name__).addHandler(logging.NullHandler())
