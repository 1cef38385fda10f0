"""The frame in a terminal larger than 80x25, against a real ngircd with two other users: the
frame fills a 132x43 terminal, the member list of the focus channel stands before the scroll
bar and follows a mode change, and resizing the terminal to 100x30 and to 80x25 lays the frame
out again, the lines cut again at the new width."""

import fcntl
import struct
import termios

import halvane_harness as h
from conftest import READY_LINE

CHANNEL = "#halvane"
NICK = "tester"


def resize(client, rows, cols):
    with client.lock:
        client.screen.resize(rows, cols)
    fcntl.ioctl(client.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def list_rows(client, count):
    """The member list's first `count` rows: the 20 columns before the scroll bar."""
    cols = client.screen.columns
    return [client.row_text(row)[cols - 21:cols - 1].rstrip() for row in range(3, 3 + count)]


def wait_list(client, expected):
    client.wait_for(lambda: list_rows(client, len(expected)) == expected, f"the member list {expected}")


def message_row(client, prefix):
    """The last row of the message window that starts with prefix, or None."""
    return client.find_row_starting(prefix, last=client.screen.lines - 2)


def test_the_frame_fills_a_larger_terminal_shows_the_members_and_follows_resizing(
        start_client, workdir, ngircd, peers):
    h.write_ini(workdir)
    client = start_client(rows=43, cols=132)
    # The frame at 132x43: the window ends on row 41, the status line is row 42.
    client.wait_text(READY_LINE, row=41)
    client.wait_for(lambda: client.row_text(42).endswith("↓"), "the status line on row 42")
    client.wait_for(lambda: client.cursor()[0] == 43 and client.cursor()[2], "the cursor on row 43")
    assert client.row_text(1).endswith("Halvane v1.1  ")
    assert client.row_text(1)[118:130] == "Halvane v1.1"
    assert client.row_text(2).endswith("↑")
    assert client.row_text(42).startswith(" tester @ <not connected>")
    assert client.row_text(42)[40:108] == " " * 68

    # Two other users in the channel: the first to join is its operator.
    alice = peers(ngircd.port, "alice")
    alice.join(CHANNEL)
    bob = peers(ngircd.port, "bob")
    bob.join(CHANNEL)
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("- Connection established!")
    client.wait_seen("376 End of MOTD command")
    client.type_line(f"/JOIN {CHANNEL}")
    client.wait_for(lambda: message_row(client, f"- Changing query focus to {CHANNEL}"), "the focus")
    wait_list(client, ["@alice", " bob", " tester", ""])
    # (A frame may arrive in several reads: what is drawn with the list is waited for too.)
    client.wait_for(lambda: all(client.row_text(row)[110] == "│" for row in range(3, 42)), "the separator")
    assert client.cell(3, 112)[1] == 0x0A, "an operator in green"
    assert client.cell(5, 112)[1] == 0x0F, "the user's own nickname in white"

    mark = bob.mark()
    alice.send_line(f"MODE {CHANNEL} +v bob")
    bob.wait_line(rf"MODE {CHANNEL} \+v bob", since=mark)
    wait_list(client, ["@alice", "+bob", " tester"])
    assert client.cell(4, 112)[1] == 0x0B, "another prefix in cyan"

    # A line longer than the window beside the list: cut at 110 cells.
    long_line = "".join(chr(ord("a") + n % 26) for n in range(150))
    alice.privmsg(CHANNEL, long_line)
    lead = f"<{CHANNEL}:alice> "
    client.wait_for(lambda: message_row(client, lead + long_line[:110 - len(lead)]), "the long line, first row")

    resize(client, 30, 100)
    client.wait_for(lambda: client.row_text(29).endswith("↓"), "the status line on row 29")
    wait_list(client, ["@alice", "+bob", " tester"])
    client.wait_for(lambda: client.row_text(1)[86:98] == "Halvane v1.1", "the menu bar at 100 columns")
    client.wait_for(lambda: message_row(client, lead + long_line[:78 - len(lead)]), "the line cut at 78 cells")

    resize(client, 25, 80)
    client.wait_for(lambda: client.row_text(24).endswith("↓"), "the status line on row 24")
    client.wait_for(lambda: message_row(client, lead + long_line[:79 - len(lead)]), "the line cut at 79 cells")
    client.wait_for(lambda: client.row_text(1) == "  File  Options  DCC" + " " * 46 + "Halvane v1.1  ",
                    "the menu bar at 80 columns")
    row = message_row(client, lead)
    client.wait_for(lambda: client.row_text(row + 1).startswith(long_line[79 - len(lead):158 - len(lead)]),
                    "the long line's second row")
    client.wait_for(lambda: "alice" not in "".join(client.row_text(r)[60:79] for r in range(3, 6)), "no member list")
    client.wait_for(lambda: client.cursor()[0] == 25, "the cursor on row 25")
    assert client.running()
