"""Recovery after an unreachable daemon, and the tool-style send and acknowledge."""
import gc
import json
import os
import time

import pytest

from mailbox_support import (MESSAGE_ID, REFRESHED, SENT, UNAVAILABLE_BODY, UNAVAILABLE_RECOVERY, UNCERTAIN, VERIFY,
                             address, compact, eventually, fallback_events, list_outcome, read_outcome, reply, run_python,
                             unavailable_reply)

CLOSED = "QEL radiz session is closed" + UNAVAILABLE_RECOVERY
COULD_NOT_RECONNECT = ("the native QEL session could not reconnect; verify the managed daemon is healthy, then retry "
                       f"(QelRadizError: {CLOSED})")


def events_without_ids(profile):
    """The three recovery events, checked to share one correlation id, without it and the elapsed time."""
    events = fallback_events(profile / ".qel" / "logs")
    assert len({event.pop("correlation_id") for event in events}) == 1
    for event in events:
        assert event.pop("origin") == "radiz" and event.pop("level") == "warn"
        if event["code"] == "QEL_RADIZ_RECOVERY_RESULT":
            assert event.pop("elapsed_ms").isdigit()
    return events


def expected_events(action, strategy, failure_class, outcome):
    unavailable = {"code": "QEL_RADIZ_DAEMON_UNAVAILABLE", "action": action, "endpoint_kind": "tcp_loopback",
                   "failure_class": failure_class, "strategy": strategy}
    if failure_class == "endpoint_unavailable":
        unavailable["refresh_error_code"] = "QEL_DAEMON_UNAVAILABLE"
    return [{"code": "QEL_RADIZ_RECOVERY_ATTEMPT", "action": action, "attempt": "1", "strategy": strategy},
            unavailable,
            {"code": "QEL_RADIZ_RECOVERY_RESULT", "action": action, "outcome": outcome, "strategy": strategy}]


def stopped(session):
    return session


def closed(session):
    session.close()
    return session


CALLS = {
    "send": lambda q, s: s.send(address(q, "bob"), "hi"),
    "send_tool": lambda q, s: s.send_tool("bob@core", "hi"),
    "send_tool_ack": lambda q, s: s.send_tool(None, "thanks", acknowledges_message_id=MESSAGE_ID),
    "ack_tool": lambda q, s: s.ack_tool(MESSAGE_ID, "thanks"),
    "read": lambda q, s: s.read(),
    "mailbox_work_counts": lambda q, s: s.mailbox_work_counts(),
    "read_tool": lambda q, s: s.read_tool(),
    "read_tool_peek": lambda q, s: s.read_tool(peek=True),
    "list": lambda q, s: s.list(),
    "list_tool": lambda q, s: s.list_tool(),
}


@pytest.mark.parametrize(
    ("method", "state", "action", "strategy", "failure_class", "outcome", "recovery"),
    [
        # A stopped daemon: building a client contacts no daemon, so the refresh succeeds.
        ("send", stopped, "send", "refresh_only", "stale_client", "recovered", None),
        ("send_tool", stopped, "send", "refresh_only", "stale_client", "recovered", REFRESHED),
        ("send_tool_ack", stopped, "ack", "refresh_only", "stale_client", "recovered", REFRESHED),
        ("ack_tool", stopped, "ack", "refresh_only", "stale_client", "recovered", REFRESHED),
        ("read", stopped, "read", "retry_once", "stale_client", "failed", None),
        ("mailbox_work_counts", stopped, "read", "retry_once", "stale_client", "failed", None),
        ("read_tool", stopped, "read", "retry_once", "stale_client", "failed", VERIFY),
        ("read_tool_peek", stopped, "read", "retry_once", "stale_client", "failed", VERIFY),
        ("list", stopped, "list", "retry_once", "stale_client", "failed", None),
        ("list_tool", stopped, "list", "retry_once", "stale_client", "failed", VERIFY),
        # A closed session: the refresh fails with the same code.
        ("send", closed, "send", "refresh_only", "endpoint_unavailable", "failed", None),
        ("ack_tool", closed, "ack", "refresh_only", "endpoint_unavailable", "failed", COULD_NOT_RECONNECT),
        ("mailbox_work_counts", closed, "read", "retry_once", "endpoint_unavailable", "failed", None),
        ("read_tool_peek", closed, "read", "retry_once", "endpoint_unavailable", "failed", COULD_NOT_RECONNECT),
        ("list_tool", closed, "list", "retry_once", "endpoint_unavailable", "failed", COULD_NOT_RECONNECT),
    ],
)
def test_results_and_events_of_a_failed_recovery(qel, profile, method, state, action, strategy, failure_class,
                                                 outcome, recovery):
    session = state(qel.PyRadizSession(address(qel)))
    if recovery is None:
        with pytest.raises(qel.QelRadizError) as caught:
            CALLS[method](qel, session)
        assert caught.value.code == "QEL_DAEMON_UNAVAILABLE"
        if state is closed:
            assert caught.value.message == CLOSED
    else:
        error = CALLS[method](qel, session)
        assert isinstance(error, qel.QelToolError)
        assert (error.code, error.recovery, error.layer, error.observability) == (
            "QEL_DAEMON_UNAVAILABLE", recovery, "native_client", None)
        assert error.message.endswith(UNAVAILABLE_RECOVERY)
        if state is closed:
            assert error.message == CLOSED
    assert events_without_ids(profile) == expected_events(action, strategy, failure_class, outcome)


def test_a_read_retried_after_a_code_12_reply_sends_the_same_bytes_again(qel, daemon, profile):
    message = {"bucket": "unread", "class": "unread", "from": "bob", "text": "hi",
               "timestamp": "2024-05-01T12:00:00Z", "read": False, "source_team": "core", "requires_ack": False}
    fake = daemon([unavailable_reply(), reply(compact(read_outcome(message)))])
    (got,) = qel.PyRadizSession(address(qel, chat_id="c1")).read()
    assert got.text == "hi"
    first, second = fake.log().requests
    assert first.body == second.body
    assert first.header("X-QEL-Request-Id") != second.header("X-QEL-Request-Id")
    assert events_without_ids(profile) == expected_events("read", "retry_once", "stale_client", "recovered")


@pytest.mark.parametrize("transport", ["TCP", "pipe"])
def test_building_and_refreshing_the_client_leave_the_local_transport_setting_alone(qel, daemon, profile,
                                                                                    monkeypatch, transport):
    monkeypatch.setenv("QEL_LOCAL_TRANSPORT", transport)
    fake = daemon([unavailable_reply(), reply(compact(list_outcome([], 2)))])
    assert qel.PyRadizSession(address(qel)).list() == 2
    assert len(fake.log().requests) == 2
    assert events_without_ids(profile) == expected_events("list", "retry_once", "stale_client", "recovered")


def test_a_retry_that_fails_again_raises_its_own_error(qel, daemon, profile):
    second = compact({"code": "QEL_DAEMON_UNAVAILABLE", "message": "still restarting", "cause": "again"})
    daemon([unavailable_reply(), reply(second, status=503), reply(compact(list_outcome([], 4)))])
    session = qel.PyRadizSession(address(qel))
    with pytest.raises(qel.QelRadizError) as caught:
        session.list()
    assert (caught.value.message, caught.value.cause) == ("still restarting", "again")
    assert events_without_ids(profile) == expected_events("list", "retry_once", "stale_client", "failed")
    # No second recovery for the retry; the next call simply succeeds.
    assert session.list() == 4
    assert len(fallback_events(profile / ".qel" / "logs")) == 3


def test_a_tool_retry_that_succeeds_returns_its_result(qel, daemon, profile):
    fake = daemon([unavailable_reply(), reply(compact(list_outcome([], 6)))])
    result = qel.PyRadizSession(address(qel)).list_tool(limit=5)
    assert (result.count, result.observability) == (6, None)
    first, second = fake.log().requests
    assert first.body == second.body
    assert events_without_ids(profile) == expected_events("list", "retry_once", "stale_client", "recovered")


def test_a_send_after_a_code_12_reply_is_never_sent_again(qel, daemon, profile):
    fake = daemon([unavailable_reply(), reply(SENT)])
    error = qel.PyRadizSession(address(qel)).send_tool("bob@core", "hi")
    assert (error.code, error.message, error.recovery) == (
        "QEL_DAEMON_UNAVAILABLE", json.loads(UNAVAILABLE_BODY)["message"], REFRESHED)
    assert len(fake.log().requests) == 1
    assert events_without_ids(profile) == expected_events("send", "refresh_only", "stale_client", "recovered")


@pytest.mark.parametrize(
    ("code", "recovery"),
    [("QEL_DAEMON_MAY_HAVE_EXECUTED", UNCERTAIN), ("REMOTE_DELIVERY_UNCONFIRMED", UNCERTAIN),
     ("QEL_WAIT_TIMEOUT", UNCERTAIN), ("QEL_INTERNAL_ERROR", VERIFY), ("QEL_ADDRESS_PARSE_FAILED", VERIFY)],
)
def test_other_failures_are_tool_errors_without_recovery(qel, daemon, profile, code, recovery):
    daemon([reply(compact({"code": code, "message": "refused", "cause": None}), status=409, reason="Conflict")])
    session = qel.PyRadizSession(address(qel))
    for error in (session.send_tool("bob@core", "hi"), session.ack_tool(MESSAGE_ID, "ok"), session.read_tool(),
                  session.list_tool()):
        assert (error.code, error.message, error.recovery, error.observability) == (code, "refused", recovery, None)
    assert fallback_events(profile / ".qel" / "logs") == []


V = "\n  Recovery: Correct the invalid QEL request or state before retrying."


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda s: s.send_tool(None, "hi"), "QEL send requires either a destination or acknowledges_message_id" + V),
        (lambda s: s.send_tool(to=None, body="hi", acknowledges_message_id=None),
         "QEL send requires either a destination or acknowledges_message_id" + V),
        (lambda s: s.ack_tool("nope", "ok"), "invalid acknowledges_message_id: invalid length" + V),
    ],
)
def test_send_validation_errors_are_returned_without_request_or_event(qel, daemon, profile, call, message):
    fake = daemon([reply(SENT)])
    error = call(qel.PyRadizSession(address(qel)))
    assert (error.code, error.message, error.recovery) == ("QEL_MESSAGE_VALIDATION_FAILED", message, VERIFY)
    assert fake.log().requests == []
    assert fallback_events(profile / ".qel" / "logs") == []


def test_send_and_ack_tools_return_the_send_result(qel, daemon, profile, tmp_path):
    ack = compact({"action": "ack", "team": "core", "agent": "ann", "message_id": MESSAGE_ID,
                   "reply_disposition": {"kind": "sent", "reply_message_id": MESSAGE_ID, "reply_target": "bob@core"},
                   "reply_text": "thanks"})
    fake = daemon([reply(SENT), reply(ack)])
    session = qel.PyRadizSession(address(qel))
    sent = session.send_tool("bob@core", "hi", requires_ack=True)
    assert (sent.to_json(), sent.observability) == (SENT, None)
    acked = session.ack_tool(message_id=MESSAGE_ID, reply="thanks")
    assert not isinstance(acked, qel.QelToolError), acked.message
    assert (acked.action, acked.reply_text, acked.observability) == ("ack", "thanks", None)
    body = json.loads(fake.log().requests[1].body)
    assert (body["to"], body["acknowledges_message_id"], body["requires_ack"]) == (None, MESSAGE_ID, False)


@pytest.mark.parametrize(
    ("call", "text", "note"),
    [
        (lambda s: s.send_tool(7, "hi"), "'int' object is not an instance of 'str'", "to"),
        (lambda s: s.send_tool("bob@core", "hi", acknowledges_message_id=1), "'int' object is not an instance of 'str'",
         "acknowledges_message_id"),
        (lambda s: s.ack_tool(None, "ok"), "'None' is not an instance of 'str'", "message_id"),
        (lambda s: s.ack_tool(MESSAGE_ID, b"ok"), "'bytes' object is not an instance of 'str'", "reply"),
    ],
)
def test_tool_argument_errors_are_raised(qel, profile, call, text, note):
    with pytest.raises(TypeError) as caught:
        call(qel.PyRadizSession(address(qel)))
    assert str(caught.value) == text
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_a_failed_log_write_shows_in_the_observability(qel, profile, tmp_path, monkeypatch):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    monkeypatch.setenv("QEL_LOG_DIR", str(blocker / "logs"))
    session = qel.PyRadizSession(address(qel))
    for error in (session.send_tool("bob@core", "hi"), session.read_tool(), session.list_tool()):
        note = error.observability
        assert (note.fallback_write_failed, note.code) == (True, "QEL_RADIZ_FALLBACK_WRITE_FAILED")
        assert error.observability is not note


def test_correlation_ids_count_up_across_sessions_from_one(profile):
    code = """
import _qel_radiz as q
for name in ("ann", "cat"):
    q.PyRadizSession(q.PyAgentAddress(name, "core", None)).send_tool("bob@core", "hi")
"""
    run_python(code, {"HOME": str(profile)})
    ids = [event["correlation_id"] for event in fallback_events(profile / ".qel" / "logs")]
    assert ids == ["radiz-1"] * 3 + ["radiz-2"] * 3


def fallback_writer_threads():
    """Threads of this process named as the fallback log writer (as the system keeps the name, 15 bytes)."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                names.append(comm.read().rstrip("\n"))
        except OSError:
            pass
    return names.count("qel-radiz-fallback-log"[:15])


def test_a_log_path_that_is_a_fifo_fails_each_write_at_once_and_keeps_no_writer(qel, profile, tmp_path, monkeypatch):
    # A FIFO without a reader at the log path: each write fails at once instead of waiting out its 2 s, and no
    # session leaves its writer thread behind (blocked in its open for good).
    log_dir = tmp_path / "logs"
    log_dir.mkdir()
    fifo = log_dir / "qel-radiz-fallback.jsonl"
    os.mkfifo(fifo)
    monkeypatch.setenv("QEL_LOG_DIR", str(log_dir))
    took = []
    try:
        for _ in range(3):
            session = qel.PyRadizSession(address(qel))
            started = time.monotonic()
            error = session.send_tool("bob@core", "hi")
            took.append(time.monotonic() - started)
            session.close()
            del session
            assert error.observability.code == "QEL_RADIZ_FALLBACK_WRITE_FAILED"
        gc.collect()
        eventually(lambda: not fallback_writer_threads(), 5)
        writers_left = fallback_writer_threads()
    finally:
        # A writer blocked in its open would be let go here, so that a failing run ends.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        time.sleep(0.2)
        os.close(reader)
    assert max(took) < 3.0, took  # three waits of 2 s each would take 6 s
    assert writers_left == 0
