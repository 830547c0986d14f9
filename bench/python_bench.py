#!/usr/bin/python3
"""The module measured against what a Python host would use instead.

Against one kept-alive HTTP server on 127.0.0.1 written for this benchmark (a
child process of this script answering canned replies; it exits with this
script or after its lifetime), per call wall time and client CPU of

  module       PyRadizSession.send and .read
  plain        http.client on one kept-alive connection and json, doing the
               same work: the same request bodies encoded, the reply decoded
               and its fields picked into an object
  libcurl      one libcurl easy handle through ctypes, the request bodies
               encoded once: the raw round trip

plus, through activate_receiver, the time from a push's first byte to the
Python callback being entered (p50, p99) and the CPU an idle receiver costs,
and the import time and resident memory of the module in a fresh interpreter.
Prints one table of figures and the ratios of the goals.

Usage: python_bench.py [--module-dir DIR] [--calls N] [--short]
  --module-dir  folder holding _qel_radiz.abi3.so (default: build/python)
  --calls       calls per client and operation (default 2000)
  --short       a few calls each: only checks that everything runs

Client CPU is this process's CPU time (every thread) per call; the server's
own time is in every wall figure alike.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fakes"))
from canned_replies import MESSAGE_ID, READ, SENT, compact  # noqa: E402

SERVER_LIFETIME_S = 300
REPLIES = {b"/v1/qel/messages": SENT.encode(), b"/v1/qel/messages/read": READ.encode(),
           b"/v1/qel/radiz/receiver/register": b"null", b"/v1/qel/radiz/receiver/refresh": b"null",
           b"/v1/qel/radiz/receiver/unregister": b"null"}
# The server prints the body of each register request on a line of its own,
# so the benchmark learns the receiver's endpoint and capability as the daemon does.
REGISTER_PATH = b"/v1/qel/radiz/receiver/register"


# --------------------------------------------------------------------------
# The server (run as `python_bench.py --serve`)


def _reply(body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


def _answer(conn):
    replies = {path: _reply(body) for path, body in REPLIES.items()}
    missing = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
    buf = b""
    with conn:
        while True:
            end = buf.find(b"\r\n\r\n")
            if end < 0:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
                continue
            head = buf[:end].split(b"\r\n")
            length = 0
            for line in head[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(buf) < end + 4 + length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            body, buf = buf[end + 4:end + 4 + length], buf[end + 4 + length:]
            parts = head[0].split(b" ")
            path = parts[1] if len(parts) > 1 else b""
            if path == REGISTER_PATH:
                print(body.decode(), flush=True)
            conn.sendall(replies.get(path, missing))


def serve():
    """Listens on 127.0.0.1, prints its port, answers until stdin closes or the lifetime ends."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    threading.Timer(SERVER_LIFETIME_S, lambda: os._exit(3)).start()
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=_answer, args=(conn,), daemon=True).start()


# --------------------------------------------------------------------------
# The receiver


def push_frame(capability):
    """One push frame as the daemon sends it."""
    request = {"capability_base64url": capability, "request": {
        "event": {"sender": "bob", "sender_team": "core", "recipient": "ann", "recipient_team": "core",
                  "message_id": MESSAGE_ID, "description": "bench", "requires_ack": False, "is_ack": False},
        "rendered_nudge": "New message from bob"}}
    payload = json.dumps(request).encode()
    return len(payload).to_bytes(4, "big") + payload


def measure_receiver(qel, session, server, workspace, pushes, idle_s):
    """Push -> callback entered latencies (seconds, sorted) and idle CPU seconds per second."""
    entered = []
    session.activate_receiver(qel.PyRadizSessionOptions(workspace, "ann", "core"),
                              lambda nudge: entered.append(time.perf_counter()))
    registered = json.loads(server.stdout.readline())
    host, _, port = registered["endpoint"].rpartition(":")
    frame = push_frame(registered["capability"])
    latencies = []
    for _ in range(pushes):
        with socket.create_connection((host.strip("[]"), int(port)), timeout=10) as conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sent = time.perf_counter()
            conn.sendall(frame)
            while conn.recv(64):
                pass
        latencies.append(entered[-1] - sent)
    if len(entered) != pushes:
        raise RuntimeError(f"{len(entered)} of {pushes} pushes reached the callback")
    time.sleep(0.2)
    cpu_before, wall_before = time.process_time(), time.perf_counter()
    time.sleep(idle_s)
    idle = (time.process_time() - cpu_before) / (time.perf_counter() - wall_before)
    return sorted(latencies), idle


# --------------------------------------------------------------------------
# The clients


class PlainResult:
    """What the plain client keeps of a reply: its fields as attributes."""

    def __init__(self, fields):
        self.__dict__.update(fields)


class PlainClient:
    """http.client on one kept-alive connection, json for the bodies."""

    def __init__(self, port, capability, home, cwd):
        import http.client

        self.connection = http.client.HTTPConnection("127.0.0.1", port)
        self.capability = capability
        self.home, self.cwd = home, cwd
        self.request_id = 0

    def _post(self, path, body):
        self.request_id += 1
        self.connection.request("POST", path, json.dumps(body, separators=(",", ":")).encode(), {
            "X-QEL-Local-Capability": self.capability, "X-QEL-Request-Id": str(self.request_id),
            "Content-Type": "application/json"})
        reply = self.connection.getresponse()
        data = reply.read()
        if reply.status != 200:
            raise RuntimeError(f"status {reply.status}")
        return json.loads(data)

    def send_body(self):
        return {"home_dir": self.home, "current_dir": self.cwd, "caller_identity": "ann", "caller_chat_id": None,
                "caller_team": "core", "to": {"agent": "bob", "team": "core"},
                "message_source": {"Inline": "hello"},
                "classification": {"category": None, "tags": [], "content_format": None},
                "max_message_bytes": 1048576, "summary_override": None, "requires_ack": True, "task_id": None,
                "parent_message_id": None, "thread_mode": None, "expires_at": None, "dry_run": False,
                "nudge_mode": "immediate"}

    def send(self):
        return PlainResult(self._post("/v1/qel/messages", self.send_body()))

    def read_body(self):
        return {"mailbox": {"home_dir": self.home, "current_dir": self.cwd, "target_address": None,
                            "selection_mode": "all", "seen_state_filter": False, "message_id_filter": None,
                            "sender_filter": None, "participant_filter": None, "timestamp_filter": None,
                            "task_filter": None, "contains_filter": None, "timeout_secs": None},
                "caller_identity": "ann", "caller_team": "core", "seen_state_update": True}

    def read(self):
        outcome = self._post("/v1/qel/messages/read", self.read_body())
        message = outcome.get("message")
        return [PlainResult(message)] if message else []


_WRITE_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
                                   ctypes.c_void_p)


class CurlClient:
    """One libcurl easy handle (its connection kept alive) posting pre-encoded bodies."""

    CURLOPT_URL = 10002
    CURLOPT_POSTFIELDS = 10015
    CURLOPT_POSTFIELDSIZE = 60
    CURLOPT_HTTPHEADER = 10023
    CURLOPT_WRITEFUNCTION = 20011
    CURLOPT_NOSIGNAL = 99
    CURLOPT_TCP_NODELAY = 121
    CURLOPT_PROXY = 10004

    def __init__(self, port, capability, plain):
        self.lib = ctypes.CDLL(ctypes.util.find_library("curl") or "libcurl.so.4")
        self.lib.curl_easy_init.restype = ctypes.c_void_p
        self.lib.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.lib.curl_easy_perform.argtypes = [ctypes.c_void_p]
        self.lib.curl_slist_append.restype = ctypes.c_void_p
        self.lib.curl_slist_append.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.lib.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
        self.lib.curl_slist_free_all.argtypes = [ctypes.c_void_p]
        self.handle = self.lib.curl_easy_init()
        self.headers = None
        for line in (b"X-QEL-Local-Capability: " + capability.encode(), b"X-QEL-Request-Id: 1",
                     b"Content-Type: application/json", b"Expect:"):
            self.headers = self.lib.curl_slist_append(self.headers, line)
        self.received = 0
        self.callback = _WRITE_CALLBACK(self._write)
        self._set(self.CURLOPT_HTTPHEADER, self.headers)
        self._set(self.CURLOPT_WRITEFUNCTION, ctypes.cast(self.callback, ctypes.c_void_p))
        self._set(self.CURLOPT_NOSIGNAL, 1)
        self._set(self.CURLOPT_TCP_NODELAY, 1)
        self._set(self.CURLOPT_PROXY, ctypes.c_char_p(b""))
        self.base = f"http://127.0.0.1:{port}".encode()
        # The bodies the plain client sends, encoded once.
        self.bodies = {
            "send": (ctypes.c_char_p(self.base + b"/v1/qel/messages"), compact(plain.send_body()).encode()),
            "read": (ctypes.c_char_p(self.base + b"/v1/qel/messages/read"), compact(plain.read_body()).encode()),
        }

    def _set(self, option, value):
        code = self.lib.curl_easy_setopt(self.handle, option, value if not isinstance(value, int) else
                                         ctypes.c_void_p(value))
        if code != 0:
            raise RuntimeError(f"curl_easy_setopt({option}) failed: {code}")

    def _write(self, data, size, count, _user):
        self.received += size * count
        return size * count

    def call(self, op):
        url, body = self.bodies[op]
        self._set(self.CURLOPT_URL, url)
        self._set(self.CURLOPT_POSTFIELDSIZE, len(body))
        self._set(self.CURLOPT_POSTFIELDS, ctypes.c_char_p(body))
        code = self.lib.curl_easy_perform(self.handle)
        if code != 0:
            raise RuntimeError(f"curl_easy_perform failed: {code}")

    def close(self):
        self.lib.curl_easy_cleanup(self.handle)
        self.lib.curl_slist_free_all(self.headers)


# --------------------------------------------------------------------------
# Measuring


def measure_all(calls_by_name, calls, rounds=10):
    """Per named call: median wall seconds, mean wall seconds and mean process CPU seconds per call. The calls
    take turns in rounds, each a tenth of the calls, so that a drift of the machine's speed during the run weighs
    on every figure alike and their ratios hold."""
    for call in calls_by_name.values():
        for _ in range(max(calls // 10, 3)):
            call()
    walls = {name: [] for name in calls_by_name}
    totals = {name: [0.0, 0.0] for name in calls_by_name}
    per_round = [calls // rounds + (1 if r < calls % rounds else 0) for r in range(rounds)]
    for count in per_round:
        for name, call in calls_by_name.items():
            cpu0 = time.process_time()
            wall0 = time.perf_counter()
            for _ in range(count):
                t0 = time.perf_counter()
                call()
                walls[name].append(time.perf_counter() - t0)
            totals[name][0] += time.perf_counter() - wall0
            totals[name][1] += time.process_time() - cpu0
    return {name: {"p50": statistics.median(walls[name]), "mean": totals[name][0] / calls,
                   "cpu": totals[name][1] / calls} for name in calls_by_name}


IMPORT_SCRIPT = r"""
import sys, time
def rss_kib():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
sys.path.insert(0, sys.argv[1])
before = rss_kib()
t0 = time.perf_counter()
import _qel_radiz
took = time.perf_counter() - t0
print(took, rss_kib() - before)
"""


def import_figures(module_dir, runs):
    """Median import seconds and resident KiB added by the import, each in a fresh interpreter."""
    times, rss = [], []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", IMPORT_SCRIPT, module_dir], capture_output=True, text=True,
                             timeout=60, check=True).stdout.split()
        times.append(float(out[0]))
        rss.append(int(out[1]))
    return statistics.median(times), statistics.median(rss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "python"))
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve()
        return 0
    calls = 20 if args.short else args.calls
    module_dir = str(Path(args.module_dir).resolve())

    with tempfile.TemporaryDirectory(prefix="qel-bench-") as tmp:
        home = Path(tmp) / "home"
        home.mkdir()
        for name in [n for n in os.environ if n.startswith("QEL_")] + ["USERPROFILE"]:
            os.environ.pop(name, None)
        os.environ["HOME"] = str(home)
        os.chdir(tmp)
        server = subprocess.Popen([sys.executable, __file__, "--serve"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            from fake_daemon import write_records

            capability = write_records(home / ".qel" / "daemon", ipv4_loopback=f"127.0.0.1:{port}")["capability"]
            sys.path.insert(0, module_dir)
            import _qel_radiz as qel

            session = qel.PyRadizSession(qel.PyAgentAddress("ann", "core", None))
            bob = qel.PyAgentAddress("bob", "core", None)
            plain = PlainClient(port, capability, str(home), tmp)
            curl = CurlClient(port, capability, plain)
            if session.send(bob, "hello", requires_ack=True).message_id != MESSAGE_ID or len(session.read()) != 1:
                raise RuntimeError("the module read the canned replies wrongly")
            figures = measure_all({
                ("module", "send"): lambda: session.send(bob, "hello", requires_ack=True),
                ("module", "read"): session.read,
                ("plain", "send"): plain.send,
                ("plain", "read"): plain.read,
                ("libcurl", "send"): lambda: curl.call("send"),
                ("libcurl", "read"): lambda: curl.call("read"),
            }, calls)
            curl.close()
            workspace = Path(tmp) / "workspace"
            workspace.mkdir()
            latencies, idle_cpu = measure_receiver(qel, session, server, str(workspace), 5 if args.short else 500,
                                                   0.3 if args.short else 5.0)
            session.close()
        finally:
            server.stdin.close()
            server.wait(timeout=10)
    import_s, import_kib = import_figures(module_dir, 3 if args.short else 15)

    us = 1e6
    print(f"{calls} calls per figure; times in microseconds per call")
    print(f"{'':14}{'wall p50':>10}{'wall mean':>11}{'client CPU':>12}")
    for (client, op), f in figures.items():
        print(f"{client + ' ' + op:14}{f['p50'] * us:10.1f}{f['mean'] * us:11.1f}{f['cpu'] * us:12.1f}")
    print()
    print(f"{'ratio':44}{'send':>8}{'read':>8}   goal")
    rows = [
        ("module wall / libcurl wall (p50)", lambda op: figures["module", op]["p50"] / figures["libcurl", op]["p50"],
         "<= 1.5"),
        ("plain wall / module wall (p50)", lambda op: figures["plain", op]["p50"] / figures["module", op]["p50"],
         ">= 1.5"),
        ("module CPU / plain CPU", lambda op: figures["module", op]["cpu"] / figures["plain", op]["cpu"], "<= 0.6"),
    ]
    for name, ratio, goal in rows:
        print(f"{name:44}{ratio('send'):8.2f}{ratio('read'):8.2f}   {goal}")
    p50 = latencies[len(latencies) // 2]
    p99 = latencies[min(len(latencies) - 1, len(latencies) * 99 // 100)]
    print(f"{'push -> callback entered p50 / p99':44}{p50 * 1e3:7.2f} ms {p99 * 1e3:7.2f} ms   goal <= 1 ms, <= 5 ms")
    print(f"{'idle receiver CPU':44}{idle_cpu * 100:7.2f} % of one core   goal < 1%")
    print(f"{'import':44}{import_s * 1e3:7.1f} ms {import_kib / 1024:6.2f} MiB RSS   goal < 20 ms, < 5 MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
