"""The radiz receiver from Python: activation, the nudge bridge, snapshot, close, the release of the callable, the
cycle collector and a safe interpreter exit.

The fake daemon keeps the receiver's lease and pushes to the endpoint it learned from the register request.
"""
import gc
import json
import mmap
import os
import subprocess
import sys
import threading
import time
import weakref

import pytest

from mailbox_support import (MESSAGE_ID, UNAVAILABLE_RECOVERY, activate, address, event, eventually, options,
                             radiz_threads_after, thread_names)

INTERNAL_RECOVERY = "\n  Recovery: Inspect the logged diagnostic context before retrying."
WAIT_RECOVERY = "\n  Recovery: Retry after the bounded operation becomes available."
ALREADY_ACTIVE_RECOVERY = "\n  Recovery: Repair the configured post-send target and retry if delivery is required."


def raised(call):
    with pytest.raises(Exception) as caught:
        call()
    error = caught.value
    return (getattr(error, "code", type(error).__name__), getattr(error, "message", str(error)))


def test_a_push_reaches_the_callback_as_a_nudge(qel, session, lease_daemon, workspace):
    received = []
    activate(qel, session, lease_daemon, workspace, lambda nudge: received.append(
        (threading.current_thread() is threading.main_thread(), nudge)))

    reply = lease_daemon.push({"event": event(), "kind": "queue",
                               "rendered_nudge": "New message from bob"})

    assert reply == "Delivered"
    ((on_main_thread, nudge),) = received
    assert not on_main_thread
    assert isinstance(nudge, qel.PyNudge)
    assert (nudge.message_id, nudge.body, nudge.kind) == (MESSAGE_ID, "New message from bob", "queue")
    assert nudge.notice_text == "📬 from bob@core\nreview the plan"
    assert nudge.notice_text != nudge.body
    assert (nudge.source.agent, nudge.source.team, nudge.source.chat_id) == ("bob", "core", None)
    assert repr(nudge) == f"PyNudge(message_id={MESSAGE_ID})"
    lease_daemon.show(nudge, nudge.source)


def boom(nudge):
    raise ValueError("boom")


class BadText(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def bad_text(nudge):
    raise BadText()


@pytest.mark.parametrize("on_nudge, outcome", [
    (lambda nudge: False, "Delivered"),
    (lambda nudge: None, "Delivered"),
    (boom, "ValueError: boom"),
    (bad_text, "BadText: <exception str() failed>"),
    (42, "TypeError: 'int' object is not callable"),
], ids=["returns-false", "returns-none", "raises", "str-fails", "not-callable"])
def test_what_the_callback_does_becomes_the_reply(qel, session, lease_daemon, workspace, on_nudge, outcome):
    activate(qel, session, lease_daemon, workspace, on_nudge)
    reply = lease_daemon.push({"event": event(), "rendered_nudge": "n"})
    if outcome == "Delivered":
        assert reply == "Delivered"
    else:
        assert reply == {"Error": {"code": "QEL_INTERNAL_ERROR",
                                   "message": "Python radiz nudge callback failed" + INTERNAL_RECOVERY,
                                   "cause": outcome}}
    # The host never sees the failure, and the receiver goes on.
    assert session.snapshot().state == "listening"


def test_snapshot_and_activation_through_the_receivers_life(qel, session, lease_daemon, workspace):
    not_active = ("QEL_DAEMON_UNAVAILABLE", "QEL radiz receiver is not active" + UNAVAILABLE_RECOVERY)
    assert raised(session.snapshot) == not_active

    # The receiver runs for the options' agent, not the session caller's.
    session.activate_receiver(options(qel, workspace, agent=" carl "), print)
    snapshot = session.snapshot()
    lease_daemon.show(snapshot)
    assert isinstance(snapshot, qel.PyRadizSessionSnapshot)
    assert (snapshot.agent, snapshot.team, snapshot.state) == ("carl", "core", "listening")
    assert (workspace / ".qel" / "radiz" / "core" / "carl.lock").exists()

    assert raised(lambda: session.activate_receiver(options(qel, workspace), print)) == (
        "QEL_RADIZ_RECEIVER_ALREADY_ACTIVE", "QEL radiz receiver is already active" + ALREADY_ACTIVE_RECOVERY)

    session.close()
    assert lease_daemon.wait_for("unregister")
    assert raised(session.snapshot) == not_active
    assert raised(lambda: session.activate_receiver(options(qel, workspace), print)) == (
        "QEL_DAEMON_UNAVAILABLE", "QEL radiz session is closed" + UNAVAILABLE_RECOVERY)
    session.close()  # a second close does nothing


def test_a_second_session_cannot_take_the_same_receiver(qel, session, lease_daemon, workspace):
    session.activate_receiver(options(qel, workspace), print)
    other = qel.PyRadizSession(address(qel))
    try:
        assert raised(lambda: other.activate_receiver(options(qel, workspace), print)) == (
            "QEL_RADIZ_RECEIVER_ALREADY_ACTIVE", "receiver already active for ann@core" + ALREADY_ACTIVE_RECOVERY)
        assert raised(other.snapshot)[0] == "QEL_DAEMON_UNAVAILABLE"  # the failed activation left nothing
    finally:
        other.close()
    assert session.snapshot().state == "listening"


def test_the_callback_can_close_its_own_session(qel, session, lease_daemon, workspace):
    outcome = []

    def on_nudge(nudge):
        outcome.append(session.close())

    activate(qel, session, lease_daemon, workspace, on_nudge)
    lease_daemon.push({"event": event(), "rendered_nudge": "n"})
    eventually(lambda: outcome, 10)
    assert outcome == [None]
    assert raised(session.snapshot)[1].startswith("QEL radiz receiver is not active")


class Host:
    """The common form of a host: it holds its session, and its bound method is the callback."""

    def __init__(self, qel, workspace):
        self.session = qel.PyRadizSession(address(qel))
        self.session.activate_receiver(options(qel, workspace), self.on_nudge)

    def on_nudge(self, nudge):
        pass


class Marker:
    pass


def closure_over_its_session(qel, workspace):
    """The session itself cannot be referred to weakly; a marker held by the closure goes with it."""
    session, marker = qel.PyRadizSession(address(qel)), Marker()
    session.activate_receiver(options(qel, workspace), lambda nudge: (session, marker))
    return marker


@pytest.mark.parametrize("make", [Host, closure_over_its_session], ids=["bound-method", "closure"])
def test_a_session_held_by_its_own_callback_is_collected(qel, lease_daemon, workspace, make):
    held = weakref.ref(make(qel, workspace))
    assert lease_daemon.wait_for("register")
    gc.collect()

    # The collector closed the receiver as a drop does, and freed the session with all its threads.
    assert held() is None
    assert lease_daemon.wait_for("unregister")
    assert radiz_threads_after(5) == []
    again = qel.PyRadizSession(address(qel))
    try:
        again.activate_receiver(options(qel, workspace), print)  # the agent's lock file is free again
    finally:
        again.close()


PUSHER = r"""
import http.client, json, mmap, sys
port, replied_path, request = int(sys.argv[1]), sys.argv[2], sys.argv[3]
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
connection.request("POST", "/fake/push", body=json.dumps({"team": "core", "agent": "ann",
                                                           "request": json.loads(request)}))
print(connection.getresponse().read().decode(), flush=True)
with open(replied_path, "r+b") as file, mmap.mmap(file.fileno(), 1) as replied:
    replied[0] = 1
"""


def test_no_callback_is_entered_once_close_has_returned(qel, session, lease_daemon, workspace, tmp_path):
    calls = []
    activate(qel, session, lease_daemon, workspace, calls.append)
    replied_path = tmp_path / "replied"
    replied_path.write_bytes(b"\0")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    interval = sys.getswitchinterval()
    # This thread keeps the GIL while it spins (nothing in the loop gives it up, and no switch is asked for within
    # the interval), so the nudge's helper waits for it inside the bridge. The pusher, another process, tells
    # through shared memory when the daemon has been answered: the helper is then past its 250 ms deadline and
    # still waiting. close() runs with the GIL held and returns before the helper gets it.
    with open(replied_path, "r+b") as file, mmap.mmap(file.fileno(), 1) as replied:
        sys.setswitchinterval(60)
        try:
            pusher = subprocess.Popen(
                [sys.executable, "-c", PUSHER, str(lease_daemon.fake.port), str(replied_path),
                 json.dumps({"event": event(), "rendered_nudge": "n"})],
                env=env, stdout=subprocess.PIPE, text=True)
            end = time.monotonic() + 30
            while replied[0] == 0 and time.monotonic() < end:
                pass
            session.close()
        finally:
            sys.setswitchinterval(interval)
    reply = json.loads(pusher.communicate(timeout=30)[0])
    lease_daemon.show(reply)
    assert reply == {"Error": {"code": "QEL_WAIT_TIMEOUT", "message": "radiz host nudge injection exceeded the 250ms "
                               "delivery deadline" + WAIT_RECOVERY}}

    # The helper now gets the GIL, finds the receiver closed and ends without calling.
    eventually(lambda: not any(name.startswith("qel-radiz-host") for name in thread_names()), 10)
    assert [name for name in thread_names() if name.startswith("qel-radiz-host")] == []
    assert calls == []


class Callable:
    def __call__(self, nudge):
        pass


def let_go_by_close(qel, session, workspace, later):
    callable_ = Callable()
    session.activate_receiver(options(qel, workspace), callable_)
    return weakref.ref(callable_), session.close


def let_go_by_a_failed_activation(qel, session, workspace, later):
    session.activate_receiver(options(qel, workspace), print)
    other = qel.PyRadizSession(address(qel))
    later.append(other.close)
    handed = [Callable()]  # handed over by the call, kept by nothing here
    held = weakref.ref(handed[0])

    def activate_again():
        try:
            other.activate_receiver(options(qel, workspace), handed.pop())
        except qel.QelRadizError as error:  # the other session's receiver holds the agent's lock file
            assert error.code == "QEL_RADIZ_RECEIVER_ALREADY_ACTIVE"
        else:
            raise AssertionError("the second activation succeeded")
    return held, activate_again


@pytest.mark.parametrize("setup", [let_go_by_close, let_go_by_a_failed_activation], ids=["close", "failed"])
def test_the_callable_is_released_when_its_receiver_lets_go(qel, session, lease_daemon, workspace, setup):
    later = []
    held, let_go = setup(qel, session, workspace, later)
    assert held() is not None
    let_go()
    # Released by the call itself, not at the next call into the module.
    assert held() is None
    for call in later:
        call()


EXIT_SCRIPT = r"""
import http.client, json, sys, threading, time
import _qel_radiz as qel

port, workspace, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
session = qel.PyRadizSession(qel.PyAgentAddress("ann", "core", None))
entered = threading.Event()

def on_nudge(nudge):
    entered.set()
    # Still running when the interpreter starts to exit, and taking the GIL
    # back again and again meanwhile.
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        pass

session.activate_receiver(qel.PyRadizSessionOptions(workspace, "ann", "core"), on_nudge)

def push():
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    request = {"event": {"sender": "bob", "sender_team": "core", "recipient": "ann", "recipient_team": "core",
                         "message_id": "01ARZ3NDEKTSV4RRFFQ69G5FAV", "description": "d", "requires_ack": False,
                         "is_ack": False}, "rendered_nudge": "n"}
    connection.request("POST", "/fake/push", body=json.dumps({"team": "core", "agent": "ann", "request": request}))
    connection.getresponse().read()

if mode == "delivering":
    threading.Thread(target=push, daemon=True).start()
    if not entered.wait(10):
        sys.exit(3)
print("exiting", session.snapshot().state, flush=True)
"""


@pytest.mark.parametrize("mode, runs", [("idle", 3), ("delivering", 20)])
def test_the_interpreter_exits_cleanly_with_an_active_receiver(lease_daemon, workspace, mode, runs):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for run in range(runs):
        started = time.monotonic()
        done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, str(lease_daemon.fake.port), str(workspace), mode],
                              env=env, capture_output=True, text=True, timeout=30)
        elapsed = time.monotonic() - started
        lease_daemon.show(done.stdout, done.stderr)
        assert (done.returncode, done.stdout, done.stderr) == (0, "exiting listening\n", ""), f"run {run}"
        # Bounded by the exit hook's waits (join 5 s, callbacks 5 s), far below a hang.
        assert elapsed < 15, f"run {run} took {elapsed:.1f} s"



# An exit handler registered before the module's import runs after the module's exit hook.
LATE_ACTIVATION_SCRIPT = r"""
import atexit, sys

workspace = sys.argv[1]


def activate_after_the_exit_hook():
    try:
        session.activate_receiver(qel.PyRadizSessionOptions(workspace, "ann", "core"), print)
    except qel.QelRadizError as error:
        print(repr((error.code, error.message, error.cause)), flush=True)
    else:
        print("activated", flush=True)


atexit.register(activate_after_the_exit_hook)
import _qel_radiz as qel

session = qel.PyRadizSession(qel.PyAgentAddress("ann", "core", None))
"""


def test_no_receiver_starts_once_the_exit_hook_has_begun(lease_daemon, workspace):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", LATE_ACTIVATION_SCRIPT, str(workspace)],
                          env=env, capture_output=True, text=True, timeout=30)
    lease_daemon.show(done.stdout, done.stderr)
    refused = ("QEL_DAEMON_UNAVAILABLE", "failed to spawn radiz receive loop" + UNAVAILABLE_RECOVERY,
               "Python interpreter is exiting")
    assert (done.returncode, done.stdout, done.stderr) == (0, f"{refused!r}\n", "")
    # Nothing was announced to the daemon, so no lease is left behind.
    assert [line for line in lease_daemon.history() if line] == []