"""read(), mailbox_work_counts(), read_tool() and PyMessage against the fake daemon."""
import json

import pytest

from mailbox_support import COUNTS, MESSAGE_ID, OTHER_ID, address, compact, read_outcome, reply

MESSAGE = {
    "bucket": "pending_ack", "class": "acknowledged", "from": "bob", "sourceChatId": "c9", "text": "hello there",
    "timestamp": "2024-05-01T14:00:00+02:00", "read": True, "source_team": "ops", "destinationChatId": "c1",
    "summary": "greeting", "message_id": MESSAGE_ID, "requires_ack": True,
    "pendingAckAt": "2024-05-01T12:00:00.123+00:00", "acknowledgedAt": "2024-05-02T00:00:00Z",
    "acknowledgesMessageId": OTHER_ID, "parentMessageId": OTHER_ID, "threadMode": "supersede",
    "expiresAt": "2024-06-01T00:00:00.000001Z", "taskId": "t-9",
    "placement": {"to": "end"}, "zz_custom": {"nested": [1, 2]},
}


def mailbox(profile, tmp_path, **fields):
    body = {"home_dir": str(profile), "current_dir": str(tmp_path), "target_address": None,
            "selection_mode": "all", "seen_state_filter": False, "message_id_filter": None, "sender_filter": None,
            "participant_filter": None, "timestamp_filter": None, "task_filter": None, "contains_filter": None,
            "timeout_secs": None}
    body.update(fields)
    return body


@pytest.mark.parametrize("chat_id", [None, "c1"])
@pytest.mark.parametrize("observed", [False, True])
def test_read_and_counts_send_the_same_request_but_the_seen_state_update(
        qel, daemon, profile, tmp_path, monkeypatch, chat_id, observed):
    if observed:
        monkeypatch.setenv("QEL_IDENTITY", "ann")
        monkeypatch.setenv("QEL_TEAM", "core")
    fake = daemon([reply(compact(read_outcome()))])
    session = qel.PyRadizSession(address(qel, chat_id=chat_id))
    assert session.read() == []
    counts = session.mailbox_work_counts()
    assert (counts.unread, counts.pending_ack) == (3, 2)

    read_request, count_request = fake.log().requests
    assert read_request.request_line == b"POST /v1/qel/messages/read HTTP/1.1"
    assert count_request.request_line == b"POST /v1/qel/messages/read HTTP/1.1"
    expected = {"mailbox": mailbox(profile, tmp_path), "caller_identity": "ann"}
    if chat_id:
        expected["mailbox"]["participant_filter"] = {"agent": "ann", "chat_id": "c1", "direction": "to"}
        expected["caller_chat_id"] = "c1"
    expected.update({"caller_team": "core", "seen_state_update": True})
    if observed:
        expected["activity_observation"] = {"team": "core", "member": "ann"}
    assert read_request.body.decode() == compact(expected)
    expected["seen_state_update"] = False
    assert count_request.body.decode() == compact(expected)


@pytest.mark.parametrize(("identity", "team"), [("ann", "ops"), ("bob", "core"), ("ann", None)])
def test_no_activity_observation_when_the_environment_names_someone_else(
        qel, daemon, monkeypatch, identity, team):
    monkeypatch.setenv("QEL_IDENTITY", identity)
    if team:
        monkeypatch.setenv("QEL_TEAM", team)
    fake = daemon([reply(compact(read_outcome()))])
    qel.PyRadizSession(address(qel)).read()
    assert "activity_observation" not in json.loads(fake.log().requests[0].body)


def test_read_returns_one_message_whatever_the_counts_say(qel, daemon):
    daemon([reply(compact(read_outcome(MESSAGE, count=5, match_count=7)))])
    (message,) = qel.PyRadizSession(address(qel)).read()
    assert isinstance(message, qel.PyMessage)
    getters = ("message_id", "body", "bucket", "text", "timestamp", "read", "source_team", "source_chat_id",
               "destination_chat_id", "summary", "requires_ack", "pending_ack_at", "acknowledged_at",
               "acknowledges_message_id", "parent_message_id", "thread_mode", "expires_at", "task_id", "class")
    assert {name: getattr(message, name) for name in getters} == {
        "message_id": MESSAGE_ID, "body": "hello there", "bucket": "pending_ack", "text": "hello there",
        "timestamp": "2024-05-01T12:00:00Z", "read": True, "source_team": "ops", "source_chat_id": "c9",
        "destination_chat_id": "c1", "summary": "greeting", "requires_ack": True,
        "pending_ack_at": "2024-05-01T12:00:00.123Z", "acknowledged_at": "2024-05-02T00:00:00Z",
        "acknowledges_message_id": OTHER_ID, "parent_message_id": OTHER_ID, "thread_mode": "supersede",
        "expires_at": "2024-06-01T00:00:00.000001Z", "task_id": "t-9", "class": "acknowledged"}
    source = message.source
    assert (source.agent, source.team, source.chat_id) == ("bob", "ops", "c9")
    assert message.source is not message.source
    assert repr(message) == f'PyMessage(message_id=Some("{MESSAGE_ID}"), source=bob)'
    for hidden in ("placement", "zz_custom", "taskOp", "from"):
        assert not hasattr(message, hidden)


def test_a_minimal_message_and_one_without_a_source_team(qel, daemon):
    minimal = {"bucket": "unread", "class": "unread", "from": "bob", "text": "hi",
               "timestamp": "2024-05-01T12:00:00Z", "read": False, "requires_ack": False}
    daemon([reply(compact(read_outcome(minimal)))])
    (message,) = qel.PyRadizSession(address(qel)).read()
    # The read already marked it seen: the host gets it, its sender in the mailbox's team.
    source = message.source
    assert (source.agent, source.team, source.chat_id) == ("bob", "core", None)
    assert (message.message_id, message.source_team, message.source_chat_id, message.thread_mode,
            message.pending_ack_at, message.summary, message.task_id) == (None,) * 7
    assert repr(message) == "PyMessage(message_id=None, source=bob)"


def test_read_tool_returns_the_whole_outcome(qel, daemon):
    outcome = read_outcome(MESSAGE, selected=MESSAGE_ID)
    daemon([reply(compact(outcome))])
    result = qel.PyRadizSession(address(qel)).read_tool()
    assert isinstance(result, qel.QelReadResult)
    # Written back in the daemon's order, unknown keys kept, instants in UTC.
    written = dict(outcome, message=dict(MESSAGE, timestamp="2024-05-01T12:00:00Z",
                                         pendingAckAt="2024-05-01T12:00:00.123Z"))
    assert result.to_json() == compact(written)
    getters = ("observability", "action", "team", "agent", "selection_mode", "mutation_applied", "count",
               "selected_message_id", "match_count", "additional_match_count", "bucket_counts")
    assert [getattr(result, name) for name in getters] == [
        None, "read", "core", "ann", "all", True, 1, MESSAGE_ID, 1, 0, COUNTS]
    assert list(result.bucket_counts) == ["unread", "pending_ack", "history"]
    assert result.bucket_counts is not result.bucket_counts
    assert result.message.text == "hello there" and result.message is not result.message


def test_read_tool_without_a_message(qel, daemon):
    outcome = read_outcome(selection_mode="actionable", bucket_counts={"unread": 0, "pending_ack": 0, "history": 0})
    daemon([reply(compact(outcome))])
    result = qel.PyRadizSession(address(qel)).read_tool()
    assert (result.message, result.selected_message_id) == (None, None)
    assert result.to_json() == compact(outcome)
    assert "message" not in json.loads(result.to_json())
    assert result.bucket_counts == {"unread": 0, "pending_ack": 0, "history": 0}


@pytest.mark.parametrize(
    ("kwargs", "chat_id", "route", "mailbox_fields", "tail"),
    [
        ({}, None, "read", {"selection_mode": "actionable"},
         {"caller_team": "core", "seen_state_update": True}),
        ({}, "c1", "read", {"selection_mode": "actionable",
                            "participant_filter": {"agent": "ann", "chat_id": "c1", "direction": "to"}},
         {"caller_chat_id": "c1", "caller_team": "core", "seen_state_update": True}),
        ({"message_id": MESSAGE_ID}, "c1", "read", {"selection_mode": "actionable", "message_id_filter": MESSAGE_ID},
         {"caller_team": "core", "seen_state_update": True}),
        ({"peek": True}, None, "inspect", {"selection_mode": "actionable"}, {"caller_team": "core"}),
        ({"peek": True, "message_id": MESSAGE_ID}, "c1", "inspect",
         {"selection_mode": "actionable", "message_id_filter": MESSAGE_ID}, {"caller_team": "core"}),
        ({"peek": True}, "c1", "inspect", {"selection_mode": "actionable",
                                           "participant_filter": {"agent": "ann", "chat_id": "c1", "direction": "to"}},
         {"caller_chat_id": "c1", "caller_team": "core"}),
        ({"selection": "pending_ack", "task": " t-1 ", "contains": "  Hello WORLD ", "since": "2024-05-01T14:00:00+02:00",
          "from_agent": " bob "}, None, "read",
         {"selection_mode": "pending_ack", "sender_filter": "bob", "timestamp_filter": "2024-05-01T12:00:00Z",
          "task_filter": "t-1", "contains_filter": "hello world"},
         {"caller_team": "core", "seen_state_update": True}),
        ({"selection": "all", "contains": "   "}, None, "read", {"selection_mode": "all"},
         {"caller_team": "core", "seen_state_update": True}),
    ],
)
def test_read_tool_request_bodies(qel, daemon, profile, tmp_path, kwargs, chat_id, route, mailbox_fields, tail):
    fake = daemon([reply(compact(read_outcome(action="peek" if route == "inspect" else "read")))])
    result = qel.PyRadizSession(address(qel, chat_id=chat_id)).read_tool(**kwargs)
    (request,) = fake.log().requests
    assert request.request_line == f"POST /v1/qel/messages/{route} HTTP/1.1".encode()
    assert request.body.decode() == compact({"mailbox": mailbox(profile, tmp_path, **mailbox_fields),
                                             "caller_identity": "ann", **tail})
    # A peek is reported as a read, in the JSON too.
    assert result.action == "read"
    assert json.loads(result.to_json())["action"] == "read"


V = "\n  Recovery: Correct the invalid QEL request or state before retrying."
A = "\n  Recovery: Correct the QEL address or team selection and retry."


@pytest.mark.parametrize(
    ("kwargs", "code", "message"),
    [
        ({"since": "yesterday", "message_id": "nope", "selection": "ALL"}, "QEL_MESSAGE_VALIDATION_FAILED",
         "invalid since timestamp: input contains invalid characters" + V),
        ({"since": "2024-05-01", "selection": "ALL"}, "QEL_MESSAGE_VALIDATION_FAILED",
         "invalid since timestamp: premature end of input" + V),
        ({"selection": "ALL", "message_id": "nope"}, "QEL_MESSAGE_VALIDATION_FAILED",
         "selection must be actionable, all, unread, or pending_ack" + V),
        ({"selection": " all"}, "QEL_MESSAGE_VALIDATION_FAILED",
         "selection must be actionable, all, unread, or pending_ack" + V),
        ({"message_id": " nope ", "from_agent": ""}, "QEL_MESSAGE_VALIDATION_FAILED", "invalid message id:  nope " + V),
        ({"from_agent": "  ", "task": " "}, "QEL_ADDRESS_PARSE_FAILED",
         "address parse failed: agent name must not be empty" + A),
        ({"from_agent": "b.o.b", "task": " "}, "QEL_ADDRESS_PARSE_FAILED",
         "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" + A),
        ({"task": " ", "contains": "x" * 2000}, "QEL_MESSAGE_VALIDATION_FAILED", "task id must not be blank" + V),
        ({"contains": " " + "x" * 1025 + " "}, "QEL_MESSAGE_VALIDATION_FAILED",
         "contains filter exceeds the 1024-byte maximum" + V),
    ],
)
def test_read_tool_raises_request_errors_in_check_order(qel, daemon, kwargs, code, message):
    fake = daemon([reply(compact(read_outcome()))])
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyRadizSession(address(qel)).read_tool(**kwargs)
    assert (caught.value.code, caught.value.message) == (code, message)
    assert fake.log().requests == []


@pytest.mark.parametrize(
    ("kwargs", "text", "note"),
    [
        ({"selection": None}, "'None' is not an instance of 'str'", "selection"),
        ({"peek": 1}, "'int' object is not an instance of 'bool'", "peek"),
        ({"peek": None}, "'None' is not an instance of 'bool'", "peek"),
        ({"message_id": 5}, "'int' object is not an instance of 'str'", "message_id"),
    ],
)
def test_read_tool_argument_errors(qel, daemon, kwargs, text, note):
    fake = daemon([reply(compact(read_outcome()))])
    with pytest.raises(TypeError) as caught:
        qel.PyRadizSession(address(qel)).read_tool(**kwargs)
    assert str(caught.value) == text
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert fake.log().requests == []


def test_directory_and_team_errors_are_raised_before_any_request(qel, daemon, monkeypatch):
    fake = daemon([reply(compact(read_outcome()))])
    session = qel.PyRadizSession(address(qel))
    monkeypatch.delenv("HOME")
    for call in (session.read, session.mailbox_work_counts, session.read_tool, session.list, session.list_tool):
        with pytest.raises(qel.QelRadizError) as caught:
            call()
        assert caught.value.code == "QEL_CONFIG_HOME_UNAVAILABLE"
    assert fake.log().requests == []


@pytest.mark.parametrize("method", ["read", "mailbox_work_counts", "read_tool"])
def test_a_daemon_refusal_keeps_its_code_and_a_reply_of_another_shape_is_a_validation_error(qel, daemon, method):
    error = {"code": "QEL_WAIT_TIMEOUT", "message": "no\n  Recovery: later", "cause": "slow"}
    sent = {"action": "send", "team": "core", "agent": "bob", "sender": "ann", "outcome": "sent",
            "message_id": MESSAGE_ID, "requires_ack": False}
    daemon([reply(compact(error), status=409, reason="Conflict"), reply(compact(sent))])
    session = qel.PyRadizSession(address(qel))
    call = getattr(session, method)
    if method == "read_tool":
        refused = call()
        assert (refused.code, refused.message, refused.layer, refused.observability) == (
            "QEL_WAIT_TIMEOUT", "no\n  Recovery: later", "native_client", None)
        assert refused.recovery == ("the request outcome is uncertain; inspect mailbox or service-side effects "
                                    "before attempting it again")
        wrong = call()
        assert wrong.code == "QEL_MESSAGE_VALIDATION_FAILED"
        assert wrong.message.startswith("daemon HTTP receive response body is invalid: missing field `selection_mode`")
        assert wrong.recovery == "verify the local QEL daemon and configured identity, then retry"
        return
    with pytest.raises(qel.QelRadizError) as caught:
        call()
    assert (caught.value.code, caught.value.message, caught.value.cause) == (
        "QEL_WAIT_TIMEOUT", "no\n  Recovery: later", "slow")
    with pytest.raises(qel.QelRadizError) as caught:
        call()
    assert caught.value.code == "QEL_MESSAGE_VALIDATION_FAILED"
    assert caught.value.message.startswith("daemon HTTP receive response body is invalid: missing field `selection_mode`")
