"""Servers and bouncers of today: InspIRCd over ::1, where every user's host is IPv6 text (a
colon in the sender of every line); the ZNC bouncer in front of InspIRCd, which tells a client
that logs in of the channel it sits in; and a server that plays a bouncer's lines that write a
JOIN without the colon. The client joins, chats and changes its nickname; the query focus and
the status line must name what the server means."""

import re

import pytest

import bouncer_peers as b
import halvane_harness as h
import network_peers as n

NICK = "tester"


@pytest.fixture
def inspircd_v6():
    if not n.ipv6_loopback_available():
        pytest.skip("this machine has no IPv6 loopback (::1) to listen on")
    server = b.InspIRCd("::1")
    yield server
    server.stop()


@pytest.fixture
def inspircd_v4():
    server = b.InspIRCd(h.LOOPBACK)
    yield server
    server.stop()


def test_over_ipv6_senders_with_colons_read_right(ready_client, inspircd_v6, peers):
    channel = "#v6"
    op = peers(inspircd_v6.port, "peer6", inspircd_v6.host)
    op.join(channel)  # the first in the channel: its operator
    other = peers(inspircd_v6.port, "peer7", inspircd_v6.host)
    other.join(channel)
    client = ready_client
    client.type_line(f"/SERVER ::1 {inspircd_v6.port}")
    # The welcome burst can scroll the 001 away between two frames: once the burst has ended
    # (376 is its last line), Page Up brings it back into view, and Page Down returns.
    client.wait_seen("376 End of message of the day.")
    client.send(h.PAGE_UP)
    client.wait_seen(f"001 {b.InspIRCd.SERVER_NAME} 001 {NICK} :Welcome to the HalvaneTest IRC")
    client.send(h.PAGE_DOWN)
    client.wait_for(lambda: client.cell(23, 80)[0] == "\u2588", "the newest rows in view")
    client.wait_text(f" {NICK} @ ::1 ", row=24)
    # Texts that begin with digits or a comma show whole after the code the client writes.
    for line in b.MOTD_LINES:
        client.wait_seen(f"372 {line}")
    client.wait_seen("254 1 channels formed")

    mark = op.mark()
    client.type_line(f"/JOIN {channel}")
    client.wait_row_starting(f"- You have joined channel {channel}")
    client.wait_row_starting(f"- Changing query focus to {channel}")
    client.wait_text(f" Query focus: {channel}", row=2)
    client.wait_row_starting(f"- The following users are in {channel}: ")
    op.wait_line(rf"^:{NICK}!\S+@0::1 JOIN :?{channel}$", since=mark)
    client.type_line("hello over ipv6")
    op.wait_line(rf"^:{NICK}!\S+@0::1 PRIVMSG {channel} :hello over ipv6$", since=mark)
    client.wait_row_starting(f"<{channel}:{NICK}> hello over ipv6")

    op.privmsg(channel, "hello")
    client.wait_row_starting(f"<{channel}:peer6> hello")
    op.action(channel, "dances")
    client.wait_row_starting(f"{channel}:peer6 dances")
    op.notice(channel, "note")
    client.wait_row_starting(f"NOTICE from peer6 to {channel}: note")
    op.send_line(f"KICK {channel} peer7 :behave")
    client.wait_row_starting(f"- peer7 has been kicked from {channel} by peer6 (Reason: behave)")
    op.send_line("NICK peer6b")
    client.wait_row_starting("- peer6 is now known as peer6b")

    client.type_line("/NICK halv6b")
    client.wait_row_starting("- You are now known as halv6b")
    client.wait_text(" halv6b @ ::1 ", row=24)
    mark = op.mark()
    client.type_line("still here")
    op.wait_line(rf"^:halv6b!\S+@0::1 PRIVMSG {channel} :still here$", since=mark)
    client.type_line("/MODE halv6b +i")
    client.wait_row_starting("- halv6b has set mode: halv6b +i")

    # A typed target that begins with a digit shows whole in the echo and in the reply.
    client.type_line("/MSG 1 anyone?")
    client.wait_row_starting("<1:halv6b> anyone?")
    client.wait_row_starting("401 1 No such nick")

    op.send_line("QUIT :gone")
    client.wait_row_starting("- peer6b has quit IRC. (Reason: Quit: gone)")
    client.type_line("/PART")
    client.wait_row_starting(f"- You have left channel {channel}")
    client.wait_row_starting("- Changing query focus to <none>")
    client.wait_text(" Query focus: <none>", row=2)


def test_through_znc_the_replayed_join_sets_the_query_focus(ready_client, inspircd_v4, peers):
    channel = b.Znc.CHANNEL
    peer = peers(inspircd_v4.port, "peer", inspircd_v4.host)
    peer.join(channel)
    mark = peer.mark()
    znc = b.Znc(inspircd_v4)
    try:
        peer.wait_line(rf"^:{b.Znc.NICK}!\S+ JOIN :?{channel}$", since=mark)
        client = ready_client
        client.type_line(f"/SERVER 127.0.0.1 {znc.port}")
        client.wait_seen("464 Password required")
        client.type_line(f"/RAW PASS {b.Znc.PASSWORD}")
        # ZNC tells the client of the channel it sits in with a JOIN of its own.
        client.wait_seen(f"- You have joined channel {channel}")
        client.wait_seen(f"- Changing query focus to {channel}")
        client.wait_text(f" Query focus: {channel}", row=2)
        client.wait_text(f" {b.Znc.NICK} @ 127.0.0.1 ", row=24)

        mark = peer.mark()
        client.type_line("hello through znc")
        peer.wait_line(rf"^:{re.escape(b.Znc.NICK)}!\S+ PRIVMSG {channel} :hello through znc$", since=mark)
        client.wait_row_starting(f"<{channel}:{b.Znc.NICK}> hello through znc")
        peer.privmsg(channel, "and back")
        client.wait_row_starting(f"<{channel}:peer> and back")
        peers(inspircd_v4.port, "peer2", inspircd_v4.host).join(channel)
        client.wait_row_starting(f"- peer2 has joined channel {channel}")
        assert client.seen_row_starting("- You have left") is None
    finally:
        znc.stop()


def test_a_join_without_colon_names_the_channel(ready_client, fake_server):
    """A bouncer's lines as they are written with the JOIN's channel a middle parameter: the
    log-in by PASS, the replayed channel, another user's join, and the chat in between."""
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    conn.wait_line(rb"^USER ")
    conn.send(b":irc.znc.in 464 tester :Password required\r\n")
    client.wait_seen("464 Password required")
    client.type_line("/RAW PASS halv:secret")
    conn.wait_line(rb"^PASS halv:secret$")
    conn.send(b":irc.example.net 001 tester :Welcome to the network halv_!~halv@127.0.0.1\r\n"
              b":tester!~halv@127.0.0.1 NICK :halv_\r\n"
              b":halv_!~halv@127.0.0.1 JOIN #znc\r\n"
              b":irc.example.net 353 halv_ = #znc :halv_ @peer\r\n"
              b":irc.example.net 366 halv_ #znc :End of /NAMES list.\r\n")
    client.wait_seen("- You have joined channel #znc")
    client.wait_seen("- Changing query focus to #znc")
    client.wait_text(" Query focus: #znc", row=2)
    client.wait_text(" halv_ @ 127.0.0.1 ", row=24)
    mark = conn.mark()
    client.type_line("hello through the bouncer")
    conn.wait_line(rb"^PRIVMSG #znc :hello through the bouncer$", since=mark)
    conn.send(b":peer!~peer@127.0.0.1 JOIN #znc2\r\n")
    client.wait_row_starting("- peer has joined channel #znc2")
    assert client.seen_row_starting("- No such nick") is None
