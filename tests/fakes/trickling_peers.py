#!/usr/bin/python3
"""Hostile local peers that hold a radiz receiver's connections, for tests.

Run as a separate process (``trickling_peers.py PORT [--peers N] [--pause-ms
MS] [--lifetime-s S]``): N peers connect to 127.0.0.1:PORT; each sends one
byte of a frame that never comes whole (a length of 1,048,576, then blanks)
every pause, the first one as it connects, and connects again at once when
the receiver closes it. Once every peer has connected the process writes
"ready" on standard output; when it ends it writes "connections C closed K
shortest S" (connections made, the first N included; how many of them the
receiver closed; the shortest life in seconds, from connect to close, of one
it closed, -1 when none). It ends by itself after its lifetime, and within
one pause once its standard input reaches end of file, so a test that dies
never leaves it behind.

``TricklingPeers(port, ...)`` spawns it and waits until it is ready (a context
manager); ``stop()`` ends it and gives what it wrote last as a FloodReport.
"""

import argparse
import selectors
import socket
import subprocess
import sys
import threading
import time
from typing import NamedTuple

FRAME_START = (1 << 20).to_bytes(4, "big")


def trickle_byte(sent):
    """The byte a peer sends after `sent` bytes: the frame's length, then blanks."""
    return FRAME_START[sent:sent + 1] or b" "


def flood(port, peers, pause_s, lifetime_s, ending):
    """Runs the peers until the lifetime passes or `ending` is set; (connections made, how long each one that
    the receiver closed had lived, in seconds from its connect)."""
    end = time.monotonic() + lifetime_s
    selector = selectors.DefaultSelector()
    sent = {}  # open socket -> bytes it sent
    connected_at = {}  # open socket -> when its connect returned
    lived = []

    def connect():
        try:
            peer = socket.create_connection(("127.0.0.1", port), timeout=1.0)
        except OSError:
            return False  # tried again at the next pause
        connected_at[peer] = time.monotonic()
        peer.setblocking(False)
        selector.register(peer, selectors.EVENT_READ)
        sent[peer] = 0
        send(peer)
        return True

    def send(peer):
        try:
            peer.send(trickle_byte(sent[peer]))
            sent[peer] += 1
        except BlockingIOError:
            pass
        except OSError:
            closed_by_receiver(peer)

    def closed_by_receiver(peer):
        lived.append(time.monotonic() - connected_at.pop(peer))
        selector.unregister(peer)
        del sent[peer]
        peer.close()

    def trickle():
        for peer in list(sent):
            send(peer)
        while len(sent) < peers and time.monotonic() < end and connect():
            pass

    trickle()
    print("ready", flush=True)
    next_byte = time.monotonic() + pause_s
    while (now := time.monotonic()) < end and not ending.is_set():
        for key, _ in selector.select(max(0.0, min(next_byte, end) - now)):
            try:
                closed = key.fileobj.recv(4096) == b""
            except BlockingIOError:
                closed = False
            except OSError:
                closed = True
            if closed:  # at once a new one
                closed_by_receiver(key.fileobj)
                connect()
        if time.monotonic() >= next_byte:
            trickle()
            next_byte += pause_s
    return len(lived) + len(sent), lived


def _set_at_stdin_eof(ending):
    while sys.stdin.buffer.read(4096):
        pass
    ending.set()


class FloodReport(NamedTuple):
    connections: int  # made, the first ones included
    closed: int  # by the receiver
    shortest_s: float  # the shortest life, from connect to close, of a connection the receiver closed (-1: none)


class TricklingPeers:
    """The peers as a child process, ready once constructed (or entered)."""

    def __init__(self, port, peers=40, pause_ms=200, lifetime_s=20.0, python="/usr/bin/python3"):
        self.process = subprocess.Popen(
            [python, __file__, str(port), "--peers", str(peers), "--pause-ms", str(pause_ms),
             "--lifetime-s", str(lifetime_s)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.report = None
        if self.process.stdout.readline() != b"ready\n":
            self.stop()
            raise RuntimeError("trickling peers did not become ready")

    def stop(self):
        """Ends the process at once (through its standard input); its FloodReport, or None when it gave
        none. Again: the same report."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            said = self.process.stdout.read().decode().split()
            self.process.stdout.close()
            if len(said) == 6 and said[0::2] == ["connections", "closed", "shortest"]:
                self.report = FloodReport(int(said[1]), int(said[3]), float(said[5]))
        return self.report

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--peers", type=int, default=40)
    parser.add_argument("--pause-ms", type=int, default=200)
    parser.add_argument("--lifetime-s", type=float, default=20.0)
    args = parser.parse_args(argv)
    ending = threading.Event()
    threading.Thread(target=_set_at_stdin_eof, args=(ending,), daemon=True).start()
    connections, lived = flood(args.port, args.peers, args.pause_ms / 1000, args.lifetime_s, ending)
    print(f"connections {connections} closed {len(lived)} shortest {min(lived, default=-1.0):.3f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
