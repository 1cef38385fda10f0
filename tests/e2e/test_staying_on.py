"""Staying connected, against a scripted server: paced sending after the welcome and the PONG
that goes ahead of the lines waiting; against InspIRCd throwing off flooders, a hundred lines
typed at once all arrive and the client stays on; reconnecting after a reset and after an
ERROR with the channels and the query focus, after ever longer waits from a server that
welcomes and closes at once, and none after /DISCONNECT; a refused reconnect try shown at
once; irc:// and ircs://
links on the command line (the latter against ngircd over TLS)."""

import re
import shutil
import socket

import pytest

import bouncer_peers as b
import halvane_harness as h
import login_peers as lp
import network_peers as n
import staying_peers as sp
from conftest import wait_ready

NICK = "tester"
INTERVAL_MS = 300


@pytest.fixture
def server():
    made = sp.StayingServer()
    yield made
    made.stop()


@pytest.fixture
def client_with(start_client, workdir):
    """client_with(networks_text) starts the client with HALVANE.INI and that NETWORKS.INI."""

    def start(networks=""):
        h.write_ini(workdir, nick=NICK)
        lp.write_networks(workdir, networks)
        client = start_client()
        wait_ready(client)
        return client

    return start


def registered(client, server, number=1):
    session = server.wait_session(number)
    client.wait_seen(f"001 {sp.SERVER} 001 {NICK} :Welcome")
    return session


def test_twenty_lines_typed_at_once_leave_a_burst_then_one_each_interval(client_with, server):
    client = client_with(f"[127.0.0.1]\nsend_burst = 5\nsend_interval_ms = {INTERVAL_MS}\n")
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    session = registered(client, server)
    client.type_line("/JOIN #pace")
    session.wait_line("^JOIN #pace$")
    client.wait_for(lambda: "Query focus: #pace" in client.row_text(2), "the focus on row 2")
    for n in range(1, 21):
        client.type_line(f"line {n:02d}")
    # Echoed when queued, while most of them still wait: row 2 counts them.
    client.wait_seen(f"<#pace:{NICK}> line 20")
    client.wait_for(lambda: " waiting)" in client.row_text(2), "the waiting lines counted on row 2")
    arrived = session.wait_count(r"^PRIVMSG #pace :line \d\d$", 20, timeout=h.WAIT + 20 * INTERVAL_MS / 1000)
    assert [line for _, line in arrived] == [f"PRIVMSG #pace :line {n:02d}" for n in range(1, 21)]
    # A line can go no sooner than the bucket gives it a token: line n, past the burst of 5 and
    # the one JOIN, waits at least (n - 4) intervals after the JOIN left.
    # Half an interval of slack covers a late read of the JOIN by the server's thread.
    joined_at = next(t for t, line in session.timed if line == "JOIN #pace")
    slack = INTERVAL_MS / 2000
    for n, (t, _) in enumerate(arrived, start=1):
        if n >= 5:
            assert t - joined_at >= (n - 4) * INTERVAL_MS / 1000 - slack, (n, t - joined_at)
    client.wait_for(lambda: " waiting)" not in client.row_text(2), "row 2 without waiting lines")
    assert "Query focus: #pace" in client.row_text(2)


def test_a_pong_overtakes_the_lines_waiting(client_with, server):
    client = client_with("[127.0.0.1]\nsend_burst = 2\nsend_interval_ms = 1000\n")
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    session = registered(client, server)
    for n in range(1, 11):
        client.type_line(f"/RAW NOTE {n:02d}")
    client.wait_for(lambda: " waiting)" in client.row_text(2), "the waiting lines counted on row 2")
    session.send(f"PING :{sp.SERVER}-check")
    session.wait_line(f"^PONG :{sp.SERVER}-check$")
    notes = session.wait_count(r"^NOTE \d\d$", 10, timeout=h.WAIT + 10)
    lines = session.lines()
    assert lines.index(f"PONG :{sp.SERVER}-check") < lines.index("NOTE 10")
    assert [line for _, line in notes] == [f"NOTE {n:02d}" for n in range(1, 11)]
    # The server's PING shows nothing unless the user asked for it; the client's own PING
    # never went out in so short a time.
    assert not any(line.startswith("PING") for line in lines)


# InspIRCd throws off a user whose lines come faster than 10 a second once 20 are owed
# ("Excess Flood"); the client paces well below that, 5 at once and then one each 150 ms.
FLOOD_LIMITS = {"threshold": "20", "commandrate": "10000", "fakelag": "off", "recvq": "65536"}
FLOOD_CHANNEL = "#flood"
FLOOD_LINES = [f"line {n:03d} " + "of a long paste that would get a careless client thrown off for flooding."
               + "." * 16 for n in range(1, 101)]


@pytest.fixture
def strict_inspircd():
    server = b.InspIRCd(h.LOOPBACK, flood_limits=FLOOD_LIMITS)
    yield server
    server.stop()


def test_a_raw_client_sending_a_hundred_lines_at_once_is_thrown_off(strict_inspircd, peers):
    watcher = peers(strict_inspircd.port, "watcher")
    watcher.join(FLOOD_CHANNEL)
    flooder = peers(strict_inspircd.port, "flooder")
    flooder.join(FLOOD_CHANNEL)
    mark = watcher.mark()
    flooder.send(b"".join(f"PRIVMSG {FLOOD_CHANNEL} :{text}\r\n".encode() for text in FLOOD_LINES))
    watcher.wait_line(r"^:flooder!\S+ QUIT :Excess Flood$", since=mark)
    flooder.wait_line(r"^ERROR :Closing link: .*\[Excess Flood\]$")


def test_a_hundred_lines_typed_at_once_all_arrive_and_the_client_stays_on(client_with, strict_inspircd, peers):
    watcher = peers(strict_inspircd.port, "watcher")
    watcher.join(FLOOD_CHANNEL)
    client = client_with("[*]\nsend_burst = 5\nsend_interval_ms = 150\n")
    client.type_line(f"/SERVER 127.0.0.1 {strict_inspircd.port}")
    client.wait_seen("376 End of message of the day.")
    mark = watcher.mark()
    client.type_line(f"/JOIN {FLOOD_CHANNEL}")
    watcher.wait_line(rf"^:{NICK}!\S+ JOIN :?{FLOOD_CHANNEL}$", since=mark)
    client.wait_for(lambda: f"Query focus: {FLOOD_CHANNEL}" in client.row_text(2), "the focus on row 2")
    for text in FLOOD_LINES:
        client.type_line(text)
    # 95 lines past the burst, one each 150 ms: about 14 seconds.
    last = rf"^:{NICK}!\S+ PRIVMSG {FLOOD_CHANNEL} :{re.escape(FLOOD_LINES[-1])}$"
    watcher.wait_line(last, since=mark, timeout=h.WAIT + 100 * 0.15)
    received = [line.decode() for line in watcher.lines[mark:]]
    said = [line.split(" :", 1)[1] for line in received if line.startswith(f":{NICK}!") and " PRIVMSG " in line]
    assert said == FLOOD_LINES
    assert not [line for line in received if line.startswith(f":{NICK}!") and " QUIT " in line]
    client.wait_for(lambda: " waiting)" not in client.row_text(2), "row 2 without waiting lines")
    assert client.seen_row_starting("- Server connection not established.") is None
    assert client.seen_row_starting("- ERROR!") is None  # no line dropped from the queue
    assert not [text for text in client.seen if "Excess Flood" in text or "RecvQ" in text]


# ---- Reconnecting ------------------------------------------------------------------------

def join_and_focus(client, session):
    for channel in ("#one", "#two"):
        client.type_line(f"/JOIN {channel}")
        session.wait_line(f"^JOIN {channel}$")
    client.wait_seen("- Changing query focus to #two")
    client.type_line("/QUERY kim")
    client.wait_for(lambda: "Query focus: kim" in client.row_text(2), "the focus on kim")


def assert_back_with_channels(client, server, port):
    client.wait_seen("- Server connection not established.")
    client.wait_seen(f"- Reconnecting to 127.0.0.1 {port} in 2 seconds (Escape cancels).")
    session = server.wait_session(2)
    joins = session.wait_count("^JOIN ", 3)
    # The network's own channel is joined once, after the others.
    assert [line for _, line in joins] == ["JOIN #one", "JOIN #two", "JOIN #net"]
    client.wait_for(lambda: client.row_text(23).startswith("- Changing query focus to kim"),
                    "the focus set back as the last line")
    client.wait_for(lambda: "Query focus: kim" in client.row_text(2), "row 2 on kim again")
    return session


def test_a_reset_is_followed_by_a_reconnect_with_the_channels_and_the_focus(client_with, server):
    client = client_with("[127.0.0.1]\njoin = #net\n")
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    first = registered(client, server)
    first.wait_line("^JOIN #net$")
    join_and_focus(client, first)
    first.reset()
    assert_back_with_channels(client, server, server.port)


def test_an_error_line_is_followed_by_a_reconnect(client_with, server):
    client = client_with("[127.0.0.1]\njoin = #net\n")
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    first = registered(client, server)
    join_and_focus(client, first)
    first.send("ERROR :Closing Link: tester (Server restarting)")
    first.close()
    assert_back_with_channels(client, server, server.port)


def test_a_server_that_welcomes_and_closes_at_once_is_tried_again_after_longer_waits(client_with, server):
    client = client_with()
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    first = registered(client, server)
    first.close()
    client.wait_seen(f"- Reconnecting to 127.0.0.1 {server.port} in 2 seconds (Escape cancels).")
    second = server.wait_session(2)
    second.wait_line("^USER ")
    client.wait_for(lambda: second.registered, "the second welcome sent")
    second.close()
    # The second wait is the doubled one (4 seconds, give or take a fifth), not 2 again.
    longer = [f"- Reconnecting to 127.0.0.1 {server.port} in {seconds} seconds (Escape cancels)."
              for seconds in (3, 4, 5)]
    client.wait_for(lambda: any(client.seen_row_starting(text) for text in longer), "the longer wait announced")
    server.wait_session(3)


def test_no_reconnect_after_disconnect(client_with, server):
    client = client_with()
    client.type_line(f"/SERVER 127.0.0.1 {server.port}")
    first = registered(client, server)
    client.type_line("/DISCONNECT")
    first.wait_line("^QUIT ")
    client.wait_seen("- You are now disconnected from 127.0.0.1")
    # Longer than the longest first wait (2.4 s): no second connection comes.
    with pytest.raises(AssertionError):
        server.wait_session(2, timeout=5)
    assert client.seen_row_starting("- Reconnecting to") is None


def test_a_refused_reconnect_try_is_on_screen_before_any_key(client_with, server):
    """The server goes away for good after a drop: the try that the reconnect timer makes is
    refused, and its lines stand as the last rows at once, with no key pressed since."""
    client = client_with()
    port = server.port
    client.type_line(f"/SERVER 127.0.0.1 {port}")
    registered(client, server)
    server.stop()
    # Bound but not listening: the port stays this test's, and every connect to it is refused.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind((h.LOOPBACK, port))
    try:
        client.wait_seen(f"- Reconnecting to 127.0.0.1 {port} in 2 seconds (Escape cancels).")
        next_wait = re.compile(rf"- Reconnecting to 127\.0\.0\.1 {port} in [345] seconds \(Escape cancels\)\.")
        client.wait_for(lambda: client.row_text(21).startswith("- ERROR! Unable to connect to 127.0.0.1: ") and
                        client.row_text(22).startswith("- Unable to connect.") and
                        next_wait.match(client.row_text(23)) is not None,
                        "the refused try's lines as the last rows", timeout=h.WAIT + 3)
    finally:
        holder.close()


# ---- Links -------------------------------------------------------------------------------

def test_an_irc_link_connects_and_joins_its_channels(start_client, workdir, server):
    h.write_ini(workdir, nick=NICK)
    client = start_client(f"irc://127.0.0.1:{server.port}/%23One,two")
    session = server.wait_session(1)
    client.wait_seen(f"- Attempting to connect to 127.0.0.1 {server.port}...")
    client.wait_seen(f"001 {sp.SERVER} 001 {NICK} :Welcome")
    joins = session.wait_count("^JOIN ", 2)
    assert [line for _, line in joins] == ["JOIN #One", "JOIN #two"]
    client.wait_seen("- You have joined channel #two")
    assert client.seen_row_starting("- Welcome to Halvane")[1] < client.seen_row_starting("- Attempting to connect")[1]


def test_an_ircs_link_connects_over_tls(binary, workdir, peers):
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    certificates = n.Certificates()
    server = n.TlsNgircd(certificates)
    client = None
    try:
        peer = peers(server.port, "peer")
        peer.join("#secure")
        mark = peer.mark()
        h.write_ini(workdir, nick=NICK)
        client = h.Terminal("/usr/bin/env", workdir,
                            [f"SSL_CERT_FILE={certificates.ca_cert}", str(binary), f"ircs://localhost:{server.ssl_port}/secure"])
        client.wait_seen(f"- Attempting to connect to localhost +{server.ssl_port}...")
        client.wait_seen(f"001 {n.TlsNgircd.SERVER_NAME} 001 {NICK} :Welcome")
        peer.wait_line(rf"^:{NICK}!\S+ JOIN :?#secure$", since=mark)
        client.wait_seen("- You have joined channel #secure")
    finally:
        if client:
            client.close()
        server.stop()
        certificates.remove()
