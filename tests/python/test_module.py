"""The module's registry: names, exception type, class objects and their shared rules."""
import inspect
import os
import subprocess
import sys

import pytest

from mailbox_support import MODULE_DIR

PUBLIC_NAMES = [
    "QelRadizError", "observability_paths", "PyObservability", "PyObservabilityPaths", "PyAgentAddress",
    "PyRadizSessionOptions", "PyMessage", "QelSendResult", "QelAckResult", "QelReadResult", "QelListRow",
    "QelListResult", "QelToolError", "PyNudge", "PyRadizSessionSnapshot", "PyMailboxWorkCounts", "PyRadizSession",
]
CLASSES = [name for name in PUBLIC_NAMES if name not in ("QelRadizError", "observability_paths", "QelAckResult")]
WITHOUT_CONSTRUCTOR = [
    "PyObservability", "PyObservabilityPaths", "PyMessage", "QelSendResult", "QelReadResult", "QelListRow",
    "QelListResult", "QelToolError", "PyRadizSessionSnapshot", "PyMailboxWorkCounts",
]


def run_python(code, env=None):
    """Runs code in a fresh interpreter that finds the built module."""
    environment = dict(os.environ, PYTHONPATH=MODULE_DIR, **(env or {}))
    return subprocess.run([sys.executable, *code], capture_output=True, text=True, env=environment, timeout=60)


def test_all_lists_every_public_name_in_order(qel):
    assert qel.__all__ == PUBLIC_NAMES
    assert all(hasattr(qel, name) for name in PUBLIC_NAMES)
    assert qel.__doc__ == ""
    assert qel.QelAckResult is qel.QelSendResult


def test_import_starts_nothing_and_loads_nothing_else():
    code = (
        "import sys, threading; before = set(sys.modules); import _qel_radiz; "
        "print(sorted(set(sys.modules) - before - {'atexit'}), threading.active_count(), "
        "len(__import__('os').listdir('/proc/self/task')))"
    )
    result = run_python(["-c", code])
    assert result.returncode == 0, result.stderr
    # atexit (loaded at start-up by some builds) is where the module registers its exit hook.
    assert result.stdout == "['_qel_radiz'] 1 1\n"


def test_import_is_clean_under_warnings_as_errors():
    result = run_python(["-W", "error", "-c", "import _qel_radiz; print(_qel_radiz.PyAgentAddress.__module__)"])
    assert (result.returncode, result.stdout, result.stderr) == (0, "_qel_radiz\n", "")


SUBINTERPRETER_SCRIPT = r"""
import sys
try:
    import _interpreters as interpreters  # 3.13
    interpreter = interpreters.create(interpreters.new_config("legacy"))
except ImportError:
    import _xxsubinterpreters as interpreters  # 3.11, 3.12
    try:
        interpreter = interpreters.create(isolated=False)
    except TypeError:
        interpreter = interpreters.create()
code = '''
import sys
sys.path.insert(0, %r)
try:
    import _qel_radiz
    outcome = "imported"
except ImportError as error:
    outcome = "ImportError: " + str(error)
with open(%r, "w") as out:
    out.write(outcome)
''' % (sys.argv[1], sys.argv[2])
interpreters.run_string(interpreter, code)
interpreters.destroy(interpreter)
import _qel_radiz
print("main interpreter still loads it:", _qel_radiz.__name__)
"""


def test_a_sub_interpreter_cannot_load_the_module(tmp_path):
    outcome = tmp_path / "outcome"
    result = run_python(["-c", SUBINTERPRETER_SCRIPT, MODULE_DIR, str(outcome)])
    assert result.returncode == 0, result.stderr
    assert outcome.read_text() == "ImportError: _qel_radiz can only be loaded in the main interpreter"
    assert result.stdout == "main interpreter still loads it: _qel_radiz\n"


def test_exception_type(qel):
    error = qel.QelRadizError
    assert (error.__module__, error.__name__, error.__qualname__) == ("qel_radiz", "QelRadizError", "QelRadizError")
    assert error.__mro__[1:] == (Exception, BaseException, object)
    assert error.__doc__ is None


def test_exception_from_a_failed_check_carries_code_message_and_cause_in_order(qel):
    with pytest.raises(qel.QelRadizError) as caught:
        qel.PyAgentAddress("", "core", None)
    error = caught.value
    message = ("address parse failed: agent name must not be empty\n"
               "  Recovery: Correct the QEL address or team selection and retry.")
    assert error.args == (message,)
    assert str(error) == message
    assert list(vars(error)) == ["code", "message", "cause"]
    assert (error.code, error.message, error.cause) == ("QEL_ADDRESS_PARSE_FAILED", message, None)


@pytest.mark.parametrize("name", CLASSES)
def test_class_names_and_module(qel, name):
    cls = getattr(qel, name)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "_qel_radiz")
    assert cls.__mro__ == (cls, object)


@pytest.mark.parametrize("name", CLASSES)
def test_no_class_can_be_subclassed(qel, name):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (getattr(qel, name),), {})


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR)
def test_classes_without_a_constructor_refuse_instantiation(qel, name):
    with pytest.raises(TypeError, match=f"cannot create '_qel_radiz.{name}' instances"):
        getattr(qel, name)()


DOCS = {
    "PyObservability": "Diagnostic information attached when the fallback writer could not retain\n"
                       "an event. It is intentionally optional so successful calls remain compact.",
    "PyObservabilityPaths": "Retained-log locations resolved by the native module and exposed to embedded hosts.",
    "PyAgentAddress": "",  # the signature alone
    "PyRadizSessionOptions": "",  # the signature alone
    "PyMessage": "",
    "QelSendResult": "Typed, JSON-compatible projection of the canonical send outcome.",
    "QelReadResult": "Typed projection of the canonical mailbox read outcome.",
    "QelListRow": "One typed row in a bounded native mailbox list result.",
    "QelListResult": "Typed, bounded projection of the canonical mailbox list outcome.",
    "QelToolError": "Structured native-tool error data used by Python adapters' failure envelope.",
    "PyNudge": "",  # the signature alone
    "PyRadizSessionSnapshot": "",
    "PyMailboxWorkCounts": "Python count-only projection of durable mailbox work for recovery notices.",
    "PyRadizSession": "",  # the signature alone
}


@pytest.mark.parametrize("name", CLASSES)
def test_class_documentation(qel, name):
    assert getattr(qel, name).__doc__ == DOCS[name]


SIGNATURES = [
    ("PyAgentAddress", "(agent, team, chat_id)"),
    ("PyRadizSessionOptions", "(workspace_root, agent, team)"),
    ("PyNudge", "(message_id, source, body, kind='steer')"),
    ("PyRadizSession", "(caller)"),
    ("observability_paths", "()"),
    ("PyRadizSession.send", "(self, /, to, body, requires_ack=False)"),
    ("PyRadizSession.reconnect", "(self, /)"),
    ("PyRadizSession.close", "(self, /)"),
    ("QelSendResult.to_json", "(self, /)"),
]


@pytest.mark.parametrize(("path", "signature"), SIGNATURES)
def test_text_signatures(qel, path, signature):
    target = qel
    for part in path.split("."):
        target = getattr(target, part)
    assert str(inspect.signature(target)) == signature


def test_reconnect_documentation_follows_its_signature(qel):
    assert qel.PyRadizSession.reconnect.__doc__ == (
        "Refresh the selected same-host client after a managed daemon cycle.\n\n"
        "This refreshes only this embedded session's transport; it never starts\n"
        "or changes the operator-owned daemon lifecycle.")


GETTERS = {
    "PyObservability": ["fallback_write_failed", "code"],
    "PyObservabilityPaths": ["log_dir", "canonical_log_path", "fallback_log_path", "log_dir_source"],
    "PyAgentAddress": ["agent", "chat_id", "team"],
    "PyRadizSessionOptions": ["workspace_root", "agent", "team"],
    "QelSendResult": ["observability", "action", "team", "agent", "sender", "message_id", "requires_ack", "outcome",
                      "task_id", "summary", "message", "dry_run", "reply_disposition", "reply_text"],
    "PyNudge": ["message_id", "source", "body", "notice_text", "kind"],
    "PyRadizSessionSnapshot": ["agent", "team", "state"],
    "PyMailboxWorkCounts": ["unread", "pending_ack"],
    "PyRadizSession": [],
}


@pytest.mark.parametrize("name", sorted(GETTERS))
def test_getters_in_declared_order(qel, name):
    cls = getattr(qel, name)
    getters = [key for key, value in vars(cls).items() if inspect.isgetsetdescriptor(value)]
    assert getters == GETTERS[name]


def test_only_the_nudge_kind_getter_is_documented(qel):
    assert qel.PyNudge.kind.__doc__ == "QEL's additive nudge taxonomy projection: `steer` or `queue`."
    assert qel.PyNudge.body.__doc__ is None


def test_instances_take_no_new_attributes_and_getters_are_read_only(qel):
    address = qel.PyAgentAddress("ann", "core", None)
    with pytest.raises(AttributeError):
        address.agent = "bob"
    with pytest.raises(AttributeError):
        address.extra = 1
    assert not hasattr(address, "__dict__")


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda q: q.PyAgentAddress("a", "t"), "PyAgentAddress() missing required argument 'chat_id' (pos 3)"),
        (lambda q: q.PyAgentAddress("a", "t", None, 1), "PyAgentAddress() takes at most 3 arguments (4 given)"),
        (lambda q: q.PyNudge("m", None, "b", flavour="x"),
         ("'flavour' is an invalid keyword argument for PyNudge()",  # up to 3.12
          "PyNudge() got an unexpected keyword argument 'flavour'")),
        (lambda q: q.PyNudge("m", None, "b", message_id="m"),
         "argument for PyNudge() given by name ('message_id') and position (1)"),
        (lambda q: q.observability_paths(1), "_qel_radiz.observability_paths() takes no arguments (1 given)"),
    ],
)
def test_argument_matching_uses_the_interpreter_wording(qel, call, message):
    with pytest.raises(TypeError) as caught:
        call(qel)
    assert str(caught.value) in ((message,) if isinstance(message, str) else message)
    assert not hasattr(caught.value, "__notes__")


@pytest.mark.parametrize(
    ("call", "message", "note"),
    [
        (lambda q: q.PyAgentAddress(1, "t", None), "'int' object is not an instance of 'str'", "agent"),
        (lambda q: q.PyAgentAddress("a", "t", 2.5), "'float' object is not an instance of 'str'", "chat_id"),
        (lambda q: q.PyAgentAddress("a", None, None), "'None' is not an instance of 'str'", "team"),
        (lambda q: q.PyRadizSession("ann@core"), "'str' object is not an instance of 'PyAgentAddress'", "caller"),
        (lambda q: q.PyRadizSession(caller=None), "'None' is not an instance of 'PyAgentAddress'", "caller"),
        (lambda q: q.PyNudge("0" * 26, None, "b"), "'None' is not an instance of 'PyAgentAddress'", "source"),
        (lambda q: q.PyNudge("0" * 26, q.PyAgentAddress("a", "t", None), "b", None),
         "'None' is not an instance of 'str'", "kind"),
        (lambda q: q.PyRadizSessionOptions("/w", "a", b"t"), "'bytes' object is not an instance of 'str'", "team"),
    ],
)
def test_argument_conversion_errors_carry_the_parameter_note(qel, call, message, note):
    with pytest.raises(TypeError) as caught:
        call(qel)
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_arguments_are_converted_in_parameter_order(qel):
    with pytest.raises(TypeError) as caught:
        qel.PyAgentAddress(1, 2, 3)
    assert caught.value.__notes__ == ["while processing 'agent'"]


def test_text_that_cannot_be_utf8_raises_the_interpreters_error_with_the_note(qel):
    with pytest.raises(UnicodeEncodeError) as caught:
        qel.PyAgentAddress("ann", "core\udc80", None)
    assert caught.value.__notes__ == ["while processing 'team'"]
