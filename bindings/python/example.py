"""Sends a message, waits for its delivery report, and reads the inbox.

    python3 example.py [HOST PORT]     # default: qlgate-sim on 127.0.0.1:5567
"""

import sys
import time

import qlgate32

host, port = (sys.argv[1], int(sys.argv[2])) if len(sys.argv) > 2 else ("127.0.0.1", 5567)
client = qlgate32.Client("demo", "demo-pass", host=host, port=port)
print("credits:", client.credits())

try:
    submission = client.send(["27820000001", "27820000999"], "Grüße from Python")
except qlgate32.RequestError as refused:  # nothing was sent
    sys.exit(f"not sent ({refused.code}): {refused.text}")
except qlgate32.GatewayError as failed:  # the exchange failed, or the gateway said no
    sys.exit(f"not sent: {failed}")  # with the stop_dup_id to send again with, if need be
print("submission", submission.batch_id, submission.status, submission.stop_dup_id)

for _ in range(100):  # until every recipient's state is final
    report = client.report(submission.batch_id)
    if all(delivery.is_final for delivery in report):
        break
    time.sleep(0.1)
for delivery in report:
    print(delivery.number, delivery.status, delivery.status_text, delivery.time, delivery.parts)

for message in client.inbox(after_id=0):
    print("inbox", message.id, message.sender, message.text)
