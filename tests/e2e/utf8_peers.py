"""Helpers of the text tests: a hand-played server that registers the client only when the test
says so, and checks of what reached the wire and the log."""

import re
from pathlib import Path

import halvane_harness as h

# Bytes below 20h and 7Fh: none of them may reach a file or the wire from a peer.
CONTROL_BYTE = re.compile(rb"[\x00-\x1f\x7f]")


def open_unregistered(client, fake_server):
    """/SERVER to the hand-played server; returns its side of the connection once the client
    has sent its NICK and USER lines, with no welcome sent yet."""
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    conn.wait_line(rb"^USER ")
    return conn


def welcome(client, conn, nick):
    conn.send_line(f":fake 001 {nick} :Welcome {nick}")
    client.wait_seen(f"001 fake 001 {nick} :Welcome {nick}")


def status_nickname(client):
    """The nickname the status line shows (row 24, before " @ ")."""
    return client.row_text(24)[1:].split(" @ ")[0]


def wait_status_nickname(client, nick):
    client.wait_for(lambda: status_nickname(client) == nick,
                    f"the status line showing the nickname {nick!r}")


def sync(client, conn, marker):
    """Waits until the client has shown a notice sent after everything before it."""
    conn.send_line(f":fake NOTICE * :{marker}")
    client.wait_seen(f"NOTICE from fake to *: {marker}")


def assert_clean_text_lines(data, what):
    """Every CR LF line of `data` is well-formed UTF-8 without a control byte."""
    assert data.endswith(b"\r\n"), f"{what} does not end with CR LF"
    for line in data[:-2].split(b"\r\n"):
        line.decode("utf-8")  # raises on anything that is not UTF-8
        assert not CONTROL_BYTE.search(line), f"a control byte in {what}: {line!r}"


def log_bytes(workdir, name="HALVANE.LOG"):
    return (Path(workdir) / name).read_bytes()
