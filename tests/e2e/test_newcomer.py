"""What a newcomer meets first: --help and --version without a terminal, the manual page,
make install and uninstall, and the local demo (server, bot and client) driven in a
pseudo-terminal, with nothing of it left running afterwards."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import halvane_harness as h
from conftest import wait_ready

ROOT = Path(__file__).resolve().parents[2]
DEMO_SCRIPT = ROOT / "scripts" / "demo.py"
MANUAL_PAGE = ROOT / "halvane.1"
START_PROMPT = "Press Enter to start the client"


# The demo script's own pieces (its bot, its server set-up) are imported from scripts/.
sys.path.insert(0, str(DEMO_SCRIPT.parent))
import demo  # noqa: E402


# ---- --help and --version -----------------------------------------------------------------

def run_plain(binary, *args):
    """The client with no terminal at all: standard input empty, output and errors piped."""
    return subprocess.run([str(binary), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=h.WAIT)


def test_version_prints_the_version_and_exits_0_without_a_terminal(binary):
    result = run_plain(binary, "--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"Halvane v1.1\n", b"")


def test_help_prints_the_usage_and_exits_0_without_a_terminal(binary):
    result = run_plain(binary, "--help")
    assert result.returncode == 0 and result.stderr == b""
    text = result.stdout.decode("ascii")
    assert text.startswith("Usage: halvane [/CONFIG]\n       halvane -h | --help | --version\n")
    for option in ("/CONFIG", "-h, --help", "--version"):
        assert re.search(rf"^  {re.escape(option)} ", text, re.M), option
    assert "/HELP" in text and "halvane(1)" in text
    # Plain text for a pipe: no terminal control of any kind, and it fits 80 columns.
    assert not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", text)
    assert max(len(line) for line in text.splitlines()) <= 79


def test_h_answers_as_help_does(binary):
    short, long = run_plain(binary, "-h"), run_plain(binary, "--help")
    assert (short.returncode, short.stdout, short.stderr) == (0, long.stdout, b"")
    assert long.stdout.startswith(b"Usage: halvane")


@pytest.mark.parametrize("args", [("--helpx",), ("--help", "extra"), ("-h", "extra"), ("-H",), ("/CONFIG",)])
def test_other_arguments_still_need_a_terminal(binary, args):
    result = run_plain(binary, *args)
    assert result.returncode == 1 and result.stdout == b""
    assert b"needs a terminal" in result.stderr


def test_help_that_cannot_be_written_exits_1(binary):
    with open("/dev/full", "wb") as full:
        result = subprocess.run([str(binary), "--help"], stdin=subprocess.DEVNULL, stdout=full,
                                stderr=subprocess.DEVNULL, timeout=h.WAIT)
    assert result.returncode == 1


def test_an_option_in_another_case_is_ignored_as_the_command_tail_says(start_client, workdir):
    h.write_ini(workdir)
    client = start_client("--HELP")
    wait_ready(client)
    assert client.find_row("first time") is None


# ---- The manual page ----------------------------------------------------------------------

@pytest.mark.parametrize("locale", ["C.UTF-8", "C"])
def test_manual_page_formats_without_warnings_and_has_every_section(locale):
    check = subprocess.run(["groff", "-ww", "-man", "-z", str(MANUAL_PAGE)], capture_output=True,
                           timeout=h.WAIT)
    assert (check.returncode, check.stderr) == (0, b"")
    environment = {**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "LANG": locale}
    environment.pop("LC_ALL", None)
    shown = subprocess.run(["man", "-l", str(MANUAL_PAGE)], capture_output=True, timeout=h.WAIT,
                           env=environment)
    assert (shown.returncode, shown.stderr) == (0, b"")
    text = subprocess.run(["col", "-b"], input=shown.stdout, capture_output=True,
                          timeout=h.WAIT).stdout.decode("utf-8", "replace")
    headings = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "KEYS", "FILES",
                    "ENVIRONMENT", "EXIT STATUS"):
        assert section in headings, section
    assert "halvane - full-screen IRC client" in text
    assert max(len(line) for line in text.splitlines()) <= 80


# ---- make install and make uninstall --------------------------------------------------------

def make(*args):
    return subprocess.run(["make", "-s", "-C", str(ROOT), *args], capture_output=True, text=True,
                          timeout=300)


def test_install_puts_binary_and_page_under_destdir_and_uninstall_removes_them(binary):
    destdir = Path(tempfile.mkdtemp(prefix="halvane-install-"))
    try:
        build = f"BUILD={binary.parent}"
        result = make("install", f"DESTDIR={destdir}", "PREFIX=/opt/halvane", build)
        assert result.returncode == 0, result.stdout + result.stderr
        installed_binary = destdir / "opt/halvane/bin/halvane"
        installed_page = destdir / "opt/halvane/share/man/man1/halvane.1"
        assert installed_binary.read_bytes() == binary.read_bytes()
        assert os.stat(installed_binary).st_mode & 0o777 == 0o755
        assert installed_page.read_bytes() == MANUAL_PAGE.read_bytes()
        assert os.stat(installed_page).st_mode & 0o777 == 0o644
        assert run_plain(installed_binary, "--version").stdout == b"Halvane v1.1\n"
        found = subprocess.run(["man", "-w", "halvane"], capture_output=True, text=True, timeout=h.WAIT,
                               env={**os.environ, "MANPATH": str(destdir / "opt/halvane/share/man")})
        assert found.stdout.strip() == str(installed_page)

        result = make("uninstall", f"DESTDIR={destdir}", "PREFIX=/opt/halvane")
        assert result.returncode == 0, result.stdout + result.stderr
        assert not installed_binary.exists() and not installed_page.exists()
    finally:
        shutil.rmtree(destdir, ignore_errors=True)


def test_install_goes_to_usr_local_by_default(binary):
    result = make("-n", "install", "DESTDIR=/nonexistent", f"BUILD={binary.parent}")
    assert result.returncode == 0, result.stderr
    assert "/nonexistent/usr/local/bin/halvane" in result.stdout
    assert "/nonexistent/usr/local/share/man/man1/halvane.1" in result.stdout


# ---- The demo -------------------------------------------------------------------------------

def parent_of(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(stat.rsplit(")", 1)[1].split()[1])


def descendants(pid):
    """Every living process below pid, as {pid: command name}."""
    found = {}
    frontier = {pid}
    while frontier:
        children = set()
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit() and parent_of(int(entry.name)) in frontier:
                child = int(entry.name)
                if child not in found:
                    try:
                        found[child] = (entry / "comm").read_text().strip()
                    except OSError:
                        continue
                    children.add(child)
        frontier = children
    return found


def alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


class DemoRun:
    """The demo in an 80x25 pseudo-terminal, and the processes it started: `make demo` as a
    user types it, or the script it runs."""

    def __init__(self, binary, workdir, through_make=False):
        if through_make:
            command = ["make", "-s", "-C", str(ROOT), "demo", f"BUILD={binary.parent}"]
        else:
            command = ["/usr/bin/python3", str(DEMO_SCRIPT), "--client", str(binary)]
        self.terminal = h.Terminal(command[0], workdir, command[1:])
        self.started = {}

    def note_processes(self):
        """Waits until the server and the client run, and remembers every process of the demo."""
        def both_running():
            self.started.update(descendants(self.terminal.proc.pid))
            names = set(self.started.values())
            return "ngircd" in names and "halvane" in names
        deadline = time.monotonic() + h.WAIT
        while not both_running():
            assert time.monotonic() < deadline, f"demo processes: {self.started}"
            time.sleep(0.05)

    def pid_of(self, name):
        return next(pid for pid, comm in self.started.items() if comm == name)

    def client_directory(self):
        return Path(os.readlink(f"/proc/{self.pid_of('halvane')}/cwd"))

    def left_running(self):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            left = {pid: name for pid, name in self.started.items() if alive(pid)}
            if not left:
                return {}
            time.sleep(0.05)
        return left

    def close(self):
        for pid in self.started:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.terminal.close()


@pytest.fixture
def demo_run(binary, workdir):
    run = DemoRun(binary, workdir)
    yield run
    run.close()


@pytest.fixture
def make_demo_run(binary, workdir):
    # `make demo` builds the client in the build directory it is given first; a binary from
    # anywhere else has no build directory to give it.
    if not (binary.parent / "CMakeCache.txt").is_file():
        pytest.skip(f"{binary} is not in a build directory")
    run = DemoRun(binary, workdir, through_make=True)
    yield run
    run.close()


def start_demo_client(run):
    client = run.terminal
    client.wait_text(START_PROMPT)
    client.send(h.ENTER)
    wait_ready(client)
    run.note_processes()
    return client


def assert_demo_cleaned_up(run, client_dir):
    assert "halvane demo: done" in run.terminal.output().decode("utf-8", "replace")
    assert run.left_running() == {}
    assert not client_dir.exists() and not client_dir.parent.exists()
    assert run.terminal.modes() == run.terminal.original_modes


def test_make_demo_connects_from_the_server_list_chats_and_delivers_the_file(make_demo_run):
    demo_run = make_demo_run
    client = start_demo_client(demo_run)
    client_dir = demo_run.client_directory()
    assert (client_dir / "SERVERS.INI").read_bytes().endswith(b",Halvane demo server\r\n")

    # File menu, Server list..., Enter on the one entry.
    client.send(h.alt("f"))
    client.wait_text(" Server list... ", row=2)
    client.send(h.ENTER)
    client.wait_text("Server list", row=5)
    client.wait_text("Halvane demo server", row=7)
    client.send(h.ENTER)
    client.wait_text(" guest @ 127.0.0.1", row=24)
    client.wait_seen(f"001 {demo.SERVER_NAME} 001 guest :Welcome")

    client.type_line(f"/JOIN {demo.CHANNEL}")
    client.wait_seen(f"- You have joined channel {demo.CHANNEL}")
    client.wait_seen(f"<{demo.CHANNEL}:{demo.BOT_NICK}> Hello guest, welcome to {demo.CHANNEL}")

    client.type_line("!file")
    client.wait_seen(f"- DCC SEND file transfer offered from {demo.BOT_NICK}")
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")
    size = len(demo.DEMO_FILE_TEXT)
    client.wait_seen(f"- DCC file transfer closed. {size} bytes saved to {demo.DEMO_FILE_NAME}")
    assert (client_dir / demo.DEMO_FILE_NAME).read_bytes() == demo.DEMO_FILE_TEXT

    client.type_line("/QUIT")
    client.wait_text("Would you like to save the current configuration?", row=12)
    client.send("n")
    assert client.wait_exit() == 0
    assert_demo_cleaned_up(demo_run, client_dir)


def test_demo_stopped_by_sigterm_stops_the_client_the_bot_and_the_server(demo_run):
    client = start_demo_client(demo_run)
    client_dir = demo_run.client_directory()
    client.signal(signal.SIGTERM)
    assert client.wait_exit() == 128 + signal.SIGTERM
    assert_demo_cleaned_up(demo_run, client_dir)


def test_demo_left_with_ctrl_c_before_the_client_starts_leaves_nothing_behind(demo_run):
    client = demo_run.terminal
    client.wait_text(START_PROMPT)
    demo_run.started.update(descendants(client.proc.pid))
    server_pid = demo_run.pid_of("ngircd")
    config = Path(Path(f"/proc/{server_pid}/cmdline").read_bytes().split(b"\0")[-2].decode())
    demo_base = config.parent.parent
    assert demo_base.is_dir()
    client.send(b"\x03")  # the terminal is still in its normal mode: Ctrl+C is SIGINT
    assert client.wait_exit() == 130
    assert "halvane demo: done" in client.output().decode("utf-8", "replace")
    assert demo_run.left_running() == {}
    assert not demo_base.exists()
