"""Shared helpers and texts of the module's tests: daemon replies, expected messages, the fake daemon with its
lease table, the fallback log, subprocesses."""
import gc
import http.client
import json
import os
import subprocess
import sys
import time
from pathlib import Path

from canned_replies import MESSAGE_ID, SENT, compact, reply  # noqa: F401  (re-exported)

# The built module's folder, given by the test command.
MODULE_DIR = os.environ.get("QEL_MODULE_DIR") or ""
UNAVAILABLE_RECOVERY = ("\n  Recovery: Ensure qel-daemon binary is installed, then restore the single local daemon "
                        "to a healthy serving state and retry.")
REFRESHED = ("the native QEL session was refreshed after a transient failure; retry this send once. The failed send "
             "was not replayed to avoid duplicate delivery")
VERIFY = "verify the local QEL daemon and configured identity, then retry"
UNCERTAIN = "the request outcome is uncertain; inspect mailbox or service-side effects before attempting it again"

# One transport execution may take the session's request budget; a call
# that retries after QEL_DAEMON_UNAVAILABLE runs two.
REQUEST_BUDGET_S = 3.25
MARGIN_S = 2.5

OTHER_ID = "01BX5ZZKBKACTAV9WEVGEMMVRZ"
COUNTS = {"unread": 3, "pending_ack": 2, "history": 9}
UNAVAILABLE_BODY = compact({"code": "QEL_DAEMON_UNAVAILABLE", "message": "daemon restarting\n  Recovery: wait",
                            "cause": None})


def read_outcome(message=None, action="read", selected=None, **fields):
    """A ReadOutcome in the daemon's key order."""
    outcome = {"action": action, "team": "core", "agent": "ann", "selection_mode": "all",
               "mutation_applied": message is not None, "count": 1 if message else 0}
    if message is not None:
        outcome["message"] = message
    if selected is not None:
        outcome["selected_message_id"] = selected
    outcome.update({"match_count": 1 if message else 0, "additional_match_count": 0, "bucket_counts": COUNTS})
    outcome.update(fields)
    return outcome


def list_outcome(rows, count, **fields):
    outcome = {"action": "list", "team": "core", "agent": "ann", "selection_mode": "actionable",
               "history_collapsed": False, "count": count, "rows": rows, "bucket_counts": COUNTS}
    outcome.update(fields)
    return outcome


def unavailable_reply():
    return reply(UNAVAILABLE_BODY, status=503, reason="Service Unavailable")


def fallback_events(log_dir):
    """The fallback log's lines as dicts without their time stamp."""
    path = Path(log_dir) / "qel-radiz-fallback.jsonl"
    if not path.exists():
        return []
    events = []
    for line in path.read_text("utf-8").splitlines():
        event = json.loads(line)
        event.pop("ts")
        events.append(event)
    return events


def run_python(code, env_updates):
    """Runs `code` in a fresh interpreter that imports the module; returns its standard output."""
    env = dict(os.environ)
    env.update(env_updates)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


REGISTER_LINE = b"POST /v1/qel/radiz/receiver/register HTTP/1.1"


def texts_of(value):
    """Every text that a host can read off a result, an exception, a nudge or a snapshot: its repr and str, each
    public attribute's repr and its JSON form."""
    texts = [repr(value), str(value)]
    for name in dir(value):
        attribute = getattr(value, name, None) if not name.startswith("_") else None
        if attribute is not None and not callable(attribute):
            texts.append(repr(attribute))
    if hasattr(value, "to_json"):
        texts.append(value.to_json())
    return texts


def left_behind(profile, fake, captured):
    """The other texts a capability could leak into: the process's output (capfd), the fallback log, and the
    fake's view of each request but the header that carries the daemon's capability and the body of a receiver's
    register request, which carries the receiver's by design."""
    log_dir = profile / ".qel" / "logs"
    texts = [captured.out, captured.err]
    texts += [path.read_text("utf-8", "replace") for path in log_dir.glob("*")] if log_dir.exists() else []
    for request in fake.log().requests:
        body = b"" if request.request_line == REGISTER_LINE else request.body
        texts.append(request.request_line.decode("latin-1") + body.decode("latin-1"))
        texts += [line.decode("latin-1") for line in request.header_lines
                  if not line.lower().startswith(b"x-qel-local-capability:")]
    return texts


def registered_capabilities(fake):
    """The capabilities of every receiver that announced itself to the fake."""
    return {json.loads(request.body)["capability"] for request in fake.log().requests
            if request.request_line == REGISTER_LINE}


def showing(secrets, texts):
    """The texts that hold one of the secrets."""
    return [text for text in texts if any(secret in text for secret in secrets)]


def capabilities_shown(profile, fake, captured, seen=()):
    """The texts, of those a test saw and those left behind, that hold the daemon's capability or that of any
    receiver which announced itself to the fake."""
    secrets = registered_capabilities(fake) | {fake.ready["capability"]}
    return showing(secrets, list(seen) + left_behind(profile, fake, captured))


def thread_names():
    """The names of this process's threads, as the system keeps them (15 bytes at most)."""
    names = []
    for comm in Path("/proc/self/task").glob("*/comm"):
        try:
            names.append(comm.read_text().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return names


def eventually(condition, wait_s, pause_s=0.02):
    """Polls condition() until it gives a true value or wait_s has passed; its last value."""
    end = time.monotonic() + wait_s
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(pause_s)


def radiz_threads_after(wait_s):
    """The module's threads still alive once they are all gone or wait_s has passed. Garbage is collected first:
    a session that an earlier test left in a reference cycle (a callback that holds its own session) keeps its
    fallback log writer until the collector frees it."""
    gc.collect()
    eventually(lambda: not radiz_threads(), wait_s, 0.05)
    return radiz_threads()


def radiz_threads():
    return sorted(name for name in thread_names() if name.startswith("qel-radiz"))


def address(qel, agent="ann", team="core", chat_id=None):
    return qel.PyAgentAddress(agent, team, chat_id)


def event(**fields):
    value = {"sender": "bob", "sender_team": "core", "recipient": "ann", "recipient_team": "core",
             "message_id": MESSAGE_ID, "description": "review the plan", "requires_ack": False, "is_ack": False}
    value.update(fields)
    return value


class LeaseDaemon:
    """The fake daemon with its lease table, and the test's controls of it. `shown` collects the texts a test
    saw (push replies, and whatever it passes to show()), searched for capabilities at the end."""

    def __init__(self, fake):
        self.fake = fake
        self.shown = []

    def show(self, *values):
        for value in values:
            self.shown += texts_of(value)

    def control(self, method, path, body=""):
        connection = http.client.HTTPConnection("127.0.0.1", self.fake.port, timeout=15)
        try:
            connection.request(method, path, body=body.encode())
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def history(self):
        return self.control("GET", "/fake/leases/history")[1].split("\n")

    def wait_for(self, route, count=1, wait_s=5.0):
        return eventually(lambda: sum(line.split(" ")[0] == route for line in self.history() if line) >= count,
                          wait_s)

    def push(self, request):
        """Pushes one frame to the registered receiver; the reply frame as JSON."""
        status, body = self.control("POST", "/fake/push", json.dumps({"team": "core", "agent": "ann",
                                                                       "request": request}))
        assert status == 200, body
        self.shown.append(body)
        return json.loads(body)


def options(qel, workspace, agent=" ann ", team=" core "):
    return qel.PyRadizSessionOptions(str(workspace), agent, team)


def activate(qel, session, lease_daemon, workspace, on_nudge):
    session.activate_receiver(options(qel, workspace), on_nudge)
    assert lease_daemon.wait_for("register")
