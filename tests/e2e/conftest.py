"""Fixtures of the end-to-end tests: the client binary, fresh directories, a client in a
pseudo-terminal, a real ngircd and raw IRC peers. Everything started here is stopped here."""

import os
import shutil
import signal
import tempfile
from pathlib import Path

import pytest

import halvane_harness as h

HERE = Path(__file__).resolve().parent
GOLDEN_DIR = HERE / "golden"

# No single test may run longer than this; a hang fails the test instead of the whole run.
TEST_TIME_LIMIT = 150

# The last line of the ready banner: once it is on row 23 the start frame is complete.
READY_LINE = "- For an extended help screen with a full command list, just type /HELP"


# Row 24, columns 57 to 78: the clock and date "hh:mm:ss on mm-dd-yyyy", masked in golden screens.
CLOCK_CELLS = (24, 57, 78)


# The start frame is compared by several tests; its golden file's description is kept here.
START_FRAME_DESCRIPTION = ("Start frame: HALVANE.INI of nickname tester, user line Halvane Tester, "
                           "log file HALVANE.LOG, vector 61h, default switches; clock and date masked.")


def check_golden(client, path, description):
    """Compares the screen with a golden file. With HALVANE_WRITE_GOLDEN set, writes the file
    instead (to be read through by a person before it is committed)."""
    if os.environ.get("HALVANE_WRITE_GOLDEN"):
        h.write_golden(path, client, description, text_masks=[CLOCK_CELLS])
        pytest.skip(f"wrote {path}")
    # Parts of a frame can arrive in separate reads, and the status rows follow the clock's
    # second: the screen is given a bounded time to settle on the expected frame.
    try:
        client.wait_for(lambda: not h.golden_differences(path, client), f"the frame of {path.name}")
    except AssertionError:
        problems = h.golden_differences(path, client)
        raise AssertionError(f"the screen differs from {path.name}:\n" + "\n".join(problems) +
                             "\n" + client.dump()) from None


@pytest.fixture(scope="session")
def binary():
    # The client runs in a directory of its own, so a relative path is taken from here first.
    path = Path(os.environ.get("HALVANE_BIN") or HERE.parents[1] / "build" / "halvane").resolve()
    if not os.access(path, os.X_OK):
        pytest.fail(f"no client binary at {path}: build it, or set HALVANE_BIN")
    return path


@pytest.fixture(autouse=True)
def time_limit():
    def give_up(signum, frame):
        raise TimeoutError(f"the test ran longer than {TEST_TIME_LIMIT} s")
    previous = signal.signal(signal.SIGALRM, give_up)
    signal.alarm(TEST_TIME_LIMIT)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def workdir():
    """A fresh, empty working directory for the client."""
    path = Path(tempfile.mkdtemp(prefix="halvane-e2e-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def start_client(binary, workdir):
    """start_client(*args) runs the client in an 80x25 pseudo-terminal in `workdir`."""
    started = []

    def start(*args, rows=h.ROWS, cols=h.COLS, then_print=None):
        terminal = h.Terminal(binary, workdir, args, rows=rows, cols=cols, then_print=then_print)
        started.append(terminal)
        return terminal

    yield start
    for terminal in started:
        terminal.close()


def wait_ready(client):
    """Waits until the client has finished starting and sits in its main loop."""
    client.wait_text(READY_LINE, row=23)
    client.wait_for(lambda: client.row_text(24).rstrip().endswith("↓"), "the status line")
    client.wait_for(lambda: client.cursor()[0] == 25 and client.cursor()[2], "the cursor on row 25")


def assert_dropped_to_dos(client, prompt=""):
    """Waits for the client to end and checks it ended as a normal shutdown does: status 0,
    its last line on row 23, the input row cleared with the cursor at its start (where the
    shell's `prompt`, when it printed one, then stands), the terminal's modes and cursor back."""
    assert client.wait_exit() == 0
    assert client.row_text(23).startswith("- Dropping to DOS!")
    assert client.row_text(25) == prompt.ljust(80)
    assert client.cursor() == (25, len(prompt) + 1, True), "the cursor shown on row 25"
    assert client.modes() == client.original_modes


@pytest.fixture
def ready_client(start_client, workdir):
    """A client started with a valid HALVANE.INI, waiting in its main loop."""
    h.write_ini(workdir)
    client = start_client()
    wait_ready(client)
    return client


@pytest.fixture
def ngircd():
    server = h.Ngircd()
    yield server
    server.stop()


@pytest.fixture
def peers():
    """peers(port, nick[, host]) connects another user (over loopback unless a host is given);
    all are disconnected at the end."""
    made = []

    def connect(port, nick, host=h.LOOPBACK):
        peer = h.IrcPeer(port, nick, host=host)
        made.append(peer)
        return peer

    yield connect
    for peer in made:
        peer.quit()


@pytest.fixture
def fake_server():
    server = h.FakeServer()
    yield server
    server.close()
