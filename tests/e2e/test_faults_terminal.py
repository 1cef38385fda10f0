"""Faults of the terminal: a window made too small and back while the client runs, ending
signals inside the yes/no boxes, a menu and the server list dialog while the screen is busy, and a terminal that stops reading.
However the client ends, the terminal gets back its modes and a visible cursor."""

import fcntl
import re
import signal
import struct
import termios
import threading
import time

import pytest

import halvane_harness as h
import menus_helpers as m
from fault_harness import (LIST_PROMPT, SAVE_QUESTION, Flooder, assert_terminal_restored,
                           connect_to_fake, launch, start_and_wait_ready)  # noqa: F401


def resize(client, rows, cols):
    with client.lock:
        client.screen.resize(rows, cols)
    fcntl.ioctl(client.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


@pytest.mark.parametrize("rows, cols", [(24, 80), (25, 79), (10, 40)])
def test_a_window_made_too_small_and_back_shows_what_happened_meanwhile(launch, workdir,
                                                                        fake_server, rows, cols):
    h.write_ini(workdir)
    client = start_and_wait_ready(launch)
    conn = connect_to_fake(client, fake_server)
    resize(client, rows, cols)
    # On a narrow window the notice wraps: it is read across the rows.
    client.wait_for(lambda: f"80x25; this one is {cols}x{rows}." in "".join(client.rows()),
                    "the notice naming both sizes")
    # The client runs on underneath: a line from the server arrives and a line is typed.
    conn.send(b":fake NOTICE tester :while the window was small\r\n")
    client.send("typed while small")
    time.sleep(0.3)  # gives the client time to handle both (nothing is shown meanwhile)
    resize(client, h.ROWS, h.COLS)
    client.wait_row_starting("PRIVATE NOTICE from fake: while the window was small")
    client.wait_input_line("typed while small")
    client.wait_cursor(25, len("typed while small") + 1)
    assert not any("this one is" in row for row in client.rows()), client.dump()
    # And again, to the same small size: the notice comes back.
    resize(client, rows, cols)
    client.wait_for(lambda: "this one is" in "".join(client.rows()), "the notice again")
    resize(client, h.ROWS, h.COLS)
    client.wait_input_line("typed while small")
    assert client.running()


def open_list_box(client, fake_server):
    conn = connect_to_fake(client, fake_server)
    client.type_line("/LIST")
    client.wait_text(LIST_PROMPT, row=12)
    return conn


def open_save_box(client, fake_server):
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    return None


def open_file_menu(client, fake_server):
    conn = connect_to_fake(client, fake_server)
    m.menu_open(client, "f")
    return conn


def open_server_list_dialog(client, fake_server):
    conn = connect_to_fake(client, fake_server)
    m.open_server_list(client)
    return conn


BOXES = {"the /LIST box": open_list_box, "the save box of /QUIT": open_save_box,
         "the File menu": open_file_menu, "the server list dialog": open_server_list_dialog}


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("box", BOXES.values(), ids=BOXES.keys())
def test_an_ending_signal_inside_a_box_or_menu_restores_the_terminal(launch, workdir, fake_server,
                                                                      box, signum):
    # Several runs, each with the screen busy around the box (a server flooding lines), so
    # that the signal comes at varied moments of the drawing, a cut escape sequence included.
    for run in range(4):
        h.write_ini(workdir)
        client = start_and_wait_ready(launch)
        conn = box(client, fake_server)
        flooder = Flooder(conn) if conn is not None else None
        if flooder:
            client.wait_seen("PRIVATE NOTICE from fake: flood line", timeout=h.WAIT)
        time.sleep(0.01 * run)
        client.signal(signum)
        status = client.wait_exit()
        if flooder:
            flooder.stop()
            fake_server.client.close()
            fake_server.client = None
        assert status == -signum, f"run {run}: ended with {status}"
        assert_terminal_restored(client)
        client.close()
        (workdir / "HALVANE.INI").unlink()


@pytest.mark.parametrize("signals", [(signal.SIGTERM,), (signal.SIGHUP,),
                                     (signal.SIGTERM, signal.SIGHUP)],
                         ids=["SIGTERM", "SIGHUP", "SIGHUP 100 ms after SIGTERM"])
def test_ending_signals_on_a_terminal_that_stopped_reading(launch, workdir, fake_server, signals):
    h.write_ini(workdir)
    client = start_and_wait_ready(launch, pausable=True)
    conn = connect_to_fake(client, fake_server)
    client.pause_reading()
    flooder = Flooder(conn)
    # The client draws the flood until the terminal's buffer is full; its writes then wait.
    pid = client.proc.pid
    written = -1
    deadline = time.monotonic() + h.WAIT
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = bytes_written(pid)
        if now == written:
            break
        written = now
    for i, signum in enumerate(signals):
        if i:
            time.sleep(0.1)
        client.signal(signum)
    # The terminal still reads nothing: the client ends all the same.
    try:
        status = client.proc.wait(h.WAIT)
    finally:
        flooder.stop()
    assert status in [-s for s in signals]
    assert client.modes() == client.original_modes, "the terminal's modes were not restored"


def bytes_written(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return -1


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_an_ending_signal_in_the_middle_of_a_flood_leaves_the_log_whole_and_in_order(launch, workdir,
                                                                                   fake_server, signum):
    h.write_ini(workdir, log_name="FLOOD.LOG", options=(0, 1, 1, 1, 0, 1))
    client = start_and_wait_ready(launch, pausable=True)
    conn = connect_to_fake(client, fake_server)
    # The terminal stops reading, so the client is held in the middle of the flood, between two
    # waits, and the signal ends it there. A PING after every 50 lines tells how far it got at
    # least: its answer goes out once the lines before it are taken.
    client.pause_reading()
    flood = b"".join(f":fake NOTICE tester :flood line {n:06d}\r\n".encode()
                     + (f"PING :upto{n:06d}\r\n".encode() if n % 50 == 49 else b"")
                     for n in range(200000))
    threading.Thread(target=lambda: _send_quietly(conn, flood), daemon=True).start()
    pid = client.proc.pid
    written = -1
    deadline = time.monotonic() + h.WAIT
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = bytes_written(pid)
        if now == written:
            break
        written = now
    answered = re.findall(rb"PONG :?upto(\d{6})", conn.received())
    assert answered, "the client answered no PING before it was held"
    taken = int(answered[-1])
    client.signal(signum)
    assert client.proc.wait(h.WAIT) == -signum
    log = (workdir / "FLOOD.LOG").read_bytes()
    assert log.endswith(b"\r\n"), "the log ends with a whole line"
    numbers = [int(n) for n in re.findall(rb"PRIVATE NOTICE from fake: flood line (\d{6})\r\n", log)]
    # Whole lines in order, none twice, and every one up to the last PING answered.
    assert numbers == list(range(len(numbers))), numbers[-5:]
    assert len(numbers) > taken, (taken, len(numbers))


def _send_quietly(conn, data):
    try:
        conn.send(data)
    except OSError:
        pass  # the client has ended
