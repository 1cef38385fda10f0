"""Today's capabilities against a hand-played server, for what no Debian server offers: the
capability negotiation (a refused REQ asked again one at a time, an ACK never asked for
ignored, CAP NEW and DEL), the standard replies, a netsplit of 300 users as one line, the
history after a JOIN, the gap of a dropped connection filled without duplicates, and
/HISTORY."""

from datetime import datetime, timedelta, timezone
from pathlib import Path

import halvane_harness as h
from conftest import wait_ready
from utf8_peers import sync

NICK = "tester"
CHANNEL = "#gap"
CAPS = "batch server-time message-tags draft/chathistory away-notify"
REQ = "message-tags server-time batch away-notify draft/chathistory"
# Logging on, so that every line shown is in HALVANE.LOG once.
LOGGED_OPTIONS = (0, 1, 1, 1, 0, 1)


def tag_time(seconds_ago):
    moment = datetime.now(timezone.utc) - timedelta(seconds=seconds_ago)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def local_clock(time_tag):
    """hh:mm:ss and mm-dd-yyyy of a time tag, in the local time the client shows."""
    moment = datetime.fromisoformat(time_tag.replace("Z", "+00:00")).astimezone()
    return moment.strftime("%H:%M:%S"), moment.strftime("%m-%d-%Y")


def log_lines(workdir):
    return (Path(workdir) / "HALVANE.LOG").read_text(encoding="utf-8", errors="replace").splitlines()


def register(client, conn, refuse_first=False):
    """The log-in on the hand-played server: the capabilities offered and acknowledged (the
    first REQ refused when `refuse_first`), then the welcome."""
    conn.wait_line(rb"^USER ")
    mark = conn.mark()
    conn.send_line(f":fake CAP * LS :{CAPS}")
    conn.wait_line(rf"^CAP REQ :{REQ}$".encode(), since=mark)
    if refuse_first:
        # An ACK of something never asked for changes nothing: no log-in begins.
        conn.send_line(":fake CAP * ACK :sasl")
        conn.send_line(f":fake CAP * NAK :{REQ}")
        for name in REQ.split():
            conn.wait_line(rf"^CAP REQ :{name}$".encode(), since=mark)
        for name in REQ.split():
            conn.send_line(f":fake CAP * {'NAK' if name == 'away-notify' else 'ACK'} :{name}")
    else:
        conn.send_line(f":fake CAP * ACK :{REQ}")
    conn.wait_line(rb"^CAP END$", since=mark)
    conn.send_line(f":fake 001 {NICK} :Welcome {NICK}")
    conn.send_line(f":fake 005 {NICK} CHATHISTORY=50 :are supported")
    client.wait_seen(f"001 fake 001 {NICK} :Welcome {NICK}")


def history_batch(conn, reference, target, lines):
    """A chathistory batch: lines of (msgid, seconds ago, sender, text). The time tags sent."""
    conn.send_line(f":fake BATCH +{reference} chathistory {target}")
    tags = []
    for msgid, ago, sender, text in lines:
        tags.append(tag_time(ago))
        conn.send_line(f"@batch={reference};msgid={msgid};time={tags[-1]} :{sender}!u@h PRIVMSG {target} :{text}")
    conn.send_line(f":fake BATCH -{reference}")
    return tags


def test_capabilities_history_and_batches_with_a_scripted_server(start_client, workdir, fake_server):
    h.write_ini(workdir, nick=NICK, options=LOGGED_OPTIONS)
    client = start_client()
    wait_ready(client)
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    register(client, conn, refuse_first=True)
    assert conn.find(rb"^AUTHENTICATE") is None

    # The history of the channel after the JOIN, under its heading.
    mark = conn.mark()
    client.type_line(f"/JOIN {CHANNEL}")
    conn.wait_line(rf"^JOIN {CHANNEL}$".encode(), since=mark)
    names = " ".join(f"u{n}" for n in range(1, 301))
    conn.send_line(f":{NICK}!t@h JOIN {CHANNEL}")
    conn.send_line(f":fake 353 {NICK} = {CHANNEL} :{NICK} kim {names}")
    conn.send_line(f":fake 366 {NICK} {CHANNEL} :End of /NAMES list.")
    conn.wait_line(rf"^CHATHISTORY LATEST {CHANNEL} \* 20$".encode(), since=mark)
    old_tags = history_batch(conn, "r1", CHANNEL, [("a1", 7200, "kim", "first of old"), ("a2", 3600, "kim", "second of old")])
    client.wait_seen(f"- Recent in {CHANNEL}")
    # A played-back line shows its own time in front, with timestamps off.
    client.wait_seen(f"[{local_clock(old_tags[1])[0]}] <{CHANNEL}:kim> second of old")
    conn.send_line(f"@msgid=a3;time={tag_time(0)} :kim!k@h PRIVMSG {CHANNEL} :live before the drop")
    client.wait_seen(f"<{CHANNEL}:kim> live before the drop")

    # Standard replies, and a netsplit of 300 users as one line.
    conn.send_line(":fake FAIL JOIN CHANNEL_FULL #full :Cannot join, the channel is full")
    conn.send_line(":fake WARN * SLOW_DOWN :Slow down")
    conn.send_line(":fake NOTE * NEWS a b :Something new")
    client.wait_seen("- FAIL JOIN CHANNEL_FULL #full: Cannot join, the channel is full")
    client.wait_seen("- WARN * SLOW_DOWN: Slow down")
    client.wait_seen("- NOTE * NEWS a b: Something new")
    conn.send_line(":fake BATCH +ns netsplit hub.test leaf.test")
    for n in range(1, 301):
        conn.send_line(f"@batch=ns :u{n}!u@h QUIT :hub.test leaf.test")
    conn.send_line(":fake BATCH -ns")
    client.wait_seen("- Netsplit hub.test leaf.test: 300 users quit")

    # CAP NEW asks for what the client uses; CAP DEL drops it.
    mark = conn.mark()
    conn.send_line(f":fake CAP {NICK} NEW :echo-message unknown-thing")
    conn.wait_line(rb"^CAP REQ :echo-message$", since=mark)
    conn.send_line(f":fake CAP {NICK} ACK :echo-message")
    conn.send_line(f":fake CAP {NICK} DEL :echo-message")
    sync(client, conn, "caps changed")
    lines = log_lines(workdir)
    assert not any("has quit" in line for line in lines), lines
    assert not any(" CAP " in line or "BATCH" in line for line in lines), lines

    # The connection drops: after the reconnect the channel is asked for what came since the
    # last line shown, and the line sent again is not shown twice.
    conn.close()
    client.wait_seen("- Reconnecting to 127.0.0.1")
    conn = fake_server.accept()
    register(client, conn)
    mark = conn.mark()
    conn.wait_line(rf"^JOIN {CHANNEL}$".encode(), since=0)
    conn.send_line(f":{NICK}!t@h JOIN {CHANNEL}")
    # 100 after a reconnect, at most the 50 the server allows.
    conn.wait_line(rf"^CHATHISTORY LATEST {CHANNEL} msgid=a3 50$".encode(), since=mark)
    history_batch(conn, "m1", CHANNEL, [("a3", 60, "kim", "live before the drop"), ("a4", 30, "kim", "said while away")])
    client.wait_seen(f"- Missed in {CHANNEL} while away: 1 line")

    # /HISTORY asks for lines before the oldest shown.
    mark = conn.mark()
    client.type_line("/HISTORY 5")
    conn.wait_line(rf"^CHATHISTORY BEFORE {CHANNEL} msgid=a1 5$".encode(), since=mark)
    history_batch(conn, "o1", CHANNEL, [("a0", 9000, "lee", "the oldest")])
    client.wait_seen(f"- Older in {CHANNEL}")
    client.type_line("/HISTORY lots")
    client.wait_seen("- ERROR! /HISTORY takes a number from 1 to 100.")
    sync(client, conn, "all done")

    lines = log_lines(workdir)
    for text in ("live before the drop", "said while away", "first of old", "the oldest"):
        shown = [line for line in lines if line.endswith(f"<{CHANNEL}:kim> {text}") or line.endswith(f"<{CHANNEL}:lee> {text}")]
        assert len(shown) == 1, (text, shown)
    # The played-back lines are logged with their own times.
    clock, date = local_clock(old_tags[0])
    assert any(line == f"[{clock} {date}] <{CHANNEL}:kim> first of old" for line in lines), lines
