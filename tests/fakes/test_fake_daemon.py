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
