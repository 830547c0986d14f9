"""A host process that forks: the child uses nothing its parent opened, and the parent goes on undisturbed.

Each case runs in a fresh interpreter (this file run as a script) that uses the module, forks with os.fork() or a
multiprocessing pool of the fork start method, and prints one line per process. A child that does not report and
end within CHILD_WAIT_S is killed by its parent, so a hang fails the case instead of stopping the suite.
"""
import atexit
import http.client
import json
import os
import select
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import fake_daemon
from mailbox_support import SENT, fallback_events, reply

CHILD_WAIT_S = 15  # far above what a child does when nothing hangs (well under a second), below the run's bound
SENDS = 300
POOL_WORKERS = 4
POOL_SENDS = 50
HELD_REPLY_MS = 1000  # how long the fake holds the parent's reply while the parent forks
# A close that stops and joins a receive loop it cannot see, or an exit hook that waits for callbacks the child does
# not run, waits out its 5 s. Both are timed inside the child, around the close and around the exit up to the end of
# the exit hooks, which take a few milliseconds when nothing waits: a late machine does not stretch them to this.
AT_ONCE_S = 2.5


# --- In the forking interpreter --------------------------------------------------------------------------------

def caller(qel, agent="ann"):
    return qel.PyAgentAddress(agent, "core", None)


def own_replies(qel, session, agent, sends):
    """Sends to agent@core `sends` times; stops at the first reply meant for another request."""
    for done in range(sends):
        try:
            result = session.send(caller(qel, agent), f"to {agent}")
        except qel.QelRadizError as error:
            return f"{agent}: {done} of {sends} own replies, then {error.code}"
        if result.agent != agent:
            return f"{agent}: {done} of {sends} own replies, then one for {result.agent}"
    return f"{agent}: {sends} of {sends} own replies"


# In a child that exits normally: its report's pipe and when it began to exit, for report_exit_hooks.
EXITING_CHILD = None


def report_exit_hooks():
    """Registered before the module is imported, so it runs after the module's exit hook: in a child that exits
    normally, sends how long its exit took up to here, as a second line after the report."""
    if EXITING_CHILD:
        write_end, exiting = EXITING_CHILD
        os.write(write_end, f"{time.monotonic() - exiting}\n".encode())


class Child:
    """A child made by os.fork() that runs work() and sends back its one-line report through a pipe. It ends with
    os._exit(), or like any program (exit hooks, finalisation) when exit_normally is set."""

    def __init__(self, work, exit_normally=False):
        global EXITING_CHILD
        read_end, write_end = os.pipe()
        sys.stdout.flush()  # or the child would write the parent's buffered lines again
        self.pid = os.fork()
        if self.pid == 0:
            os.close(read_end)
            try:
                report = work()
            except BaseException as error:  # noqa: B902  (reported, never raised in the child)
                report = f"raised {error!r}"
            os.write(write_end, (report.replace("\n", " | ") + "\n").encode())
            if exit_normally:
                EXITING_CHILD = write_end, time.monotonic()
                sys.exit(0)
            os.close(write_end)
            os._exit(0)
        os.close(write_end)
        self.read_end = read_end
        self.exit_took = None  # for a child that exits normally: its exit up to the end of its exit hooks

    def outcome(self, deadline):
        """The report and how the child ended; a child still running at the deadline is killed."""
        sent = b""
        while True:  # until the child's end closes the pipe
            if not select.select([self.read_end], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = os.read(self.read_end, 4096)
            if not chunk:
                break
            sent += chunk
        os.close(self.read_end)
        report, _, took = sent.decode().partition("\n")
        report = report.strip() or "no report"
        if took.strip():
            self.exit_took = float(took)
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() >= deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                return f"{report} (hung, killed)"
            time.sleep(0.01)
        return f"{report} (exit {os.waitstatus_to_exitcode(status)})"


def pool_work(agent):
    import _qel_radiz as qel

    return own_replies(qel, SESSION, agent, POOL_SENDS)


def scenario_pooled(qel):
    global SESSION
    SESSION = session = qel.PyRadizSession(caller(qel))
    print(own_replies(qel, session, "warm", 1))  # a kept-alive connection now waits in the pool
    child = Child(lambda: own_replies(qel, session, "child", SENDS))
    print(own_replies(qel, session, "parent", SENDS))
    print(child.outcome(time.monotonic() + CHILD_WAIT_S))

    import multiprocessing

    sys.stdout.flush()
    with multiprocessing.get_context("fork").Pool(POOL_WORKERS) as pool:
        started = pool.map_async(pool_work, [f"w{n}" for n in range(POOL_WORKERS)], chunksize=1)
        try:
            for line in started.get(CHILD_WAIT_S):
                print(line)
        except multiprocessing.TimeoutError:
            print("the pool's workers hung")
            pool.terminate()
    print(own_replies(qel, session, "parent", 1))


def scenario_during_call(qel, fake_log):
    held_result = []
    held = threading.Thread(target=lambda: held_result.append(qel.PyRadizSession(caller(qel)).send(
        caller(qel, "bob"), "held").agent))
    held.start()
    inherited = qel.PyRadizSession(caller(qel))
    # Fork once the fake holds the held call's request: the thread is inside its daemon call.
    while b"request " not in Path(fake_log).read_bytes():
        time.sleep(0.005)

    def work():
        new = qel.PyRadizSession(caller(qel)).send(caller(qel, "bob"), "from the child").agent
        old = inherited.send(caller(qel, "bob"), "from the child").agent
        return f"new session sent to {new}, inherited session sent to {old}"

    child = Child(work)
    print("child", child.outcome(time.monotonic() + CHILD_WAIT_S))
    held.join()
    print("held call sent to", *held_result)


def scenario_recovery_log(qel):
    session = qel.PyRadizSession(caller(qel))

    def recover():
        error = session.send_tool("bob@core", "hi")  # no daemon: the recovery writes its three events
        return f"{error.code}, log {error.observability and error.observability.code}"

    child = Child(recover)
    print("child", child.outcome(time.monotonic() + CHILD_WAIT_S))
    print("parent", recover())


def listening_sockets(port):
    """The inodes of the sockets listening on 127.0.0.1:port."""
    inodes = set()
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[1] == f"0100007F:{port:04X}" and fields[3] == "0A":
            inodes.add(fields[9])
    return inodes


def open_files():
    """What this process's descriptors refer to."""
    targets = []
    for entry in Path("/proc/self/fd").iterdir():
        try:
            targets.append(os.readlink(entry))
        except OSError:
            pass  # the listing's own descriptor, closed meanwhile
    return targets


def scenario_receiver(qel, port, workspace):
    def control(method, path, body):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request(method, path, body=json.dumps(body))
        return connection.getresponse().read().decode()

    def push(text):
        return control("POST", "/fake/push", {"team": "core", "agent": "ann", "request": {
            "event": {"sender": "bob", "sender_team": "core", "recipient": "ann", "recipient_team": "core",
                      "message_id": fake_daemon.new_ulid(), "description": "d", "requires_ack": False,
                      "is_ack": False},
            "rendered_nudge": text}})

    nudges = []
    delivering, delivered = threading.Event(), threading.Event()

    def on_nudge(nudge):
        nudges.append(nudge.body)
        if nudge.body == "held":  # a callback still running when the child is made
            delivering.set()
            delivered.wait(CHILD_WAIT_S)

    session = qel.PyRadizSession(caller(qel))
    options = qel.PyRadizSessionOptions(workspace, "ann", "core")
    session.activate_receiver(options, on_nudge)
    endpoint = json.loads(control("POST", "/v1/qel/radiz/receiver/lookup", {"team": "core", "agent": "ann"}))
    listener = listening_sockets(int(endpoint["endpoint"].rpartition(":")[2]))
    lock = str(Path(workspace) / ".qel" / "radiz" / "core" / "ann.lock")

    def state():
        """What the child sees of the parent's receiver."""
        try:
            snapshot = f"snapshot {session.snapshot().state}"
        except qel.QelRadizError as error:
            snapshot = f"snapshot {error.code} {error.message.splitlines()[0]}"
        targets = open_files()
        held = [name for name, open_ in (("listener", any(f"socket:[{inode}]" in targets for inode in listener)),
                                         ("lock", lock in targets)) if open_]
        return f"{snapshot}, holds {held}"

    def closing():
        seen = state()
        started = time.monotonic()
        closed = session.close()
        took = time.monotonic() - started
        try:
            qel.PyRadizSession(caller(qel)).activate_receiver(options, print)
            own = "activated"
        except qel.QelRadizError as error:
            own = f"{error.code} {error.message.splitlines()[0]}"
        return f"{seen}; close {closed} at once {took < AT_ONCE_S}; own receiver: {own}"

    def dropping():
        nonlocal session
        seen = state()
        session = None
        return seen

    children = [("closing", Child(closing, exit_normally=True)),
                ("exiting", Child(state, exit_normally=True)),
                ("dropping", Child(dropping, exit_normally=True))]
    deadline = time.monotonic() + CHILD_WAIT_S
    for name, child in children:
        print(f"child {name}:", child.outcome(deadline))

    # The child's exit does not wait for the parent's callback, which it does not run.
    holding = threading.Thread(target=push, args=("held",))
    holding.start()
    delivering.wait(CHILD_WAIT_S)
    child = Child(state, exit_normally=True)
    print("child exiting during a delivery:", child.outcome(time.monotonic() + CHILD_WAIT_S),
          f"at once {child.exit_took is not None and child.exit_took < AT_ONCE_S}")
    delivered.set()
    holding.join()

    pushed = push("after the fork")
    history = control("GET", "/fake/leases/history", {})
    print(f"parent: {session.snapshot().state}, push {pushed}, nudges {nudges}, "
          f"unregistered {history.count('unregister')}")
    session.close()


# --- In the test -------------------------------------------------------------------------------------------------

def run_scenario(*args):
    """Runs a scenario in a fresh interpreter; its standard output, lines split."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, __file__, *map(str, args)], env=env, capture_output=True, text=True,
                          timeout=4 * CHILD_WAIT_S)
    assert (done.returncode, done.stderr) == (0, ""), done.stdout
    return done.stdout.splitlines()


def test_a_child_and_its_parent_each_get_only_their_own_replies(profile, tmp_path):
    script = {"max_lifetime_s": 60, "mailbox": {}, "log_requests": False,
              "records": {"daemon_dir": str(profile / ".qel" / "daemon")}}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake"):
        lines = run_scenario("pooled")
    assert lines == [
        "warm: 1 of 1 own replies",
        f"parent: {SENDS} of {SENDS} own replies",
        f"child: {SENDS} of {SENDS} own replies (exit 0)",
        *(f"w{n}: {POOL_SENDS} of {POOL_SENDS} own replies" for n in range(POOL_WORKERS)),
        "parent: 1 of 1 own replies",
    ]


def test_a_call_in_a_child_made_while_a_call_runs_keeps_its_budget(daemon):
    fake = daemon([reply(SENT, delay_ms=HELD_REPLY_MS), reply(SENT)])
    lines = run_scenario("during-call", fake.state_dir / "log")
    assert lines == [
        "child new session sent to bob, inherited session sent to bob (exit 0)",
        "held call sent to bob",
    ]


def test_a_childs_recovery_does_not_wait_on_the_parents_log_writer(profile):
    lines = run_scenario("recovery-log")
    # The inherited session's log writer is the parent's thread, which the child does not have.
    assert lines == ["child QEL_DAEMON_UNAVAILABLE, log QEL_RADIZ_FALLBACK_WORKER_STOPPED (exit 0)",
                     "parent QEL_DAEMON_UNAVAILABLE, log None"]
    assert [event["code"] for event in fallback_events(profile / ".qel" / "logs")] == [
        "QEL_RADIZ_RECOVERY_ATTEMPT", "QEL_RADIZ_DAEMON_UNAVAILABLE", "QEL_RADIZ_RECOVERY_RESULT"]


def test_a_child_leaves_the_parents_receiver_alone(lease_daemon, workspace):
    lines = run_scenario("receiver", lease_daemon.fake.port, workspace)
    not_active = "snapshot QEL_DAEMON_UNAVAILABLE QEL radiz receiver is not active, holds []"
    assert lines == [
        f"child closing: {not_active}; close None at once True; own receiver: QEL_RADIZ_RECEIVER_ALREADY_ACTIVE "
        "receiver already active for ann@core (exit 0)",
        f"child exiting: {not_active} (exit 0)",
        f"child dropping: {not_active} (exit 0)",
        f"child exiting during a delivery: {not_active} (exit 0) at once True",
        "parent: listening, push \"Delivered\", nudges ['held', 'after the fork'], unregistered 0",
    ]
    assert lease_daemon.wait_for("unregister")


if __name__ == "__main__":
    # 3.12 and later warn when a process with threads forks; that is what these cases do on purpose.
    warnings.simplefilter("ignore", DeprecationWarning)
    atexit.register(report_exit_hooks)  # before the module registers its own exit hook, so after it at exit
    import _qel_radiz

    scenario = {"pooled": scenario_pooled, "during-call": scenario_during_call, "recovery-log": scenario_recovery_log,
                "receiver": scenario_receiver}
    scenario[sys.argv[1]](_qel_radiz, *(int(a) if a.isdigit() else a for a in sys.argv[2:]))
