"""The everyday commands against a real ngircd with a raw-socket peer: /AWAY and the status
line, /NOTICE and its echo, /INVITE and /KICK as the channel's operator, /IGNORE of the peer
(its lines not shown, its CTCP requests not answered), /QUIT with a reason as the peer sees it,
a nickname already taken at the first connect, and one the server does not take."""

import os
import re

from test_chat import CHANNEL, GREY, LIGHT_CYAN, LIGHT_RED, NICK, WHITE, chat, connect, wait_segments  # noqa: F401

import halvane_harness as h
from conftest import assert_dropped_to_dos


def status_line_starts(client, text):
    client.wait_for(lambda: client.row_text(24).startswith(text), repr(text) + " on the status line")


def test_away_shows_on_the_status_line_and_the_server_knows(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/AWAY out for lunch")
    status_line_starts(client, f" {NICK} (away) @ 127.0.0.1 ")
    # The server answers the peer's message with the reason.
    peer.privmsg(NICK, "are you there?")
    peer.wait_line(rf" 301 peer {NICK} :out for lunch$", since=mark)
    client.type_line("/AWAY")
    status_line_starts(client, f" {NICK} @ 127.0.0.1 ")
    mark = peer.mark()
    peer.send_line(f"WHOIS {NICK}")
    peer.wait_line(rf" 318 peer {NICK} ", since=mark)
    assert peer.find(rf" 301 peer {NICK} ", since=mark) is None, "no longer away"


def test_notice_reaches_the_peer_and_is_echoed(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/NOTICE peer hello  there")
    peer.wait_line(rf"^:{NICK}!\S+ NOTICE peer :hello  there$", since=mark)
    wait_segments(client, [("-", WHITE), ("peer", LIGHT_RED), (":", WHITE), (NICK, LIGHT_CYAN), ("-", WHITE),
                           (" hello  there", GREY)])
    client.type_line("/NOTICE peer")
    client.wait_row_starting("- Insufficient arguments for /NOTICE command.")


def test_invite_and_kick_as_the_channels_operator(ready_client, ngircd, peers):
    client = ready_client
    peer = peers(ngircd.port, "peer")
    connect(client, ngircd.port)
    # A new channel: its first member is its operator.
    client.type_line("/JOIN #ops")
    client.wait_row_starting("- Changing query focus to #ops")
    mark = peer.mark()
    client.type_line("/INVITE peer")
    peer.wait_line(rf"^:{NICK}!\S+ INVITE peer :?#ops$", since=mark)
    peer.join("#ops")
    client.wait_row_starting("- peer has joined channel #ops")
    mark = peer.mark()
    client.type_line("/KICK peer that will do")
    peer.wait_line(rf"^:{NICK}!\S+ KICK #ops peer :that will do$", since=mark)
    client.wait_row_starting(f"- peer has been kicked from #ops by {NICK} (Reason: that will do)")


def test_an_ignored_peer_is_not_shown_nor_answered(chat, workdir):
    client, peer = chat.client, chat.peer
    client.type_line("/IGNORE peer")
    client.wait_row_starting("- Ignoring peer!*@*")
    with open(os.path.join(workdir, "IGNORE.INI"), "rb") as saved:
        assert saved.read() == b"peer!*@*\r\n"
    mark = peer.mark()
    peer.privmsg(CHANNEL, "secret channel words")
    peer.privmsg(NICK, "secret private words")
    peer.notice(NICK, "secret notice")
    peer.action(CHANNEL, "secretly waves")
    peer.privmsg(NICK, "\x01VERSION\x01")
    # Its part still shows, after all the lines before it.
    peer.send_line(f"PART {CHANNEL} :brb")
    client.wait_row_starting(f"- peer has left channel {CHANNEL}")
    assert client.seen_row_starting("secret") is None
    assert not any("secret" in client.row_text(r) for r in range(1, 26))
    assert client.seen_row_starting("- peer asked for your") is None
    # Once not ignored, its lines show again, and nothing answered the request before.
    client.type_line("/UNIGNORE peer")
    client.wait_row_starting("- No longer ignoring peer!*@*")
    peer.privmsg(NICK, "visible now")
    client.wait_row_starting("PM <- <peer> visible now")
    assert peer.find(r"NOTICE peer :\x01VERSION", since=mark) is None


def test_quit_sends_the_typed_reason(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/QUIT see you all tomorrow")
    line = peer.wait_line(rf"^:{NICK}!\S+ QUIT :(.+)$", since=mark)
    assert line.group(1).strip(b'"') == b"see you all tomorrow"
    client.wait_text("Would you like to save the current configuration?", row=12)
    client.send("n")
    assert_dropped_to_dos(client)


def test_a_taken_nickname_at_the_first_connect_is_tried_with_an_underscore(ready_client, ngircd, peers):
    client = ready_client
    holder = peers(ngircd.port, NICK)
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK}_ :Welcome to the")
    status_line_starts(client, f" {NICK}_ @ 127.0.0.1 ")
    assert client.seen_row_starting("- Nickname already in use!") is None
    mark = holder.mark()
    holder.send_line(f"WHOIS {NICK}_")
    holder.wait_line(rf" 311 {NICK} {NICK}_ ", since=mark)
    assert re.match(rf" {NICK}_ @ ", client.row_text(24))
    # A nickname the server does not take at all says what to do.
    client.type_line("/NICK 1bad")
    client.wait_row_starting("- Choose another with /NICK.")
    assert client.seen_row_starting("432 ")
