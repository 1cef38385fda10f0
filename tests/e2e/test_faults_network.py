"""Faults of the network: a server that resets the connection in the middle of a line, one
that half-closes after its ERROR line, and peers that send bytes a terminal would act on. The
client shows what arrived whole, notices the end, stays usable, and no byte of a peer ever
reaches the terminal raw."""

import random
import socket

import halvane_harness as h
from conftest import wait_ready
from fault_harness import (NOT_CONNECTED, assert_terminal_saw_only_the_clients_own_bytes,
                           connect_to_fake, still_responsive)


def notice(i):
    return f":fake NOTICE tester :line {i:04d} of the burst\r\n".encode()


def shown(i):
    return f"PRIVATE NOTICE from fake: line {i:04d} of the burst"


BURST = 300


def test_a_half_close_after_error_shows_every_line_then_the_end(start_client, workdir,
                                                                fake_server):
    # With the log on: the log holds every line appended, in order, including those that
    # scrolled by too fast to be drawn.
    h.write_ini(workdir, log_name="NET.LOG", options=(0, 1, 1, 1, 0, 1))
    client = start_client()
    wait_ready(client)
    conn = connect_to_fake(client, fake_server)
    # A burst of lines, the ERROR line, and then the server's sending side closed at once: the
    # client still has most of it unread when the end arrives.
    conn.send(b"".join(notice(i) for i in range(BURST)) +
              b"ERROR :Closing link (tester) [server going down]\r\n")
    conn.sock.shutdown(socket.SHUT_WR)
    end = client.wait_row_starting(NOT_CONNECTED)
    assert client.row_text(end - 1).startswith("ERROR Closing link (tester) [server going down]")
    assert client.row_text(end - 2).startswith(shown(BURST - 1))
    client.wait_for(lambda: client.row_text(24).startswith(" tester @ <not connected> "),
                    "the status line back to not connected")
    client.type_line("hello?")
    client.wait_row_starting("- You are not connected to a server!")
    logged = [line.split(b"] ", 1)[-1].decode("cp437", "replace")
              for line in (workdir / "NET.LOG").read_bytes().split(b"\r\n")]
    first = logged.index(shown(0))
    assert logged[first:first + BURST + 2] == [shown(i) for i in range(BURST)] + [
        "ERROR Closing link (tester) [server going down]", NOT_CONNECTED]


def test_a_reset_in_the_middle_of_a_line_leaves_nothing_for_the_next_server(ready_client,
                                                                             fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    conn.send(notice(1))
    client.wait_row_starting(shown(1))
    conn.send(b":fake NOTICE tester :half a li")
    conn.reset()
    client.wait_row_starting(NOT_CONNECTED)
    fake_server.client = None
    # The next server's first line is shown as it came: the half line of the last server is
    # neither shown nor glued to it.
    second = h.FakeServer()
    try:
        client.type_line(f"/SERVER 127.0.0.1 {second.port}")
        conn2 = second.accept()
        conn2.wait_line(rb"^USER ")
        conn2.send(b":other 001 tester :Welcome back\r\n")
        client.wait_row_starting("001 other 001 tester :Welcome back")
        assert client.find_row("half a li") is None, client.dump()
        mark = conn2.mark()
        client.type_line("/RAW STILL HERE")
        conn2.wait_line(rb"^STILL HERE$", since=mark)
        still_responsive(client)
    finally:
        second.close()


# What peers send to make a terminal act: escape sequences (colour, clearing, cursor, title,
# a report request), OSC 52 (writes the clipboard), a flood of BEL, the 8-bit and UTF-8
# forms of the C1 controls CSI and OSC, and bytes that are not UTF-8 at all.
HOSTILE_TEXTS = [
    b"\x1b[31mred\x1b[0m \x1b[2J\x1b[H \x1b[?25l \x1b]0;title\x07 \x1b[6n \x1b[?1049h",
    b"\x1b]52;c;" + b"aGFsdmFuZSB3YXMgaGVyZQ==" + b"\x07",
    b"\x1b]52;c;" + b"b3duZWQ=" + b"\x1b\\",
    b"\x07" * 400,
    b"\x9b31m \x9d0;t\x9c \xc2\x9b31m \xc2\x9d0;t\xc2\x9c",
    b"\xff\xfe \xc0\xaf \xed\xa0\x80 \xe2\x82 \xf8\x88\x80\x80\x80 \xf4\x90\x80\x80 \x80\xbf",
]


def hostile_lines(rng):
    """PRIVMSG, NOTICE, ACTION, TOPIC and numeric lines carrying the texts above, from a peer
    whose name and channel carry them too."""
    lines = []
    for text in HOSTILE_TEXTS:
        nick = b"ev\x1b[2Jil"
        lines += [
            b":" + nick + b"!u@h PRIVMSG #c :" + text,
            b":" + nick + b"!u@h PRIVMSG tester :" + text,
            b":" + nick + b"!u@h NOTICE tester :" + text,
            b":" + nick + b"!u@h PRIVMSG #c :\x01ACTION " + text + b"\x01",
            b":" + nick + b"!u@h TOPIC #c" + text[:8] + b" :" + text,
            b":fake 332 tester #c :" + text,
            b":" + nick + b"!u@h PRIVMSG tester :\x01DCC SEND " + text[:20] + b" 2130706433 1 5\x01",
        ]
    # And the same bytes cut into random pieces, one line each.
    mixed = b"".join(HOSTILE_TEXTS)
    for _ in range(20):
        start = rng.randrange(len(mixed))
        lines.append(b":fake NOTICE tester :" + mixed[start:start + rng.randint(1, 60)])
    return lines


def test_no_byte_of_a_peer_reaches_the_terminal_raw(ready_client, fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    bells = client.bells()
    for line in hostile_lines(random.Random(52)):
        conn.send(line.replace(b"\r", b"") + b"\r\n")
    conn.send(b":fake NOTICE tester :after the hostile lines\r\n")
    client.wait_row_starting("PRIVATE NOTICE from fake: after the hostile lines")
    # The BEL bytes show as their glyph; the terminal's bell never rang for them.
    with client.lock:
        assert any("•" * 40 in text for text in client.seen), "the BEL flood shown as glyphs"
    assert client.bells() == bells, "a peer's BEL rang the terminal"
    assert_terminal_saw_only_the_clients_own_bytes(client)
    still_responsive(client)


def test_a_server_that_stops_reading_gets_whole_lines_then_the_client_gives_it_up(start_client, workdir):
    # A server with a small receive buffer that reads the registration and then nothing more.
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    # Without pacing (an interval of 0), so that the typed lines fill the connection.
    h.write_ini(workdir)
    (workdir / "NETWORKS.INI").write_text("[127.0.0.1]\nsend_interval_ms = 0\n")
    (workdir / "NETWORKS.INI").chmod(0o600)
    client = start_client()
    wait_ready(client)
    try:
        client.type_line(f"/SERVER 127.0.0.1 {listener.getsockname()[1]}")
        listener.settimeout(h.WAIT)
        server, _ = listener.accept()
        server.settimeout(h.WAIT)
        received = b""
        while b"\r\nUSER " not in received or not received.endswith(b"\r\n"):
            received += server.recv(4096)
        server.sendall(b":fake 001 tester :Welcome tester\r\n")
        client.wait_row_starting("001 fake 001 tester :Welcome tester")

        # The user goes on sending long lines; the client queues them, then (the server never
        # reading) gives the connection up as gone instead of leaving the keys waiting.
        typed = []
        for n in range(20000):
            line = f"PRIVMSG #c :{n:05d} ".ljust(240, "abcdefghijklmnopqrstuvwxyz"[n % 26])
            typed.append(line)
            client.type_line("/RAW " + line)
            if n % 20 == 19 and client.seen_row_starting(NOT_CONNECTED) is not None:
                break
        client.wait_seen(NOT_CONNECTED)
        client.wait_for(lambda: client.row_text(24).startswith(" tester @ <not connected> "),
                        "the status line back to not connected")
        # The keys work at once again.
        client.sync_keys()
        client.type_line("hello?")
        client.wait_row_starting("- You are not connected to a server!")
        still_responsive(client)

        # What the server can still read is the lines in the order typed, each whole, never
        # one glued to a piece of another; only the very last may be cut short by the close.
        while True:
            chunk = server.recv(65536)
            if not chunk:
                break
            received += chunk
        lines = received.split(b"\r\n")
        last = lines.pop()
        sent = [line for line in lines if line.startswith(b"PRIVMSG ")]
        assert len(sent) >= 1, "the server got none of the lines"
        assert sent == [line.encode() for line in typed[:len(sent)]]
        assert typed[len(sent)].encode().startswith(last)
        server.close()
    finally:
        listener.close()
