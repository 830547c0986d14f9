#!/usr/bin/python3
"""A scripted stand-in for the Qel daemon's loopback HTTP endpoint, for tests.

It runs as a separate process (``fake_daemon.py --script S --state-dir D``),
listens on 127.0.0.1 (and on [::1] when the machine has it) with ports chosen
by the system, records every request it reads and answers from a script. It
exits by itself after its maximum lifetime, and as soon as its standard input
reaches end of file, so a test that dies never leaves it behind.

Only the standard library is used. These are importable:

* ``FakeDaemon``: spawns the process, waits until it is ready, reads its log
  and stops it (a context manager), for the pytest suite.
* ``write_records``: writes the endpoint record ``local-http.json`` and the
  owner record ``owner.lock`` into a daemon directory, with every field open
  to override so that tests can write broken records as well.
* ``read_log`` / ``read_ready``: parse the two files that the process writes.

Script (a JSON object; every key optional):

  max_lifetime_s  seconds before the process exits by itself (default 60)
  ipv6            also listen on [::1] (default true; skipped if unavailable)
  steps           list of replies; the Nth request read (0-based, counted over
                  all connections in arrival order) gets steps[N], requests
                  beyond the list get the last step (default: one 200 reply)
  records         arguments of write_records (see there), or absent
  log_limit_bytes size the log may reach (default 16 MiB); events past it are
                  not logged, and one "truncated" line says so
  leases          when present (an object), the radiz receiver lease routes are
                  answered from a lease table instead of the steps (see Leases)
  mailbox         when present (an object), the message routes are answered
                  from a mailbox with random faults instead of the steps (see
                  Mailbox)
  log_requests    write a "request" line per request (default true)

A step:

  action          "reply" (default), "close" (read the request, then close
                  the connection without a reply), "hang" (read the request
                  and never answer; the connection stays open until the client
                  closes it or the process ends) or "drop" (close the next new
                  connection as soon as it is accepted, reading nothing; it
                  takes the step of one request)
  delay_ms        wait before acting (default 0)
  byte_delay_ms   send the reply one byte at a time, this long apart
  status, reason  status line (default 200 "OK")
  header_lines    reply header lines as text, "Name: value"
  header_lines_hex  the same as hex strings, for raw bytes
  body / body_hex / body_size  the body as text, as hex, or N bytes of "x"
  content_length  add a Content-Length line after the header lines (default
                  true); a number declares that length whatever the body's
  keep_alive      keep the connection open after the reply (default true);
                  false adds "Connection: close" and closes after the reply

Leases (only with "leases" in the script). The routes
/v1/qel/radiz/receiver/{register,refresh,unregister,lookup} keep one lease per
(team, agent): register stores it (any earlier one is replaced); refresh and
unregister answer 404 with code QEL_RADIZ_RECEIVER_NOT_REGISTERED when there
is none and 409 with QEL_RADIZ_RECEIVER_NOT_OWNER when it holds another owner
generation, else 200 null (unregister removes it); lookup answers the lease or
null. These requests are logged like any other but take no step. The object
"leases" may hold the keys of a step (delay_ms, action "reply", "close" or
"hang", byte_delay_ms, body, content_length, keep_alive, ...): they shape the
replies of the register, refresh and unregister routes, whose effect on the
table stands. Control routes of the test:

  GET  /fake/leases/history    one line per lease call: route, milliseconds
                               since the fake started, team, agent, owner
                               generation, status
  POST /fake/leases/forget     body "team agent": the lease is dropped
  POST /fake/leases/displace   body "team agent": the lease gets another owner
                               generation
  POST /fake/leases/behaviour  body: those keys, replacing the ones before
  POST /fake/push              body {"team", "agent", "request", optional
                               "capability"}: connects to the registered
                               endpoint, sends one frame {"capability_base64url"
                               (the registered one unless given), "request"},
                               reads the reply frame and answers 200 with its
                               payload, or 502 when there is none

Mailbox (only with "mailbox" in the script). Send (POST /v1/qel/messages)
stores a message for the "to" address and answers a SendOutcome (an
AckOutcome when it acknowledges a message, which stores nothing); read (POST
/v1/qel/messages/read) with "seen_state_update" true takes the caller's oldest
message off the mailbox, marks it read and answers a ReadOutcome holding it
(without it when the mailbox is empty, and when "seen_state_update" is false,
as for counts); inspect (POST /v1/qel/messages/inspect) answers the oldest
message without taking it; list (GET /v1/qel/messages) answers a ListOutcome
without rows. Before it acts, each request draws a fault, seeded by "seed",
with the weights of "faults" (name: weight):

  none              act and reply
  delayed           act, reply after 200 ms
  byte_by_byte      act, reply one byte per millisecond
  closed_before     close the connection without acting
  closed_after      act, then close without a reply
  hangs_after       act, then never answer
  broken            do not act; a reply whose body is not JSON
  truncated_after   act; a reply that declares 100 bytes more than it sends
  unavailable       do not act; 503 with QEL_DAEMON_UNAVAILABLE

Each request is recorded in the file "mailbox" of the state directory, one
line per event: "got <request id> <route> <fault>", "stored <message id>",
"marked <message id> <request id>" (a message taken off by a read).

Files in the state directory:

  ready           written once all listeners are bound, one "key value" per
                  line: pid, ipv4_port, ipv6_port (0 when none), refused_port
                  (a port bound without listening, so a connect is refused),
                  and, when records were written, capability and instance_id
  log             one event per line, fields separated by single blanks:
                    connection <conn>
                    request <conn> <index> <line> <headers> <body>
                    closed <conn>
                    dropped <conn> <step>
                  <line> and <body> are hex ("-" when empty); <headers> is the
                  header lines in wire order, each hex, joined by "," ("-"
                  when none). A request is logged before it is answered.
                    truncated
                  once, when the next event would pass log_limit_bytes.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import random
import secrets
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
MAX_HEAD_BYTES = 64 * 1024
DEFAULT_LOG_LIMIT_BYTES = 16 * 1024 * 1024


# --------------------------------------------------------------------------
# Records


def new_ulid() -> str:
    """A ULID text: 48-bit milliseconds, 80 random bits, Crockford base32."""
    value = (int(time.time() * 1000) << 80) | secrets.randbits(80)
    return "".join(CROCKFORD[(value >> (5 * i)) & 31] for i in reversed(range(26)))


def new_capability_text() -> str:
    """32 random bytes as unpadded base64url (43 characters)."""
    return base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode("ascii")


_UNSET = object()


def write_records(
    daemon_dir,
    *,
    ipv4_loopback=_UNSET,
    ipv6_loopback=_UNSET,
    instance_id: str | None = None,
    capability: str | None = None,
    schema_version=1,
    issued_at: str | None = None,
    revoked_at=_UNSET,
    record_overrides: dict | None = None,
    record_remove: list | None = None,
    record_text: str | None = None,
    owner_text=_UNSET,
    owner_meta_text: str | None = None,
) -> dict:
    """Writes local-http.json and owner.lock into daemon_dir (created).

    A field left _UNSET is left out of the record; pass None to write null.
    record_overrides is merged into the record object last, then the keys in
    record_remove are taken out; record_text replaces the whole file. The owner
    record is "<pid>:<millis>:<instance_id>" unless owner_text says otherwise;
    owner_text=None writes no owner.lock. owner_meta_text, when given, is
    written to owner.lock.meta. Returns what was written.
    """
    daemon_dir = Path(daemon_dir)
    daemon_dir.mkdir(parents=True, exist_ok=True)
    instance_id = instance_id or new_ulid()
    capability = capability if capability is not None else new_capability_text()
    record: dict = {"schema_version": schema_version, "daemon_instance_id": instance_id}
    if ipv4_loopback is not _UNSET:
        record["ipv4_loopback"] = ipv4_loopback
    if ipv6_loopback is not _UNSET:
        record["ipv6_loopback"] = ipv6_loopback
    record["capability_base64url"] = capability
    record["issued_at"] = issued_at or datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    if revoked_at is not _UNSET:
        record["revoked_at"] = revoked_at
    record.update(record_overrides or {})
    for key in record_remove or []:
        record.pop(key, None)
    text = record_text if record_text is not None else json.dumps(record)
    _write_atomically(daemon_dir / "local-http.json", text.encode("utf-8"))
    if owner_text is _UNSET:
        owner_text = f"{os.getpid()}:{int(time.time() * 1000)}:{instance_id}"
    if owner_text is not None:
        _write_atomically(daemon_dir / "owner.lock", owner_text.encode("utf-8"))
    if owner_meta_text is not None:
        _write_atomically(daemon_dir / "owner.lock.meta", owner_meta_text.encode("utf-8"))
    return {"record_text": text, "capability": capability, "instance_id": instance_id, "owner_text": owner_text}


def _write_atomically(path: Path, data: bytes) -> None:
    tmp = path.with_name(path.name + f".tmp{os.getpid()}")
    tmp.write_bytes(data)
    os.replace(tmp, path)


# --------------------------------------------------------------------------
# The log and the ready file


@dataclass
class LoggedRequest:
    connection: int
    index: int
    request_line: bytes
    header_lines: list[bytes]
    body: bytes

    def header(self, name: str) -> bytes | None:
        """The value of the first header line with this name (any case)."""
        for line in self.header_lines:
            key, sep, value = line.partition(b":")
            if sep and key.decode("latin-1").lower() == name.lower():
                return value.strip(b" \t")
        return None


@dataclass
class FakeLog:
    connections: int = 0
    closed: int = 0
    dropped: list[int] = field(default_factory=list)
    requests: list[LoggedRequest] = field(default_factory=list)
    truncated: bool = False


def _unhex(text: str) -> bytes:
    return b"" if text == "-" else bytes.fromhex(text)


def read_log(path) -> FakeLog:
    log = FakeLog()
    try:
        data = Path(path).read_text("ascii")
    except FileNotFoundError:
        return log
    for line in data.split("\n")[:-1]:  # a last line without its line feed is still being written
        parts = line.split(" ")
        if parts[0] == "connection":
            log.connections += 1
        elif parts[0] == "closed":
            log.closed += 1
        elif parts[0] == "dropped":
            log.dropped.append(int(parts[2]))
        elif parts[0] == "truncated":
            log.truncated = True
        elif parts[0] == "request":
            headers = [] if parts[4] == "-" else [bytes.fromhex(h) for h in parts[4].split(",")]
            log.requests.append(LoggedRequest(int(parts[1]), int(parts[2]), _unhex(parts[3]), headers, _unhex(parts[5])))
    return log


def read_ready(path) -> dict | None:
    try:
        text = Path(path).read_text("ascii")
    except FileNotFoundError:
        return None
    if not text.endswith("end\n"):
        return None
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key != "end":
            out[key] = int(value) if value.isdigit() else value
    return out


# --------------------------------------------------------------------------
# The server


class _Server:
    def __init__(self, script: dict, state_dir: Path):
        self.script = script
        self.state_dir = state_dir
        self.steps = script.get("steps") or [{}]
        self.lock = threading.Lock()
        self.log_file = open(state_dir / "log", "a", encoding="ascii")
        self.log_limit = script.get("log_limit_bytes", DEFAULT_LOG_LIMIT_BYTES)
        self.log_size = 0
        self.log_truncated = False
        self.next_conn = 1
        self.next_index = 0
        self.next_step = 0
        self.leases = LeaseTable(script["leases"]) if script.get("leases") is not None else None
        self.mailbox = Mailbox(script["mailbox"], state_dir) if script.get("mailbox") is not None else None
        self.log_requests = script.get("log_requests", True)

    def _write_log(self, line: str) -> None:
        """Writes one event line; the caller holds the lock."""
        if self.log_truncated:
            return
        if self.log_size + len(line) + 1 > self.log_limit:
            self.log_truncated = True
            line = "truncated"
        self.log_file.write(line + "\n")
        self.log_file.flush()
        self.log_size += len(line) + 1

    def log(self, line: str) -> None:
        with self.lock:
            self._write_log(line)

    def serve(self, listener: socket.socket) -> None:
        while True:
            conn, _ = listener.accept()
            with self.lock:
                conn_id = self.next_conn
                self.next_conn += 1
            self.log(f"connection {conn_id}")
            threading.Thread(target=self.handle, args=(conn, conn_id), daemon=True).start()

    def handle(self, conn: socket.socket, conn_id: int) -> None:
        with self.lock:
            step_index = self.next_step
            dropped = self.steps[min(step_index, len(self.steps) - 1)].get("action") == "drop"
            if dropped:
                self.next_step += 1
                self._write_log(f"dropped {conn_id} {step_index}")
        if dropped:
            conn.close()
            return
        reader = _Reader(conn)
        try:
            while True:
                request = reader.read_request()
                if request is None:
                    break
                line, headers, body = request
                with self.lock:
                    index = self.next_index
                    self.next_index += 1
                    hex_headers = ",".join(h.hex() for h in headers) or "-"
                    if self.log_requests:
                        self._write_log(f"request {conn_id} {index} {line.hex() or '-'} {hex_headers} "
                                        f"{body.hex() or '-'}")
                if self.leases is not None and self.leases.handles(line):
                    if not self.act(conn, self.leases.answer(line, body)):
                        break
                    continue
                if self.mailbox is not None and self.mailbox.handles(line):
                    if not self.act(conn, self.mailbox.answer(line, headers, body)):
                        break
                    continue
                with self.lock:
                    step_index = self.next_step
                    self.next_step += 1
                step = self.steps[min(step_index, len(self.steps) - 1)]
                if not self.act(conn, step):
                    break
        except OSError:
            pass
        finally:
            try:
                conn.close()
            finally:
                self.log(f"closed {conn_id}")

    def act(self, conn: socket.socket, step: dict) -> bool:
        """Answers one request; returns whether the connection stays open."""
        delay = step.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000)
        action = step.get("action", "reply")
        if action == "close":
            return False
        if action == "hang":
            while conn.recv(65536):
                pass
            return False
        data = build_reply(step)
        byte_delay = step.get("byte_delay_ms", 0)
        if not byte_delay:
            conn.sendall(data)
        for i in range(len(data) if byte_delay else 0):
            time.sleep(byte_delay / 1000)
            conn.sendall(data[i:i + 1])
        return step.get("keep_alive", True)


LEASE_PREFIX = "/v1/qel/radiz/receiver/"
RECOVERY = "\n  Recovery: "


def _lease_error(status: int, code: str, text: str) -> dict:
    body = json.dumps({"code": code, "message": text + RECOVERY + "re-register the radiz receiver"})
    return {"status": status, "reason": "Error", "header_lines": ["Content-Type: application/json"], "body": body}


def _json_reply(body: str, status: int = 200) -> dict:
    return {"status": status, "header_lines": ["Content-Type: application/json"], "body": body}


class LeaseTable:
    """The daemon's radiz receiver leases, as far as the lease routes need them."""

    def __init__(self, options: dict):
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.leases: dict = {}
        self.history: list[str] = []
        self.behaviour = {"delay_ms": 0, "action": "reply", **options}

    @staticmethod
    def _path(line: bytes) -> str:
        parts = line.decode("latin-1").split(" ")
        return parts[1] if len(parts) > 1 else ""

    def handles(self, line: bytes) -> bool:
        path = self._path(line)
        return path.startswith(LEASE_PREFIX) or path.startswith("/fake/")

    def answer(self, line: bytes, body: bytes) -> dict:
        path = self._path(line)
        if path.startswith(LEASE_PREFIX):
            return self._lease_call(path[len(LEASE_PREFIX):], body)
        words = body.decode("utf-8").split()
        with self.lock:
            if path == "/fake/leases/history":
                return {"body": "".join(line + "\n" for line in self.history)}
            if path == "/fake/leases/forget":
                self.leases.pop(tuple(words), None)
                return {}
            if path == "/fake/leases/displace":
                if tuple(words) in self.leases:
                    self.leases[tuple(words)]["owner_generation"] = new_ulid()
                return {}
            if path == "/fake/leases/behaviour":
                self.behaviour = {"delay_ms": 0, "action": "reply", **json.loads(body)}
                return {}
        if path == "/fake/push":
            return self._push(json.loads(body))
        return {"status": 404, "reason": "Not Found"}

    def _lease_call(self, route: str, body: bytes) -> dict:
        request = json.loads(body)
        key = (request.get("team"), request.get("agent"))
        with self.lock:
            lease = self.leases.get(key)
            now = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
            if route == "lookup":
                reply = _json_reply(json.dumps(lease) if lease else "null")
            elif route == "register":
                self.leases[key] = {
                    "endpoint": request["endpoint"], "capability": request["capability"],
                    "owner_generation": request["owner_generation"], "registered_at": now, "last_seen_at": now,
                }
                reply = _json_reply("null")
            elif lease is None:
                reply = _lease_error(404, "QEL_RADIZ_RECEIVER_NOT_REGISTERED", f"radiz receiver {key[1]}@{key[0]} is not registered")
            elif lease["owner_generation"] != request.get("owner_generation"):
                reply = _lease_error(409, "QEL_RADIZ_RECEIVER_NOT_OWNER", f"radiz receiver {key[1]}@{key[0]} is owned by another generation")
            else:
                if route == "unregister":
                    del self.leases[key]
                else:
                    lease["last_seen_at"] = now
                reply = _json_reply("null")
            millis = int((time.monotonic() - self.started) * 1000)
            self.history.append(f"{route} {millis} {key[0]} {key[1]} {request.get('owner_generation', '-')} {reply.get('status', 200)}")
            if route != "lookup":
                reply = {**reply, **self.behaviour}
        return reply

    def _push(self, push: dict) -> dict:
        with self.lock:
            lease = self.leases.get((push["team"], push["agent"]))
        if lease is None:
            return {"status": 404, "reason": "Not Found", "body": "no registered receiver"}
        host, _, port = lease["endpoint"].rpartition(":")
        frame = json.dumps({"capability_base64url": push.get("capability", lease["capability"]), "request": push["request"]}).encode("utf-8")
        try:
            with socket.create_connection((host.strip("[]"), int(port)), timeout=10) as sock:
                sock.sendall(len(frame).to_bytes(4, "big") + frame)
                reader = _Reader(sock)
                head = reader._exactly(4)
                payload = None if head is None else reader._exactly(int.from_bytes(head, "big"))
        except OSError as error:
            return {"status": 502, "reason": "Bad Gateway", "body": f"push failed: {error}"}
        if payload is None:
            return {"status": 502, "reason": "Bad Gateway", "body": "no reply frame"}
        return {"body_hex": payload.hex()}


MAILBOX_ROUTES = {"POST /v1/qel/messages": "send", "POST /v1/qel/messages/read": "read",
                  "POST /v1/qel/messages/inspect": "inspect", "GET /v1/qel/messages": "list"}
UNAVAILABLE_ERROR = json.dumps({"code": "QEL_DAEMON_UNAVAILABLE", "message": "daemon restarting" + RECOVERY + "wait",
                                "cause": None})
# fault: (whether the request is acted on, how the reply is shaped)
MAILBOX_FAULTS = {
    "none": (True, {}),
    "delayed": (True, {"delay_ms": 200}),
    "byte_by_byte": (True, {"byte_delay_ms": 1}),
    "closed_before": (False, {"action": "close"}),
    "closed_after": (True, {"action": "close"}),
    "hangs_after": (True, {"action": "hang"}),
    "broken": (False, {"body": "{\"action\":"}),
    "truncated_after": (True, {"truncated": True}),
    "unavailable": (False, {"status": 503, "reason": "Service Unavailable", "body": UNAVAILABLE_ERROR}),
}


class Mailbox:
    """The message routes over one mailbox per (team, agent), with seeded random faults."""

    def __init__(self, options: dict, state_dir: Path):
        self.lock = threading.Lock()
        self.random = random.Random(options.get("seed", 0))
        weights = options.get("faults", {"none": 1})
        self.fault_names, self.fault_weights = list(weights), list(weights.values())
        self.messages: dict = {}
        self.record = open(state_dir / "mailbox", "a", encoding="ascii")

    @staticmethod
    def _route(line: bytes) -> str | None:
        method, _, rest = line.decode("latin-1").partition(" ")
        return MAILBOX_ROUTES.get(method + " " + rest.partition(" ")[0])

    def handles(self, line: bytes) -> bool:
        return self._route(line) is not None

    def _write(self, line: str) -> None:
        self.record.write(line + "\n")
        self.record.flush()

    def answer(self, line: bytes, headers: list, body: bytes) -> dict:
        route = self._route(line)
        request = json.loads(body) if body else {}
        request_id = next((h.partition(b":")[2].strip().decode("latin-1") for h in headers
                           if h.lower().startswith(b"x-qel-request-id:")), "-")
        with self.lock:
            fault = self.random.choices(self.fault_names, self.fault_weights)[0]
            self._write(f"got {request_id} {route} {fault}")
            acts, shape = MAILBOX_FAULTS[fault]
            outcome = getattr(self, "_" + route)(request, request_id) if acts else {}
        shape = dict(shape)
        if shape.pop("truncated", False):
            text = json.dumps(outcome)
            shape.update(body=text, content_length=len(text.encode("utf-8")) + 100, keep_alive=False)
        return {**_json_reply(json.dumps(outcome)), **shape}

    # One per route, under the lock: the outcome, after the mailbox changed.
    def _send(self, request: dict, request_id: str) -> dict:
        team, sender = request.get("caller_team"), request.get("caller_identity")
        message_id = new_ulid()
        head = {"team": team, "agent": sender, "message_id": message_id}
        if request.get("acknowledges_message_id"):
            return {"action": "ack", **head, "reply_disposition": {
                "kind": "sent", "reply_message_id": message_id, "reply_target": f"{sender}@{team}"},
                "reply_text": request["message_source"]["Inline"]}
        to = request["to"]
        text = request["message_source"]["Inline"]
        self.messages.setdefault((to["team"], to["agent"]), []).append({
            "bucket": "unread", "class": "unread", "from": sender, "source_team": team, "text": text,
            "timestamp": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ"), "read": False,
            "requires_ack": False, "message_id": message_id})
        self._write(f"stored {message_id}")
        return {"action": "send", "team": to["team"], "agent": to["agent"], "sender": sender, "outcome": "sent",
                "message_id": message_id, "requires_ack": False}

    def _counts(self, key) -> dict:
        return {"unread": len(self.messages.get(key, [])), "pending_ack": 0, "history": 0}

    def _read(self, request: dict, request_id: str, action: str = "read") -> dict:
        key = (request.get("caller_team"), request.get("caller_identity"))
        queue = self.messages.get(key, [])
        take = action == "read" and bool(request.get("seen_state_update"))
        message = None
        if queue and (take or action == "peek"):
            message = queue.pop(0) if take else queue[0]
        if message is not None and take:
            message = dict(message, read=True)
            self._write(f"marked {message['message_id']} {request_id}")
        outcome = {"action": action, "team": key[0], "agent": key[1], "selection_mode": "all",
                   "mutation_applied": bool(take and message), "count": 1 if message else 0}
        if message is not None:
            outcome["message"] = message
        return {**outcome, "match_count": outcome["count"], "additional_match_count": 0,
                "bucket_counts": self._counts(key)}

    def _inspect(self, request: dict, request_id: str) -> dict:
        return self._read(request, request_id, action="peek")

    def _list(self, request: dict, request_id: str) -> dict:
        key = (request.get("caller_team"), request.get("caller_identity"))
        return {"action": "list", "team": key[0], "agent": key[1], "selection_mode": "actionable",
                "history_collapsed": False, "count": len(self.messages.get(key, [])), "rows": [],
                "bucket_counts": self._counts(key)}


def read_mailbox_record(state_dir) -> list[list[str]]:
    """The lines of the mailbox record, split at blanks."""
    try:
        text = (Path(state_dir) / "mailbox").read_text("ascii")
    except FileNotFoundError:
        return []
    return [line.split(" ") for line in text.split("\n")[:-1]]


def build_reply(step: dict) -> bytes:
    status = step.get("status", 200)
    reason = step.get("reason", "OK")
    lines = [h.encode("utf-8") for h in step.get("header_lines", [])]
    lines += [bytes.fromhex(h) for h in step.get("header_lines_hex", [])]
    if "body_hex" in step:
        body = bytes.fromhex(step["body_hex"])
    elif "body_size" in step:
        body = b"x" * step["body_size"]
    else:
        body = step.get("body", "").encode("utf-8")
    content_length = step.get("content_length", True)
    if content_length is not False:
        lines.append(b"Content-Length: %d" % (len(body) if content_length is True else content_length))
    if not step.get("keep_alive", True):
        lines.append(b"Connection: close")
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason.encode("latin-1"))
    return head + b"".join(line + b"\r\n" for line in lines) + b"\r\n" + body


class _Reader:
    """Reads HTTP/1.1 requests (Content-Length or chunked bodies) off a socket."""

    def __init__(self, conn: socket.socket):
        self.conn = conn
        self.buffer = bytearray()

    def _fill(self) -> bool:
        chunk = self.conn.recv(65536)
        self.buffer += chunk
        return bool(chunk)

    def _line(self) -> bytes | None:
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > MAX_HEAD_BYTES or not self._fill():
                return None
        end = self.buffer.index(b"\r\n")
        line = bytes(self.buffer[:end])
        del self.buffer[: end + 2]
        return line

    def _exactly(self, n: int) -> bytes | None:
        while len(self.buffer) < n:
            if not self._fill():
                return None
        out = bytes(self.buffer[:n])
        del self.buffer[:n]
        return out

    def read_request(self):
        line = self._line()
        if line is None:
            return None
        headers = []
        while True:
            header = self._line()
            if header is None:
                return None
            if header == b"":
                break
            headers.append(header)
        length, chunked = 0, False
        for header in headers:
            name, _, value = header.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value.strip())
            elif name == b"transfer-encoding" and b"chunked" in value.lower():
                chunked = True
        if not chunked:
            body = self._exactly(length)
            return None if body is None else (line, headers, body)
        body = bytearray()
        while True:
            size_line = self._line()
            if size_line is None:
                return None
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                while self._line() not in (b"", None):
                    pass
                return (line, headers, bytes(body))
            chunk = self._exactly(size + 2)
            if chunk is None:
                return None
            body += chunk[:-2]


def run(script: dict, state_dir: Path, watch_stdin: bool) -> None:
    state_dir.mkdir(parents=True, exist_ok=True)
    lifetime = float(script.get("max_lifetime_s", 60))
    threading.Thread(target=_exit_after, args=(lifetime,), daemon=True).start()
    if watch_stdin:
        threading.Thread(target=_exit_at_stdin_eof, daemon=True).start()

    server = _Server(script, state_dir)
    listeners = []
    v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    v4.bind(("127.0.0.1", 0))
    v4.listen(64)
    listeners.append(v4)
    v6_port = 0
    if script.get("ipv6", True) and socket.has_ipv6:
        try:
            v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            v6.bind(("::1", 0))
            v6.listen(64)
            listeners.append(v6)
            v6_port = v6.getsockname()[1]
        except OSError:
            pass
    # Bound but never listening: a connection to it is refused, and no other
    # process can take the port while this one lives.
    refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refused.bind(("127.0.0.1", 0))

    ready = [f"pid {os.getpid()}", f"ipv4_port {v4.getsockname()[1]}", f"ipv6_port {v6_port}",
             f"refused_port {refused.getsockname()[1]}"]
    records = script.get("records")
    if records is not None:
        records = dict(records)
        daemon_dir = records.pop("daemon_dir")
        family = records.pop("address", "ipv4")
        if family in ("ipv4", "both"):
            records.setdefault("ipv4_loopback", f"127.0.0.1:{v4.getsockname()[1]}")
        if family in ("ipv6", "both") and v6_port:
            records.setdefault("ipv6_loopback", f"[::1]:{v6_port}")
        written = write_records(daemon_dir, **records)
        ready += [f"capability {written['capability']}", f"instance_id {written['instance_id']}"]
    _write_atomically(state_dir / "ready", ("\n".join(ready) + "\nend\n").encode("ascii"))

    for listener in listeners[1:]:
        threading.Thread(target=server.serve, args=(listener,), daemon=True).start()
    server.serve(listeners[0])


def _exit_after(seconds: float) -> None:
    time.sleep(seconds)
    os._exit(3)


def _exit_at_stdin_eof() -> None:
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


# --------------------------------------------------------------------------
# Spawning from Python tests


class FakeDaemon:
    """The fake as a child process: FakeDaemon(script, state_dir).start()."""

    def __init__(self, script: dict, state_dir, python: str = "/usr/bin/python3"):
        self.script = script
        self.state_dir = Path(state_dir)
        self.python = python
        self.process: subprocess.Popen | None = None
        self.ready: dict = {}

    def start(self, timeout_s: float = 10.0) -> "FakeDaemon":
        self.state_dir.mkdir(parents=True, exist_ok=True)
        script_path = self.state_dir / "script.json"
        script_path.write_text(json.dumps(self.script), "utf-8")
        self.process = subprocess.Popen(
            [self.python, __file__, "--script", str(script_path), "--state-dir", str(self.state_dir)],
            stdin=subprocess.PIPE,
        )
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            ready = read_ready(self.state_dir / "ready")
            if ready is not None:
                self.ready = ready
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        self.stop()
        raise RuntimeError("fake daemon did not become ready")

    @property
    def port(self) -> int:
        return self.ready["ipv4_port"]

    @property
    def ipv6_port(self) -> int:
        return self.ready["ipv6_port"]

    @property
    def refused_port(self) -> int:
        return self.ready["refused_port"]

    def log(self) -> FakeLog:
        return read_log(self.state_dir / "log")

    def mailbox_record(self) -> list[list[str]]:
        return read_mailbox_record(self.state_dir)

    def stop(self) -> None:
        if self.process is None:
            return
        try:
            self.process.stdin.close()
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def __enter__(self) -> "FakeDaemon":
        return self.start() if self.process is None else self

    def __exit__(self, *exc) -> None:
        self.stop()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True, help="JSON script file")
    parser.add_argument("--state-dir", required=True, help="where the ready file and the log go")
    parser.add_argument("--no-stdin-watch", action="store_true", help="do not exit when stdin closes")
    args = parser.parse_args(argv)
    script = json.loads(Path(args.script).read_text("utf-8"))
    run(script, Path(args.state_dir), watch_stdin=not args.no_stdin_watch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
