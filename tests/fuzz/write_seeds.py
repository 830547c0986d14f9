#!/usr/bin/python3
"""Writes the seed corpus of each input of the fuzz target into CORPUS/<input>/.

The daemon replies and the endpoint and owner records come from the Python
suite's fixtures and the fake daemon, so the fuzzer starts from what the
tests send; the other inputs get a few small, valid and nearly valid texts.

Usage: write_seeds.py CORPUS
"""
import hashlib
import json
import struct
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(TESTS / "python"), str(TESTS / "fakes")]

import fake_daemon  # noqa: E402
from mailbox_support import COUNTS, UNAVAILABLE_BODY, list_outcome, read_outcome  # noqa: E402
from test_session_send import MESSAGE_ID, SENT, compact  # noqa: E402

# The capability that the fuzz target swaps for the live receiver's own.
SEED_CAPABILITY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"
TIMESTAMP = "2026-01-05T09:30:00.250Z"
MESSAGE = {"bucket": "unread", "class": "unread", "from": "bob", "text": "hi", "timestamp": "2024-05-01T12:00:00Z",
           "read": False, "source_team": "core", "requires_ack": False}

# Request kind indexes, in the order of the kind table.
SEND, HEARTBEAT, LIST, PEEK, RECEIVE, CLEAR, DOCTOR, SEARCH, REGISTER = 0, 3, 9, 10, 11, 12, 13, 14, 5


def reply(kind, body, status=200, headers=(), acknowledges=False):
    head = bytes([kind, int(acknowledges)]) + struct.pack(">H", status)
    return head + b"".join(h.encode() + b"\n" for h in headers) + b"\n" + body.encode()


def push_request(**changes):
    event = {"sender": "bob", "sender_chat_id": "c1", "sender_team": "core", "recipient": "ann",
             "recipient_team": "core", "message_id": MESSAGE_ID, "description": "review the patch",
             "requires_ack": True, "is_ack": False}
    request = {"capability_base64url": SEED_CAPABILITY,
               "request": {"event": event, "kind": "queue", "rendered_nudge": "You have mail"}}
    request.update(changes)
    return compact(request)


def frame(body: str) -> bytes:
    data = body.encode()
    return struct.pack(">I", len(data)) + data


def record_files():
    with tempfile.TemporaryDirectory() as folder:
        written = fake_daemon.write_records(folder, ipv4_loopback="127.0.0.1:4100", ipv6_loopback="[::1]:4100",
                                            capability=SEED_CAPABILITY, issued_at=TIMESTAMP)
    record, owner = written["record_text"], written["owner_text"]
    # local-http.json, owner.lock and owner.lock.meta, NUL-separated.
    return [record, record + "\0" + owner, record + "\0" + owner + "\0" + owner, record + "\0\0" + owner,
            "\0" + owner]


def seeds():
    error = compact({"code": "QEL_WAIT_TIMEOUT", "message": "daemon says no\n  Recovery: its own words",
                     "cause": "deep"})
    records = record_files()
    push = push_request()
    return {
        "push-frame": [frame(push), frame(push_request(request={"kind": None})), frame("\"Delivered\""),
                       struct.pack(">I", 1 << 24), frame(push)[:20]],
        "push-texts": [push, "\"Delivered\"",
                       compact({"Error": {"code": "QEL_MESSAGE_VALIDATION_FAILED", "message": "m", "cause": None}})],
        "endpoint-record": [records[0], json.dumps(list(json.loads(records[0]).values()))],
        "record-files": records,
        "daemon-reply": [
            reply(SEND, SENT), reply(SEND, SENT, acknowledges=True), reply(SEND, error, status=409),
            reply(SEND, UNAVAILABLE_BODY, status=503),
            reply(RECEIVE, compact(read_outcome(MESSAGE))), reply(PEEK, compact(read_outcome(action="peek"))),
            reply(LIST, compact(list_outcome([], 0))),
            reply(CLEAR, "", status=204, headers=["x-qel-clear-outcome: " + "eyJhY3Rpb24iOiJjbGVhciJ9"]),
            reply(HEARTBEAT, compact({"team": "core", "member": "ann", "bucket_counts": COUNTS})),
            reply(REGISTER, "null"), reply(DOCTOR, "{}"), reply(SEARCH, compact({"hits": [], "total": 0})),
        ],
        "config": ["", "identity = \"ann\"\ndefault_team = \"core\"\n",
                   "[qel]\nidentity = \"ann\"\nteam_members = [\"core\", \" \"]\nmax_message_bytes = 4096\n"
                   "[qel.radiz]\nenabled = false\n",
                   "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"~/bin/h\", \"x\"]\n",
                   "identity = \n"],
        "parsers": ["bob@core", "ann:c1@core", "ann@core@host", MESSAGE_ID, TIMESTAMP, "2026-01-05T09:30:00+01:00",
                    SEED_CAPABILITY, "1.2.3", "1.2.3-rc.1+build.5", " core "],
    }


def main() -> int:
    corpus = Path(sys.argv[1])
    for target, inputs in seeds().items():
        folder = corpus / target
        folder.mkdir(parents=True, exist_ok=True)
        for data in inputs:
            data = data if isinstance(data, bytes) else data.encode("utf-8", "surrogatepass")
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
