"""The main job: a short walk through _qel_radiz as a Python host uses it.

It talks to the Qel daemon whose endpoint record is in the user's profile
(~/.qel/daemon/local-http.json). When there is none, it starts the project's
local stand-in daemon (tests/fakes/fake_daemon.py, answering the replies of
tests/fakes/canned_replies.py) on 127.0.0.1 with a temporary profile, and says
so in its first line.
"""
import contextlib
import http.client
import json
import os
import sys
import tempfile
import threading
from pathlib import Path

import _qel_radiz as qel


def stand_in_push(port):
    """Asks the stand-in to push STAND_IN_PUSH to the receiver it has a lease of."""
    from canned_replies import STAND_IN_PUSH

    def push():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            body = json.dumps({"team": "demo", "agent": "reviewer", "request": STAND_IN_PUSH})
            connection.request("POST", "/fake/push", body=body.encode())
            return connection.getresponse().read().decode()
        finally:
            connection.close()
    return push


@contextlib.contextmanager
def daemon_to_use():
    """Yields a description of the daemon the walk talks to, and how to have it push (None: it does on its own)."""
    record = Path.home() / ".qel" / "daemon" / "local-http.json"
    if record.is_file():
        yield f"using the Qel daemon of this user's profile ({record})", None
        return
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fakes"))
    import fake_daemon
    from canned_replies import STAND_IN_REPLIES, reply

    with tempfile.TemporaryDirectory(prefix="qel-main-job-") as profile:
        os.environ["HOME"] = profile
        for name in ("QEL_HOME", "QEL_LOG_DIR", "QEL_DAEMON_SOCKET", "QEL_LOCAL_TRANSPORT"):
            os.environ.pop(name, None)
        script = {
            "max_lifetime_s": 60,
            "steps": [reply(json.dumps(body)) for body in STAND_IN_REPLIES],
            "records": {"daemon_dir": str(Path(profile) / ".qel" / "daemon")},
            "leases": {},
        }
        with fake_daemon.FakeDaemon(script, Path(profile) / "stand-in") as fake:
            yield (f"no Qel daemon endpoint record in this user's profile: using the local stand-in daemon "
                   f"on 127.0.0.1:{fake.port} with the temporary profile {profile}"), stand_in_push(fake.port)


def main():
    with daemon_to_use() as (which, push), tempfile.TemporaryDirectory(prefix="qel-main-job-workspace-") as workspace:
        print(which)
        paths = qel.observability_paths()
        print(f"retained logs in {paths.log_dir} ({paths.log_dir_source})")

        me = qel.PyAgentAddress(os.environ.get("QEL_IDENTITY") or "radiz-demo", os.environ.get("QEL_TEAM") or "demo",
                                None)
        reviewer = qel.PyAgentAddress("reviewer", me.team, None)
        session = qel.PyRadizSession(me)
        print(f"session for {me}")

        # The reviewer listens for nudges: the daemon pushes one when new mail arrives.
        inbox = qel.PyRadizSession(reviewer)
        nudged = threading.Event()

        def on_nudge(nudge):
            print(f"{reviewer} is nudged: {nudge!r} kind={nudge.kind} from {nudge.source}")
            print(f"  notice: {nudge.notice_text!r}")
            print(f"  body:   {nudge.body!r}")
            nudged.set()

        inbox.activate_receiver(qel.PyRadizSessionOptions(workspace, reviewer.agent, reviewer.team), on_nudge)
        print(f"{reviewer} receiver: {inbox.snapshot().state}")

        result = session.send(reviewer, "hello from the main job", requires_ack=True)
        print(f"sent to {reviewer}: outcome={result.outcome} message_id={result.message_id} "
              f"requires_ack={result.requires_ack} summary={result.summary!r}")
        print(f"as JSON: {result.to_json()}")
        if push is not None:
            print(f"the stand-in daemon pushes a nudge; the receiver answers {push()}")
        if not nudged.wait(5):
            print(f"{reviewer} got no nudge within 5 s")

        for message in inbox.read():
            print(f"{reviewer} reads {message!r}: text={message.text!r} from {message.source} "
                  f"at {message.timestamp} class={getattr(message, 'class')} requires_ack={message.requires_ack}")
        counts = inbox.mailbox_work_counts()
        print(f"{reviewer} has {counts.unread} unread and {counts.pending_ack} awaiting acknowledgement")
        listing = inbox.list_tool(limit=10)
        print(f"{reviewer} lists {listing.count} actionable ({listing.bucket_counts}):")
        for row in listing.rows:
            print(f"  {row.message_id} from {getattr(row, 'from')} at {row.timestamp}: {row.summary!r} "
                  f"read={row.read} pending_ack={row.pending_ack}")
        inbox.close()
        print(f"{reviewer} session closed, with its receiver")

        try:
            qel.PyAgentAddress("not a name", me.team, None)
        except qel.QelRadizError as error:
            print("a bad address is refused:")
            print(f"  code:    {error.code}")
            print(f"  message: {error.message!r}")
            print(f"  cause:   {error.cause!r}")

        session.close()
        print("session closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
