"""Servers and files the user does not control: a welcome or a NICK that tries to write lines
of its own into HALVANE.INI through line feeds, and a SERVERS.INI whose first line is 1 GiB
long. The settings saved stay the user's own, nothing outside the working directory is
written, and the huge file loads in bounded memory."""

import os
import tempfile
from pathlib import Path

import pytest

import halvane_harness as h
import menus_helpers as m
from conftest import wait_ready
from test_bad_input import SANITIZED, vm_kib

NICK = "tester"
SAVE_QUESTION = "Would you like to save the current configuration?"


@pytest.fixture
def outside_log():
    """A file name outside the client's directory that an attacker would have it log to."""
    directory = Path(tempfile.mkdtemp(prefix="halvane-outside-"))
    yield directory / "owned.log"
    for path in directory.iterdir():
        path.unlink()
    directory.rmdir()


def injected_lines(outside_log):
    """What follows the nickname in a HALVANE.INI: a user line, the vector, the log file and
    the six switches with logging on."""
    return b"\nx\n&H61\n" + str(outside_log).encode() + b"\n0\n1\n1\n1\n0\n1"


@pytest.mark.parametrize("how", ["welcome", "nick"])
def test_a_server_cannot_write_settings_through_line_feeds(start_client, workdir, fake_server,
                                                          outside_log, how):
    h.write_ini(workdir, nick=NICK)
    client = start_client()
    wait_ready(client)
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    server = fake_server.accept()
    server.wait_line(rf"^USER {NICK} ")
    if how == "welcome":
        # The welcome's text ends with the lines; its first parameter is the user's nickname.
        server.send(b":fake 001 " + NICK.encode() + b" :Welcome evil" + injected_lines(outside_log) + b"\r\n")
        client.wait_seen(f"001 fake 001 {NICK} :Welcome evil")
    else:
        server.send(b":fake 001 " + NICK.encode() + b" :Welcome\r\n")
        client.wait_seen(f"001 fake 001 {NICK} :Welcome")
        server.send(b":" + NICK.encode() + b"!u@h NICK :" + NICK.encode() + injected_lines(outside_log) + b"\r\n")
        client.wait_seen(f"- You are now known as {NICK}")
        # A nickname that holds a blank is shown and not taken.
        server.send(b":" + NICK.encode() + b"!u@h NICK :evil x\r\n")
        client.wait_seen("- You are now known as evil x")
    # Each piece after a line feed is a line of its own.
    client.wait_seen(str(outside_log))
    server.send(b":fake NOTICE " + NICK.encode() + b" :$(touch x)\r\n")
    client.wait_seen("PRIVATE NOTICE from fake: $(touch x)")
    client.wait_text(f"{NICK} @ 127.0.0.1", row=24)

    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("y")
    assert client.wait_exit() == 0
    assert (workdir / "HALVANE.INI").read_bytes() == h.ini_bytes(NICK, "Halvane Tester", "HALVANE.LOG")

    second = start_client()
    wait_ready(second)
    assert second.find_row_starting(f"- Using default nickname {NICK}")
    second.type_line("/QUIT")
    second.wait_text(SAVE_QUESTION, row=12)
    second.send("n")
    assert second.wait_exit() == 0
    assert not outside_log.exists(), "a file outside the working directory was written"
    assert sorted(p.name for p in workdir.iterdir()) == ["HALVANE.INI"]


def test_a_one_gibibyte_line_in_servers_ini_loads_in_bounded_memory(start_client, workdir):
    # The first line is 1 GiB long; beyond its first 1024 bytes it is a hole in a sparse file.
    head = b"127.0.0.1 6667," + b"x" * (1024 - 15)
    after = b"\r\n10.0.0.2 6667,Next\r\n"
    path = m.servers_path(workdir)
    with open(path, "wb") as file:
        file.write(head)
        file.truncate(1 << 30)
        file.seek(0, os.SEEK_END)
        file.write(after)
    h.write_ini(workdir)
    client = start_client()
    wait_ready(client)
    assert client.find_row_starting("- Loaded 2 server entries.")
    if not SANITIZED:
        peak = vm_kib(client.proc.pid, "VmHWM")
        assert peak < 64 * 1024, f"peak memory {peak} KiB"
    m.open_server_list(client)
    assert client.row_text(7)[2:2 + 52] == "x" * 52
    assert client.row_text(8)[2:6] == "Next"
    m.add_server(client, "192.0.2.1 6667", "Added")
    m.close_dialog(client)
    assert path.read_bytes() == b"192.0.2.1 6667,Added\r\n" + head + after
