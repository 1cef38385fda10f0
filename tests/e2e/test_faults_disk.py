"""Faults of the disk: the log's disk fills up (a file-size limit), a save that does not fit,
and the directory of the settings made unwritable before a save. Each is reported, nothing on
disk is left half-written, and the client carries on and ends with the terminal restored."""

import pytest

import halvane_harness as h
from fault_harness import (SAVE_QUESTION, DirectoryCloser, assert_terminal_restored,
                           connect_to_fake, file_size_limit, launch,  # noqa: F401
                           start_and_wait_ready)

LOG_NAME = "HALVANE.LOG"
LOG_ON = (0, 1, 1, 1, 0, 1)
LOG_FULL = f"- ERROR! Unable to write the log file {LOG_NAME}: File too large"
LATER_LINES = 15  # fewer than the window's 21 rows: the error row stays in view


def test_a_full_log_disk_is_reported_once_and_the_client_carries_on(launch, workdir, fake_server):
    limit = 4096
    h.write_ini(workdir, log_name=LOG_NAME, options=LOG_ON)
    client = start_and_wait_ready(launch, wrapper=file_size_limit(limit))
    conn = connect_to_fake(client, fake_server)
    # Lines, one at a time, until the log reaches the limit and its write fails.
    for i in range(limit // 40):
        conn.send(f":fake NOTICE tester :filling the log, line {i:03d}\r\n")
        client.wait_row_starting(f"PRIVATE NOTICE from fake: filling the log, line {i:03d}")
        if client.find_row_starting(LOG_FULL) is not None:
            break
    client.wait_row_starting(LOG_FULL)
    conn.send(b":fake NOTICE tester :the last of the filling lines\r\n")
    client.wait_row_starting("PRIVATE NOTICE from fake: the last of the filling lines")
    # Later lines are shown as ever, and the failure is not reported again.
    for i in range(LATER_LINES):
        conn.send(f":fake NOTICE tester :later line {i:02d}\r\n")
    last = client.wait_row_starting(f"PRIVATE NOTICE from fake: later line {LATER_LINES - 1:02d}")
    window = [client.row_text(r) for r in range(3, last + 1)]
    assert sum(LOG_FULL in row for row in window) == 1, client.dump()
    assert (workdir / LOG_NAME).stat().st_size <= limit
    # Typing still works and reaches the server.
    mark = conn.mark()
    client.type_line("/RAW STILL HERE")
    conn.wait_line(rb"^STILL HERE$", since=mark)
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("n")
    assert client.wait_exit() == 0
    assert_terminal_restored(client)


def test_a_save_past_the_file_size_limit_fails_and_keeps_the_old_file(launch, workdir):
    old = h.ini_bytes("tester", "Halvane Tester", LOG_NAME)
    limit = len(old) + 8
    h.write_ini(workdir, log_name=LOG_NAME)
    client = start_and_wait_ready(launch, wrapper=file_size_limit(limit))
    client.type_line("/NICK " + "n" * 40)  # the file to be saved no longer fits
    client.wait_row_starting("- You are now known as nnnn")
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("y")
    assert client.wait_exit() == 0
    client.wait_row_starting("- ERROR! Unable to save HALVANE.INI: File too large")
    assert_terminal_restored(client)
    assert (workdir / "HALVANE.INI").read_bytes() == old
    assert sorted(p.name for p in workdir.iterdir()) == ["HALVANE.INI"]


def test_a_settings_directory_made_unwritable_fails_the_save_and_keeps_the_old_file(launch, workdir):
    closer = DirectoryCloser(workdir)
    if closer.way is None:
        pytest.skip("cannot make a directory unwritable here: running as root, and neither "
                    "setpriv to another user nor a private mount namespace (unshare) works")
    old = h.ini_bytes("tester", "Halvane Tester", LOG_NAME)
    h.write_ini(workdir, log_name=LOG_NAME)
    try:
        client = start_and_wait_ready(launch, wrapper=closer.wrapper())
        client.type_line("/NICK renamed")
        client.wait_row_starting("- You are now known as renamed")
        closer.close(client.proc.pid)
        client.type_line("/QUIT")
        client.wait_text(SAVE_QUESTION, row=12)
        client.send("y")
        assert client.wait_exit() == 0
        shown = client.row_text(client.wait_row_starting("- ERROR! Unable to save HALVANE.INI: "))
        assert shown.rstrip(" ↓▒█").endswith(("Permission denied", "Read-only file system")), shown
        assert_terminal_restored(client)
    finally:
        closer.reopen()
    assert (workdir / "HALVANE.INI").read_bytes() == old
    assert sorted(p.name for p in workdir.iterdir()) == ["HALVANE.INI"]
