"""Today's capabilities against servers from Debian: InspIRCd 3 with its IRCv3 modules
acknowledges what the client asks for, the user's own line shows once with echo-message, a
peer's line has the time the server gave it, an extended JOIN shows as a JOIN and a CHGHOST
not at all; ZNC 1.8 in front of it plays its buffer back with the original times, and what the
user writes from a second client shows as the user's own. A relay between the client and the
server keeps the server's lines, so that a test can read what the server answered."""

import re
import time
from datetime import datetime
from pathlib import Path

import pytest

import bouncer_peers as b
import halvane_harness as h
from conftest import wait_ready

NICK = "tester"
# Logging on, so that every line is in HALVANE.LOG with its time; timestamps off, so that
# only a line played back shows a time in front of it.
LOGGED_OPTIONS = (0, 1, 1, 1, 0, 1)

# What the client asks for and InspIRCd with these modules offers.
INSPIRCD_CAPS = {"message-tags", "server-time", "echo-message", "batch", "labeled-response", "multi-prefix",
                 "userhost-in-names", "extended-join", "away-notify", "account-notify", "chghost", "setname",
                 "invite-notify", "cap-notify", "account-tag"}


@pytest.fixture
def inspircd():
    server = b.InspIRCd(h.LOOPBACK, modules=b.IRCV3_MODULES)
    yield server
    server.stop()


def acknowledged(relay):
    """Every capability the server's CAP ACK lines turned on."""
    caps = set()
    for line in relay.server_lines():
        match = re.search(r" CAP \S+ ACK :(.*)$", line)
        if match:
            caps |= {name for name in match.group(1).split() if not name.startswith("-")}
    return caps


def local_clock(time_tag):
    """hh:mm:ss and mm-dd-yyyy of a time tag, in the local time the client shows."""
    moment = datetime.fromisoformat(time_tag.replace("Z", "+00:00")).astimezone()
    return moment.strftime("%H:%M:%S"), moment.strftime("%m-%d-%Y")


def log_lines(workdir):
    return (Path(workdir) / "HALVANE.LOG").read_text(encoding="utf-8", errors="replace").splitlines()


def test_inspircd_acknowledges_and_its_lines_show_right(start_client, workdir, inspircd, peers):
    channel = "#caps"
    op = peers(inspircd.port, "capop")
    op.join(channel)
    relay = b.Relay(inspircd.port)
    try:
        h.write_ini(workdir, nick=NICK, options=LOGGED_OPTIONS)
        client = start_client()
        wait_ready(client)
        client.type_line(f"/SERVER 127.0.0.1 {relay.port}")
        relay.wait_server_line(r" 376 ")
        caps = acknowledged(relay)
        print("InspIRCd acknowledged:", " ".join(sorted(caps)))
        assert caps == INSPIRCD_CAPS, caps

        mark = op.mark()
        client.type_line(f"/JOIN {channel}")
        op.wait_line(rf"^:{NICK}!\S+ JOIN :?{channel}$", since=mark)
        relay.wait_server_line(rf" 366 {NICK} {channel} ")

        # The own line shows once: the echo of it does not show again.
        client.type_line("hello once")
        op.wait_line(rf" PRIVMSG {channel} :hello once$", since=mark)
        relay.wait_server_line(rf"^@\S*time=\S+ :{NICK}!\S+ PRIVMSG {channel} :hello once$")
        # A peer's line, with the time the server put on it.
        op.privmsg(channel, "from the peer")
        tagged = relay.wait_server_line(rf"^@\S*time=([0-9T:.Z-]+)\S* :capop!\S+ PRIVMSG {channel} :from the peer$")
        clock, date = local_clock(tagged.group(1))
        # An extended JOIN shows as a JOIN, with the channel named.
        joiner = peers(inspircd.port, "capjoin")
        joiner.join(channel)
        relay.wait_server_line(rf"^(@\S+ )?:capjoin!\S+ JOIN {channel} \* :Halvane test peer$")
        # A CHGHOST shows nothing.
        op.send_line(f"OPER {b.OPER_NAME} {b.OPER_PASSWORD}")
        op.wait_line(r" 381 ")
        op.send_line("CHGHOST capjoin changed.host.test")
        relay.wait_server_line(r":capjoin!\S+ CHGHOST \S+ :?changed\.host\.test$")
        op.privmsg(channel, "the last line")
        client.wait_for(lambda: any("<#caps:capop> the last line" in line for line in log_lines(workdir)),
                        "the last line in the log")

        lines = log_lines(workdir)
        own = [line for line in lines if f"<{channel}:{NICK}> hello once" in line]
        assert len(own) == 1, own
        assert any(line.startswith(f"[{clock} {date}] <{channel}:capop> from the peer") for line in lines), lines
        assert any(line.endswith(f"- capjoin has joined channel {channel}") for line in lines), lines
        assert not any("Halvane test peer" in line or "CHGHOST" in line or "changed.host" in line for line in lines), lines
        assert not any("label" in line or "time=" in line or "msgid" in line for line in lines), lines
    finally:
        relay.close()


def znc_client(port, nick):
    """A second client of the ZNC user: logs in and is welcomed."""
    peer = h.LineSocket(__import__("socket").create_connection((h.LOOPBACK, port), timeout=h.WAIT))
    peer.sock.settimeout(None)
    peer.send_line(f"PASS {b.Znc.PASSWORD}")
    peer.send_line(f"NICK {nick}")
    peer.send_line(f"USER {nick} 0 * :second client")
    peer.wait_line(r" 001 ")
    return peer


def test_znc_plays_back_with_the_original_times_and_a_second_clients_lines_are_own(start_client, workdir, inspircd,
                                                                                     peers):
    channel = b.Znc.CHANNEL
    peer = peers(inspircd.port, "zpeer")
    peer.join(channel)
    mark = peer.mark()
    znc = b.Znc(inspircd)
    relay = None
    try:
        peer.wait_line(rf"^:{b.Znc.NICK}!\S+ JOIN :?{channel}$", since=mark)
        # Said while no client is attached: ZNC keeps it for the next that attaches.
        peer.privmsg(channel, "buffered while away")
        time.sleep(2.5)
        relay = b.Relay(znc.port)
        h.write_ini(workdir, nick=NICK, options=LOGGED_OPTIONS)
        client = start_client()
        wait_ready(client)
        client.type_line(f"/SERVER 127.0.0.1 {relay.port}")
        client.wait_seen("464 Password required")
        client.type_line(f"/RAW PASS {b.Znc.PASSWORD}")
        played = relay.wait_server_line(rf"^@\S*time=([0-9T:.Z-]+)\S* :zpeer!\S+ PRIVMSG {channel} :buffered while away$")
        print("ZNC acknowledged:", " ".join(sorted(acknowledged(relay))))
        clock, _ = local_clock(played.group(1))
        # Timestamps are off: the time in front is the line's own, as it was played back.
        client.wait_seen(f"[{clock}] <{channel}:zpeer> buffered while away")

        # What the user writes from a second client shows as the user's own, in the channel
        # and to a nickname (ZNC sends the latter only with znc.in/self-message).
        other = znc_client(znc.port, b.Znc.NICK)
        try:
            other.send_line(f"PRIVMSG {channel} :from my other client")
            other.send_line("PRIVMSG zpeer :privately from my other client")
            client.wait_seen(f"<{channel}:{b.Znc.NICK}> from my other client")
            client.wait_seen(f"<zpeer:{b.Znc.NICK}> privately from my other client")
        finally:
            other.close()
        assert "znc.in/self-message" in acknowledged(relay)
        assert "server-time" in acknowledged(relay)
    finally:
        if relay is not None:
            relay.close()
        znc.stop()
