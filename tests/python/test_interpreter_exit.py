"""The interpreter exits with its own status and nothing on standard error, however many daemon calls, nudge
callbacks and other calls of the module are still running on other threads when it finalises: the finalising
interpreter ends such a thread as soon as it takes the GIL back, whichever call of the module it is in.

Each case runs in fresh interpreters, side by side (20 times, or 4 where every run of the unsound module failed);
a run fails on a non-zero status or any output on standard error.
"""
import os
import subprocess
import sys

import fake_daemon
from mailbox_support import SENT, reply

RUNS = 20

CHILD = r"""
import gc, http.client, json, sys, threading, time
import _qel_radiz as qel

port, workspace, mode, agent = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
session = qel.PyRadizSession(qel.PyAgentAddress("ann", "core", None))


def poll_counts():
    while True:
        try:
            session.mailbox_work_counts()
        except qel.QelRadizError:
            pass


def push():
    event = {"sender": "bob", "sender_team": "core", "recipient": agent, "recipient_team": "core",
             "message_id": "01ARZ3NDEKTSV4RRFFQ69G5FAV", "description": "d", "requires_ack": False, "is_ack": False}
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("POST", "/fake/push", body=json.dumps(
        {"team": "core", "agent": agent, "request": {"event": event, "rendered_nudge": "n"}}))
    connection.getresponse().read()


class SlowToFree:
    def __del__(self):
        time.sleep(2.5)


if mode == "polling_counts":
    for _ in range(8):
        threading.Thread(target=poll_counts, daemon=True).start()
    time.sleep(0.2)
elif mode == "send_answered_while_finalising":
    # Freed only by the interpreter's last collection, which it keeps busy for 2.5 s; the send's reply comes
    # after 1 s, meanwhile.
    gc.disable()
    cycle = SlowToFree()
    cycle.itself = cycle
    del cycle
    threading.Thread(target=session.send, args=(qel.PyAgentAddress("bob", "core", None), "hi"), daemon=True).start()
    time.sleep(0.1)
else:
    entered = threading.Event()

    def on_nudge(nudge):
        entered.set()
        while True:  # past the exit hook's 5 s wait
            if mode != "spinning":
                time.sleep(0.01)

    session.activate_receiver(qel.PyRadizSessionOptions(workspace, agent, "core"), on_nudge)
    threading.Thread(target=push, daemon=True).start()
    if not entered.wait(30):
        sys.exit(3)
    if mode == "polling_after_close":
        session.close()
print("exiting", flush=True)
"""


# A daemon thread raises the module's error again and again. Every allocation runs a collection (threshold 1), and
# in 3.11 the collector runs inside allocations: each pass's cycle is freed inside one of the module's own calls,
# mostly the allocation of its exception, and its finaliser spins long enough to hand the GIL over there. The
# interpreter, kept busy by a finaliser of its own, ends the thread when it wants the GIL back.
RAISING_CHILD = r"""
import gc, sys, threading, time, types
import _qel_radiz as qel


class SpinsWhenFreed:
    def __del__(self):
        end = time.monotonic() + 0.02
        while time.monotonic() < end:
            pass


class SleepsWhenFreed:
    def __del__(self):
        time.sleep(1)


def raise_again_and_again():
    while True:
        cycle = SpinsWhenFreed()
        cycle.itself = cycle
        del cycle
        try:
            qel.PyAgentAddress("not an agent!", "core", None)
        except qel.QelRadizError:
            raised.set()


# Freed while the interpreter finalises (with the modules), sleeping with the GIL released.
held = types.ModuleType("_held_until_exit")
held.sleeper = SleepsWhenFreed()
sys.modules[held.__name__] = held
del held
gc.set_threshold(1, 1000, 1000)
raised = threading.Event()
threading.Thread(target=raise_again_and_again, daemon=True).start()
if not raised.wait(30):
    sys.exit(3)
time.sleep(0.3)
print("exiting", flush=True)
if sys.argv[1] == "sys.exit":
    sys.exit(0)
"""


def run_side_by_side(runs, script=CHILD):
    """Starts every run (label, home, arguments of the script) at once; the failed ones as {label: [(status, stdout,
    stderr)]}."""
    started = []
    for label, home, arguments in runs:
        env = dict(os.environ, HOME=str(home), PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        started.append((label, subprocess.Popen([sys.executable, "-c", script, *arguments],
                                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
    failed = {}
    for label, process in started:
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        if (process.returncode, out, err) != (0, "exiting\n", ""):
            failed.setdefault(label, []).append((process.returncode, out, err[-400:]))
    return failed


def daemon_run(label, fake, home, workspace, mode, agent):
    """One run of CHILD; it gets a workspace of its own."""
    workspace.mkdir(parents=True)
    return label, home, [str(fake.port), str(workspace), mode, agent]


def start_fake(tmp_path, name, **script):
    home = tmp_path / name / "home"
    home.mkdir(parents=True)
    script.update(max_lifetime_s=150, records={"daemon_dir": str(home / ".qel" / "daemon")})
    return fake_daemon.FakeDaemon(script, tmp_path / name / "fake").start(), home


def test_exit_with_daemon_calls_in_flight(profile, tmp_path):
    counts, counts_home = start_fake(tmp_path, "counts", mailbox={"seed": 1, "faults": {"none": 1}})
    slow, slow_home = start_fake(tmp_path, "slow", steps=[reply(SENT, delay_ms=1000)])
    try:
        failed = run_side_by_side(
            [daemon_run("8 threads polling counts", counts, counts_home, tmp_path / "counts" / f"w{i}",
                         "polling_counts", "ann") for i in range(RUNS)]
            + [daemon_run("a send answered while the interpreter finalises", slow, slow_home,
                           tmp_path / "slow" / f"w{i}", "send_answered_while_finalising", "ann") for i in range(RUNS)])
    finally:
        counts.stop()
        slow.stop()
    assert failed == {}


def test_exit_with_callbacks_running_past_the_exit_wait(profile, tmp_path):
    # A run's receiver has an agent of its own, so that the fake's one lease per agent pushes to it.
    fake, home = start_fake(tmp_path, "leases", leases={})
    modes = ["spinning"] * 4 + ["polling"] * 8 + ["polling_after_close"] * 8
    try:
        failed = run_side_by_side([daemon_run(f"a {mode} callback", fake, home, tmp_path / f"w{i}", mode, f"ann{i}")
                                   for i, mode in enumerate(modes)])
    finally:
        fake.stop()
    assert failed == {}


def test_exit_while_a_thread_raises_the_modules_error(tmp_path):
    # On Debian's 3.11 every run of this aborted before (PyGILState_Release on the ended thread).
    runs = [(f"the main thread ends by {ending}", tmp_path, [ending]) for ending in ("return", "sys.exit")] * 2
    assert run_side_by_side(runs, RAISING_CHILD) == {}
