"""Every daemon call of the session against a fake daemon that misbehaves.

One table of faults and one of calls: for each pair the exact error (or the
result), an upper bound on the call's time, and the fake's record showing that
a request which may have reached it was never sent again. Everything the
calls leave behind is searched for the daemon's capability.
"""
import json
import time

import pytest

import fake_daemon
from mailbox_support import (MARGIN_S, MESSAGE_ID, REFRESHED, REQUEST_BUDGET_S, SENT, UNAVAILABLE_RECOVERY, UNCERTAIN,
                             VERIFY, address, capabilities_shown, compact, fallback_events, list_outcome,
                             radiz_threads_after, read_outcome, reply, texts_of)

MAX_REPLY_BODY = 64 * 1024 * 1024

UNCONFIRMED = "HTTP client could not confirm whether the daemon accepted the request"
NOT_CONNECTED = "HTTP client could not connect to the configured daemon endpoint"
BODY_REMEDY = "\n  Recovery: ensure the daemon returns the documented JSON response body and retry"
ACKED = compact({"action": "ack", "team": "core", "agent": "ann", "message_id": MESSAGE_ID,
                 "reply_disposition": {"kind": "sent", "reply_message_id": MESSAGE_ID, "reply_target": "bob@core"},
                 "reply_text": "thanks"})
READ = compact(read_outcome())
PEEKED = compact(read_outcome(action="peek"))
LISTED = compact(list_outcome([], 0))


class Call:
    def __init__(self, run, body, label, retries, tool):
        self.run, self.body, self.label, self.retries, self.tool = run, body, label, retries, tool


# name: how to call, the body of a good reply, the reply's label in decoding
# errors, whether QEL_DAEMON_UNAVAILABLE makes the call run again, whether it returns errors.
CALLS = {
    "send": Call(lambda q, s: s.send(address(q, "bob"), "hi"), SENT, "write", False, False),
    "send_tool": Call(lambda q, s: s.send_tool("bob@core", "hi"), SENT, "write", False, True),
    "ack_tool": Call(lambda q, s: s.ack_tool(MESSAGE_ID, "thanks"), ACKED, "acknowledged write", False, True),
    "read": Call(lambda q, s: s.read(), READ, "receive", True, False),
    "mailbox_work_counts": Call(lambda q, s: s.mailbox_work_counts(), READ, "receive", True, False),
    "read_tool": Call(lambda q, s: s.read_tool(), READ, "receive", True, True),
    "read_tool_peek": Call(lambda q, s: s.read_tool(peek=True), PEEKED, "peek", True, True),
    "list": Call(lambda q, s: s.list(), LISTED, "list", True, False),
    "list_tool": Call(lambda q, s: s.list_tool(), LISTED, "list", True, True),
}


class Fault:
    """steps(call): the fake's step for the call's request; error: (code, message, cause) or None for success;
    sent: the requests the fake reads per call; runs: the transport executions the call may take; calls: the
    call kinds tried, fewer where the fault spends a budget and one call of each shape (raising or tool,
    retried or not) shows it."""

    def __init__(self, steps, error, sent, runs=1, cause_is_prefix=False, refused=False, calls=None):
        self.steps, self.error, self.sent, self.runs = steps, error, sent, runs
        self.cause_is_prefix, self.refused, self.calls = cause_is_prefix, refused, calls or list(CALLS)


def after_connect():
    return ("QEL_DAEMON_MAY_HAVE_EXECUTED", UNCONFIRMED,
            "HTTP connector request failed after a connection was established: ")


EACH_SHAPE = ["send", "send_tool", "read", "list_tool"]
# steps(call) is the one step that answers the call's request.
FAULTS = {
    # The record names a port where nothing listens: nothing is sent; a call that retries tries again.
    "refused": Fault(lambda c: [], ("QEL_DAEMON_UNAVAILABLE", NOT_CONNECTED,
                     "HTTP connector could not establish a connection: "), 0, runs=2, cause_is_prefix=True,
                     refused=True),
    "accepts_and_closes": Fault(lambda c: [{"action": "drop"}], after_connect(), 0, cause_is_prefix=True),
    "reads_and_closes": Fault(lambda c: [{"action": "close"}], after_connect(), 1, cause_is_prefix=True),
    "hangs": Fault(lambda c: [{"action": "hang"}], ("QEL_DAEMON_MAY_HAVE_EXECUTED", UNCONFIRMED,
                   "loopback endpoint record `{record}` request exceeded its absolute request budget after dispatch"),
                   1, calls=EACH_SHAPE),
    "replies_byte_by_byte": Fault(lambda c: [dict(reply(c.body), byte_delay_ms=1)], None, 1),
    "broken_body": Fault(lambda c: [reply("{\"action\":")], (
        "QEL_MESSAGE_VALIDATION_FAILED", "daemon HTTP {label} response body is invalid: EOF while parsing a value at "
        "line 1 column 10" + BODY_REMEDY, None), 1),
    # A reply cut short or too long to collect was still answered: the daemon ran the request.
    "truncated_body": Fault(lambda c: [dict(reply(c.body), content_length=len(c.body) + 100, keep_alive=False)],
                            ("QEL_DAEMON_MAY_HAVE_EXECUTED", "failed to read HTTP response body",
                             "transfer closed with 100 bytes remaining to read"), 1),
    # Declared over the cap and never sent: the head alone ends the call (the cap while streaming is a unit test).
    "oversized_body": Fault(lambda c: [{"content_length": MAX_REPLY_BODY + 1}],
                            ("QEL_DAEMON_MAY_HAVE_EXECUTED", "failed to read HTTP response body",
                             "the reply body is longer than 67108864 bytes"), 1),
}

# The code's recovery line after the message; a decoding error brings its own.
RECOVERY_LINES = {
    "QEL_DAEMON_UNAVAILABLE": UNAVAILABLE_RECOVERY,
    "QEL_DAEMON_MAY_HAVE_EXECUTED": "\n  Recovery: Inspect the mailbox or daemon-side effects before attempting this "
                                    "request again.",
    "QEL_MESSAGE_VALIDATION_FAILED": "",
}


def start_fake(profile, tmp_path, steps, name, leases=None):
    script = {"max_lifetime_s": 40, "steps": steps, "records": {"daemon_dir": str(profile / ".qel" / "daemon")}}
    if leases is not None:
        script["leases"] = leases
    return fake_daemon.FakeDaemon(script, tmp_path / name).start()


def point_record_at_refused_port(profile, fake):
    """Rewrites the endpoint record to name the fake's port where nothing listens."""
    fake_daemon.write_records(profile / ".qel" / "daemon", ipv4_loopback=f"127.0.0.1:{fake.refused_port}",
                              capability=fake.ready["capability"])


def problems_of(qel, fault, call, outcome, elapsed, requests, connections, record):
    """What differs from the fault's promise for one call: a list of texts, empty when all is well."""
    problems = []
    runs = fault.runs if call.retries else 1
    if elapsed >= runs * REQUEST_BUDGET_S + MARGIN_S:
        problems.append(f"took {elapsed:.2f} s")
    if (requests, connections) != (fault.sent, 0 if fault.refused else 1):
        problems.append(f"{requests} requests on {connections} connections")
    if fault.error is None:
        if isinstance(outcome, (qel.QelRadizError, qel.QelToolError)):
            problems.append(f"failed: {outcome.code} {outcome.message}")
        return problems
    code, message, cause = fault.error
    message = message.format(label=call.label) + RECOVERY_LINES[code]
    if call.tool:
        recovery = UNCERTAIN if code == "QEL_DAEMON_MAY_HAVE_EXECUTED" else VERIFY
        if code == "QEL_DAEMON_UNAVAILABLE" and not call.retries:
            recovery = REFRESHED
        expected = ("QelToolError", code, message, recovery)
        got = (type(outcome).__name__, outcome.code, outcome.message, outcome.recovery)
    else:
        cause = cause and cause.format(record=record)
        got_cause = outcome.cause if not fault.cause_is_prefix else outcome.cause[:len(cause)]
        expected = ("QelRadizError", code, message, cause)
        got = (type(outcome).__name__, outcome.code, outcome.message, got_cause)
    if got != expected:
        problems.append(f"got {got!r}, expected {expected!r}")
    return problems


@pytest.mark.parametrize("fault_name", list(FAULTS))
def test_a_fault_gives_its_error_within_the_budget_and_nothing_is_sent_twice(
        qel, profile, tmp_path, capfd, fault_name):
    fault = FAULTS[fault_name]
    # One fake serves the calls in turn; each call's request is the next step.
    fake = start_fake(profile, tmp_path, [step for name in fault.calls for step in fault.steps(CALLS[name])], "fake")
    problems = {}
    try:
        record = profile / ".qel" / "daemon" / "local-http.json"
        if fault.refused:
            point_record_at_refused_port(profile, fake)
        for call_name in fault.calls:
            call, before = CALLS[call_name], fake.log()
            session = qel.PyRadizSession(address(qel))
            started = time.monotonic()
            try:
                outcome = call.run(qel, session)
            except qel.QelRadizError as error:
                outcome = error
            elapsed = time.monotonic() - started
            session.close()
            time.sleep(0.05)  # lets the fake log a connection that the client closed
            after = fake.log()
            found = problems_of(qel, fault, call, outcome, elapsed, len(after.requests) - len(before.requests),
                                after.connections - before.connections, record)
            sweep = capabilities_shown(profile, fake, capfd.readouterr(), texts_of(outcome))
            if sweep:
                found.append(f"capability shown in {sweep!r}")
            if found:
                problems[call_name] = found
    finally:
        fake.stop()
    assert problems == {}


def test_a_daemon_restarted_on_a_new_port_between_calls_is_reached_there(qel, profile, tmp_path):
    session = qel.PyRadizSession(address(qel))
    problems = {}
    for call_name, call in CALLS.items():
        fake = start_fake(profile, tmp_path, [reply(call.body)], call_name)
        try:
            outcome = call.run(qel, session)
            log = fake.log()
        finally:
            fake.stop()
        if isinstance(outcome, qel.QelToolError) or len(log.requests) != 1:
            problems[call_name] = (outcome, len(log.requests))
    assert problems == {}
    # Each restart is found before anything is sent: no recovery was needed.
    assert fallback_events(profile / ".qel" / "logs") == []


# Activation under the same faults on its lease calls (register, refresh, unregister). The receiver comes up all
# the same: a failed announcement is only logged, and the next refresh tick registers again. Each lease call is
# waited for 1 s; a helper left on a hung call ends with the request budget.
LEASE_CALL = Call(None, "null", "radiz receiver register", False, False)
LEASE_WAIT_S = 1.0
ACTIVATION_FAULTS = list(FAULTS)
LEASE_ROUTES = {b"POST /v1/qel/radiz/receiver/" + route + b" HTTP/1.1": route.decode()
                for route in (b"register", b"refresh", b"unregister")}


def lease_requests(log):
    """(route, owner generation, request id) of each lease call that reached the fake."""
    return [(LEASE_ROUTES[request.request_line], json.loads(request.body)["owner_generation"],
             request.header("X-QEL-Request-Id")) for request in log.requests if request.request_line in LEASE_ROUTES]


@pytest.mark.parametrize("fault_name", ACTIVATION_FAULTS)
def test_a_receiver_activates_under_a_fault_on_its_lease_calls_and_close_leaves_nothing(
        qel, profile, tmp_path, capfd, fault_name):
    fault = FAULTS[fault_name]
    (step,) = fault.steps(LEASE_CALL) or [{}]
    # A dropped connection is dropped before its request is read: every connection, then.
    dropped = step.get("action") == "drop"
    fake = start_fake(profile, tmp_path, [step] if dropped else [], "fake", leases={} if dropped else step)
    workspace = tmp_path / "workspace"
    workspace.mkdir()
    try:
        if fault.refused:
            point_record_at_refused_port(profile, fake)
        session = qel.PyRadizSession(address(qel))
        started = time.monotonic()
        session.activate_receiver(qel.PyRadizSessionOptions(str(workspace), "ann", "core"), print)
        activation_s = time.monotonic() - started
        states = [session.snapshot().state]
        time.sleep(1.5)  # the first refresh tick runs under the fault as well
        states.append(session.snapshot().state)
        started = time.monotonic()
        session.close()
        close_s = time.monotonic() - started
        del session  # its fallback log writer goes with it
        threads = radiz_threads_after(REQUEST_BUDGET_S + MARGIN_S)
        log = fake.log()
    finally:
        fake.stop()

    calls = lease_requests(log)
    ids = [request_id for _, _, request_id in calls]
    registered = {generation for route, generation, _ in calls if route == "register"}
    unregistered = {generation for route, generation, _ in calls if route == "unregister"}
    assert {
        "states": states, "threads left": threads, "sent twice": len(ids) - len(set(ids)),
        "leases left": registered - unregistered,
        "capabilities shown": capabilities_shown(profile, fake, capfd.readouterr()),
    } == {"states": ["listening", "listening"], "threads left": [], "sent twice": 0, "leases left": set(),
          "capabilities shown": []}
    assert activation_s < LEASE_WAIT_S + MARGIN_S
    assert close_s < 2 * LEASE_WAIT_S + MARGIN_S  # a refresh under way, then the unregister
    # What reached the fake: nothing when refused or dropped, else the announcement at least.
    assert bool(calls) == (not fault.refused and not dropped)
