"""qlgate32: the Quillon SMS gateway from Python, over the qlgate32 library.

    import qlgate32
    client = qlgate32.Client("demo", "demo-pass", host="127.0.0.1", port=5567)
    submission = client.send("27820000001", "Hello")
    print(client.report(submission.batch_id))

The library is loaded on first use: qlgate64.dll or qlgate32.dll on Windows
by the interpreter's bitness (beside this package, in the running script's
folder, then the system's), libqlgate32.so.1 elsewhere, or the file that the
environment variable QLGATE32_LIBRARY names; LibraryError says which.
"""

from ._client import Client, Delivery, InboundMessage, Server, Submission, is_final
from ._errors import GatewayError, LibraryError, QlgateError, RequestError

__all__ = [
    "Client",
    "Delivery",
    "GatewayError",
    "InboundMessage",
    "LibraryError",
    "QlgateError",
    "RequestError",
    "Server",
    "Submission",
    "is_final",
]
__version__ = "1.0.0"
