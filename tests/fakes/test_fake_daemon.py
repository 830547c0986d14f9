"""Self-checks of the fake daemon: run with /usr/bin/python3 -m pytest tests/fakes."""

import http.client
import json
import socket
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fake_daemon  # noqa: E402


def request(port, method="POST", path="/v1/qel/messages", body=b"{}", headers=None, host="127.0.0.1"):
    conn = http.client.HTTPConnection(host, port, timeout=5)
    conn.request(method, path, body=body, headers=headers or {"Content-Type": "application/json"})
    return conn, conn.getresponse()


def test_records_requests_and_answers_in_script_order(tmp_path):
    script = {
        "max_lifetime_s": 20,
        "steps": [
            {"status": 201, "reason": "Created", "header_lines": ["X-A: 1"], "body": "first"},
            {"status": 500, "header_lines_hex": [b"X-Raw: \xe9".hex()], "body_hex": b"\x00\x01".hex()},
        ],
    }
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        conn, reply = request(fake.port, body=b'{"a":1}', headers={"X-QEL-Request-Id": "7"})
        assert (reply.status, reply.getheader("X-A"), reply.read()) == (201, "1", b"first")
        conn.request("GET", "/v1/qel/doctor", body=b"")
        reply = conn.getresponse()
        assert reply.status == 500 and reply.read() == b"\x00\x01"
        assert reply.getheader("X-Raw").encode("latin-1") == b"\xe9"
        log = fake.log()
    assert log.connections == 1
    first, second = log.requests
    assert first.request_line == b"POST /v1/qel/messages HTTP/1.1"
    assert first.header("x-qel-request-id") == b"7" and first.body == b'{"a":1}'
    assert (second.connection, second.index, second.request_line) == (1, 1, b"GET /v1/qel/doctor HTTP/1.1")


@pytest.mark.parametrize("action", ["close", "hang"])
def test_close_and_hang_read_the_request_and_never_answer(tmp_path, action):
    with fake_daemon.FakeDaemon({"steps": [{"action": action}]}, tmp_path / "fake") as fake:
        sock = socket.create_connection(("127.0.0.1", fake.port), timeout=0.5)
        sock.sendall(b"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
        if action == "close":
            assert sock.recv(10) == b""
        else:
            with pytest.raises(socket.timeout):
                sock.recv(10)
        sock.close()
        time.sleep(0.1)
        assert [r.body for r in fake.log().requests] == [b"{}"]


def test_drop_closes_a_new_connection_unread_and_takes_a_step(tmp_path):
    script = {"steps": [{"action": "drop"}, {"body": "second"}]}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        sock = socket.create_connection(("127.0.0.1", fake.port), timeout=2)
        assert sock.recv(10) == b""
        sock.close()
        _, reply = request(fake.port)
        assert reply.read() == b"second"
        log = fake.log()
    assert (log.connections, log.dropped, [r.index for r in log.requests]) == (2, [0], [0])


def test_a_reply_trickles_byte_by_byte_and_may_declare_a_length_it_does_not_send(tmp_path):
    script = {"steps": [{"body": "abc", "byte_delay_ms": 20},
                        {"body": "abc", "content_length": 10, "keep_alive": False}]}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        sock = socket.create_connection(("127.0.0.1", fake.port), timeout=2)
        sock.sendall(b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        first = sock.recv(4096)
        assert len(first) == 1
        sock.sendall(b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        rest = b""
        while not rest.endswith(b"abcHTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc"):
            chunk = sock.recv(4096)
            assert chunk
            rest += chunk
        assert first + rest == (b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
                                b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc")
        assert sock.recv(10) == b""


def test_refused_port_refuses_and_ipv6_listens(tmp_path):
    with fake_daemon.FakeDaemon({}, tmp_path / "fake") as fake:
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", fake.refused_port), timeout=1)
        if fake.ipv6_port:
            _, reply = request(fake.ipv6_port, host="::1")
            assert reply.status == 200


def test_writes_endpoint_and_owner_records(tmp_path):
    daemon_dir = tmp_path / "profile" / ".qel" / "daemon"
    script = {"records": {"daemon_dir": str(daemon_dir), "address": "both"}}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        record = json.loads((daemon_dir / "local-http.json").read_text())
        owner = (daemon_dir / "owner.lock").read_text()
        assert record["schema_version"] == 1
        assert record["ipv4_loopback"] == f"127.0.0.1:{fake.port}"
        assert record["capability_base64url"] == fake.ready["capability"]
        assert len(record["capability_base64url"]) == 43
        assert "revoked_at" not in record
        assert owner.split(":")[2] == record["daemon_instance_id"] == fake.ready["instance_id"]
        if fake.ipv6_port:
            assert record["ipv6_loopback"] == f"[::1]:{fake.ipv6_port}"


def test_record_writer_writes_broken_records_on_request(tmp_path):
    written = fake_daemon.write_records(
        tmp_path,
        ipv4_loopback=None,
        revoked_at="2030-01-01T00:00:00Z",
        record_overrides={"schema_version": 2, "extra": True},
        record_remove=["issued_at"],
        owner_text=None,
        owner_meta_text="a:b:" + "0" * 26,
    )
    record = json.loads((tmp_path / "local-http.json").read_text())
    assert record["ipv4_loopback"] is None and record["schema_version"] == 2 and "issued_at" not in record
    assert record["revoked_at"] == "2030-01-01T00:00:00Z" and record["extra"] is True
    assert not (tmp_path / "owner.lock").exists()
    assert (tmp_path / "owner.lock.meta").read_text() == "a:b:" + "0" * 26
    fake_daemon.write_records(tmp_path, record_text="not json", instance_id=written["instance_id"])
    assert (tmp_path / "local-http.json").read_text() == "not json"


def test_exits_by_itself_after_its_lifetime(tmp_path):
    fake = fake_daemon.FakeDaemon({"max_lifetime_s": 0.3}, tmp_path / "fake").start()
    try:
        assert fake.process.wait(timeout=5) == 3
    finally:
        fake.stop()


def test_ulid_text_is_26_crockford_characters():
    text = fake_daemon.new_ulid()
    assert len(text) == 26 and set(text) <= set(fake_daemon.CROCKFORD) and text[0] <= "7"


def test_log_stops_at_its_limit_and_says_so(tmp_path):
    limit = 2000
    with fake_daemon.FakeDaemon({"log_limit_bytes": limit}, tmp_path / "fake") as fake:
        conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=5)
        for _ in range(10):
            conn.request("POST", "/v1/qel/messages", body=b"b" * 300)
            assert conn.getresponse().read() == b""
        conn.close()
        time.sleep(0.1)
        log = fake.log()
    size = (tmp_path / "fake" / "log").stat().st_size
    assert log.truncated
    assert size <= limit
    assert 0 < len(log.requests) < 10
    assert all(r.body == b"b" * 300 for r in log.requests)


def lease_call(port, route, **fields):
    conn, reply = request(port, path="/v1/qel/radiz/receiver/" + route, body=json.dumps(fields).encode())
    body = reply.read()
    conn.close()
    return reply.status, json.loads(body)


def control(port, path, body=b"", method="POST"):
    conn, reply = request(port, method=method, path=path, body=body)
    out = (reply.status, reply.read())
    conn.close()
    return out


def test_lease_routes_keep_one_lease_per_receiver(tmp_path):
    cap = fake_daemon.new_capability_text()
    first, second = fake_daemon.new_ulid(), fake_daemon.new_ulid()
    who = {"team": "core", "agent": "ann"}
    script = {"leases": {}, "steps": [{"status": 500}]}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        port = fake.port
        assert lease_call(port, "refresh", **who, owner_generation=first)[0] == 404
        register = dict(who, endpoint="127.0.0.1:4100", capability=cap, owner_generation=first)
        assert lease_call(port, "register", **register) == (200, None)
        assert lease_call(port, "refresh", **who, owner_generation=first) == (200, None)
        status, error = lease_call(port, "refresh", **who, owner_generation=second)
        assert (status, error["code"]) == (409, "QEL_RADIZ_RECEIVER_NOT_OWNER")
        assert error["message"].endswith("\n  Recovery: re-register the radiz receiver")
        status, lease = lease_call(port, "lookup", **who)
        assert (lease["endpoint"], lease["capability"], lease["owner_generation"]) == ("127.0.0.1:4100", cap, first)
        assert control(port, "/fake/leases/forget", b"core ann") == (200, b"")
        status, error = lease_call(port, "refresh", **who, owner_generation=first)
        assert (status, error["code"]) == (404, "QEL_RADIZ_RECEIVER_NOT_REGISTERED")
        assert lease_call(port, "register", **register)[0] == 200
        control(port, "/fake/leases/displace", b"core ann")
        assert lease_call(port, "unregister", **who, owner_generation=first)[0] == 409
        assert lease_call(port, "lookup", team="core", agent="bob") == (200, None)
        # Other routes still follow the steps, from the first one.
        assert control(port, "/v1/qel/messages", b"{}")[0] == 500
        status, history = control(port, "/fake/leases/history", method="GET")
    routes = [(line.split()[0], line.split()[4], line.split()[5]) for line in history.decode().splitlines()]
    assert routes == [
        ("refresh", first, "404"), ("register", first, "200"), ("refresh", first, "200"),
        ("refresh", second, "409"), ("lookup", "-", "200"), ("refresh", first, "404"),
        ("register", first, "200"), ("unregister", first, "409"), ("lookup", "-", "200"),
    ]


def test_lease_behaviour_delays_the_lease_routes(tmp_path):
    with fake_daemon.FakeDaemon({"leases": {"delay_ms": 400}}, tmp_path / "fake") as fake:
        start = time.monotonic()
        lease_call(fake.port, "refresh", team="core", agent="ann", owner_generation=fake_daemon.new_ulid())
        assert time.monotonic() - start >= 0.4
        control(fake.port, "/fake/leases/behaviour", b'{"action": "hang"}')
        body = b'{"team":"core","agent":"ann"}'
        with socket.create_connection(("127.0.0.1", fake.port), timeout=0.5) as sock:
            sock.sendall(b"POST /v1/qel/radiz/receiver/refresh HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            with pytest.raises(socket.timeout):
                sock.recv(10)


def test_push_sends_one_frame_with_the_registered_capability(tmp_path):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    seen = {}

    def serve():
        sock, _ = listener.accept()
        with sock:
            length = int.from_bytes(sock.recv(4, socket.MSG_WAITALL), "big")
            seen["frame"] = json.loads(sock.recv(length, socket.MSG_WAITALL))
            sock.sendall(b"\x00\x00\x00\x0b" + b'"Delivered"')

    import threading
    server = threading.Thread(target=serve, daemon=True)
    server.start()
    cap = fake_daemon.new_capability_text()
    with fake_daemon.FakeDaemon({"leases": {}}, tmp_path / "fake") as fake:
        lease_call(fake.port, "register", team="core", agent="ann", endpoint=f"127.0.0.1:{listener.getsockname()[1]}",
                   capability=cap, owner_generation=fake_daemon.new_ulid())
        push = {"team": "core", "agent": "ann", "request": {"rendered_nudge": "hi"}}
        assert control(fake.port, "/fake/push", json.dumps(push).encode()) == (200, b'"Delivered"')
        assert control(fake.port, "/fake/push", b'{"team": "core", "agent": "bob", "request": {}}')[0] == 404
    server.join(5)
    listener.close()
    assert seen["frame"] == {"capability_base64url": cap, "request": {"rendered_nudge": "hi"}}


def mailbox_call(port, path, request_id, method="POST", **fields):
    """(status, JSON body) of the reply, or (None, None) when the connection closed without one."""
    try:
        conn, reply = request(port, method=method, path=path, body=json.dumps(fields).encode(),
                              headers={"X-QEL-Request-Id": request_id})
    except http.client.RemoteDisconnected:
        return None, None
    out = (reply.status, json.loads(reply.read()))
    conn.close()
    return out


@pytest.mark.parametrize("fault, acts, answered", [
    ("none", True, True), ("delayed", True, True), ("closed_after", True, False), ("closed_before", False, False),
    ("unavailable", False, True),
])
def test_mailbox_keeps_messages_and_records_each_request_with_its_fault(tmp_path, fault, acts, answered):
    ann = {"caller_team": "core", "caller_identity": "ann"}
    script = {"mailbox": {"seed": 7, "faults": {fault: 1}}, "log_requests": False}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        port = fake.port
        replies = [mailbox_call(port, "/v1/qel/messages", "1", caller_team="core", caller_identity="bob",
                                to={"agent": "ann", "team": "core"}, message_source={"Inline": "hi"}),
                   mailbox_call(port, "/v1/qel/messages/read", "2", **ann, seen_state_update=False),
                   mailbox_call(port, "/v1/qel/messages/inspect", "3", **ann),
                   mailbox_call(port, "/v1/qel/messages/read", "4", **ann, seen_state_update=True),
                   mailbox_call(port, "/v1/qel/messages", "5", method="GET", **ann)]
        record = fake.mailbox_record()
        log = fake.log()
    assert log.requests == []  # none logged, as the script says
    routes = ["send", "read", "inspect", "read", "list"]
    got = [["got", str(n), route, fault] for n, route in enumerate(routes, start=1)]
    if not acts:
        assert record == got
        assert {status for status, _ in replies} == ({503} if answered else {None})
        return
    (_, stored), = [words for words in record if words[0] == "stored"]
    assert record == got[:1] + [["stored", stored]] + got[1:4] + [["marked", stored, "4"]] + got[4:]
    if not answered:
        assert {status for status, _ in replies} == {None}
        return
    sent, counted, peeked, read, listed = [body for _, body in replies]
    assert (sent["action"], sent["agent"], sent["message_id"]) == ("send", "ann", stored)
    assert ("message" in counted, peeked["message"]["message_id"], read["message"]["message_id"]) == (
        False, stored, stored)
    assert (read["message"]["text"], read["message"]["read"], read["mutation_applied"]) == ("hi", True, True)
    assert (listed["action"], listed["count"]) == ("list", 0)
