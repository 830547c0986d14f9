"""list(), list_tool(), QelListResult and QelListRow against the fake daemon."""
import json

import pytest

from mailbox_support import COUNTS, MESSAGE_ID, address, compact, list_outcome, reply, run_python

ROWS = [
    {"message_id": MESSAGE_ID, "summary": "first", "from": "bob", "timestamp": "2024-05-01T14:00:00.5+02:00",
     "read": False, "pending_ack": True, "task_id": "t-1"},
    {"message_id": None, "summary": "second", "from": "cat", "timestamp": "2024-05-02T00:00:00Z", "read": True,
     "pending_ack": False, "task_id": None},
]


def compact_utf8(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def list_body(profile, tmp_path, **fields):
    body = {"home_dir": str(profile), "current_dir": str(tmp_path), "caller_identity": "ann", "caller_team": "core",
            "target_address": None, "selection_mode": "actionable", "seen_state_filter": False, "limit": 200,
            "sender_filter": None, "timestamp_filter": None, "task_filter": None, "contains_filter": None}
    body.update(fields)
    return body


def test_list_returns_the_daemons_count_not_the_number_of_rows(qel, daemon, profile, tmp_path):
    fake = daemon([reply(compact(list_outcome(ROWS, 17))), reply(compact(list_outcome([], 0)))])
    session = qel.PyRadizSession(address(qel, chat_id="c1"))
    assert session.list() == 17
    assert session.list() == 0
    request = fake.log().requests[0]
    assert request.request_line == b"GET /v1/qel/messages HTTP/1.1"
    # No chat id and no activity observation go with a list.
    assert request.body.decode() == compact(list_body(profile, tmp_path))


def test_list_tool_result_and_rows(qel, daemon):
    outcome = list_outcome(ROWS, 2, history_collapsed=True)
    daemon([reply(compact(outcome))])
    result = qel.PyRadizSession(address(qel)).list_tool()
    assert isinstance(result, qel.QelListResult)
    getters = ("observability", "action", "team", "agent", "selection_mode", "history_collapsed", "count",
               "bucket_counts")
    assert [getattr(result, name) for name in getters] == [
        None, "list", "core", "ann", "actionable", True, 2, COUNTS]
    rows = result.rows
    assert rows is not result.rows and rows[0] is not result.rows[0]
    row_getters = ("message_id", "summary", "timestamp", "read", "pending_ack", "task_id", "from")
    assert [[getattr(row, name) for name in row_getters] for row in rows] == [
        [MESSAGE_ID, "first", "2024-05-01T12:00:00.500Z", False, True, "t-1", "bob"],
        [None, "second", "2024-05-02T00:00:00Z", True, False, None, "cat"]]
    # The wire form: null ids written, no empty ledger lists, instants in UTC.
    written = dict(outcome, rows=[dict(ROWS[0], timestamp="2024-05-01T12:00:00.500Z"), ROWS[1]])
    assert result.to_json() == compact(written)
    for key in ("task_rows", "task_event_rows", "handoffs"):
        assert key not in json.loads(result.to_json())


@pytest.mark.parametrize(
    ("kwargs", "fields"),
    [
        ({}, {}),
        ({"limit": None, "selection": "all"}, {"selection_mode": "all"}),
        ({"limit": 1}, {"limit": 1}),
        ({"limit": 10000}, {"limit": 10000}),
        ({"contains": "   "}, {}),
        ({"contains": "  Mixed CASE Ünï  "}, {"contains_filter": "mixed case Ünï"}),
        ({"from_agent": "  bob ", "task": " t-1 ", "since": "2024-05-01T14:00:00+02:00", "selection": "pending_ack"},
         {"selection_mode": "pending_ack", "sender_filter": "bob", "timestamp_filter": "2024-05-01T12:00:00Z",
          "task_filter": "t-1"}),
    ],
)
def test_list_tool_request_bodies(qel, daemon, profile, tmp_path, kwargs, fields):
    fake = daemon([reply(compact(list_outcome([], 0)))])
    qel.PyRadizSession(address(qel)).list_tool(**kwargs)
    assert fake.log().requests[0].body.decode() == compact_utf8(list_body(profile, tmp_path, **fields))


V = "\n  Recovery: Correct the invalid QEL request or state before retrying."
A = "\n  Recovery: Correct the QEL address or team selection and retry."


@pytest.mark.parametrize(
    ("kwargs", "code", "message"),
    [
        ({"since": "soon", "selection": "Actionable", "limit": 0}, "QEL_MESSAGE_VALIDATION_FAILED",
         "invalid since timestamp: input contains invalid characters" + V),
        ({"selection": "Actionable", "limit": 0}, "QEL_MESSAGE_VALIDATION_FAILED",
         "selection must be actionable, all, unread, or pending_ack" + V),
        ({"selection": "all ", "limit": 0}, "QEL_MESSAGE_VALIDATION_FAILED",
         "selection must be actionable, all, unread, or pending_ack" + V),
        ({"limit": 0, "from_agent": ""}, "QEL_MESSAGE_VALIDATION_FAILED", "list limit must be at least 1" + V),
        ({"limit": 10001, "from_agent": ""}, "QEL_MESSAGE_VALIDATION_FAILED",
         "list limit exceeds the 10000 row maximum" + V),
        ({"from_agent": " ", "task": " "}, "QEL_ADDRESS_PARSE_FAILED",
         "address parse failed: agent name must not be empty" + A),
        ({"from_agent": "bob@core"}, "QEL_ADDRESS_PARSE_FAILED",
         "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" + A),
        ({"task": "\t", "contains": "x" * 1025}, "QEL_MESSAGE_VALIDATION_FAILED", "task id must not be blank" + V),
        ({"contains": "x" * 1025}, "QEL_MESSAGE_VALIDATION_FAILED", "contains filter exceeds the 1024-byte maximum" + V),
    ],
)
def test_list_tool_raises_request_errors_in_check_order(qel, daemon, kwargs, code, message):
    fake = daemon([reply(compact(list_outcome([], 0)))])
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyRadizSession(address(qel)).list_tool(**kwargs)
    assert (caught.value.code, caught.value.message) == (code, message)
    assert fake.log().requests == []


@pytest.mark.parametrize(
    ("kwargs", "error", "text", "note"),
    [
        ({"limit": -1}, OverflowError, "can't convert negative int to unsigned", "limit"),
        ({"limit": 2**64}, OverflowError, "int too big to convert", "limit"),
        ({"limit": "10"}, TypeError, "'str' object is not an instance of 'int'", "limit"),
        ({"limit": 1.0}, TypeError, "'float' object is not an instance of 'int'", "limit"),
        ({"selection": None}, TypeError, "'None' is not an instance of 'str'", "selection"),
        ({"from_agent": 3}, TypeError, "'int' object is not an instance of 'str'", "from_agent"),
    ],
)
def test_list_tool_argument_errors(qel, daemon, kwargs, error, text, note):
    fake = daemon([reply(compact(list_outcome([], 0)))])
    with pytest.raises(error) as caught:
        qel.PyRadizSession(address(qel)).list_tool(**kwargs)
    assert str(caught.value) == text
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert fake.log().requests == []


def test_a_list_limit_of_the_largest_64_bit_value_is_refused_by_the_row_maximum(qel, daemon):
    daemon([reply(compact(list_outcome([], 0)))])
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyRadizSession(address(qel)).list_tool(limit=2**64 - 1)
    assert caught.value.message == "list limit exceeds the 10000 row maximum" + V


# Each case runs in a fresh interpreter: the warning is issued once per process.
FROM_AGENT = """
import warnings, _qel_radiz as q
rows = q.PyRadizSession(q.PyAgentAddress("ann", "core", None)).list_tool().rows
{body}
"""


@pytest.mark.parametrize(
    ("body", "output"),
    [
        ("""
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    texts = [rows[0].from_agent, rows[1].from_agent, rows[0].from_agent]
print(texts, [getattr(r, "from") for r in rows])
print([(w.category.__name__, str(w.message)) for w in seen])
""", "['bob', 'cat', 'bob'] ['bob', 'cat']\n"
     "[('DeprecationWarning', 'QelListRow.from_agent is deprecated; use row.from')]\n"),
        ("""
warnings.simplefilter("error")
try:
    rows[0].from_agent
except DeprecationWarning as error:
    print("raised", error)
print(rows[0].from_agent, rows[1].from_agent)
""", "raised QelListRow.from_agent is deprecated; use row.from\nbob cat\n"),
    ],
)
def test_from_agent_warns_once_per_process(daemon, profile, body, output):
    daemon([reply(compact(list_outcome(ROWS, 2)))])
    assert run_python(FROM_AGENT.format(body=body), {"HOME": str(profile)}) == output
