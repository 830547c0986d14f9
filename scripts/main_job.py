"""The main job: a short walk through _qel_radiz as a Python host uses it.

It talks to the Qel daemon whose endpoint record is in the user's profile
(~/.qel/daemon/local-http.json). When there is none, it starts the project's
local stand-in daemon (tests/fakes/fake_daemon.py) on 127.0.0.1 with a
temporary profile, and says so in its first line.
"""
import contextlib
import json
import os
import sys
import tempfile
from pathlib import Path

import _qel_radiz as qel

STAND_IN_OUTCOME = {
    "action": "send", "team": "demo", "agent": "reviewer", "sender": "radiz-demo", "outcome": "sent",
    "message_id": "01JF0000000000000000000000", "requires_ack": True, "summary": "hello from the main job",
}


@contextlib.contextmanager
def daemon_to_use():
    """Yields a description of the daemon the walk talks to."""
    record = Path.home() / ".qel" / "daemon" / "local-http.json"
    if record.is_file():
        yield f"using the Qel daemon of this user's profile ({record})"
        return
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fakes"))
    import fake_daemon

    with tempfile.TemporaryDirectory(prefix="qel-main-job-") as profile:
        os.environ["HOME"] = profile
        for name in ("QEL_HOME", "QEL_LOG_DIR", "QEL_DAEMON_SOCKET", "QEL_LOCAL_TRANSPORT"):
            os.environ.pop(name, None)
        script = {
            "max_lifetime_s": 60,
            "steps": [{"body": json.dumps(STAND_IN_OUTCOME), "header_lines": ["Content-Type: application/json"]}],
            "records": {"daemon_dir": str(Path(profile) / ".qel" / "daemon")},
        }
        with fake_daemon.FakeDaemon(script, Path(profile) / "stand-in") as fake:
            yield (f"no Qel daemon endpoint record in this user's profile: using the local stand-in daemon "
                   f"on 127.0.0.1:{fake.port} with the temporary profile {profile}")


def main():
    with daemon_to_use() as which:
        print(which)
        paths = qel.observability_paths()
        print(f"retained logs in {paths.log_dir} ({paths.log_dir_source})")

        me = qel.PyAgentAddress(os.environ.get("QEL_IDENTITY") or "radiz-demo", os.environ.get("QEL_TEAM") or "demo",
                                None)
        reviewer = qel.PyAgentAddress("reviewer", me.team, None)
        session = qel.PyRadizSession(me)
        print(f"session for {me}")

        result = session.send(reviewer, "hello from the main job", requires_ack=True)
        print(f"sent to {reviewer}: outcome={result.outcome} message_id={result.message_id} "
              f"requires_ack={result.requires_ack} summary={result.summary!r}")
        print(f"as JSON: {result.to_json()}")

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
