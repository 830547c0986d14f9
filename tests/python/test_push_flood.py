"""A flood of pushes against a live receiver from several connections at once.

Malformed frames, wrong capabilities, oversized lengths, peers that trickle or
say nothing, pushes for someone else and valid pushes, mixed. The receiver
stays "listening"; every valid push reaches the callback exactly once and is
answered "Delivered"; nothing else reaches the callback; a refused push gets
its connection closed without a reply frame. Then silent peers, and a hostile
process whose peers trickle and reconnect without end.
"""
import base64
import contextlib
import errno
import json
import os
import selectors
import socket
import threading
import time
from pathlib import Path

import pytest

import fake_daemon
from mailbox_support import activate, event
from trickling_peers import TricklingPeers

DELIVERED = b'"Delivered"'
CLOSED = b""  # the receiver closed the connection without a reply frame
VALIDATION_RECOVERY = "\n  Recovery: Correct the invalid QEL request or state before retrying."
FOREIGN = json.dumps({"Error": {
    "code": "QEL_MESSAGE_VALIDATION_FAILED",
    "message": "radiz receive hook received an event for a different recipient" + VALIDATION_RECOVERY}},
    separators=(",", ":")).encode()
PEER_WAIT_S = 30  # a peer's socket timeout: far above the few 3 s deadlines it may queue behind
FLOOD_BOUND_S = 60


def framed(payload):
    return len(payload).to_bytes(4, "big") + payload


def push_payload(capability, message_id, text, **fields):
    request = {"event": event(message_id=message_id, **fields), "rendered_nudge": text, "kind": "queue"}
    return json.dumps({"capability_base64url": capability, "request": request}).encode()


def converse(endpoint, data, byte_delay_s=0.0, hold_open=False):
    """Sends data (byte by byte when a delay is given) and, unless told to hold the connection open, ends its
    side; then reads until the receiver closes: what came back. A reset (the receiver closed with bytes of ours
    unread) is a close as well."""
    host, _, port = endpoint.rpartition(":")
    received = b""
    with socket.create_connection((host, int(port)), timeout=PEER_WAIT_S) as peer:
        try:
            if byte_delay_s:
                for i in range(len(data)):
                    peer.sendall(data[i:i + 1])
                    time.sleep(byte_delay_s)
            else:
                peer.sendall(data)
            if not hold_open:
                peer.shutdown(socket.SHUT_WR)
            while chunk := peer.recv(65536):
                received += chunk
        except OSError as error:
            if error.errno not in (errno.ECONNRESET, errno.EPIPE, errno.ENOTCONN):
                raise
    return received


class Flood:
    """The peers of one flood: each is (kind, data, byte delay, hold open, expected reply); valid_ids maps
    the message id of each valid push to its kind."""

    def __init__(self, capability):
        self.capability = capability
        self.peers = []
        self.valid_ids = {}

    def add(self, kind, data, expected, byte_delay_s=0.0, hold_open=False, valid_id=None):
        self.peers.append((kind, data, byte_delay_s, hold_open, expected))
        if valid_id is not None:
            self.valid_ids[valid_id] = kind

    def valid(self, kind, byte_delay_s=0.0):
        message_id = fake_daemon.new_ulid()
        text = f"{kind} {message_id}"
        self.add(kind, framed(push_payload(self.capability, message_id, text)),
                 framed(DELIVERED), byte_delay_s, valid_id=message_id)

    def invalid(self, kind, data, expected=CLOSED, byte_delay_s=0.0, hold_open=False):
        self.add(kind, data, expected, byte_delay_s, hold_open)


def build_flood(capability, rounds):
    flood = Flood(capability)
    ids = fake_daemon.new_ulid
    wrong = base64.urlsafe_b64encode(bytes(32)).rstrip(b"=").decode()
    short = base64.urlsafe_b64encode(base64.urlsafe_b64decode(capability + "=")[:31]).rstrip(b"=").decode()
    for _ in range(rounds):
        for _ in range(4):
            flood.valid("valid")
        flood.invalid("wrong capability", framed(push_payload(wrong, ids(), "wrong capability")))
        flood.invalid("capability of 31 bytes", framed(push_payload(short, ids(), "short capability")))
        flood.invalid("capability not base64url", framed(push_payload("!" * 43, ids(), "not base64url")))
        flood.invalid("no capability", framed(json.dumps({"request": {"event": event(), "rendered_nudge": "x"}})
                                              .encode()))
        flood.invalid("not JSON", framed(b"{\"capability_base64url\": " + capability.encode()))
        flood.invalid("empty frame", framed(b""))
        flood.invalid("kind null", framed(push_payload(capability, ids(), "kind null").replace(
            b'"kind": "queue"', b'"kind": null')))
        flood.invalid("event without sender", framed(json.dumps(
            {"capability_base64url": capability,
             "request": {"event": {k: v for k, v in event().items() if k != "sender"}, "rendered_nudge": "x"}})
            .encode()))
        flood.invalid("length above the cap", (1_048_577).to_bytes(4, "big") + b"{" * 64)
        flood.invalid("largest length", b"\xff\xff\xff\xff")
        flood.invalid("length cut short", b"\x00\x00")
        flood.invalid("body cut short", framed(push_payload(capability, ids(), "cut"))[:40])
        flood.invalid("for another agent", framed(push_payload(capability, ids(), "another agent", recipient="bob")),
                      expected=framed(FOREIGN))
        flood.invalid("for another team", framed(push_payload(capability, ids(), "another team",
                                                              recipient_team="ops")),
                      expected=framed(FOREIGN))
    # Slow peers, once per flood: each holds the receiver for at most its 3 s deadline.
    flood.valid("valid byte by byte", byte_delay_s=0.001)
    flood.invalid("silent", b"", hold_open=True)
    flood.invalid("stalls in the body", framed(push_payload(capability, ids(), "stalls"))[:60], byte_delay_s=0.01,
                  hold_open=True)
    return flood


def run_peers(endpoint, peers, connections):
    """Runs the peers from `connections` threads at once; {peer index: what came back or the exception}."""
    outcomes = {}
    lock = threading.Lock()
    order = list(enumerate(peers))

    def worker(start):
        for index, (kind, data, byte_delay_s, hold_open, expected) in order[start::connections]:
            try:
                got = converse(endpoint, data, byte_delay_s, hold_open)
            except OSError as error:
                got = error
            with lock:
                outcomes[index] = got

    threads = [threading.Thread(target=worker, args=(start,)) for start in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(FLOOD_BOUND_S)
    return outcomes, [thread for thread in threads if thread.is_alive()]


def test_a_push_flood_leaves_the_receiver_listening_and_delivers_each_valid_push_once(
        qel, session, lease_daemon, workspace, figures):
    nudges = []
    activate(qel, session, lease_daemon, workspace, nudges.append)
    status, lease = lease_daemon.control("POST", "/v1/qel/radiz/receiver/lookup",
                                         json.dumps({"team": "core", "agent": "ann"}))
    assert status == 200
    lease = json.loads(lease)
    flood = build_flood(lease["capability"], rounds=3)

    states = []
    watching = threading.Event()

    def watch():
        while not watching.wait(0.05):
            states.append(session.snapshot().state)

    watcher = threading.Thread(target=watch)
    watcher.start()
    # The daemon's own push route, in the middle of the flood.
    through_daemon = []
    started = time.monotonic()
    try:
        daemon_pusher = threading.Thread(target=lambda: through_daemon.extend(
            (message_id, lease_daemon.push({"event": event(message_id=message_id),
                                            "rendered_nudge": f"daemon {message_id}"}))
            for message_id in [fake_daemon.new_ulid() for _ in range(3)]))
        daemon_pusher.start()
        outcomes, stuck = run_peers(lease["endpoint"], flood.peers, connections=6)
        daemon_pusher.join(FLOOD_BOUND_S)
    finally:
        watching.set()
        watcher.join()
    elapsed = time.monotonic() - started

    assert stuck == [] and not daemon_pusher.is_alive()
    wrong = {f"{index} {flood.peers[index][0]}": got for index, got in outcomes.items()
             if got != flood.peers[index][4]}
    assert wrong == {}
    assert [reply for _, reply in through_daemon] == ["Delivered"] * 3
    expected = sorted([(message_id, f"{kind} {message_id}") for message_id, kind in flood.valid_ids.items()] +
                      [(message_id, f"daemon {message_id}") for message_id, _ in through_daemon])
    assert sorted((nudge.message_id, nudge.body) for nudge in nudges) == expected  # each once, nothing refused
    assert states and set(states) == {"listening"}
    assert session.snapshot().state == "listening"
    lease_daemon.show(session.snapshot(), *nudges, *[got.decode("latin-1") for got in outcomes.values()])
    refused = len(flood.peers) - len(flood.valid_ids)
    figures.append(f"push flood: {len(expected)} pushes delivered, {refused} refused, from 6 connections at once "
                   f"and the daemon's route, in {elapsed:.1f} s")


FRAME_DEADLINE_S = 3.0
SILENT_PEERS = 8  # fewer than the 16 connections the receiver reads at once


def receiver_lease(lease_daemon):
    status, lease = lease_daemon.control("POST", "/v1/qel/radiz/receiver/lookup",
                                         json.dumps({"team": "core", "agent": "ann"}))
    assert status == 200
    return json.loads(lease)


def connect(endpoint):
    host, _, port = endpoint.rpartition(":")
    peer = socket.create_connection((host, int(port)), timeout=PEER_WAIT_S)
    return peer, time.monotonic()


def closed_after(peers, wait_s):
    """For each (socket, connect time): seconds from its connect until the receiver closed it (None: still
    open after wait_s). The sockets are closed on return."""
    closed = [None] * len(peers)
    with selectors.DefaultSelector() as selector:
        for index, (peer, _) in enumerate(peers):
            selector.register(peer, selectors.EVENT_READ, index)
        end = time.monotonic() + wait_s
        while selector.get_map() and time.monotonic() < end:
            for key, _ in selector.select(max(0.0, end - time.monotonic())):
                peer, connected_at = peers[key.data]
                try:
                    data = peer.recv(1)
                except OSError:
                    data = b""
                if data == b"":
                    closed[key.data] = time.monotonic() - connected_at
                    selector.unregister(peer)
    for peer, _ in peers:
        peer.close()
    return closed


def timed_push(endpoint, capability, wait_s):
    """A valid push on a new connection: (seconds until the reply, the reply frame; None when none came within
    wait_s)."""
    frame = framed(push_payload(capability, fake_daemon.new_ulid(), "past the silent peers"))
    host, _, port = endpoint.rpartition(":")
    started = time.monotonic()
    with socket.create_connection((host, int(port)), timeout=wait_s) as peer:
        peer.sendall(frame)
        reply = b""
        try:
            while chunk := peer.recv(65536):
                reply += chunk
        except TimeoutError:
            return wait_s, None
    return time.monotonic() - started, reply


def test_silent_peers_hold_nothing_but_their_own_connections(qel, session, lease_daemon, workspace, figures):
    nudges = []
    activate(qel, session, lease_daemon, workspace, nudges.append)
    lease = receiver_lease(lease_daemon)
    peers = [connect(lease["endpoint"]) for _ in range(SILENT_PEERS)]
    time.sleep(0.2)  # every silent peer is accepted and waits for its frame

    took, reply = timed_push(lease["endpoint"], lease["capability"], 2 * FRAME_DEADLINE_S)
    state = session.snapshot().state
    closed = closed_after(peers, 2 * FRAME_DEADLINE_S)

    assert reply == framed(DELIVERED)
    assert len(nudges) == 1
    assert took < 1.5  # far below the first silent peer's deadline
    assert state == "listening"
    assert session.snapshot().state == "listening"
    assert all(after is not None and 2.5 <= after < 6.0 for after in closed), closed  # each at its own deadline
    figures.append(f"{SILENT_PEERS} silent peers connected: a valid push answered \"Delivered\" in "
                   f"{took * 1000:.1f} ms")


TRICKLING_PEERS = 40
SPLIT_PUSHES = 20
SPLIT_PAUSE_S = 0.01  # between a push's length and its body
PUSH_SPACING_S = 0.05
PUSH_BOUND_S = 10.0


def split_push(endpoint, capability, message_id, outcomes, index):
    """One push written as its 4-byte length, then its body SPLIT_PAUSE_S later; outcomes[index] = (seconds from
    the connect to the receiver's close, what came back or the error)."""
    payload = push_payload(capability, message_id, f"split {message_id}")
    host, _, port = endpoint.rpartition(":")
    started = time.monotonic()
    received = b""
    try:
        with socket.create_connection((host, int(port)), timeout=PUSH_BOUND_S + 5) as peer:
            peer.sendall(len(payload).to_bytes(4, "big"))
            time.sleep(SPLIT_PAUSE_S)
            peer.sendall(payload)
            while chunk := peer.recv(65536):
                received += chunk
    except OSError as error:
        received = error
    outcomes[index] = (time.monotonic() - started, received)


def receive_loop_threads():
    """The ids of this process's threads that run the receive loop of "ann"."""
    ids = set()
    for comm in Path("/proc/self/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "qel-radiz-ann":
                ids.add(comm.parent.name)
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return ids


def cpu_ticks(thread_id):
    """User and system clock ticks of one of this process's threads so far."""
    after_name = Path(f"/proc/self/task/{thread_id}/stat").read_text().rpartition(")")[2].split()
    return int(after_name[11]) + int(after_name[12])


# Peers of another process that each send a byte of a frame every 200 ms and connect again as soon as they are
# closed keep every one of the receiver's 16 connection slots taken. A push whose body follows its length 10 ms
# later is still delivered, each within PUSH_BOUND_S: no connection is closed for a newer one, only at its own
# deadline, and the rest wait in the listener's backlog. The case without peers gives the figures to compare.
@pytest.mark.parametrize("trickling", [0, TRICKLING_PEERS])
def test_pushes_written_in_two_pieces_are_delivered_while_peers_trickle_and_reconnect(
        qel, session, lease_daemon, workspace, figures, trickling):
    nudges = []
    earlier = receive_loop_threads()  # of tests before, still ending
    activate(qel, session, lease_daemon, workspace, nudges.append)
    (loop_thread,) = receive_loop_threads() - earlier
    lease = receiver_lease(lease_daemon)
    port = int(lease["endpoint"].rpartition(":")[2])
    ids = [fake_daemon.new_ulid() for _ in range(SPLIT_PUSHES)]
    outcomes = [None] * SPLIT_PUSHES
    flood = TricklingPeers(port, trickling, lifetime_s=2 * PUSH_BOUND_S) if trickling else contextlib.nullcontext()
    with flood as peers:
        ticks, started = cpu_ticks(loop_thread), time.monotonic()
        pushers = []
        for index, message_id in enumerate(ids):
            pushers.append(threading.Thread(target=split_push, args=(lease["endpoint"], lease["capability"],
                                                                       message_id, outcomes, index)))
            pushers[-1].start()
            time.sleep(PUSH_SPACING_S)
        for pusher in pushers:
            pusher.join(PUSH_BOUND_S + 10)
        cpu = (cpu_ticks(loop_thread) - ticks) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - started)
        flooded = peers.stop() if peers else None

    took = sorted(seconds for seconds, _ in outcomes)
    delivered = sum(reply == framed(DELIVERED) for _, reply in outcomes)
    figures.append(f"{SPLIT_PUSHES} pushes in two pieces, {trickling} trickling peers: {delivered} delivered, "
                   f"p50 {took[len(took) // 2] * 1000:.0f} ms, max {took[-1] * 1000:.0f} ms; receive loop "
                   f"{cpu * 100:.1f} % of a core" + (f"; {flooded}" if flooded else ""))
    assert [reply for _, reply in outcomes] == [framed(DELIVERED)] * SPLIT_PUSHES
    assert sorted(nudge.message_id for nudge in nudges) == sorted(ids)
    assert took[-1] < PUSH_BOUND_S
    assert session.snapshot().state == "listening"
    if trickling:  # each peer the receiver closed had lived its whole deadline
        assert flooded.closed > 0 and flooded.shortest_s >= FRAME_DEADLINE_S - 0.5, flooded
