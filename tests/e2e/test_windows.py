"""Several channels and a private conversation in one window, against a real ngircd with two
peers: switching with Alt+digits and Ctrl+N, the activity numbers on row 2 and their colours,
the view of the focus alone, and the count of new lines below."""

import pytest

import halvane_harness as h

NICK = "tester"
ONE, TWO = "#one", "#two"
CTRL_N = b"\x0e"
BAR, EVENTS, HIGHLIGHT = 0x70, 0x78, 0x74


def alt_digit(digit):
    return b"\x1b" + str(digit).encode()


def row2(client):
    return client.row_text(2)[:79].rstrip()


def wait_row2(client, text):
    client.wait_for(lambda: row2(client) == text, f"row 2 reading {text!r}")


@pytest.fixture
def two_channels(ready_client, ngircd, peers):
    """The client in #one (number 1) and #two (number 2, the focus); ann is in both, bob in
    #two."""
    ann = peers(ngircd.port, "ann")
    bob = peers(ngircd.port, "bob")
    ann.join(ONE)
    ann.join(TWO)
    bob.join(TWO)
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("376 End of MOTD command")
    for channel in (ONE, TWO):
        mark = ann.mark()
        client.type_line(f"/JOIN {channel}")
        client.wait_row_starting(f"- Changing query focus to {channel}")
        ann.wait_line(rf"^:{NICK}!\S+ JOIN :?{channel}$", since=mark)
    wait_row2(client, " Query focus: #two")
    return client, ann, bob


def test_activity_shows_on_row_2_and_alt_digits_switch(two_channels):
    client, ann, bob = two_channels
    bob.send_line(f"PART {TWO}")
    client.wait_row_starting("- bob has left channel #two")
    ann.privmsg(ONE, "hello in one")
    client.wait_row_starting("<#one:ann> hello in one")
    ann.privmsg(NICK, "psst")  # opens conversation 3
    client.wait_row_starting("PM <- <ann> psst")
    wait_row2(client, " Query focus: #two  Act: 1,3")
    act = len(" Query focus: #two  Act: ")
    attrs = client.row_attrs(2)
    assert attrs[act] == BAR, hex(attrs[act])           # 1: a message
    assert attrs[act + 2] == HIGHLIGHT, hex(attrs[act + 2])  # 3: a private line
    # Alt+1: #one becomes the focus, with no row written.
    rows_before = client.rows()[2:23]
    client.send(alt_digit(1))
    wait_row2(client, " Query focus: #one  Act: 3")
    assert client.rows()[2:23] == rows_before
    client.send(CTRL_N)
    wait_row2(client, " Query focus: #two  Act: 3")
    client.send(CTRL_N)
    wait_row2(client, " Query focus: ann")
    # Plain text now goes to ann.
    mark = ann.mark()
    client.type_line("back to you")
    ann.wait_line(rf"^:{NICK}!\S+ PRIVMSG ann :back to you$", since=mark)
    # A join alone is dark grey.
    bob.join(ONE)
    wait_row2(client, " Query focus: ann  Act: 1")
    assert client.row_attrs(2)[len(" Query focus: ann  Act: ")] == EVENTS


def test_part_of_another_channel_keeps_the_focus(two_channels):
    client, ann, _ = two_channels
    client.type_line(f"/PART {ONE}")
    client.wait_row_starting("- You have left channel #one")
    client.type_line("still here")
    client.wait_row_starting("<#two:tester> still here")
    assert client.find_row_starting("- Changing query focus to <none>") is None
    wait_row2(client, " Query focus: #two")


def test_focus_view_and_new_lines_below(two_channels):
    client, ann, bob = two_channels
    ann.privmsg(ONE, "only in one")
    client.wait_row_starting("<#one:ann> only in one")
    client.send(h.alt("V"))
    wait_row2(client, " Query focus: #two (view)  Act: 1")
    client.wait_for(lambda: client.find_row_starting("<#one:ann> only in one") is None, "#one's line left out")
    assert client.find_row_starting("- You have joined channel #two") is not None
    # Switching the focus switches the view.
    client.send(alt_digit(1))
    client.wait_row_starting("<#one:ann> only in one")
    assert client.find_row_starting("- You have joined channel #two") is None
    client.send(h.alt("V"))
    wait_row2(client, " Query focus: #one")
    # Scrolled back, the new lines are counted until Page Down reaches the bottom.
    for n in range(25):
        bob.privmsg(TWO, f"filler {n}")
    client.wait_row_starting("<#two:bob> filler 24")
    wait_row2(client, " Query focus: #one  Act: 2")
    client.send(h.PAGE_UP)
    client.wait_for(lambda: client.find_row_starting("<#two:bob> filler 24") is None, "scrolled back")
    ann.privmsg(ONE, "while away")
    ann.privmsg(ONE, "and again")
    wait_row2(client, " Query focus: #one (2 new below)  Act: 2")
    client.send(h.PAGE_DOWN)
    client.send(h.PAGE_DOWN)
    wait_row2(client, " Query focus: #one  Act: 2")
    client.wait_row_starting("<#one:ann> and again")
