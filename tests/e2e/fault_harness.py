"""Helpers of the fault tests: the client started under a wrapper (a file-size limit, another
user, a mount namespace of its own), a terminal that can stop reading, a server that floods,
and a strict check of the raw bytes that reached the terminal."""

import os
import re
import select
import shutil
import subprocess
import threading
import time

import pytest

import halvane_harness as h
from conftest import wait_ready

# Escape sequences and controls of the client's own (the same rule as the garbage tests).
from test_bad_input import assert_only_own_output, connect_to_fake, still_responsive  # noqa: F401

SAVE_QUESTION = "Would you like to save the current configuration?"
LIST_PROMPT = "A full channel list can take a while to receive. Are you sure?"
NOT_CONNECTED = "- Server connection not established."


class PausableTerminal(h.Terminal):
    """A terminal whose reader can stop taking the client's output, as a terminal that is
    scrolled back, suspended or stuck would: the client's writes then wait."""

    def __init__(self, *args, **kwargs):
        self.reading = threading.Event()
        self.reading.set()
        super().__init__(*args, **kwargs)

    def _read_output(self):
        while not self._stop:
            if not self.reading.is_set():
                time.sleep(0.02)
                continue
            try:
                ready, _, _ = select.select([self.master], [], [], 0.05)
            except (OSError, ValueError):
                return
            if not ready or not self.reading.is_set():
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self._take_output(data)

    def pause_reading(self):
        self.reading.clear()
        time.sleep(0.1)  # a read already under way finishes

    def resume_reading(self):
        self.reading.set()


@pytest.fixture
def launch(binary, workdir):
    """launch(*args, wrapper=(), pausable=False, rows, cols) starts the client in `workdir`,
    under `wrapper` (a command that runs the command line after it) when given."""
    started = []

    def start(*args, wrapper=(), pausable=False, rows=h.ROWS, cols=h.COLS):
        kind = PausableTerminal if pausable else h.Terminal
        if wrapper:
            terminal = kind(wrapper[0], workdir, (*wrapper[1:], str(binary), *args), rows=rows, cols=cols)
        else:
            terminal = kind(binary, workdir, args, rows=rows, cols=cols)
        started.append(terminal)
        return terminal

    yield start
    for terminal in started:
        if isinstance(terminal, PausableTerminal):
            terminal.resume_reading()
        terminal.close()


def file_size_limit(size):
    """A wrapper that runs the client with RLIMIT_FSIZE at `size` bytes."""
    return ("prlimit", f"--fsize={size}:{size}")


class Flooder:
    """Sends numbered NOTICE lines to the client from a thread until stopped, so the client
    keeps drawing while a test does something else."""

    def __init__(self, conn, nick="tester"):
        self.conn = conn
        self.nick = nick
        self.sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.conn.send(f":fake NOTICE {self.nick} :flood line {self.sent:06d}\r\n")
            except OSError:
                return
            self.sent += 1
            time.sleep(0.002)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


# ---- The raw bytes on the terminal ---------------------------------------------------------

# C1 controls as UTF-8: terminals in UTF-8 mode act on U+0080..U+009F as on 8-bit controls.
C1_CONTROLS = re.compile("[\u0080-\u009f]")


def assert_terminal_saw_only_the_clients_own_bytes(client):
    """Every byte on the terminal is the client's own: its escape sequences and controls, and
    otherwise valid UTF-8 without C1 controls (so no byte of a peer can act on the terminal)."""
    assert_only_own_output(client)
    raw = client.output()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise AssertionError(f"the terminal received bytes that are not UTF-8: "
                             f"{raw[max(0, error.start - 20):error.end + 20]!r}") from None
    found = C1_CONTROLS.search(text)
    assert found is None, f"a C1 control reached the terminal: {text[found.start() - 20:found.end() + 20]!r}"


# ---- The terminal's state after the client ended ------------------------------------------

def assert_terminal_restored(client):
    """The terminal's modes are what they were before the client started, the cursor is
    shown (on the emulated screen, and in the raw bytes: the last cursor sequence shows it), and
    bracketed paste, turned on when the client started, is off again."""
    assert client.modes() == client.original_modes, "the terminal's modes were not restored"
    raw = client.output()
    last_show, last_hide = raw.rfind(b"\x1b[?25h"), raw.rfind(b"\x1b[?25l")
    assert last_show > last_hide, "the cursor was left hidden"
    assert b"\x1b[?2004h" in raw, "bracketed paste was not turned on"
    assert raw.rfind(b"\x1b[?2004l") > raw.rfind(b"\x1b[?2004h"), "bracketed paste was left on"
    assert client.cursor()[2], "the cursor is hidden on the screen"


# ---- Running as a user to whom a directory can be closed ------------------------------------

def _runs(argv):
    try:
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=h.WAIT).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class DirectoryCloser:
    """Makes a directory unwritable for the running client, in the first way the machine
    allows: for an ordinary user its mode bits; as root (which ignores them) by running the
    client as "nobody", or else in a mount namespace of its own whose bind mount of the
    directory is made read-only."""

    def __init__(self, directory):
        self.directory = str(directory)
        self.way = None
        self.pid = None
        if os.geteuid() != 0:
            self.way = "mode"
        elif shutil.which("setpriv") and _runs(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                                "--clear-groups", "true"]):
            self.way = "setpriv"
        elif shutil.which("unshare") and shutil.which("nsenter") and _runs(
                ["unshare", "--mount", "--propagation", "private", "true"]):
            self.way = "namespace"

    def wrapper(self):
        if self.way == "setpriv":
            os.chmod(self.directory, 0o777)
            for entry in os.listdir(self.directory):
                os.chmod(os.path.join(self.directory, entry), 0o666)
            return ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
        if self.way == "namespace":
            # The client's directory is a bind mount of its own, which can later be made
            # read-only for the client alone.
            return ("unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    'mount --bind "$PWD" "$PWD" && cd "$PWD" && exec "$0" "$@"')
        return ()

    def close(self, pid):
        if self.way in ("mode", "setpriv"):
            os.chmod(self.directory, 0o555)
        elif self.way == "namespace":
            subprocess.run(["nsenter", "-t", str(pid), "-m", "mount", "-o", "remount,bind,ro",
                            self.directory], check=True, timeout=h.WAIT)

    def reopen(self):
        if self.way in ("mode", "setpriv"):
            os.chmod(self.directory, 0o700)


def start_and_wait_ready(launch, *args, **kwargs):
    client = launch(*args, **kwargs)
    wait_ready(client)
    return client
