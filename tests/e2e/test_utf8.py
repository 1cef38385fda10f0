"""Text as today's peers speak it: UTF-8 from other users is shown as itself, what the user
types reaches them as UTF-8, and a server that wants its PING answered with PONG before
it registers the client gets it. Hostile text never reaches the terminal, the wire or the log
raw."""

import unicodedata

import pytest

import halvane_harness as h
from conftest import wait_ready
from test_bad_input import SANITIZED, assert_only_own_output, still_responsive, vm_kib
from utf8_peers import (assert_clean_text_lines, log_bytes, open_unregistered, status_nickname,
                        sync, wait_status_nickname, welcome)

CHANNEL = "#halvane"
NICK = "tester"
LOGGING_ON = (0, 1, 1, 1, 0, 1)  # option 4 (log to file) on, the rest as by default


@pytest.fixture
def channel(start_client, workdir, ngircd, peers):
    """The client, logging, registered with ngircd and in #halvane with the peer "peer"."""
    h.write_ini(workdir, options=LOGGING_ON)
    client = start_client()
    wait_ready(client)
    peer = peers(ngircd.port, "peer")
    peer.join(CHANNEL)
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("376 End of MOTD command")
    mark = peer.mark()
    client.type_line(f"/JOIN {CHANNEL}")
    client.wait_row_starting(f"- Changing query focus to {CHANNEL}")
    peer.wait_line(rf"^:{NICK}!\S+ JOIN :?{CHANNEL}$", since=mark)
    return client, peer


# What a peer sends (UTF-8 bytes, or old code page 437 bytes) and the text the window and the
# log show for it (the window with a blank after each wide character's first cell, as pyte
# reads its second cell). pyte gives each part of a sequence joined by zero-width joiners its
# own cells and drops variation selectors: those are checked on the presenter's bytes.
PEER_TEXTS = [
    ("café ünïcode €".encode(), "café ünïcode €"),
    ("é ü ñ £ ½ ░ π Σ".encode(), "é ü ñ £ ½ ░ π Σ"),
    ("Привет Γειά σου שלום مرحبا".encode(), "Привет Γειά σου שלום مرحبا"),
    ("漢字 こんにちは 안녕하세요 👍!".encode(), "漢字 こんにちは 안녕하세요 👍!"),
    ("e\u0301 and a\u0308\u0301 marks".encode(), "e\u0301 and a\u0308\u0301 marks"),
    ("☺♥♪⌂ stay themselves".encode(), "☺♥♪⌂ stay themselves"),
    (b"old caf\x82 \xc9\xcd\xcd", "old café ╔══"),
    (b"cut \xe2\x94", "cut Γö"),
    ("c1 \u0085 bidi \u202e\u2066 separator \u2029.".encode(), "c1 ■ bidi ■■ separator ■."),
]


def test_text_from_a_peer_shows_as_itself(channel, workdir):
    client, peer = channel
    for sent, _ in PEER_TEXTS:
        peer.send(b"PRIVMSG " + CHANNEL.encode() + b" :" + sent + b"\r\n")
    # Smileys around an offer, sent privately, are only text: no offer is taken.
    peer.privmsg(NICK, "☺DCC SEND evil.exe 2130706433 5000 42☺")
    # Colours around wide characters: the cells of 赤 red on blue, of 黄 yellow on blue.
    peer.send(b"PRIVMSG " + CHANNEL.encode() + " :\x0304,02赤\x0308黄\x0f plain".encode() + b"\r\n")
    peer.privmsg(CHANNEL, "the end")
    client.wait_seen(f"<{CHANNEL}:peer> the end")
    for _, shown in PEER_TEXTS:
        # pyte composes a base and its marks as NFC does.
        client.wait_seen(h.as_cells(unicodedata.normalize("NFC", f"<{CHANNEL}:peer> {shown}")))
    client.wait_seen("PM <- <peer> ☺DCC SEND evil.exe 2130706433 5000 42☺")
    assert client.seen_row_starting("- DCC") is None
    lead = f"<{CHANNEL}:peer> "
    row = client.wait_row_starting(lead + h.as_cells("赤黄 plain"))
    assert client.row_text(row).rstrip()[:-1].rstrip() == lead + h.as_cells("赤黄 plain")
    attrs = client.row_attrs(row)
    assert attrs[len(lead)] == 0x1C and attrs[len(lead) + 2] == 0x1E
    assert attrs[len(lead) + 5] == 0x07, "^O resets the colours"
    assert_only_own_output(client)
    # The log holds every character as it came, as UTF-8.
    log = log_bytes(workdir).decode("utf-8")
    for _, shown in PEER_TEXTS:
        assert f"<{CHANNEL}:peer> {shown}\r\n" in log
    assert f"<{CHANNEL}:peer> 赤黄 plain\r\n" in log


def test_a_message_of_399_characters_is_shown_whole(channel):
    client, peer = channel
    text = "".join("abcdefghij"[i % 10] for i in range(398)) + "Z"
    peer.privmsg(CHANNEL, text)
    shown = f"<{CHANNEL}:peer> {text}"
    rows = [shown[start:start + 79] for start in range(0, len(shown), 79)]
    assert len(rows) == 6
    last = client.wait_row_starting(rows[-1])
    for k, row in enumerate(rows):
        assert client.row_text(last - len(rows) + 1 + k)[:79].rstrip() == row


def test_what_the_user_types_reaches_the_peer_as_utf8(channel):
    client, peer = channel
    mark = peer.mark()
    client.type_line("café ½")
    peer.wait_line(rb"^:tester!\S+ PRIVMSG #halvane :caf\xc3\xa9 \xc2\xbd$", since=mark)
    client.wait_row_starting(f"<{CHANNEL}:{NICK}> café ½")
    # A whole input line of accented text (256 characters, over 300 bytes) arrives whole.
    line = ("naïve café ½ " * 20)[:256]
    client.type_line(line)
    got = peer.wait_line(rb"^:tester!\S+ PRIVMSG #halvane :(.*)$", since=mark + 1)
    assert got.group(1).decode("utf-8") == line


def test_a_server_that_wants_pong_before_it_registers_the_client(ready_client, fake_server):
    client = ready_client
    conn = open_unregistered(client, fake_server)
    mark = conn.mark()
    conn.send_line("PING :3F7A12C9")
    conn.wait_line(rb"^PONG :3F7A12C9$", since=mark)
    client.wait_seen("- Replied to server PING request.")
    welcome(client, conn, NICK)
    wait_status_nickname(client, NICK)
    # The server's own PONG lines are never shown.
    conn.send_line(":fake PONG fake :3F7A12C9")
    sync(client, conn, "after the pong")
    assert client.seen_row_starting("PONG") is None
    # A PING with more than one parameter gets them all back as they were.
    mark = conn.mark()
    conn.send_line("PING fake :two words")
    conn.wait_line(rb"^PONG fake :two words$", since=mark)
    assert not conn.find(rb"^PING", since=0)


def test_nickname_in_use_empties_the_nickname_only_before_the_welcome(ready_client, fake_server):
    client = ready_client
    conn = open_unregistered(client, fake_server)
    # The nickname with "_", "__" and "___" is tried first; only the fourth refusal is shown.
    for tried in (NICK, NICK + "_", NICK + "__", NICK + "___"):
        if tried != NICK:
            conn.wait_line(rf"^NICK :{tried}$".encode())
        conn.send_line(f":fake 433 * {tried} :Nickname is already in use")
    client.wait_seen("- Nickname already in use! You must supply a new one with the /NICK command.")
    wait_status_nickname(client, "<no nick>")
    mark = conn.mark()
    client.type_line("/NICK fresh")
    conn.wait_line(rb"^NICK fresh$", since=mark)
    welcome(client, conn, "fresh")
    wait_status_nickname(client, "fresh")
    # Registered: a /NICK to a taken name leaves the nickname the server still knows.
    mark = conn.mark()
    client.type_line("/NICK taken")
    conn.wait_line(rb"^NICK taken$", since=mark)
    conn.send_line(":fake 433 fresh taken :Nickname is already in use")
    sync(client, conn, "after the refusal")
    assert status_nickname(client) == "fresh"
    client.type_line("/QUERY kim")
    client.type_line("hello")
    conn.wait_line(rb"^PRIVMSG kim :hello$", since=mark)
    assert status_nickname(client) == "fresh"


# Every kind of byte run that is not well-formed UTF-8, with the forms that would be control
# bytes or terminal controls if they were decoded carelessly.
BAD_UTF8 = [
    b"\x82", b"\x80\xbf", b"\xc0\x8a", b"\xc0\x8d", b"\xc0\x9b", b"\xc0\x80", b"\xc1\xbf",
    b"\xe0\x80\x8a", b"\xe0\x9f\xbf", b"\xf0\x80\x80\x8a", b"\xf0\x8f\xbf\xbf",
    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\xa0\xbd\xed\xb8\x80", b"\xf4\x90\x80\x80",
    b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfc\x84\x80\x80\x80\x80", b"\xfe\xff",
    b"\xc3", b"\xe2\x94", b"\xf0\x9f\x91", b"\xc2\x9b" b"31m", b"\x9b" b"2J", b"\xc2\x85",
]


def test_hostile_text_never_reaches_terminal_wire_or_log_raw(start_client, workdir, fake_server):
    h.write_ini(workdir, options=LOGGING_ON)
    client = start_client()
    wait_ready(client)
    conn = open_unregistered(client, fake_server)
    welcome(client, conn, NICK)
    # Bytes that are no UTF-8 show as their own glyphs; a C1 control character as a square.
    for sent, shown in ((b"<\xc0\x8a>", "<└è>"), (b"<\xe2\x94", "<Γö"), (b"<\xc2\x9b" b"31m>", "<■31m>"),
                        (b"<\x9b" b"2J>", "<¢2J>"), (b"<\xed\xa0\x80>", "<φáÇ>")):
        conn.send(b":fake NOTICE tester :" + sent + b"\r\n")
        client.wait_seen(f"PRIVATE NOTICE from fake: {shown}")
    before = vm_kib(client.proc.pid, "VmHWM")
    for bad in BAD_UTF8:
        conn.send(b":fake NOTICE tester :<" + bad + b">\r\n")
        conn.send(b":fake NOTICE tester :<" + bad + b"\r\n")  # cut at the line's end
    # Lines of 512 characters of two, three and four bytes each, many times over.
    for _ in range(40):
        for char in ("é", "€", "░", "😀", "e\u0301"):
            conn.send(b":fake PRIVMSG tester :" + (char * 512).encode() + b"\r\n")
    # A channel name with a note in it: as the client's focus it must not become a CR.
    conn.send(":tester!t@h JOIN :#a♪b\u2028c\r\n".encode())
    client.wait_row_starting("- Changing query focus to #a♪b■c")
    sync(client, conn, "after the noise")
    # The memory bound holds for the plain build; under the sanitizers the figure is theirs.
    if not SANITIZED:
        growth = vm_kib(client.proc.pid, "VmHWM") - before
        assert growth < 1024, f"peak memory grew by {growth} KiB"
    mark = conn.mark()
    client.type_line("ping é")
    # The focus goes out as the exact bytes the server sent.
    conn.wait_line(rb"^PRIVMSG #a\xe2\x99\xaab\xe2\x80\xa8c :ping \xc3\xa9$", since=mark)
    assert_only_own_output(client)
    still_responsive(client)
    assert_clean_text_lines(conn.received(), "what the client sent")
    assert_clean_text_lines(log_bytes(workdir), "the log")


def test_tab_completes_a_name_in_any_script_to_the_bytes_the_server_sent(ready_client, fake_server):
    client = ready_client
    conn = open_unregistered(client, fake_server)
    welcome(client, conn, NICK)
    conn.send(f":{NICK}!t@h JOIN :#chan\r\n".encode())
    conn.send(f":fake 353 {NICK} = #chan :{NICK} Łukasz 日本太郎\r\n".encode())
    conn.send(f":fake 366 {NICK} #chan :End of /NAMES list.\r\n".encode())
    client.wait_seen("- End of #chan user list.")
    client.send("Łu".encode() + h.TAB)
    client.wait_input_line("Łukasz: ")
    mark = conn.mark()
    client.send(b"hi" + h.ENTER)
    conn.wait_line("^PRIVMSG #chan :Łukasz: hi$".encode(), since=mark)
    client.send("日".encode() + h.TAB)
    client.wait_input_line(h.as_cells("日本太郎: "))
    mark = conn.mark()
    client.send(h.ENTER)
    conn.wait_line("^PRIVMSG #chan :日本太郎: $".encode(), since=mark)
