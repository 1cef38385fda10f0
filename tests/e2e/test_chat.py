"""Chatting against a real ngircd: the client registers with /SERVER, joins a channel and talks
with another user, a raw-socket peer, who sees what the client sends."""

import re

import pytest

import halvane_harness as h
from conftest import assert_dropped_to_dos, wait_ready

CHANNEL = "#halvane"
NICK = "tester"

# Colour attributes of the colour codes used in the lines below.
WHITE, LIGHT_RED, LIGHT_CYAN, LIGHT_MAGENTA, GREEN, GREY = 0x0F, 0x0C, 0x0B, 0x0D, 0x02, 0x07


def segment_problem(client, row, segments):
    """None when the message row shows the segments (text, attribute) from column 1 and then
    blank cells (character 0, black on black) up to column 79; else what differs."""
    text, attrs = client.row_text(row), client.row_attrs(row)
    col = 0
    for piece, attr in segments:
        end = col + len(piece)
        if text[col:end] != piece:
            return f"row {row} shows {text!r}, expected {piece!r} at column {col + 1}"
        if attrs[col:end] != [attr] * len(piece):
            return f"row {row}: {piece!r} in {[hex(a) for a in attrs[col:end]]}, not {attr:#04x}"
        col = end
    if text[col:79] != " " * (79 - col) or attrs[col:79] != [0x00] * (79 - col):
        return f"row {row}: after the text, not blank cells: {text[col:79]!r} {attrs[col:79]}"
    return None


def wait_segments(client, segments):
    """Waits until the newest message row that starts with the segments' text shows them in
    their colours."""
    shown = "".join(text for text, _ in segments)
    row = client.wait_row_starting(shown)
    try:
        client.wait_for(lambda: segment_problem(client, row, segments) is None, repr(shown))
    except AssertionError:
        raise AssertionError(f"{segment_problem(client, row, segments)}\n{client.dump()}") from None


class Chat:
    def __init__(self, client, peer, server):
        self.client, self.peer, self.server = client, peer, server


def connect(client, port):
    client.type_line(f"/SERVER 127.0.0.1 {port}")
    client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK} :Welcome")
    client.wait_seen("376 End of MOTD command")


@pytest.fixture
def chat(ready_client, ngircd, peers):
    """The client registered and in #halvane, where the peer "peer" is too."""
    peer = peers(ngircd.port, "peer")
    peer.join(CHANNEL)
    client = ready_client
    connect(client, ngircd.port)
    mark = peer.mark()
    client.type_line(f"/JOIN {CHANNEL}")
    client.wait_row_starting(f"- You have joined channel {CHANNEL}")
    client.wait_row_starting(f"- Changing query focus to {CHANNEL}")
    peer.wait_line(rf"^:{NICK}!\S+ JOIN :?{CHANNEL}$", since=mark)
    return Chat(client, peer, ngircd)


def test_server_command_connects_and_registers(ready_client, ngircd, peers):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    # The server's welcome pushes these lines out of the window quickly: they are looked for
    # among every row the window has shown.
    attempt = client.wait_seen(f"- Attempting to connect to 127.0.0.1 {ngircd.port}...")
    established = client.wait_seen("- Connection established!")
    welcome = client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK} :Welcome to the")
    assert attempt[1] < established[1] < welcome[1]
    assert welcome[2][:5] == [GREY] * 3 + [WHITE] * 2
    client.wait_seen("372 - Halvane test server")  # the message of the day
    client.wait_for(lambda: client.row_text(24).startswith(f" {NICK} @ 127.0.0.1 "),
                    "the status line naming the server")
    client.wait_text(" Query focus: <none>", row=2)
    assert client.row_text(25) == " " * 80  # Enter emptied the input line
    # What the client registered with, as another user sees it.
    peer = peers(ngircd.port, "peer")
    peer.send_line(f"WHOIS {NICK}")
    peer.wait_line(rf" 311 peer {NICK} ~{NICK} 127\.0\.0\.1 \* :Halvane Tester$")


def test_join_sets_the_query_focus(chat):
    client = chat.client
    client.wait_text(f" Query focus: {CHANNEL}", row=2)
    wait_segments(client, [("- ", GREY), ("You have joined channel", GREEN),
                           (f" {CHANNEL}", LIGHT_RED)])
    client.wait_row_starting(f"- The following users are in {CHANNEL}: ")
    client.wait_row_starting(f"- End of {CHANNEL} user list.")
    chat.peer.join("#second")
    chat.client.type_line("/JOIN #second")
    client.wait_text(" Query focus: #second", row=2)


# What the other user sends, and how the client shows it: (text, attribute) from column 1.
PEER_MESSAGES = [
    ("channel message", lambda p: p.privmsg(CHANNEL, "hello there"),
     [("<", WHITE), (CHANNEL, LIGHT_RED), (":", WHITE), ("peer", LIGHT_CYAN), (">", WHITE),
      (" hello there", GREY)]),
    ("channel notice", lambda p: p.notice(CHANNEL, "channel note"),
     [("NOTICE from", LIGHT_MAGENTA), (" peer", LIGHT_CYAN), (" to", LIGHT_MAGENTA),
      (f" {CHANNEL}", LIGHT_RED), (":", WHITE), (" channel note", GREY)]),
    ("channel action", lambda p: p.action(CHANNEL, "waves"),
     [(CHANNEL, LIGHT_RED), (":", WHITE), ("peer", LIGHT_CYAN), (" waves", GREY)]),
    ("private message", lambda p: p.privmsg(NICK, "a private word"),
     [("PM <- ", GREY), ("<", WHITE), ("peer", LIGHT_CYAN), (">", WHITE),
      (" a private word", GREY)]),
    ("private notice", lambda p: p.notice(NICK, "psst"),
     [("PRIVATE NOTICE from", LIGHT_MAGENTA), (" peer", LIGHT_CYAN), (":", WHITE),
      (" psst", GREY)]),
    ("private action", lambda p: p.action(NICK, "nods"),
     [("PM <- ", GREY), ("peer", LIGHT_CYAN), (" nods", GREY)]),
]


@pytest.mark.parametrize("send, segments", [m[1:] for m in PEER_MESSAGES],
                         ids=[m[0] for m in PEER_MESSAGES])
def test_the_other_users_messages_are_shown_in_their_forms(chat, send, segments):
    send(chat.peer)
    wait_segments(chat.client, segments)


def test_a_view_scrolled_back_stays_put_while_lines_arrive(chat):
    client, peer = chat.client, chat.peer
    client.send(h.PAGE_UP)  # the view 10 rows back: the thumb one row up
    # The frame is written row by row: once row 23's end no longer shows the thumb, every row
    # of the view has been drawn.
    client.wait_for(lambda: client.cell(22, 80)[0] == "█" and client.cell(23, 80)[0] == "▒",
                    "the thumb moved by Page Up")
    before = [client.row_text(r)[:79] for r in range(3, 24)]
    bells = client.bells()
    for n in range(1, 31):
        peer.privmsg(CHANNEL, f"arriving {n}")
    client.wait_bells(bells + 30)  # each line beeps while the view is scrolled back
    # 30 rows in: the view is 40 rows back from the newest, its thumb on row 20.
    client.wait_for(lambda: client.cell(20, 80)[0] == "█", "the thumb 40 rows back")
    assert [client.row_text(r)[:79] for r in range(3, 24)] == before
    client.send(h.PAGE_DOWN * 4)
    client.wait_for(lambda: client.cell(23, 80)[0] == "█", "the newest rows in view again")
    client.wait_row_starting(f"<{CHANNEL}:peer> arriving 30")
    assert client.row_text(23).startswith(f"<{CHANNEL}:peer> arriving 30")


def test_a_view_scrolled_back_follows_its_rows_until_they_leave_the_scrollback(chat):
    client, peer = chat.client, chat.peer
    said = f"<{CHANNEL}:peer> "
    for n in range(1, 251):  # the 250 rows of the scrollback: fillers 1 to 250
        peer.privmsg(CHANNEL, f"filler {n}")
    client.wait_for(lambda: client.row_text(23).startswith(said + "filler 250"), "the last filler")
    client.send(h.PAGE_UP * 21)  # the view 210 rows back: rows 20 to 40 of 250
    client.wait_for(lambda: client.row_text(3).startswith(said + "filler 20 ")
                    and client.row_text(23).startswith(said + "filler 40 "), "fillers 20 to 40 in view")
    bells = client.bells()
    for n in range(1, 26):
        peer.privmsg(CHANNEL, f"pushing {n}")
    client.wait_bells(bells + 25)
    # 25 rows in: fillers 1 to 25 have left the scrollback, the view is held at the oldest row,
    # so fillers 26 to 40 are at its top and 41 to 46 follow.
    client.wait_for(lambda: client.row_text(3).startswith(said + "filler 26 ")
                    and client.row_text(23).startswith(said + "filler 46 "), "fillers 26 to 46 in view")
    assert client.cell(3, 80)[0] == "█", "the thumb at the top"


def test_plain_text_goes_to_the_channel_and_is_echoed(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("hi all, from the client")
    peer.wait_line(rf"^:{NICK}!~{NICK}@127\.0\.0\.1 PRIVMSG {CHANNEL} :hi all, from the client$",
                   since=mark)
    wait_segments(client, [("<", WHITE), (CHANNEL, LIGHT_RED), (":", WHITE), (NICK, LIGHT_CYAN),
                           (">", WHITE), (" hi all, from the client", GREY)])
    client.wait_input_line("")


def test_me_sends_an_action(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/ME dances around")
    peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG {CHANNEL} :\x01ACTION dances around\x01$", since=mark)
    wait_segments(client, [(CHANNEL, LIGHT_RED), (":", WHITE), (NICK, LIGHT_CYAN),
                           (" dances around", GREY)])


def test_msg_reaches_the_other_user_privately(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/MSG peer just between us")
    peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG peer :just between us$", since=mark)
    client.wait_row_starting(f"<peer:{NICK}> just between us")


def test_nick_changes_the_status_line(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/NICK newnick")
    peer.wait_line(rf"^:{NICK}!\S+ NICK :?newnick$", since=mark)
    client.wait_row_starting("- You are now known as newnick")
    client.wait_for(lambda: client.row_text(24).startswith(" newnick @ 127.0.0.1 "),
                    "the new nickname on the status line")
    mark = peer.mark()
    client.type_line("still me")
    peer.wait_line(rf"^:newnick!\S+ PRIVMSG {CHANNEL} :still me$", since=mark)


LIST_PROMPT = "A full channel list can take a while to receive. Are you sure?"
LIST_TITLE_ROW = "╔═╣ Channel list confirmation ╠" + "═" * 34 + "╗"


def sync(client, channel):
    """Round trip through the server: once the server's answer to NAMES of an unused channel
    is shown, the server has handled everything the client sent before it."""
    client.type_line(f"/NAMES {channel}")
    client.wait_row_starting(f"- End of {channel} user list.")


@pytest.mark.parametrize("command", ["/LIST *", "/LIST"])
def test_list_asks_first_and_sends_only_after_yes(chat, command):
    client = chat.client
    client.type_line(command)
    client.wait_text(LIST_PROMPT, row=12)
    client.wait_for(lambda: client.row_text(11)[6:72] == LIST_TITLE_ROW, "the box's title row")
    box = [client.row_text(r)[6:72] for r in range(11, 15)]
    # While the box waits, the server's lines still appear around it, and the box stays whole.
    chat.peer.privmsg(CHANNEL, "while you decide")
    client.wait_row_starting(f"<{CHANNEL}:peer> while you decide")
    assert [client.row_text(r)[6:72] for r in range(11, 15)] == box
    client.send("n")
    client.wait_for(lambda: client.find_row(LIST_PROMPT) is None, "the box to go")
    sync(client, "#nothing1")
    assert client.find_row_starting("323 ") is None and client.find_row_starting("322 ") is None

    client.type_line(command)
    client.wait_text(LIST_PROMPT, row=12)
    client.send("Y")
    client.wait_row_starting("323 End of LIST")
    client.wait_row_starting(f"322 {CHANNEL} 2 ")


def received_before(conn, marker, since):
    """Waits for the line `marker` after line `since`; returns the lines received between."""
    conn.wait_line(rf"^{marker}$".encode(), since=since)
    lines = conn.lines[since:]
    return lines[:lines.index(marker.encode())]


@pytest.mark.parametrize("command", ["/LIST *", "/LIST"])
def test_list_sends_exactly_list_star_after_yes_and_nothing_after_no(ready_client, fake_server,
                                                                     command):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    conn.wait_line(rb"^USER ")
    conn.send(b":fake 001 tester :Welcome tester\r\n")
    client.wait_row_starting("001 fake 001 tester :Welcome tester")
    for key, expected in (("n", []), ("y", [b"LIST *"])):
        mark = conn.mark()
        client.type_line(command)
        client.wait_text(LIST_PROMPT, row=12)
        client.send(key)
        client.wait_for(lambda: client.find_row(LIST_PROMPT) is None, "the box to go")
        client.type_line(f"/RAW MARK-{key}")  # everything sent before it has arrived with it
        assert received_before(conn, f"MARK-{key}", mark) == expected, key
    # A search text is sent at once, as typed, and no box is shown.
    mark = conn.mark()
    client.type_line("/LIST #hal*")
    client.type_line("/RAW MARK-search")
    assert received_before(conn, "MARK-search", mark) == [b"LIST #hal*"]
    assert client.find_row(LIST_PROMPT) is None


def test_list_with_a_search_text_asks_nothing(chat):
    client = chat.client
    client.type_line(f"/LIST {CHANNEL}")
    client.wait_row_starting("323 End of LIST")
    assert client.find_row(LIST_PROMPT) is None


def test_quit_says_goodbye_to_the_server_and_ends(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/QUIT")
    quit_line = peer.wait_line(rf"^:{NICK}!\S+ QUIT :(.+)$", since=mark)
    assert quit_line.group(1).strip(b'"'), "a QUIT reason"
    client.wait_row_starting("- You are now disconnected from 127.0.0.1")
    client.wait_text("Would you like to save the current configuration?", row=12)
    client.send("n")
    assert_dropped_to_dos(client)


def test_disconnect_leaves_the_channel_and_the_client_running(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/DISCONNECT with words that are the reason")
    line = peer.wait_line(rf"^:{NICK}!\S+ QUIT :(.*)$", since=mark)
    assert line.group(1).strip(b'"') == b"with words that are the reason"
    client.wait_row_starting("- You are now disconnected from 127.0.0.1")
    client.wait_for(lambda: client.row_text(24).startswith(f" {NICK} @ <not connected> "),
                    "the status line back to not connected")
    client.wait_text(" Halvane is ready for use", row=2)
    client.type_line("anyone?")
    client.wait_row_starting("- You are not connected to a server!")


def test_server_ping_is_answered_and_the_connection_stays(start_client, workdir, peers):
    server = h.Ngircd(ping_timeout=5)  # the shortest ngircd allows
    try:
        h.write_ini(workdir)
        client = start_client()
        wait_ready(client)
        connect(client, server.port)
        # Idle for two ping intervals: each PING is answered, the server keeps the client.
        for _ in range(2):
            client.wait_row_starting("- Replied to server PING request.", timeout=30)
            client.type_line("/CLEAR")
            client.wait_for(lambda: client.find_row_starting("- Replied") is None, "a clear window")
        peer = peers(server.port, "peer")
        peer.privmsg(NICK, "still there?")
        client.wait_row_starting("PM <- <peer> still there?")
    finally:
        server.stop()


@pytest.mark.parametrize("ending", ["close", "reset"])
def test_a_server_that_ends_the_connection_is_noticed(ready_client, fake_server, ending):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    # The registration, byte for byte.
    conn.wait_line(rb"^USER ")
    assert conn.received().startswith(b"CAP LS 302\r\nNICK :tester\r\nUSER tester 0 0 :Halvane Tester\r\n")
    conn.send(b":fake.server 001 tester :Welcome, tester\r\n")
    client.wait_row_starting("001 fake.server 001 tester :Welcome, tester")
    if ending == "close":
        conn.send(b"ERROR :Closing link (tester) [shutting down]\r\n")
        conn.close()
    else:  # a reset in the middle of a line
        conn.send(b":fake.server NOTICE tester :half a li")
        conn.reset()
    client.wait_row_starting("- Server connection not established.")
    client.wait_for(lambda: client.row_text(24).startswith(" tester @ <not connected> "),
                    "the status line back to not connected")
    if ending == "close":  # everything the server sent before closing was shown first
        # "ERROR :Closing link ..." in the generic form: the command, then its text.
        closing = client.find_row_starting("ERROR Closing link (tester) [shutting down]")
        assert closing is not None and closing < client.find_row_starting("- Server connection")
    client.type_line("hello?")
    client.wait_row_starting("- You are not connected to a server!")


def test_without_a_server_commands_answer_with_their_refusals(ready_client):
    client = ready_client
    for typed, shown in [
            ("hello", "- You are not connected to a server!"),
            ("/join", "- You must specify a channel to join."),
            ("/JO #x", '- Unrecognized command: "/JO"'),
            ("/", '- Unrecognized command: "/"'),
            ("/me waves", "- Cannot send message. There is no query focus."),
            ("/nick other", "- You are now known as other")]:
        client.type_line(typed)
        client.wait_row_starting(shown)
        client.wait_input_line("")
    client.wait_text(" other @ <not connected> ", row=24)
    client.type_line("/HELP")
    client.wait_row_starting("- For more help, see man halvane and the README.")
    help_top = client.find_row_starting("- This is the Halvane help display.")
    assert help_top is not None and client.row_text(help_top - 1).startswith("-  ")
    assert client.row_text(help_top + 2).startswith("- /HELP /SERVER /DISCONNECT /CLEAR /JOIN")
