"""The session and send against the fake daemon on 127.0.0.1."""
import collections
import contextlib
import ctypes
import fcntl
import json
import os
import socket
import threading
import time

import pytest

from mailbox_support import MESSAGE_ID, SENT, UNAVAILABLE_RECOVERY, address, compact, reply

VALIDATION_RECOVERY = "\n  Recovery: Correct the invalid QEL request or state before retrying."


def test_one_send_is_one_request_and_its_result_mirrors_the_outcome(qel, daemon, profile, tmp_path):
    fake = daemon([reply(SENT)])
    session = qel.PyRadizSession(address(qel, chat_id="c1"))
    result = session.send(address(qel, " bob "), "hello", requires_ack=True)

    (request,) = fake.log().requests
    assert request.request_line == b"POST /v1/qel/messages HTTP/1.1"
    assert request.header("X-QEL-Local-Capability") == fake.ready["capability"].encode()
    assert request.header("X-QEL-Request-Id").isdigit()
    assert request.header("Content-Type") == b"application/json"
    assert request.body.decode() == compact({
        "home_dir": str(profile), "current_dir": str(tmp_path), "caller_identity": "ann", "caller_chat_id": "c1",
        "caller_team": "core", "to": {"agent": "bob", "team": "core"}, "message_source": {"Inline": "hello"},
        "classification": {"category": None, "tags": [], "content_format": None}, "max_message_bytes": 1048576,
        "summary_override": None, "requires_ack": True, "task_id": None, "parent_message_id": None,
        "thread_mode": None, "expires_at": None, "dry_run": False, "nudge_mode": "immediate"})

    assert isinstance(result, qel.QelSendResult) and isinstance(result, qel.QelAckResult)
    assert result.to_json() == SENT
    getters = ("observability", "action", "team", "agent", "sender", "message_id", "requires_ack", "outcome",
               "task_id", "summary", "message", "dry_run", "reply_disposition", "reply_text")
    assert [getattr(result, name) for name in getters] == [
        None, "send", "core", "bob", "ann", MESSAGE_ID, True, "sent", "t-1", "hi", "delivered", False, None, None]


def test_a_minimal_dry_run_outcome_round_trips(qel, daemon):
    body = compact({"action": "send", "team": "core", "agent": "bob", "sender": "ann", "outcome": "dry_run",
                    "message_id": MESSAGE_ID, "requires_ack": False, "dry_run": True})
    daemon([reply(body)])
    result = qel.PyRadizSession(address(qel)).send(to=address(qel, "bob"), body="hello")
    assert result.to_json() == body
    assert (result.outcome, result.dry_run, result.task_id, result.summary, result.message) == (
        "dry_run", True, None, None, None)


def test_the_activity_observation_goes_along_when_the_environment_names_the_caller(qel, daemon, monkeypatch):
    fake = daemon([reply(SENT)])
    monkeypatch.setenv("QEL_IDENTITY", "ann")
    monkeypatch.setenv("QEL_TEAM", "core")
    monkeypatch.setenv("QEL_SESSION_ID", "s-7")
    monkeypatch.setenv("QEL_PID", "42")
    qel.PyRadizSession(address(qel)).send(address(qel, "bob"), "hello")
    body = json.loads(fake.log().requests[0].body)
    assert body["activity_observation"] == {"team": "core", "member": "ann", "session_id": "s-7", "pid": 42}
    assert "caller_chat_id" not in body


def test_a_daemon_error_reply_arrives_unchanged(qel, daemon):
    error = {"code": "QEL_WAIT_TIMEOUT", "message": "daemon says no\n  Recovery: its own words", "cause": "deep"}
    daemon([reply(compact(error), status=409, reason="Conflict")])
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyRadizSession(address(qel)).send(address(qel, "bob"), "hello")
    assert (caught.value.code, caught.value.message, caught.value.cause) == (
        "QEL_WAIT_TIMEOUT", "daemon says no\n  Recovery: its own words", "deep")
    assert caught.value.args == ("daemon says no\n  Recovery: its own words",)


def test_a_session_is_made_without_a_daemon_and_its_send_fails_unavailable(qel, profile):
    session = qel.PyRadizSession(address(qel))
    with pytest.raises(qel.QelRadizError) as caught:
        session.send(address(qel, "bob"), "hello")
    assert caught.value.code == "QEL_DAEMON_UNAVAILABLE"
    assert caught.value.message.endswith(UNAVAILABLE_RECOVERY)


def test_a_closed_session(qel, daemon):
    fake = daemon([reply(SENT)])
    session = qel.PyRadizSession(address(qel))
    assert session.close() is None
    assert session.close() is None
    closed = "QEL radiz session is closed" + UNAVAILABLE_RECOVERY
    for call in (lambda: session.send(address(qel, "bob"), "hello"), session.reconnect):
        with pytest.raises(qel.QelRadizError) as caught:
            call()
        assert (caught.value.code, caught.value.message, caught.value.cause, str(caught.value)) == (
            "QEL_DAEMON_UNAVAILABLE", closed, None, closed)
    assert fake.log().requests == []


def test_reconnect_replaces_the_client_of_an_open_session(qel, daemon):
    fake = daemon([reply(SENT)])
    session = qel.PyRadizSession(address(qel))
    assert session.reconnect() is None
    session.send(address(qel, "bob"), "hello")
    assert len(fake.log().requests) == 1


@pytest.mark.parametrize(
    ("env", "code", "text"),
    [
        ({"QEL_DAEMON_SOCKET": "/tmp/elsewhere.sock"}, "QEL_SOCKET_OVERRIDE_FORBIDDEN",
         "QEL_DAEMON_SOCKET cannot override the host singleton endpoint"),
        ({"QEL_LOG_DIR": "logs"}, "QEL_CONFIG_PARSE_FAILED", "QEL_LOG_DIR must be an absolute path: logs"),
    ],
)
def test_construction_errors(qel, profile, monkeypatch, env, code, text):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyRadizSession(caller=address(qel))
    assert (caught.value.code, caught.value.message.split("\n  Recovery: ")[0]) == (code, text)


@pytest.mark.parametrize(
    ("call", "message", "note"),
    [
        (lambda q, s: s.send("bob@core", "hello"), "'str' object is not an instance of 'PyAgentAddress'", "to"),
        (lambda q, s: s.send(address(q, "bob"), 7), "'int' object is not an instance of 'str'", "body"),
        (lambda q, s: s.send(address(q, "bob"), "hi", 1), "'int' object is not an instance of 'bool'",
         "requires_ack"),
        (lambda q, s: s.send(address(q, "bob")), "send() missing required argument 'body' (pos 2)", None),
        (lambda q, s: s.close(1), "PyRadizSession.close() takes no arguments (1 given)", None),
    ],
)
def test_send_argument_errors_send_nothing(qel, daemon, call, message, note):
    fake = daemon([reply(SENT)])
    session = qel.PyRadizSession(address(qel))
    with pytest.raises(TypeError) as caught:
        call(qel, session)
    assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) == (None if note is None else [f"while processing '{note}'"])
    assert fake.log().requests == []


@contextlib.contextmanager
def ticking():
    """A thread that notes the monotonic time every 10 ms while the block runs; yields the list of times."""
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        yield ticks
    finally:
        stop.set()
        thread.join()


def test_another_thread_runs_while_a_send_waits_on_the_daemon(qel, daemon):
    daemon([reply(SENT, delay_ms=1000)])
    session = qel.PyRadizSession(address(qel))
    with ticking() as ticks:
        started = time.monotonic()
        try:
            session.send(address(qel, "bob"), "hello")
        finally:
            finished = time.monotonic()
    assert finished - started >= 0.9
    # With the GIL held for the round trip the ticker would stall for the whole second.
    during = [t for t in ticks if started < t < finished]
    assert len(during) >= 10


def test_two_sessions_on_two_threads_reach_the_daemon_one_at_a_time(qel, daemon):
    daemon([reply(SENT, delay_ms=800)])
    sessions = [qel.PyRadizSession(address(qel, name)) for name in ("ann", "cat")]
    barrier = threading.Barrier(2)
    errors = []

    def send(session):
        barrier.wait()
        try:
            session.send(address(qel, "bob"), "hello")
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=send, args=(session,)) for session in sessions]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started
    assert errors == []
    # Overlapping round trips would take about 0.8 s; one after the other at least 1.6 s.
    assert elapsed >= 1.5


def test_descriptors_opened_by_the_module_are_close_on_exec(qel, daemon):
    daemon([reply(SENT)])
    before = set(os.listdir("/proc/self/fd"))
    session = qel.PyRadizSession(address(qel))
    session.send(address(qel, "bob"), "hello")
    opened = []
    for name in set(os.listdir("/proc/self/fd")) - before:
        try:
            opened.append((os.readlink(f"/proc/self/fd/{name}"), fcntl.fcntl(int(name), fcntl.F_GETFD)))
        except OSError:
            pass  # the listing's own descriptor, already closed
    assert opened, "a kept-alive connection to the daemon is expected"
    assert [(target, flags & fcntl.FD_CLOEXEC) for target, flags in opened] == [
        (target, fcntl.FD_CLOEXEC) for target, _ in opened]


def test_sockets_the_host_opens_meanwhile_keep_their_inheritance(qel, daemon):
    """A host thread opens inheritable socket pairs (through libc, without the GIL, as native code of the host
    would) while sessions are made and call the daemon, each building connection handles of its own: the module
    changes none of the host's sockets."""
    daemon([reply(SENT)])
    libc = ctypes.CDLL(None, use_errno=True)
    stop = threading.Event()
    switched = []
    opened = 0

    def open_inheritable_pairs():
        nonlocal opened
        held = collections.deque()
        pair = (ctypes.c_int * 2)()
        while not stop.is_set() or held:
            if not stop.is_set() and libc.socketpair(socket.AF_UNIX, socket.SOCK_STREAM, 0, pair) == 0:
                held.append(tuple(pair))
                opened += 2
            if stop.is_set() or len(held) > 250:
                for fd in held.popleft():
                    if fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC:
                        switched.append(fd)
                    os.close(fd)

    host = threading.Thread(target=open_inheritable_pairs)
    host.start()
    calls = 0
    try:
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            session = qel.PyRadizSession(address(qel))
            session.send(address(qel, "bob"), "hello")
            session.close()
            calls += 1
    finally:
        stop.set()
        host.join()
    assert calls > 0 and opened > 0
    assert switched == []
