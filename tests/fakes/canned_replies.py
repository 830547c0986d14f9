"""Canned daemon replies, shared by the tests, the Python benchmark and the main job's stand-in daemon."""
import json

MESSAGE_ID = "01ARZ3NDEKTSV4RRFFQ69G5FAV"


def compact(value):
    """JSON without blanks, as the daemon writes it."""
    return json.dumps(value, separators=(",", ":"))


def reply(body, status=200, reason="OK", delay_ms=0):
    """One step of the fake daemon's script: a JSON reply."""
    return {"status": status, "reason": reason, "body": body, "delay_ms": delay_ms,
            "header_lines": ["Content-Type: application/json"]}


# A send to bob@core that was delivered.
SENT = compact({"action": "send", "team": "core", "agent": "bob", "sender": "ann", "outcome": "sent",
                "message_id": MESSAGE_ID, "requires_ack": True, "task_id": "t-1", "summary": "hi",
                "message": "delivered"})
# A read of ann@core's one unread message.
UNREAD_MESSAGE = {"bucket": "unread", "class": "unread", "from": "bob", "text": "hello there",
                  "timestamp": "2024-05-01T14:00:00+02:00", "read": False, "summary": "greeting",
                  "message_id": MESSAGE_ID, "requires_ack": False}
READ = compact({"action": "read", "team": "core", "agent": "ann", "selection_mode": "all",
                "mutation_applied": True, "count": 1, "message": UNREAD_MESSAGE, "match_count": 1,
                "additional_match_count": 0, "bucket_counts": {"unread": 1, "pending_ack": 0, "history": 0}})

# The main job's walk against the stand-in daemon: radiz-demo@demo writes to reviewer@demo.
STAND_IN_MESSAGE_ID = "01JF0000000000000000000000"
STAND_IN_OUTCOME = {
    "action": "send", "team": "demo", "agent": "reviewer", "sender": "radiz-demo", "outcome": "sent",
    "message_id": STAND_IN_MESSAGE_ID, "requires_ack": True, "summary": "hello from the main job",
}
STAND_IN_COUNTS = {"unread": 0, "pending_ack": 1, "history": 0}
STAND_IN_MESSAGE = {
    "bucket": "pending_ack", "class": "pending_ack", "from": "radiz-demo", "text": "hello from the main job",
    "timestamp": "2026-12-16T12:00:00Z", "read": True, "source_team": "demo", "summary": "hello from the main job",
    "message_id": STAND_IN_MESSAGE_ID, "requires_ack": True, "pendingAckAt": "2026-12-16T12:00:00Z",
}
STAND_IN_READ = {
    "action": "read", "team": "demo", "agent": "reviewer", "selection_mode": "all", "mutation_applied": True,
    "count": 1, "message": STAND_IN_MESSAGE, "selected_message_id": STAND_IN_MESSAGE_ID, "match_count": 1,
    "additional_match_count": 0, "bucket_counts": STAND_IN_COUNTS,
}
STAND_IN_COUNT = dict(STAND_IN_READ, mutation_applied=False, count=0, match_count=0)
del STAND_IN_COUNT["message"], STAND_IN_COUNT["selected_message_id"]
STAND_IN_LIST = {
    "action": "list", "team": "demo", "agent": "reviewer", "selection_mode": "actionable", "history_collapsed": False,
    "count": 1, "bucket_counts": STAND_IN_COUNTS,
    "rows": [{"message_id": STAND_IN_MESSAGE_ID, "summary": "hello from the main job", "from": "radiz-demo",
              "timestamp": "2026-12-16T12:00:00Z", "read": True, "pending_ack": True, "task_id": None}],
}
# The stand-in answers the walk's requests in order: send, read, counts, list.
STAND_IN_REPLIES = (STAND_IN_OUTCOME, STAND_IN_READ, STAND_IN_COUNT, STAND_IN_LIST)
# What the stand-in pushes to the reviewer's receiver after the send, as the
# daemon does for a new message.
STAND_IN_PUSH = {
    "event": {"sender": "radiz-demo", "sender_team": "demo", "recipient": "reviewer", "recipient_team": "demo",
              "message_id": STAND_IN_MESSAGE_ID, "description": "hello from the main job",
              "requires_ack": True, "is_ack": False},
    "kind": "steer",
    "rendered_nudge": "New message from radiz-demo@demo: hello from the main job (ack required)",
}
