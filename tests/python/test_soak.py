"""A soak run: eight threads on four sessions make mixed calls against a fake daemon that draws random faults,
while one session's receiver takes pushes from another thread, for QEL_SOAK_SECONDS (20 s by default).

No call outlives its deadline; threads, descriptors and memory level off; every message the fake took off a
mailbox reached a reader unless the fault that hit its read lost the reply (and then the reader was told the
outcome is uncertain); no message and no push reaches anyone twice. The fake's seed is printed; set
QEL_SOAK_SEED to replay a mix of faults.
"""
import bisect
import json
import os
import random
import statistics
import threading
import time
from collections import Counter
from pathlib import Path

import fake_daemon
from mailbox_support import MARGIN_S, REQUEST_BUDGET_S, address, event, radiz_threads_after

SOAK_S = float(os.environ.get("QEL_SOAK_SECONDS", "20"))
WARM_UP_S = min(5.0, SOAK_S / 4)
AGENTS = ["ann", "bob", "cid", "dan"]
THREADS_PER_SESSION = 2
# Weights of the fake's faults per request. The daemon calls of all threads run one at a time, so a slow reply
# holds every caller: a hang costs the whole request budget, a byte-by-byte reply most of a second.
FAULTS = {"none": 88.58, "delayed": 0.3, "byte_by_byte": 0.1, "hangs_after": 0.02, "closed_before": 2,
          "closed_after": 2, "broken": 2, "truncated_after": 2, "unavailable": 3}
# Faults after which the fake acted but the reply never arrived whole.
REPLY_LOST = {"closed_after", "hangs_after", "truncated_after"}
UNCERTAIN = "QEL_DAEMON_MAY_HAVE_EXECUTED"
EXPECTED_CODES = {UNCERTAIN, "QEL_DAEMON_UNAVAILABLE", "QEL_MESSAGE_VALIDATION_FAILED"}
PUSH_PAUSE_S = 0.05
CALL_PAUSE_S = (0.0, 0.02)


def message_ids_of(result):
    """The ids of the messages a read handed over."""
    if isinstance(result, list):
        return [message.message_id for message in result]
    message = getattr(result, "message", None)
    return [message.message_id] if message is not None else []


class Kind:
    def __init__(self, run, runs, reads=False):
        self.run, self.runs, self.reads = run, runs, reads


# name: how to call (session, qel, a recipient), transport executions it may take (a call retried after code
# 12 runs two), whether it takes messages off the mailbox.
KINDS = {
    "send": Kind(lambda s, q, to: s.send(address(q, to), f"soak {random.random()}"), 1),
    "send_tool": Kind(lambda s, q, to: s.send_tool(f"{to}@core", f"soak {random.random()}"), 1),
    "ack_tool": Kind(lambda s, q, to: s.ack_tool(fake_daemon.new_ulid(), "ok"), 1),
    "read": Kind(lambda s, q, to: s.read(), 2, reads=True),
    "read_tool": Kind(lambda s, q, to: s.read_tool(), 2, reads=True),
    "read_tool_peek": Kind(lambda s, q, to: s.read_tool(peek=True), 2),
    "list": Kind(lambda s, q, to: s.list(), 2),
    "list_tool": Kind(lambda s, q, to: s.list_tool(), 2),
    "mailbox_work_counts": Kind(lambda s, q, to: s.mailbox_work_counts(), 2),
}


def levels():
    """(threads, open descriptors, resident memory in KiB) of this process."""
    rss = next(int(line.split()[1]) for line in Path("/proc/self/status").read_text().splitlines()
               if line.startswith("VmRSS:"))
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd")), rss


def own_times(calls):
    """Each call's time from the end of the call before it in the runtime's queue: the daemon calls of all
    threads run one at a time, so a call's wait behind the others is not its own."""
    ends = sorted(end for _, _, end, _ in calls)
    own = []
    for _, start, end, _ in calls:
        before = bisect.bisect_left(ends, end) - 1
        own.append(end - max(start, ends[before] if before >= 0 else start))
    return own


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Caller(threading.Thread):
    """One of the eight: calls of random kinds on its session until told to stop."""

    def __init__(self, qel, session, agent, seed, stop):
        super().__init__(name=f"soak-{agent}-{seed}")
        self.qel, self.session, self.agent, self.stop = qel, session, agent, stop
        self.random = random.Random(seed)
        self.calls = []  # (kind, start, end, error code or None)
        self.taken = []  # ids of messages handed to this reader
        self.surprises = []

    def run(self):
        kinds = list(KINDS)
        while not self.stop.is_set():
            name = self.random.choice(kinds)
            to = self.random.choice(AGENTS)
            started = time.monotonic()
            try:
                result = KINDS[name].run(self.session, self.qel, to)
            except self.qel.QelRadizError as error:
                result = error
            except Exception as error:  # anything else is a fault of the module
                self.surprises.append((name, repr(error)))
                continue
            ended = time.monotonic()
            code = getattr(result, "code", None) if isinstance(
                result, (self.qel.QelRadizError, self.qel.QelToolError)) else None
            self.calls.append((name, started, ended, code))
            if code is None and KINDS[name].reads:
                self.taken += message_ids_of(result)
            time.sleep(self.random.uniform(*CALL_PAUSE_S))


class Pusher(threading.Thread):
    """Pushes to the receiver through the fake's push route until told to stop."""

    def __init__(self, fake, stop):
        super().__init__(name="soak-pusher")
        self.fake, self.stop = fake, stop
        self.replies = {}  # message id: the receiver's reply
        self.failures = []

    def run(self):
        import http.client

        while not self.stop.wait(PUSH_PAUSE_S):
            message_id = fake_daemon.new_ulid()
            body = json.dumps({"team": "core", "agent": "ann", "request": {
                "event": event(message_id=message_id), "rendered_nudge": f"push {message_id}"}})
            connection = http.client.HTTPConnection("127.0.0.1", self.fake.port, timeout=15)
            try:
                connection.request("POST", "/fake/push", body=body.encode())
                response = connection.getresponse()
                text = response.read().decode()
                if response.status == 200:
                    self.replies[message_id] = json.loads(text)
                else:
                    self.failures.append((response.status, text))
            except OSError as error:
                self.failures.append(repr(error))
            finally:
                connection.close()


def test_a_soak_of_mixed_calls_under_random_faults_while_a_receiver_takes_pushes(
        qel, profile, tmp_path, figures):
    seed = int(os.environ.get("QEL_SOAK_SEED", random.SystemRandom().randrange(2 ** 32)))
    print(f"soak seed {seed}")
    figures.append(f"soak seed {seed} (QEL_SOAK_SEED replays the faults' mix), {SOAK_S:.0f} s")
    script = {"max_lifetime_s": SOAK_S + 120, "log_requests": False, "leases": {},
              "mailbox": {"seed": seed, "faults": FAULTS},
              "records": {"daemon_dir": str(profile / ".qel" / "daemon")}}
    workspace = tmp_path / "workspace"
    workspace.mkdir()
    before = levels()
    nudges = []
    stop = threading.Event()
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        sessions = {agent: qel.PyRadizSession(address(qel, agent)) for agent in AGENTS}
        sessions["ann"].activate_receiver(qel.PyRadizSessionOptions(str(workspace), "ann", "core"),
                                          lambda nudge: nudges.append(nudge.message_id))
        callers = [Caller(qel, sessions[agent], agent, seed + index, stop)
                   for index, agent in enumerate(AGENTS * THREADS_PER_SESSION)]
        pusher = Pusher(fake, stop)
        for thread in callers + [pusher]:
            thread.start()
        time.sleep(WARM_UP_S)
        warm = levels()
        time.sleep(SOAK_S - WARM_UP_S)
        end = levels()
        stop.set()
        # A call under way ends within its deadline: twice the budget and a margin.
        for thread in callers + [pusher]:
            thread.join(2 * REQUEST_BUDGET_S + 2 * MARGIN_S)
        still_running = [thread.name for thread in callers + [pusher] if thread.is_alive()]
        final_state = sessions["ann"].snapshot().state
        for session in sessions.values():
            session.close()
        for caller in callers:
            caller.session = None
        record = fake.mailbox_record()
    del sessions, session
    threads_left = radiz_threads_after(REQUEST_BUDGET_S + MARGIN_S)
    after = levels()

    calls = [call for caller in callers for call in caller.calls]
    surprises = [surprise for caller in callers for surprise in caller.surprises]
    own = own_times(calls)
    late = [(name, round(own_s, 2), code) for (name, _, _, code), own_s in zip(calls, own)
            if own_s >= KINDS[name].runs * REQUEST_BUDGET_S + MARGIN_S]
    codes = Counter(code for _, _, _, code in calls if code is not None)

    # The fake's record against what the readers got.
    faults = {words[1]: words[3] for words in record if words[0] == "got"}
    marked = {words[1]: words[2] for words in record if words[0] == "marked"}
    taken = [message_id for caller in callers for message_id in caller.taken]
    lost = {message_id: faults[request_id] for message_id, request_id in marked.items() if message_id not in taken}
    uncertain_reads = sum(1 for name, _, _, code in calls if KINDS[name].reads and code == UNCERTAIN)
    request_ids = [words[1] for words in record if words[0] == "got"]

    delivered = [message_id for message_id, reply in pusher.replies.items() if reply == "Delivered"]
    refused = len(pusher.replies) - len(delivered)

    figures.append(f"soak: {len(calls)} calls in {len(callers)} threads; errors {dict(codes)}; "
                   f"faults drawn {dict(Counter(faults.values()))}")
    for name in [None, *KINDS]:
        elapsed = [end - start for kind, start, end, _ in calls if name in (None, kind)]
        own_s = [own_s for (kind, _, _, _), own_s in zip(calls, own) if name in (None, kind)]
        if elapsed:
            figures.append(f"  {name or 'all calls'}: {len(elapsed)}, as the caller waited p50 "
                           f"{statistics.median(elapsed) * 1000:.1f} ms, p99 {percentile(elapsed, 0.99) * 1000:.1f} "
                           f"ms, max {max(elapsed) * 1000:.0f} ms; own time max {max(own_s) * 1000:.0f} ms")
    figures.append(f"soak: messages taken off {len(marked)}, handed to readers {len(taken)}, lost with the reply "
                   f"{len(lost)}; pushes delivered {len(delivered)}, refused {refused}, failed {len(pusher.failures)}")
    figures.append(f"soak levels (threads, descriptors, RSS KiB): before {before}, after warm-up {warm}, "
                   f"at the end {end}, after close {after}")

    assert (still_running, surprises, late, threads_left, final_state) == ([], [], [], [], "listening")
    assert set(codes) <= EXPECTED_CODES, codes
    # Nothing sent twice: each request id reached the fake once.
    assert len(request_ids) == len(set(request_ids))
    # Every read message reached one reader, unless its reply was lost, and then a reader heard "uncertain".
    assert len(taken) == len(set(taken)) and set(taken) <= set(marked)
    assert set(lost.values()) <= REPLY_LOST, lost
    assert len(lost) <= uncertain_reads
    # Each push answered "Delivered" reached the callback once; none reached it twice, none unknown.
    assert len(nudges) == len(set(nudges)) and set(delivered) <= set(nudges) <= set(pusher.replies)
    assert delivered and pusher.failures == []
    # Levels off: from the warm-up to the end, and back down once everything is closed.
    (warm_threads, warm_fds, warm_rss), (end_threads, end_fds, end_rss) = warm, end
    assert end_threads <= warm_threads + 12 and end_fds <= warm_fds + 24
    assert end_rss <= warm_rss + 64 * 1024
    assert after[0] <= before[0] + 1 and after[1] <= before[1] + 2  # the fake's own pipe and log may stay
