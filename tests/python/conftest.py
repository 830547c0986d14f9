import os
import sys
from pathlib import Path

import pytest

# The built module's folder, given by the test command.
_module_dir = os.environ.get("QEL_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, _module_dir)
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fakes"))

import fake_daemon  # noqa: E402
from mailbox_support import LeaseDaemon, address, capabilities_shown  # noqa: E402

# Variables the module reads; every test starts with none of them set.
QEL_VARIABLES = (
    "QEL_HOME", "QEL_LOG_DIR", "USERPROFILE", "QEL_DAEMON_SOCKET", "QEL_LOCAL_TRANSPORT",
    "QEL_IDENTITY", "QEL_TEAM", "QEL_SESSION_ID", "QEL_PID",
)


@pytest.fixture
def qel():
    import _qel_radiz

    return _qel_radiz


@pytest.fixture
def profile(tmp_path, monkeypatch):
    """A fresh user profile folder (HOME) and current directory, with no QEL variable set."""
    home = tmp_path / "home"
    home.mkdir()
    for name in QEL_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(tmp_path)
    return home


@pytest.fixture
def daemon(profile, tmp_path):
    """Starts the fake daemon with its records in the profile: daemon(steps) -> FakeDaemon."""
    started = []

    def start(steps, name="fake"):
        script = {"max_lifetime_s": 30, "steps": steps, "records": {"daemon_dir": str(profile / ".qel" / "daemon")}}
        fake = fake_daemon.FakeDaemon(script, tmp_path / name).start()
        started.append(fake)
        return fake

    yield start
    for fake in started:
        fake.stop()


@pytest.fixture
def lease_daemon(profile, tmp_path, capfd):
    script = {"max_lifetime_s": 60, "steps": [], "leases": {},
              "records": {"daemon_dir": str(profile / ".qel" / "daemon")}}
    with fake_daemon.FakeDaemon(script, tmp_path / "fake") as fake:
        daemon = LeaseDaemon(fake)
        yield daemon
        # Neither the daemon's capability nor any receiver's in what the test saw or what was left behind.
        assert capabilities_shown(profile, fake, capfd.readouterr(), daemon.shown) == []


@pytest.fixture
def workspace(tmp_path):
    root = tmp_path / "workspace"
    root.mkdir()
    return root


@pytest.fixture
def session(qel, lease_daemon):
    opened = qel.PyRadizSession(address(qel, chat_id="c1"))
    yield opened
    opened.close()


_FIGURES = []


@pytest.fixture
def figures():
    """Lines of measured figures (not checks) that a test reports; shown at the end of the run."""
    return _FIGURES


def pytest_terminal_summary(terminalreporter):
    if _FIGURES:
        terminalreporter.section("figures")
        for line in _FIGURES:
            terminalreporter.write_line(line)
