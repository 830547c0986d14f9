"""Value classes, the nudge constructor and the retained-log locations."""
import pytest

ADDRESS_RECOVERY = "\n  Recovery: Correct the QEL address or team selection and retry."
VALIDATION_RECOVERY = "\n  Recovery: Correct the invalid QEL request or state before retrying."
EMPTY = " name must not be empty"
CHARSET = " name must use only ASCII letters, digits, '-' or '_'"
ULID = "01ARZ3NDEKTSV4RRFFQ69G5FAV"


def raised(qel, call):
    with pytest.raises(qel.QelRadizError) as caught:
        call()
    return caught.value.code, caught.value.message


ADDRESS_FAILURES = [
    # (agent, team, chat_id) -> the first failing check: agent, chat id, team
    (("", "core", None), "agent" + EMPTY),
    (("a b", "core", None), "agent" + CHARSET),
    (("", "", ""), "agent" + EMPTY),
    (("ann", "", ""), "chat id" + EMPTY),
    (("ann", "", "c 1"), "chat id" + CHARSET),
    (("ann", "", "c1"), "team" + EMPTY),
    (("ann", "co.re", None), "team" + CHARSET),
    (("ann@core", "core", None), "agent" + CHARSET),
]


@pytest.mark.parametrize(("fields", "reason"), ADDRESS_FAILURES)
def test_agent_address_check_order(qel, fields, reason):
    assert raised(qel, lambda: qel.PyAgentAddress(*fields)) == (
        "QEL_ADDRESS_PARSE_FAILED", "address parse failed: " + reason + ADDRESS_RECOVERY)


@pytest.mark.parametrize(
    ("fields", "getters", "text"),
    [
        ((" ann ", "core", None), (" ann ", None, "core"), "ann@core"),
        ((" ann ", "core", "c1"), (" ann ", "c1", "core"), "ann:c1@core"),
        (("ann", " core\t", " c1 "), ("ann", " c1 ", " core\t"), "ann:c1@core"),
    ],
)
def test_agent_address_keeps_texts_and_renders_the_trimmed_address(qel, fields, getters, text):
    address = qel.PyAgentAddress(*fields)
    assert (address.agent, address.chat_id, address.team) == getters
    assert str(address) == text
    keyword = qel.PyAgentAddress(chat_id=fields[2], team=fields[1], agent=fields[0])
    assert str(keyword) == text


OPTIONS_FAILURES = [
    # (workspace_root, agent, team): blank root, then team, then agent
    ((" \t", "", ""), "QEL_MESSAGE_VALIDATION_FAILED", "workspace_root must not be blank" + VALIDATION_RECOVERY),
    (("", "ann", "core"), "QEL_MESSAGE_VALIDATION_FAILED", "workspace_root must not be blank" + VALIDATION_RECOVERY),
    (("/w", "", ""), "QEL_ADDRESS_PARSE_FAILED", "address parse failed: team" + EMPTY + ADDRESS_RECOVERY),
    (("/w", "", "core"), "QEL_ADDRESS_PARSE_FAILED", "address parse failed: agent" + EMPTY + ADDRESS_RECOVERY),
    (("/w", "ann", "c/d"), "QEL_ADDRESS_PARSE_FAILED", "address parse failed: team" + CHARSET + ADDRESS_RECOVERY),
]


@pytest.mark.parametrize(("fields", "code", "message"), OPTIONS_FAILURES)
def test_session_options_check_order(qel, fields, code, message):
    assert raised(qel, lambda: qel.PyRadizSessionOptions(*fields)) == (code, message)


@pytest.mark.parametrize("root", ["/w\0/elsewhere", "\0", " \0 ", "relative\0"])
def test_session_options_refuse_a_workspace_root_with_a_nul_character(qel, root):
    # Refused as the interpreter's own path functions refuse it (the text is never cut at the NUL), before the
    # other checks.
    with pytest.raises(ValueError) as caught:
        qel.PyRadizSessionOptions(root, "", "")
    assert str(caught.value) == "embedded null byte"


def test_session_options_keep_the_texts_as_passed(qel):
    options = qel.PyRadizSessionOptions(" relative/dir ", " ann ", " core ")
    assert (options.workspace_root, options.agent, options.team) == (" relative/dir ", " ann ", " core ")


NUDGE_FAILURES = [
    # (message_id, body, kind): the id, then a blank body, then the kind
    ((ULID[:25], " ", "Steer"), "invalid message id: invalid length"),
    ((ULID[:25] + "!", "b", "steer"), "invalid message id: invalid character"),
    ((ULID, " \n", "Steer"), "nudge body must not be blank"),
    ((ULID, "b", "Steer"), "nudge kind must be `steer` or `queue`"),
    ((ULID, "b", " queue"), "nudge kind must be `steer` or `queue`"),
]


@pytest.mark.parametrize(("fields", "text"), NUDGE_FAILURES)
def test_nudge_check_order(qel, fields, text):
    source = qel.PyAgentAddress("ann", "core", None)
    message_id, body, kind = fields
    assert raised(qel, lambda: qel.PyNudge(message_id, source, body, kind)) == (
        "QEL_MESSAGE_VALIDATION_FAILED", text + VALIDATION_RECOVERY)


def test_nudge_from_the_constructor(qel):
    source = qel.PyAgentAddress(" ann ", "core", "c1")
    lower_case_id = ULID.lower()
    nudge = qel.PyNudge(lower_case_id, source, " look ")
    assert (nudge.message_id, nudge.body, nudge.notice_text, nudge.kind) == (lower_case_id, " look ", " look ", "steer")
    assert repr(nudge) == f"PyNudge(message_id={lower_case_id})"
    first, second = nudge.source, nudge.source
    assert first is not second
    assert (first.agent, first.chat_id, first.team) == (" ann ", "c1", "core")
    assert qel.PyNudge(ULID, source, "b", kind="queue").kind == "queue"


@pytest.mark.parametrize(
    ("env", "log_dir", "source"),
    [
        ({"QEL_LOG_DIR": "/var/qel-logs"}, "/var/qel-logs", "env:QEL_LOG_DIR"),
        ({"QEL_LOG_DIR": "/var/qel-logs", "QEL_HOME": "/opt/qel"}, "/var/qel-logs", "env:QEL_LOG_DIR"),
        ({"QEL_LOG_DIR": "", "QEL_HOME": "/opt/qel"}, "/opt/qel/.qel/logs", "env:QEL_HOME"),
        ({}, "{home}/.qel/logs", "default"),
        ({"QEL_HOME": ""}, "{home}/.qel/logs", "default"),
    ],
)
def test_observability_paths_sources(qel, profile, monkeypatch, env, log_dir, source):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    paths = qel.observability_paths()
    log_dir = log_dir.format(home=profile)
    assert (paths.log_dir, paths.canonical_log_path, paths.fallback_log_path, paths.log_dir_source) == (
        log_dir, log_dir + "/qel.log.jsonl", log_dir + "/qel-radiz-fallback.jsonl", source)
    again = qel.observability_paths()
    assert again is not paths and again.log_dir == paths.log_dir
    assert list(profile.iterdir()) == []  # nothing created


@pytest.mark.parametrize(
    ("env", "code", "message"),
    [
        ({"QEL_LOG_DIR": "relative/logs", "QEL_HOME": "/opt/qel"}, "QEL_CONFIG_PARSE_FAILED",
         "QEL_LOG_DIR must be an absolute path: relative/logs"),
        ({"QEL_HOME": "relative"}, "QEL_HOME_UNRESOLVED", None),
        ({"HOME": None}, "QEL_CONFIG_HOME_UNAVAILABLE", "home directory is unavailable"),
    ],
)
def test_observability_paths_errors(qel, profile, monkeypatch, env, code, message):
    for name, value in env.items():
        if value is None:
            monkeypatch.delenv(name)
        else:
            monkeypatch.setenv(name, value)
    with pytest.raises(qel.QelRadizError) as caught:
        qel.observability_paths()
    assert caught.value.code == code
    if message is not None:
        assert caught.value.message.split("\n  Recovery: ")[0] == message
    assert caught.value.message.count("\n  Recovery: ") == 1
